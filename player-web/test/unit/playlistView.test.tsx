import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ContentBundle } from '../../src/playback/bundle';
import { ALL_FAILED_RETRY_MS } from '../../src/playback/engine';
import { IMAGE_BOUNDS } from '../../src/playing/bodyBounds';
import { CLOCK_PERIOD_MS, PlaylistView, type PlaylistViewProps } from '../../src/playing/PlaylistView';

// Monitor 0 plays "day" (image a), and "night" (image b) from 08:00 to 09:00 every day.
function bundle(urlOfA = 'https://cdn.test/a.png'): ContentBundle {
  return {
    assignments: [{ monitor_index: 0, playlist_id: 'day', mode: 'independent' }],
    schedule: [{ monitor_index: -1, playlist_id: 'night', start: '08:00', end: '09:00', days: [1, 2, 3, 4, 5, 6, 7] }],
    playlists: {
      day: { id: 'day', items: [{ media_id: 'a' }] },
      night: { id: 'night', items: [{ media_id: 'b' }] },
    },
    media: {
      a: { id: 'a', type: 'image', url: urlOfA, duration_sec: 10 },
      b: { id: 'b', type: 'image', url: 'https://cdn.test/b.png', duration_sec: 10 },
    },
  } as ContentBundle;
}

let container: HTMLDivElement;
let root: Root | null;

beforeEach(() => {
  vi.useFakeTimers();
  // As from a picture server that grants no cross-origin reads: the image elements load the
  // pictures themselves, from the URLs the engine gives.
  vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Load failed')));
  container = document.body.appendChild(document.createElement('div'));
  root = createRoot(container);
});

function unmount(): void {
  act(() => root?.unmount());
  root = null;
}

afterEach(() => {
  unmount();
  container.remove();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function props(overrides: Partial<PlaylistViewProps> = {}): PlaylistViewProps {
  return {
    bundle: bundle(),
    monitorIndex: 0,
    deviceName: 'Lobby',
    online: true,
    resolveSrc: async (media) => media.url,
    fallbackSrc: async () => null,
    onPlayback: vi.fn(),
    platform: 'desktop',
    ...overrides,
  };
}

// Renders, then lets the engine's answers and timers run for `ms`.
async function show(p: PlaylistViewProps, ms = 0): Promise<void> {
  act(() => root!.render(<PlaylistView {...p} />));
  await pass(ms);
}

async function pass(ms: number): Promise<void> {
  await act(() => vi.advanceTimersByTimeAsync(ms));
}

const images = () => [...container.querySelectorAll<HTMLImageElement>('.slot-layer img')];
const image = (src: string) => images().find((element) => element.getAttribute('src') === src) ?? null;
const frontImage = () =>
  [...container.querySelectorAll<HTMLDivElement>('.slot-layer')].find((layer) => layer.style.opacity === '1')?.querySelector('img') ?? null;
const cover = () => container.querySelector('.playing-all-failed .idle-screen--offline');

// The image element reports that it has loaded; the engine then presents it.
async function loaded(src: string): Promise<void> {
  const element = image(src);
  if (!element) throw new Error(`no image of ${src} on screen`);
  element.dispatchEvent(new Event('load'));
  await pass(0);
}

describe('PlaylistView', () => {
  it('takes a schedule change at the first clock reading of the new minute', async () => {
    vi.setSystemTime(new Date(2026, 0, 5, 7, 59, 45));
    await show(props());
    await loaded('https://cdn.test/a.png');
    expect(frontImage()?.getAttribute('src')).toBe('https://cdn.test/a.png');

    await pass(CLOCK_PERIOD_MS - 1);
    expect(image('https://cdn.test/b.png')).toBeNull();
    await pass(1);
    await loaded('https://cdn.test/b.png');
    expect(frontImage()?.getAttribute('src')).toBe('https://cdn.test/b.png');

    // Leaving the screen stops its clock along with its engine.
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('restarts playback for a new list and not for an equal bundle', async () => {
    vi.setSystemTime(new Date(2026, 0, 5, 12, 0));
    await show(props());
    await loaded('https://cdn.test/a.png');
    const playing = frontImage();

    await show(props({ bundle: structuredClone(bundle()) }), 1000);
    expect(images()).toEqual([playing]);

    await show(props({ bundle: bundle('https://cdn.test/a2.png') }));
    await loaded('https://cdn.test/a2.png');
    expect(frontImage()?.getAttribute('src')).toBe('https://cdn.test/a2.png');
  });

  it.each([
    ['no bundle with the channel down', true, null, false],
    ['no bundle with the channel up', false, null, true],
    ['a bundle with nothing for this monitor, channel down', false, { ...bundle(), assignments: [], schedule: [] }, false],
  ])('shows the idle screen for %s, offline: %s', async (_name, offline, given, online) => {
    const onPlayback = vi.fn();
    await show(props({ bundle: given as ContentBundle | null, online, onPlayback }));
    expect(container.querySelector('.playing')).toBeNull();
    expect(container.querySelector('.idle-screen')).not.toBeNull();
    expect(container.querySelector('.idle-screen--offline') !== null).toBe(offline);
    expect(onPlayback).toHaveBeenCalledExactlyOnceWith('idle', null);
  });

  it('covers a list where everything failed, over the backdrop, until the retry plays again', async () => {
    vi.setSystemTime(new Date(2026, 0, 5, 12, 0));
    const onPlayback = vi.fn();
    await show(props({ onPlayback }));
    const first = image('https://cdn.test/a.png')!;
    first.dispatchEvent(new Event('error'));
    await pass(0);
    expect(cover()).not.toBeNull();
    expect(images()).toEqual([]);
    expect(container.querySelector('.playing-backdrop[aria-hidden="true"] .wordmark--lg')).not.toBeNull();
    expect(onPlayback).toHaveBeenLastCalledWith('error', null);

    await pass(ALL_FAILED_RETRY_MS - 1);
    expect(cover()).not.toBeNull();
    await pass(1);
    expect(cover()).toBeNull();
    await loaded('https://cdn.test/a.png');
    expect(frontImage()).not.toBe(first);
    expect(onPlayback).toHaveBeenLastCalledWith('playing', 'a');
  });

  it('fails a picture found too large without a read at its next turns, until new content comes', async () => {
    vi.setSystemTime(new Date(2026, 0, 5, 12, 0));
    const asked: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      asked.push(url);
      return new Response('', { headers: { 'Content-Length': String(IMAGE_BOUNDS.limitBytes + 1) } });
    });
    await show(props());
    expect(cover()).not.toBeNull();
    await pass(ALL_FAILED_RETRY_MS);
    expect(cover()).not.toBeNull();

    // The same content again, as every refresh brings it.
    await show(props({ bundle: structuredClone(bundle()) }), ALL_FAILED_RETRY_MS);
    expect(asked).toEqual(['https://cdn.test/a.png']);

    // Content that changed elsewhere may have changed what the URL serves.
    const other = bundle();
    await show(props({ bundle: { ...other, media: { ...other.media, b: { id: 'b', type: 'image', url: 'https://cdn.test/b2.png' } } } }));
    expect(asked).toHaveLength(1);
    await pass(ALL_FAILED_RETRY_MS);
    expect(asked).toEqual(['https://cdn.test/a.png', 'https://cdn.test/a.png']);

    await show(props({ bundle: bundle('https://cdn.test/a2.png') }));
    expect(asked).toEqual(['https://cdn.test/a.png', 'https://cdn.test/a.png', 'https://cdn.test/a2.png']);
  });
});
