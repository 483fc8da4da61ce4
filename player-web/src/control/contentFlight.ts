import type { PageTimers } from '../platform/timers';

// Long enough that a flood of REFRESH commands or reconnections costs at most six content requests
// a minute, each of which is parsed, saved and handed to the cache on the page's one thread; short
// against the five-minute refresh, so a REFRESH that has to wait still shows within seconds.
export const CONTENT_FETCH_GAP_MS = 10000;

// The window's content fetches as one flight: at most one in flight and one waiting behind it,
// which starts once the one before has settled and the gap since that one began has passed.
// Every request made meanwhile joins the waiting one. Since replies then arrive in the order their
// fetches began, an older reply can never land after a newer one.
export class ContentFlight {
  private inFlight = false;
  private waiting = false;
  private gapTimer: unknown = null;
  private disposed = false;

  constructor(
    private readonly run: () => Promise<void>,
    private readonly timers: PageTimers,
    private readonly gapMs: number = CONTENT_FETCH_GAP_MS,
  ) {}

  request(): void {
    if (this.disposed) return;
    this.waiting = true;
    this.startIfFree();
  }

  // A waiting fetch is forgotten; one in flight still settles, and its owner drops its reply.
  dispose(): void {
    this.disposed = true;
    this.waiting = false;
    if (this.gapTimer !== null) this.timers.clearTimeout(this.gapTimer);
    this.gapTimer = null;
  }

  private startIfFree(): void {
    if (this.disposed || !this.waiting || this.inFlight || this.gapTimer !== null) return;
    this.waiting = false;
    this.inFlight = true;
    this.gapTimer = this.timers.setTimeout(() => {
      this.gapTimer = null;
      this.startIfFree();
    }, this.gapMs);
    void this.run()
      .catch(() => {})
      .then(() => {
        this.inFlight = false;
        this.startIfFree();
      });
  }
}
