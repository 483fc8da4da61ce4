// Whatever a promise rejected with or a callee threw, as an Error to emit or rethrow.
export function toError(thrown: unknown): Error {
  return thrown instanceof Error ? thrown : new Error(String(thrown));
}
