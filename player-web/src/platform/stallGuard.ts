import { LONGEST_TIMER_MS } from './timers';

// Aborts a transfer once nothing has arrived for `ms`: a slow reply that keeps moving is read to
// its end, one that has stopped fails instead of holding its caller for ever. Without an abort
// controller the platform cannot end a transfer, so nothing is watched.
export interface StallGuard {
  readonly signal: AbortSignal | undefined;
  readonly stalled: boolean;
  progress(): void;
  clear(): void;
}

export function startStallGuard(ms: number): StallGuard {
  if (typeof AbortController !== 'function') {
    return { signal: undefined, stalled: false, progress: () => undefined, clear: () => undefined };
  }
  const controller = new AbortController();
  const wait = Math.min(ms, LONGEST_TIMER_MS);
  let stalled = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const clear = (): void => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  const progress = (): void => {
    clear();
    timer = setTimeout(() => {
      stalled = true;
      controller.abort();
    }, wait);
  };
  progress();
  return {
    signal: controller.signal,
    get stalled() {
      return stalled;
    },
    progress,
    clear,
  };
}

// The reply's body as text, telling `onProgress` of every piece that arrives. An engine without
// readable streams gives the body in one go, so only its start counts as progress there.
export async function readBodyText(response: Response, onProgress: () => void): Promise<string> {
  const body = response.body;
  if (!body || typeof body.getReader !== 'function' || typeof TextDecoder !== 'function') {
    return response.text();
  }
  const reader = body.getReader();
  const decoder = new TextDecoder('utf-8');
  let text = '';
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return text + decoder.decode();
    onProgress();
    text += decoder.decode(value, { stream: true });
  }
}
