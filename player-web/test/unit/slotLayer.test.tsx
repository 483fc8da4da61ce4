import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import type { SlotView } from '../../src/playback/engine';
import { oversizedItems } from '../../src/playing/oversizedItems';
import { SlotLayer } from '../../src/playing/SlotLayer';

// The board draws itself from its feed; here only which view a slot gets matters.
vi.mock('../../src/board/BoardView', () => ({
  BoardView: ({ slot }: { slot: SlotView }) => <div data-board={slot.item.media.url} />,
}));

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  vi.stubGlobal('fetch', vi.fn(() => new Promise(() => {})));
  container = document.body.appendChild(document.createElement('div'));
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.unstubAllGlobals();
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
