import qrcode from 'qrcode-generator';
import { useMemo } from 'react';

const QUIET_ZONE = 2;

export interface QrMatrix {
  size: number;
  isDark(row: number, column: number): boolean;
}

// The library's byte mode takes one character per byte; handing it the text's UTF-8 bytes as
// characters keeps a link with non-ASCII characters readable by every scanner.
function utf8AsByteString(text: string): string {
  let bytes = '';
  for (const byte of new TextEncoder().encode(text)) bytes += String.fromCharCode(byte);
  return bytes;
}

// The smallest version that holds the value at correction level M, or null when even the largest
// cannot: a link that long is left out rather than allowed to take the screen down.
export function qrMatrix(value: string): QrMatrix | null {
  try {
    const code = qrcode(0, 'M');
    code.addData(utf8AsByteString(value), 'Byte');
    code.make();
    return { size: code.getModuleCount(), isDark: (row, column) => code.isDark(row, column) };
  } catch {
    return null;
  }
}

export function qrPath(matrix: QrMatrix): string {
  let path = '';
  for (let row = 0; row < matrix.size; row += 1) {
    for (let column = 0; column < matrix.size; column += 1) {
      if (matrix.isDark(row, column)) path += `M${column + QUIET_ZONE} ${row + QUIET_ZONE}h1v1h-1z`;
    }
  }
  return path;
}

export interface QrCodeProps {
  matrix: QrMatrix;
  className?: string;
}

export function QrCode({ matrix, className }: QrCodeProps) {
  const drawing = useMemo(() => ({ side: matrix.size + 2 * QUIET_ZONE, path: qrPath(matrix) }), [matrix]);
  return (
    <svg
      className={className}
      viewBox={`0 0 ${drawing.side} ${drawing.side}`}
      shapeRendering="crispEdges"
      role="img"
      aria-label="QR"
    >
      <rect width={drawing.side} height={drawing.side} fill="#ffffff" />
      <path d={drawing.path} fill="#0f0f12" />
    </svg>
  );
}
