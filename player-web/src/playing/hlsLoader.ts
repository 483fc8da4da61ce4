import type Hls from 'hls.js';

export type HlsConstructor = typeof Hls;

let pending: Promise<HlsConstructor> | null = null;

// The stream player is large and most lists never hold a stream: fetch it on first use only.
// A failed load stays remembered, so streams then play natively for the rest of the page's life.
export function loadHls(): Promise<HlsConstructor> {
  if (!pending) pending = import('hls.js').then((module) => module.default);
  return pending;
}
