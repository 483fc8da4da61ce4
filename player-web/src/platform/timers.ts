// Page timers hold a signed 32-bit delay and fire at once beyond it (about 24.8 days).
export const LONGEST_TIMER_MS = 2 ** 31 - 1;
