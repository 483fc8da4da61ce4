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
