// Page timers hold a signed 32-bit delay and fire at once beyond it (about 24.8 days).
export const LONGEST_TIMER_MS = 2 ** 31 - 1;

// The page's timers as the player's classes take them, so that a test can hand in its own.
export interface PageTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

type TimerHandle = ReturnType<typeof setTimeout>;

// Looked up at each call, so that timers a test installs after construction still apply.
export const pageTimers: PageTimers = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as TimerHandle),
  setInterval: (callback, ms) => setInterval(callback, ms),
  clearInterval: (handle) => clearInterval(handle as TimerHandle),
};
