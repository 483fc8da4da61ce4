import { BodyTooLong, readLimitedText } from './bodyLimit';
import { LONGEST_TIMER_MS, pageTimers, type PageTimers } from './timers';

export type GuardTimers = Pick<PageTimers, 'setTimeout' | 'clearTimeout'>;

export interface StallGuardOptions {
  // Ends the transfer this long after the guard was made, however well it moves: a reply that
  // sends a byte now and then never stalls, yet holds one of the engine's few connections per host.
  deadlineMs?: number;
}

// Ends a transfer that makes no progress for `limitMs`: no head yet, or no new bytes of its
// body. A slow transfer that keeps moving is left alone until its deadline, if it has one.
export class StallGuard {
  // For the request, where the page can abort one.
  readonly signal: AbortSignal | undefined;
  // Rejects once the guard has ended the transfer (a stall, the deadline, a body past its limit);
  // a caller that races its transfer against it gives up even a request the page cannot abort.
  readonly stalled: Promise<never>;
  private readonly controller: AbortController | null;
  private readonly waitMs: number;
  private fail: (error: Error) => void = () => {};
  private timer: unknown = null;
  private deadlineTimer: unknown = null;
  private stopped = false;

  constructor(
    private readonly limitMs: number,
    private readonly what: string,
    private readonly timers: GuardTimers = pageTimers,
    options: StallGuardOptions = {},
  ) {
    this.controller = typeof AbortController === 'function' ? new AbortController() : null;
    this.signal = this.controller?.signal;
    this.waitMs = Math.min(limitMs, LONGEST_TIMER_MS);
    this.stalled = new Promise<never>((_resolve, reject) => {
      this.fail = reject;
    });
    // Read through the race alone; a guard stopped before it fired never rejects.
    this.stalled.catch(() => {});
    this.progress();
    const deadlineMs = options.deadlineMs;
    if (deadlineMs !== undefined) {
      this.deadlineTimer = this.timers.setTimeout(
        () => this.end(new Error(`${what} took longer than ${deadlineMs} ms`)),
        Math.min(deadlineMs, LONGEST_TIMER_MS),
      );
    }
  }

  // Whether the guard ended the request through its signal, so that a failed fetch or body
  // read is a stall rather than a fault of the network.
  get aborted(): boolean {
    return this.signal?.aborted === true;
  }

  progress(): void {
    if (this.stopped) return;
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = this.timers.setTimeout(
      () => this.end(new Error(`no progress for ${this.limitMs} ms while fetching ${this.what}`)),
      this.waitMs,
    );
  }

  // Ends the transfer now, for `error`: a guard built on this one ends it for reasons of its own.
  end(error: Error): void {
    this.stop();
    this.controller?.abort();
    this.fail(error);
  }

  // The same reply with every chunk of its body counted as progress and shown to `onChunk`,
  // which ends the body by throwing. Where the page has no streams, progress cannot be seen:
  // the body then goes unguarded rather than being cut off by a clock while it still arrives,
  // and the reply itself comes back.
  watch(response: Response, onChunk?: (chunk: Uint8Array) => void): Response {
    if (!response.body || typeof TransformStream !== 'function') {
      this.stop();
      return response;
    }
    const counted = new TransformStream<Uint8Array, Uint8Array>({
      transform: (chunk, controller) => {
        this.progress();
        onChunk?.(chunk);
        controller.enqueue(chunk);
      },
    });
    const { status, statusText, headers } = response;
    return new Response(response.body.pipeThrough(counted), { status, statusText, headers });
  }

  // The reply's body as text, at most `limitBytes` long, every piece that arrives counted as
  // progress. A body past its limit ends the transfer and rejects with `BodyTooLong`. An engine
  // without readable streams gives the body in one go, so only its start counts as progress there.
  async readText(response: Response, limitBytes = Number.POSITIVE_INFINITY): Promise<string> {
    try {
      return await readLimitedText(response, limitBytes, () => this.progress());
    } catch (thrown) {
      if (thrown instanceof BodyTooLong) this.end(thrown);
      throw thrown;
    }
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    if (this.deadlineTimer !== null) this.timers.clearTimeout(this.deadlineTimer);
    this.timer = null;
    this.deadlineTimer = null;
  }
}
