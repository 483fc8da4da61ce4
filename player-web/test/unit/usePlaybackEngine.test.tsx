import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PlayItem } from '../../src/playback/bundle';
import { PlaybackEngine, type EngineOptions } from '../../src/playback/engine';
import { usePlaybackEngine } from '../../src/playing/usePlaybackEngine';

function item(id: string, durationSec: number): PlayItem {
  return { key: `${id}-0`, durationSec, media: { id, type: 'image', url: `https://cdn.test/${id}.png` } } as PlayItem;
}

function Probe(props: EngineOptions) {
  usePlaybackEngine(props);
  return null;
}

afterEach(() => vi.restoreAllMocks());

describe('usePlaybackEngine', () => {
  it('keeps one engine and hands it a list only when the signature changes', () => {
    const setItems = vi.spyOn(PlaybackEngine.prototype, 'setItems').mockImplementation(() => {});
    const destroy = vi.spyOn(PlaybackEngine.prototype, 'destroy');
    const options = (items: PlayItem[]): EngineOptions => ({
      items,
      resolveSrc: async () => null,
      fallbackSrc: async () => null,
      onPlayback: () => {},
      singleDecoder: false,
    });
    const root = createRoot(document.createElement('div'));
    act(() => root.render(<Probe {...options([item('a', 5)])} />));
    act(() => root.render(<Probe {...options([item('a', 5)])} />));
    expect(setItems).toHaveBeenCalledTimes(1);
    act(() => root.render(<Probe {...options([item('a', 6)])} />));
    expect(setItems).toHaveBeenCalledTimes(2);
    expect(setItems.mock.instances[0]).toBe(setItems.mock.instances[1]);
    act(() => root.unmount());
    expect(destroy).toHaveBeenCalledTimes(1);
  });
});
