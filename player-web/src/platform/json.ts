// Readers for JSON from outside (the service's bundle, a board's feed): a value of the wrong kind
// reads as absent or empty rather than failing where it is used.

export type Fields = Record<string, unknown>;

// Arrays pass too; where only named fields will do, isRecord is the test.
export function isObject(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null;
}

export function isRecord(value: unknown): value is Fields {
  return isObject(value) && !Array.isArray(value);
}

export function listOf(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

// No record of ours, command or bundle, nests anywhere near this deep; deeper text is refused
// before it is parsed, so neither the parser nor a later walk of the value (saving it, for one)
// can run out of stack on it.
const MAX_JSON_DEPTH = 64;

export function nestsTooDeep(text: string): boolean {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (inString) {
      if (c === '\\') i += 1;
      else if (c === '"') inString = false;
    } else if (c === '"') {
      inString = true;
    } else if (c === '{' || c === '[') {
      depth += 1;
      if (depth > MAX_JSON_DEPTH) return true;
    } else if (c === '}' || c === ']') {
      depth -= 1;
    }
  }
  return false;
}
