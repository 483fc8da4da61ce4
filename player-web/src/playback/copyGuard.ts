import { declaredLength } from '../platform/bodyLimit';
import { StallGuard, type GuardTimers } from '../platform/stallGuard';
import { ThroughputFloor } from '../platform/throughputFloor';

export interface CopyLimits {
  // No head, or no new bytes, for this long ends the copy.
  stallMs: number;
  // Fewer than `floorBytes` in any window of `floorWindowMs` of the body ends the copy: a body
  // that trickles in stays under the stall limit for ever and holds its batch with it.
  floorWindowMs: number;
  floorBytes: number;
  // The most a body may bring when it declares no length.
  undeclaredBytes: number;
}

export const COPY_STALL_MS = 30000;
// Twice the stall limit, so a pause the stall guard lets pass does not by itself fail a copy on
// a link that otherwise moves.
export const COPY_FLOOR_WINDOW_MS = 60000;
// 8 KiB/s, about 64 kbit/s: below what any media the player shows could stream at, and far
// above a server that trickles a byte now and then.
export const COPY_FLOOR_BYTES = 8 * 1024 * (COPY_FLOOR_WINDOW_MS / 1000);
// The engine may hold a body in the page's process until it is stored, and it ends a process
// that passes about 1 GiB; a page that plays video already takes up to half of that. Media sent
// without a length is rare, and this leaves room for any still or clip a wall shows.
export const COPY_UNDECLARED_BYTES = 128 * 1024 * 1024;

export const COPY_LIMITS: CopyLimits = {
  stallMs: COPY_STALL_MS,
  floorWindowMs: COPY_FLOOR_WINDOW_MS,
  floorBytes: COPY_FLOOR_BYTES,
  undeclaredBytes: COPY_UNDECLARED_BYTES,
};

// A copy whose body would not fit its limit; such a URL is not fetched again for a while.
export class TooLargeError extends Error {}

// A copy that fits its own limit but not the room left below the storage line at that moment: a
// plain failure, since the prune that follows a batch may free the room at once.
export class NoRoomError extends Error {}

// Why `bytes` of a body are too many, or null while they are not: past `ownBytes` the body is too
// large wherever it would go, past `maxBytes` alone only the room is too small.
export function sizeFailure(bytes: number, maxBytes: number, ownBytes: number, what: string): Error | null {
  if (bytes > ownBytes) return new TooLargeError(`more than ${ownBytes} bytes while fetching ${what}`);
  if (bytes > maxBytes) return new NoRoomError(`more than the ${maxBytes} bytes of room left while fetching ${what}`);
  return null;
}

// The most bytes a copy may bring: the length it is bound to, or the cap without one, and never
// more than the room left below the storage line (null when the page cannot tell).
export function copyByteLimit(bound: number | null, room: number | null, undeclaredBytes: number): number {
  const wanted = bound ?? undeclaredBytes;
  return room === null ? wanted : Math.min(wanted, Math.max(0, Math.floor(room)));
}

// Ends one media copy that stalls, trickles or brings more than its limit: the request is
// aborted where the page can abort one, `failed` rejects for a caller that races the copy
// against it, and the body, once watched, errors, so that nothing partial is stored and an
// engine without an abort controller still drops the transfer at its next chunk.
export class CopyGuard {
  private readonly stall: StallGuard;
  private reason: Error | null = null;
  private maxBytes = Number.POSITIVE_INFINITY;
  private ownBytes = Number.POSITIVE_INFINITY;
  private received = 0;
  private readonly floor: ThroughputFloor;
  private stopped = false;

  constructor(
    private readonly what: string,
    limits: CopyLimits,
    timers: GuardTimers,
  ) {
    this.stall = new StallGuard(limits.stallMs, what, timers);
    this.stall.stalled.catch((error: Error) => this.giveUp(error));
    const { floorBytes, floorWindowMs } = limits;
    this.floor = new ThroughputFloor(floorBytes, floorWindowMs, timers, () =>
      this.giveUp(new Error(`fewer than ${floorBytes} bytes in ${floorWindowMs} ms while fetching ${what}`)),
    );
  }

  get signal(): AbortSignal | undefined {
    return this.stall.signal;
  }

  get failed(): Promise<never> {
    return this.stall.stalled;
  }

  // Why the copy was given up, or null while it may go on.
  get givenUp(): Error | null {
    return this.reason;
  }

  // The head has arrived; the body may bring at most `maxBytes`. Past `ownBytes` (when given, no
  // less than `maxBytes`) the copy fails as too large; between the two only for want of room.
  headArrived(maxBytes: number, ownBytes: number = maxBytes): void {
    this.stall.progress();
    this.maxBytes = maxBytes;
    this.ownBytes = Math.max(maxBytes, ownBytes);
  }

  // The head of `response` has arrived, as for `headArrived`. A declared length past the limits
  // gives the copy up at once (one that is the encoded length still says the decoded body is no
  // smaller), and the body is cancelled, which ends the transfer where the request could not be
  // aborted.
  admit(response: Response, maxBytes: number, ownBytes: number = maxBytes): void {
    const declared = declaredLength(response);
    const failure = declared === null ? null : sizeFailure(declared, maxBytes, Math.max(maxBytes, ownBytes), this.what);
    if (failure !== null) {
      this.giveUp(failure);
      response.body?.cancel().catch(() => {});
      throw failure;
    }
    this.headArrived(maxBytes, ownBytes);
  }

  // The reply with its body counted against the limit and the floor.
  watch(response: Response): Response {
    const watched = this.stall.watch(response, (chunk) => this.count(chunk));
    // Where the page cannot watch a body, nothing is counted and the floor cannot be told apart
    // from a body that still arrives.
    if (watched !== response && !this.stopped) this.floor.start();
    return watched;
  }

  giveUp(error: Error): void {
    if (this.reason !== null) return;
    this.reason = error;
    this.stop();
    this.stall.end(error);
  }

  stop(): void {
    this.stopped = true;
    this.stall.stop();
    this.floor.stop();
  }

  private count(chunk: Uint8Array): void {
    if (this.reason !== null) throw this.reason;
    this.received += chunk.byteLength;
    this.floor.add(chunk.byteLength);
    const failure = sizeFailure(this.received, this.maxBytes, this.ownBytes, this.what);
    if (failure !== null) {
      this.giveUp(failure);
      throw failure;
    }
  }
}
