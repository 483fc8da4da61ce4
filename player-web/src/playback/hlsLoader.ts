import type Hls from 'hls.js';

export type HlsConstructor = typeof Hls;

let pending: Promise<HlsConstructor> | null = null;

// The stream player is large and most lists never hold a stream: fetch it on first use only.
export function loadHls(): Promise<HlsConstructor> {
  if (!pending) {
    pending = import('hls.js').then((module) => module.default);
    pending.catch(() => {
      pending = null;
    });
  }
  return pending;
}
