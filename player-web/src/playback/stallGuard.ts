import type { PageTimers } from '../platform/timers';

export type GuardTimers = Pick<PageTimers, 'setTimeout' | 'clearTimeout'>;

// Ends a transfer that makes no progress for `limitMs`: no head yet, or no new bytes of its
// body. A slow transfer that keeps moving is left alone, however long it takes.
export class StallGuard {
  // For the request, where the page can abort one.
  readonly signal: AbortSignal | undefined;
  // Rejects once the transfer has stalled; the transfer is raced against it, so a request that
  // cannot be aborted is still given up.
  readonly stalled: Promise<never>;
  private readonly controller: AbortController | null;
  private fail: (error: Error) => void = () => {};
  private timer: unknown = null;
  private stopped = false;

  constructor(
    private readonly timers: GuardTimers,
    private readonly limitMs: number,
    private readonly what: string,
  ) {
    this.controller = typeof AbortController === 'function' ? new AbortController() : null;
    this.signal = this.controller?.signal;
    this.stalled = new Promise<never>((_resolve, reject) => {
      this.fail = reject;
    });
    // Read through the race alone; a guard stopped before it fired never rejects.
    this.stalled.catch(() => {});
    this.progress();
  }

  progress(): void {
    if (this.stopped) return;
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = this.timers.setTimeout(() => {
      this.stop();
      this.controller?.abort();
      this.fail(new Error(`no progress for ${this.limitMs} ms while fetching ${this.what}`));
    }, this.limitMs);
  }

  // The same reply with every chunk of its body counted as progress. Where the page has no
  // streams, progress cannot be seen: the body then goes unguarded rather than being cut off
  // by a clock while it still arrives.
  watch(response: Response): Response {
    if (!response.body || typeof TransformStream !== 'function') {
      this.stop();
      return response;
    }
    const counted = new TransformStream<Uint8Array, Uint8Array>({
      transform: (chunk, controller) => {
        this.progress();
        controller.enqueue(chunk);
      },
    });
    const { status, statusText, headers } = response;
    return new Response(response.body.pipeThrough(counted), { status, statusText, headers });
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}
