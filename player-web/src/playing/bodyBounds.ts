import { BodyTooLong } from '../platform/bodyLimit';
import type { GuardTimers } from '../platform/stallGuard';
import { ThroughputFloor } from '../platform/throughputFloor';
import { pageTimers } from '../platform/timers';

// What one body an item loads may cost: a body past `limitBytes`, or one that brings fewer than
// `floorBytes` in any `floorWindowMs` while it is still under way, is ended. The first window
// starts with the request, so a head that never comes ends it too.
export interface BodyBounds {
  limitBytes: number;
  floorBytes: number;
  floorWindowMs: number;
}

const MIB = 1024 * 1024;
// The floor of every kind: 8 KiB/s, as for media copies, over the 20 s that the engine waits for
// a slot it wants to show and that the stream player gives a playlist load. No picture or stream
// a wall shows arrives that slowly; a server that trickles a byte now and then stays below it.
const FLOOR_WINDOW_MS = 20000;
const FLOOR_BYTES = 8 * 1024 * (FLOOR_WINDOW_MS / 1000);

// A 4K picture is 32 MiB even as raw RGBA, so any honest encoding of one fits twice over.
export const IMAGE_BOUNDS: BodyBounds = { limitBytes: 64 * MIB, floorBytes: FLOOR_BYTES, floorWindowMs: FLOOR_WINDOW_MS };
// A live window of 480 segments is about 100 KiB, a whole day of 2 s segments with long signed
// URIs about 12 MiB.
export const PLAYLIST_BOUNDS: BodyBounds = { limitBytes: 16 * MIB, floorBytes: FLOOR_BYTES, floorWindowMs: FLOOR_WINDOW_MS };
// About the stream player's whole forward buffer (60 MB): 10 s of 4K at 50 Mbit/s fits, and a
// segment larger than the buffer could not be held ahead of the play position anyway.
export const SEGMENT_BOUNDS: BodyBounds = { limitBytes: 64 * MIB, floorBytes: FLOOR_BYTES, floorWindowMs: FLOOR_WINDOW_MS };

// The body brought too little for too long; the transfer has been ended.
export class BodyTooSlow extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'BodyTooSlow';
  }
}

// Counts one transfer against its bounds and calls `onBreach` once, with `BodyTooLong` or
// `BodyTooSlow`, when it passes them; the caller then ends the transfer. `stop` once it has
// ended for any other reason.
export class TransferMeter {
  private total = 0;
  private stopped = false;
  private readonly floor: ThroughputFloor;

  constructor(
    private readonly bounds: BodyBounds,
    private readonly what: string,
    private readonly onBreach: (error: Error) => void,
    timers: GuardTimers = pageTimers,
  ) {
    const { floorBytes, floorWindowMs } = bounds;
    this.floor = new ThroughputFloor(floorBytes, floorWindowMs, timers, () =>
      this.breach(new BodyTooSlow(`${this.what} brought fewer than ${floorBytes} bytes in ${floorWindowMs} ms`)),
    );
    this.floor.start();
  }

  // The length the head declares, when it declares one.
  declared(length: number | null): void {
    if (length !== null && length > this.bounds.limitBytes) {
      this.breach(new BodyTooLong(`${this.what} declares ${length} bytes, more than ${this.bounds.limitBytes}`));
    }
  }

  // `bytes` more of the body have arrived.
  add(bytes: number): void {
    if (this.stopped) return;
    this.total += bytes;
    this.floor.add(bytes);
    if (this.total > this.bounds.limitBytes) {
      this.breach(new BodyTooLong(`${this.what} brought more than ${this.bounds.limitBytes} bytes`));
    }
  }

  // The body has brought `total` bytes so far.
  reached(total: number): void {
    if (total > this.total) this.add(total - this.total);
  }

  get ended(): boolean {
    return this.stopped;
  }

  stop(): void {
    this.stopped = true;
    this.floor.stop();
  }

  private breach(error: Error): void {
    if (this.stopped) return;
    this.stop();
    this.onBreach(error);
  }

}
