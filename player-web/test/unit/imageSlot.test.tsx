import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import type { SlotView } from '../../src/playback/engine';
import { IMAGE_BOUNDS } from '../../src/playing/bodyBounds';
import { oversizedItems, type OversizedItems } from '../../src/playing/oversizedItems';
import { SlotLayer } from '../../src/playing/SlotLayer';

let container: HTMLDivElement;
let root: Root;
const made: string[] = [];
const revoked: string[] = [];
const signals: AbortSignal[] = [];
let oversized: OversizedItems;

function serve(reply: () => Promise<Response>): void {
  vi.stubGlobal(
    'fetch',
    vi.fn((_url: string, init: RequestInit) => {
      signals.push(init.signal!);
      return reply();
    }),
  );
}

beforeEach(() => {
  vi.useFakeTimers();
  made.length = revoked.length = signals.length = 0;
  oversized = oversizedItems();
  vi.stubGlobal('URL', Object.assign(URL, {
    createObjectURL: (blob: Blob) => {
      const url = `blob:made-${made.length}-${blob.size}`;
      made.push(url);
      return url;
    },
    revokeObjectURL: (url: string) => void revoked.push(url),
  }));
  container = document.body.appendChild(document.createElement('div'));
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function imageSlot(src: string, seq = 4): SlotView {
  return { seq, src, release: false, item: { key: 'i', durationSec: 5, media: { id: 'i', type: 'image', url: src } } } as SlotView;
}

function layer(slot: SlotView | null, onReady = vi.fn(), onError = vi.fn()) {
  return (
    <SlotLayer slot={slot} active loopVideo={false} transitionMs={800} onReady={onReady} onEnded={vi.fn()} onError={onError} oversized={oversized} />
  );
}

async function show(slot: SlotView, onReady = vi.fn(), onError = vi.fn()) {
  act(() => root.render(layer(slot, onReady, onError)));
  await act(() => vi.advanceTimersByTimeAsync(0));
  return { onReady, onError, img: () => container.querySelector('img') };
}

// A body of `chunk` bytes every `everyMs`, `count` times (Infinity: without end).
function streamed(chunk: number, count: number, everyMs = 0): Response {
  let sent = 0;
  return new Response(
    new ReadableStream<Uint8Array>({
      async pull(controller) {
        if (sent >= count) return controller.close();
        if (everyMs > 0) await new Promise((resolve) => setTimeout(resolve, everyMs));
        sent += 1;
        controller.enqueue(new Uint8Array(chunk));
      },
    }),
    { headers: { 'Content-Type': 'image/jpeg' } },
  );
}

it('shows a picture from the network once its whole body is read, and lets go of it with the slot', async () => {
  serve(async () => streamed(1024, 3, 100));
  const { onReady, img } = await show(imageSlot('https://cdn.test/a.jpg'));
  expect(img()).toBeNull();
  await act(() => vi.advanceTimersByTimeAsync(400));
  expect(img()!.getAttribute('src')).toBe('blob:made-0-3072');
  expect(img()!.getAttribute('draggable')).toBe('false');
  img()!.dispatchEvent(new Event('load'));
  expect(onReady).toHaveBeenCalledExactlyOnceWith(4);
  act(() => root.render(layer(null)));
  expect(revoked).toEqual(['blob:made-0-3072']);
});

it('ends the read of a picture whose slot lets go of it first', async () => {
  serve(async () => streamed(1024, Infinity, 100));
  const { onError } = await show(imageSlot('https://cdn.test/endless.jpg'));
  await act(() => vi.advanceTimersByTimeAsync(1000));
  act(() => root.render(layer(null)));
  await act(() => vi.advanceTimersByTimeAsync(1000));
  expect(signals[0].aborted).toBe(true);
  expect(made).toEqual([]);
  expect(revoked).toEqual([]);
  expect(onError).not.toHaveBeenCalled();
});

// (what, the reply, how long it is given)
it.each<[string, () => Promise<Response>, number]>([
  ['a picture without end', async () => streamed(1024 * 1024, Infinity), 0],
  ['a picture that trickles', async () => streamed(16, Infinity, 1000), IMAGE_BOUNDS.floorWindowMs],
  ['a picture the server refuses', async () => new Response('', { status: 404 }), 0],
])('fails %s as a broken picture, by its seq, and shows nothing of it', async (_name, reply, ms) => {
  serve(reply);
  const { onError, onReady, img } = await show(imageSlot('https://cdn.test/bad.jpg', 9));
  await act(() => vi.advanceTimersByTimeAsync(ms));
  expect(onError).toHaveBeenCalledExactlyOnceWith(9);
  expect(onReady).not.toHaveBeenCalled();
  expect(img()).toBeNull();
  expect(made).toEqual([]);
});

it('leaves a picture the page may not read to the image element itself', async () => {
  serve(() => Promise.reject(new TypeError('Load failed')));
  const { onError, img } = await show(imageSlot('https://other.test/a.jpg', 5));
  expect(img()!.getAttribute('src')).toBe('https://other.test/a.jpg');
  img()!.dispatchEvent(new Event('error'));
  expect(onError).toHaveBeenCalledExactlyOnceWith(5);
});

it.each(['blob:tessaryn://player/cached', 'DATA:image/gif;base64,R0lGODlhAQABAAAAACw='])(
  'shows a copy the page already holds without reading anything: %s',
  async (src) => {
    serve(() => Promise.reject(new Error('not to be asked')));
    const { img } = await show(imageSlot(src));
    expect(img()!.getAttribute('src')).toBe(src);
    expect(signals).toEqual([]);
  },
);

it('reads a picture whose URL only holds the name of a page-held scheme', async () => {
  serve(async () => streamed(1024, 1));
  const { img } = await show(imageSlot('https://cdn.test/blob:a.jpg'));
  expect(signals).toHaveLength(1);
  expect(img()!.getAttribute('src')).toBe('blob:made-0-1024');
});

// (what, the reply, how long it is given, whether it was too large)
it.each<[string, () => Promise<Response>, number, boolean]>([
  ['a picture without end', async () => streamed(1024 * 1024, Infinity), 0, true],
  [
    'a picture that declares more than its limit',
    async () => new Response('', { headers: { 'Content-Length': String(IMAGE_BOUNDS.limitBytes + 1) } }),
    0,
    true,
  ],
  ['a picture that trickles', async () => streamed(16, Infinity, 1000), IMAGE_BOUNDS.floorWindowMs, false],
  ['a picture the server refuses', async () => new Response('', { status: 404 }), 0, false],
  ['a picture the page may not read', () => Promise.reject(new TypeError('Load failed')), 0, false],
])('after %s, fails the next turn without a read only for a body too large', async (_name, reply, ms, tooLarge) => {
  serve(reply);
  await show(imageSlot('https://cdn.test/bad.jpg', 9));
  await act(() => vi.advanceTimersByTimeAsync(ms));
  const { onError, img } = await show(imageSlot('https://cdn.test/bad.jpg', 10));
  expect(signals).toHaveLength(tooLarge ? 1 : 2);
  if (!tooLarge) return;
  expect(onError).toHaveBeenCalledExactlyOnceWith(10);
  expect(img()).toBeNull();
});

it('reads a picture at another URL, and shows a held copy of a picture found too large', async () => {
  serve(async () => streamed(1024, 1));
  oversized.remember({ type: 'image', url: 'https://cdn.test/huge.jpg' });
  const huge = imageSlot('https://cdn.test/huge.jpg', 3);
  const { onError } = await show(huge);
  expect(onError).toHaveBeenCalledExactlyOnceWith(3);
  expect(signals).toEqual([]);

  const other = await show(imageSlot('https://cdn.test/other.jpg', 4));
  expect(signals).toHaveLength(1);
  expect(other.img()!.getAttribute('src')).toBe('blob:made-0-1024');

  const held = await show({ ...huge, seq: 5, src: 'blob:tessaryn://player/cached' });
  expect(held.img()!.getAttribute('src')).toBe('blob:tessaryn://player/cached');
  expect(held.onError).not.toHaveBeenCalled();
});
