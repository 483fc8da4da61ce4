// A reply body that streams blanks for as long as it is read, for the tests of size limits.
export const ENDLESS_CHUNK_BYTES = 16 * 1024;
// Past every limit under test: a reader without a limit then ends, and its test fails, instead of
// hanging the run while its memory grows.
const GIVE_UP_BYTES = 32 * 1024 * 1024;

export interface EndlessBody {
  stream: ReadableStream<Uint8Array>;
  // What the reader has taken so far, and whether it cancelled the body.
  seen: { bytes: number; cancelled: boolean };
}

export function endlessBody(): EndlessBody {
  const seen = { bytes: 0, cancelled: false };
  const stream = new ReadableStream<Uint8Array>(
    {
      pull(controller) {
        if (seen.bytes >= GIVE_UP_BYTES) return controller.close();
        seen.bytes += ENDLESS_CHUNK_BYTES;
        controller.enqueue(new Uint8Array(ENDLESS_CHUNK_BYTES).fill(0x20));
      },
      cancel() {
        seen.cancelled = true;
      },
    },
    // Nothing is pulled before the reader asks, so a body never read shows no bytes taken.
    { highWaterMark: 0 },
  );
  return { stream, seen };
}
