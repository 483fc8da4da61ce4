import type { GuardTimers } from './stallGuard';

// Ends a transfer that brings fewer than `floorBytes` in any `windowMs` while it is under way: a
// body that trickles in never stalls outright, yet holds whatever waits on it for hours.
export class ThroughputFloor {
  private windowBytes = 0;
  private timer: unknown = null;

  constructor(
    private readonly floorBytes: number,
    private readonly windowMs: number,
    private readonly timers: GuardTimers,
    // Called once, when a window ends below the floor; the floor is then stopped.
    private readonly onTooSlow: () => void,
  ) {}

  // Starts the first window.
  start(): void {
    this.windowBytes = 0;
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      if (this.windowBytes >= this.floorBytes) return this.start();
      this.onTooSlow();
    }, this.windowMs);
  }

  // `bytes` more have arrived.
  add(bytes: number): void {
    this.windowBytes += bytes;
  }

  stop(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}
