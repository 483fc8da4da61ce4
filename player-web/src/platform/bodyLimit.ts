// Reading a reply's body within a number of bytes, so that a reply that streams without end costs
// the page a bounded amount of memory instead of growing it until the engine kills it.

// The body went past what the reader accepts; the transfer has been ended.
export class BodyTooLong extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'BodyTooLong';
  }
}

// The length a reply declares, counted on the wire.
export function declaredLength(response: Response): number | null {
  const text = response.headers.get('Content-Length');
  return text !== null && /^\s*\d+\s*$/.test(text) ? Number(text) : null;
}

// The page reads a body decoded, while a compressed reply's Content-Length counts its bytes on the
// wire, and a cross-origin reply hides the Content-Encoding that would tell the two apart. So only a
// reply known to arrive as it was sent is held to its declared length.
export function bindingLength(response: Response): number | null {
  const declared = declaredLength(response);
  if (declared === null) return null;
  const encoding = response.headers.get('Content-Encoding');
  if (encoding !== null) return encoding.toLowerCase() === 'identity' ? declared : null;
  return response.type === 'cors' ? null : declared;
}

function cancelQuietly(cancel: () => Promise<void>): void {
  try {
    void cancel().catch(() => {});
  } catch {
    // A body already locked or gone has nothing left to end.
  }
}

// The body as UTF-8 text, at most `limitBytes` long. A reply that declares more fails before a
// byte is read; one that goes past the limit, or past a length it declared and is bound to, fails
// as soon as it does, and its body is cancelled, which ends the transfer. `onChunk` hears of every
// piece that is kept. An engine without readable streams gives the body in one go: there only the
// declared length can be checked.
export async function readLimitedText(
  response: Response,
  limitBytes: number,
  onChunk: () => void = () => {},
): Promise<string> {
  const body = response.body;
  const declared = declaredLength(response);
  if (declared !== null && declared > limitBytes) {
    if (body) cancelQuietly(() => body.cancel());
    throw new BodyTooLong(`Reply body larger than ${limitBytes} bytes`);
  }
  if (!body || typeof body.getReader !== 'function' || typeof TextDecoder !== 'function') {
    return response.text();
  }
  const bound = bindingLength(response);
  const reader = body.getReader();
  const decoder = new TextDecoder('utf-8');
  let text = '';
  let received = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return text + decoder.decode();
    received += value.byteLength;
    const overrun =
      received > limitBytes
        ? `Reply body larger than ${limitBytes} bytes`
        : bound !== null && received > bound
          ? `Reply body longer than its declared ${bound} bytes`
          : null;
    if (overrun !== null) {
      cancelQuietly(() => reader.cancel());
      throw new BodyTooLong(overrun);
    }
    onChunk();
    text += decoder.decode(value, { stream: true });
  }
}
