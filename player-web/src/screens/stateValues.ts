// The screens draw whatever state they are handed, and a value of another type than the record
// promises (a PIN given as a number, a name as an object) must never take the page down: it is
// drawn as absent.

export function textOrNull(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}
