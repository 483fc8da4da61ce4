import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import type { SlotView } from '../../src/playback/engine';
import { loadHls } from '../../src/playing/hlsLoader';
import { oversizedItems, type OversizedItems } from '../../src/playing/oversizedItems';
import { SlotLayer } from '../../src/playing/SlotLayer';

// The board draws itself from its feed; here only which view a slot gets matters.
vi.mock('../../src/board/BoardView', () => ({
  BoardView: ({ slot }: { slot: SlotView }) => <div data-board={slot.item.media.url} />,
}));
// The stream player is still on its way for as long as a test runs.
vi.mock('../../src/playing/hlsLoader', () => ({ loadHls: vi.fn(() => new Promise(() => {})) }));

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  vi.stubGlobal('fetch', vi.fn(() => new Promise(() => {})));
  // jsdom's media elements do not play.
  for (const method of ['load', 'play', 'pause'] as const) {
    vi.spyOn(HTMLMediaElement.prototype, method).mockImplementation(() => undefined as never);
  }
  vi.mocked(loadHls).mockClear();
  container = document.body.appendChild(document.createElement('div'));
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

it('draws a menu board in the board view, never as a picture or a video', () => {
  const url = 'https://boards.example/feed?token=abcd';
  const slot = { seq: 1, src: url, release: false, item: { key: 'b', durationSec: 5, media: { id: 'b', type: 'vantrel_board', url } } } as SlotView;
  act(() =>
    root.render(
      <SlotLayer slot={slot} active loopVideo={false} transitionMs={800} onReady={vi.fn()} onEnded={vi.fn()} onError={vi.fn()} oversized={oversizedItems()} />,
    ),
  );
  expect(container.querySelector('[data-board]')?.getAttribute('data-board')).toBe(url);
  expect(container.querySelector('img, video')).toBeNull();
  expect(fetch).not.toHaveBeenCalled();
});

function slotOf(type: string, url: string, src = url, seq = 1): SlotView {
  return { seq, src, release: false, item: { key: 'k', durationSec: 5, media: { id: 'm', type, url } } } as SlotView;
}

function show(slot: SlotView, oversized: OversizedItems = oversizedItems(), onError = vi.fn()) {
  act(() =>
    root.render(
      <SlotLayer slot={slot} active loopVideo={false} transitionMs={800} onReady={vi.fn()} onEnded={vi.fn()} onError={onError} oversized={oversized} />,
    ),
  );
  return { onError };
}

const views = () => [...container.querySelectorAll('[data-board], img, video')].map((view) => view.tagName.toLowerCase());

// (what, its kind, the one view it gets)
it.each([
  ['a picture the page holds', 'image', 'img'],
  ['a video file', 'video', 'video'],
  ['a stream', 'hls', 'video'],
])('draws %s in its own view only', (_what, type, view) => {
  show(slotOf(type, 'https://cdn.test/item', 'blob:tessaryn://player/cached'));
  expect(views()).toEqual([view]);
});

// The screen's one memory of items found too large reaches a video as it does a picture.
it.each([
  ['a video file', 'video'],
  ['a stream', 'hls'],
])('fails %s the screen found too large at once, without loading it', (_what, type) => {
  const oversized = oversizedItems();
  const slot = slotOf(type, 'https://cdn.test/huge', 'https://cdn.test/huge', 6);
  oversized.remember(slot.item.media);
  const { onError } = show(slot, oversized);
  expect(onError).toHaveBeenCalledExactlyOnceWith(6);
  expect(container.querySelector('video')!.hasAttribute('src')).toBe(false);
  expect(loadHls).not.toHaveBeenCalled();
});
