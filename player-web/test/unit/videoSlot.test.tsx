import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SlotView } from '../../src/playback/engine';
import { SlotLayer } from '../../src/playing/SlotLayer';
import { loadHls, type HlsConstructor } from '../../src/playing/hlsLoader';
import { oversizedItems } from '../../src/playing/oversizedItems';
import { SEGMENT_BOUNDS } from '../../src/playing/bodyBounds';
import {
  END_GRACE_MS,
  HLS_MAX_RECOVERIES,
  STALL_CHECK_MS,
  STALL_LIMIT_MS,
  VideoSlot,
  type VideoSlotProps,
} from '../../src/playing/VideoSlot';

// A stand-in for the stream library: records what the slot asks of it and lets a test raise
// its events.
type Listener = (event: string, data: { fatal?: boolean; type?: string }) => void;
class FakeHls {
  static Events = { MANIFEST_LOADED: 'manifestLoaded', FRAG_LOADED: 'fragLoaded', ERROR: 'error' };
  static ErrorTypes = { NETWORK_ERROR: 'networkError', MEDIA_ERROR: 'mediaError' };
  static last: FakeHls | null = null;
  static isSupported = () => true;
  // The library's request loader as far as the slot's loaders need it: each load hands its
  // request object to the request hook, and `answer` ends the last load with a body.
  static DefaultConfig = {
    loader: class {
      static request: EventTarget | null = null;
      static answer: ((data: string) => void) | null = null;
      constructor(private readonly config: { xhrSetup?: (request: EventTarget, url: string, context: object) => void }) {}
      load(context: { url: string }, _config: object, callbacks: { onSuccess: (...args: unknown[]) => void }): void {
        FakeHls.DefaultConfig.loader.request = new EventTarget();
        FakeHls.DefaultConfig.loader.answer = (data) => callbacks.onSuccess({ url: context.url, data }, {}, context, null);
        this.config.xhrSetup?.(FakeHls.DefaultConfig.loader.request, context.url, context);
      }
      abort(): void {}
      destroy(): void {}
    },
  };
  readonly asked: string[] = [];
  private readonly listeners = new Map<string, Listener[]>();
  constructor(readonly config: Record<string, unknown>) {
    FakeHls.last = this;
  }
  on(event: string, listener: Listener): void {
    this.listeners.set(event, [...(this.listeners.get(event) ?? []), listener]);
  }
  emit(event: string, data: { fatal?: boolean; type?: string } = {}): void {
    for (const listener of this.listeners.get(event) ?? []) listener(event, data);
  }
  loadSource(): void {
    this.asked.push('loadSource');
  }
  attachMedia(): void {
    this.asked.push('attachMedia');
  }
  startLoad(): void {
    this.asked.push('startLoad');
  }
  recoverMediaError(): void {
    this.asked.push('recoverMediaError');
  }
  destroy(): void {
    this.asked.push('destroy');
  }
}
vi.mock('../../src/playing/hlsLoader', () => ({ loadHls: vi.fn(() => Promise.resolve(FakeHls)) }));

// jsdom has media elements without playback: give them a position, an end and calls to count.
interface MediaState {
  currentTime: number;
  duration: number;
  ended: boolean;
  paused: boolean;
}
const media = new WeakMap<HTMLMediaElement, MediaState>();
function stateOf(element: HTMLMediaElement): MediaState {
  let state = media.get(element);
  if (!state) {
    state = { currentTime: 0, duration: NaN, ended: false, paused: true };
    media.set(element, state);
  }
  return state;
}

const calls: string[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  calls.length = 0;
  const proto = HTMLMediaElement.prototype;
  vi.spyOn(proto, 'play').mockImplementation(function (this: HTMLMediaElement) {
    stateOf(this).paused = false;
    calls.push('play');
    return Promise.resolve();
  });
  vi.spyOn(proto, 'pause').mockImplementation(function (this: HTMLMediaElement) {
    stateOf(this).paused = true;
    calls.push('pause');
  });
  vi.spyOn(proto, 'load').mockImplementation(() => void calls.push('load'));
  for (const key of ['currentTime', 'duration', 'ended', 'paused'] as const) {
    vi.spyOn(proto, key, 'get').mockImplementation(function (this: HTMLMediaElement) {
      return stateOf(this)[key] as never;
    });
  }
  vi.spyOn(proto, 'currentTime', 'set').mockImplementation(function (this: HTMLMediaElement, value: number) {
    stateOf(this).currentTime = value;
    calls.push(`seek ${value}`);
  });
});

let root: Root | null = null;
let container: HTMLDivElement | null = null;

function unmount(): void {
  act(() => root?.unmount());
  root = null;
}

afterEach(() => {
  unmount();
  container?.remove();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function render(element: React.ReactElement): HTMLDivElement {
  container ??= document.body.appendChild(document.createElement('div'));
  root ??= createRoot(container);
  act(() => root!.render(element));
  return container;
}

function videoSlot(overrides: Partial<SlotView> = {}): SlotView {
  return {
    seq: 7,
    src: 'https://cdn.test/clip.mp4',
    release: false,
    item: { key: 'k', durationSec: 0, media: { id: 'v', type: 'video', url: 'https://cdn.test/clip.mp4' } },
    ...overrides,
  } as SlotView;
}

function props(overrides: Partial<VideoSlotProps> = {}): VideoSlotProps {
  return {
    slot: videoSlot(),
    active: true,
    loopVideo: false,
    transitionMs: 300,
    onReady: vi.fn(),
    onEnded: vi.fn(),
    onError: vi.fn(),
    oversized: oversizedItems(),
    ...overrides,
  };
}

describe('VideoSlot', () => {
  it('reports a visible video whose position stops moving, once, after the stall limit', async () => {
    const p = props();
    const view = render(<VideoSlot {...p} />);
    const video = view.querySelector('video')!;
    expect(video.getAttribute('src')).toBe('https://cdn.test/clip.mp4');
    expect(video.muted).toBe(true);
    stateOf(video).currentTime = 1.5;
    await act(() => vi.advanceTimersByTimeAsync(STALL_CHECK_MS));
    await act(() => vi.advanceTimersByTimeAsync(STALL_LIMIT_MS - 1));
    expect(p.onError).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(2 * STALL_CHECK_MS));
    expect(p.onError).toHaveBeenCalledExactlyOnceWith(7);
    await act(() => vi.advanceTimersByTimeAsync(STALL_LIMIT_MS));
    expect(p.onError).toHaveBeenCalledTimes(1);
  });

  it('asks a visible video that stands paused to play at every check', async () => {
    const p = props();
    const video = render(<VideoSlot {...p} />).querySelector('video')!;
    stateOf(video).paused = true;
    calls.length = 0;
    await act(() => vi.advanceTimersByTimeAsync(STALL_CHECK_MS - 1));
    expect(calls).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(calls).toEqual(['play']);
  });

  it('never reports an ended video that waits for its successor', async () => {
    const p = props();
    const view = render(<VideoSlot {...p} />);
    const video = view.querySelector('video')!;
    stateOf(video).currentTime = 5;
    stateOf(video).ended = true;
    await act(() => vi.advanceTimersByTimeAsync(3 * STALL_LIMIT_MS));
    expect(p.onError).not.toHaveBeenCalled();
  });

  it('does not watch a hidden preloaded video', async () => {
    const p = props({ active: false });
    render(<VideoSlot {...p} />);
    await act(() => vi.advanceTimersByTimeAsync(3 * STALL_LIMIT_MS));
    expect(p.onError).not.toHaveBeenCalled();
  });

  it('pauses a video leaving the front at once and rewinds it only after the fade', async () => {
    const p = props();
    const view = render(<VideoSlot {...p} />);
    const video = view.querySelector('video')!;
    stateOf(video).currentTime = 4;
    calls.length = 0;
    render(<VideoSlot {...p} active={false} />);
    expect(calls).toEqual(['pause']);
    await act(() => vi.advanceTimersByTimeAsync(299));
    expect(stateOf(video).currentTime).toBe(4);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(stateOf(video).currentTime).toBe(0);
  });

  it('keeps a still of the last frame and lets go of the media when released', () => {
    vi.spyOn(HTMLVideoElement.prototype, 'videoWidth', 'get').mockReturnValue(640);
    vi.spyOn(HTMLVideoElement.prototype, 'videoHeight', 'get').mockReturnValue(360);
    const drawImage = vi.fn();
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage } as never);
    const p = props();
    const view = render(<VideoSlot {...p} />);
    const video = view.querySelector('video')!;
    const canvas = view.querySelector('canvas')!;
    expect(canvas.classList.contains('is-hidden')).toBe(true);
    calls.length = 0;
    render(<VideoSlot {...p} slot={videoSlot({ release: true })} />);
    expect(drawImage).toHaveBeenCalledExactlyOnceWith(video, 0, 0, 640, 360);
    expect([canvas.width, canvas.height]).toEqual([640, 360]);
    expect(calls).toEqual(['pause', 'load']);
    expect(video.hasAttribute('src')).toBe(false);
    expect(video.classList.contains('is-invisible')).toBe(true);
    expect(canvas.classList.contains('is-hidden')).toBe(false);
    video.dispatchEvent(new Event('error'));
    expect(p.onError).not.toHaveBeenCalled();
  });

  it('reports ready on the first canplay only and the end unless looping', () => {
    const p = props();
    const view = render(<VideoSlot {...p} />);
    const video = view.querySelector('video')!;
    video.dispatchEvent(new Event('canplay'));
    video.dispatchEvent(new Event('canplay'));
    video.dispatchEvent(new Event('ended'));
    expect(p.onReady).toHaveBeenCalledExactlyOnceWith(7);
    expect(p.onEnded).toHaveBeenCalledExactlyOnceWith(7);
    render(<VideoSlot {...p} loopVideo />);
    video.dispatchEvent(new Event('ended'));
    expect(p.onEnded).toHaveBeenCalledTimes(1);
  });
});

describe('VideoSlot unmount', () => {
  const stream = videoSlot({
    src: 'https://cdn.test/live.m3u8',
    item: { key: 's', durationSec: 0, media: { id: 's', type: 'hls', url: 'https://cdn.test/live.m3u8' } },
  });

  it.each([
    ['a file', videoSlot(), []],
    ['a stream', stream, ['destroy']],
  ])('gives the media of %s back at once', async (_name, slot, asked) => {
    FakeHls.last = null;
    const video = render(<VideoSlot {...props({ slot })} />).querySelector('video')!;
    await act(() => vi.advanceTimersByTimeAsync(0));
    const player = FakeHls.last as FakeHls | null;
    player?.asked.splice(0);
    calls.length = 0;
    unmount();
    expect(video.hasAttribute('src')).toBe(false);
    expect(calls).toEqual(['load']);
    expect(player?.asked ?? []).toEqual(asked);
  });
});

describe('VideoSlot end watch', () => {
  // Plays the visible video to `position` of `duration` and lets the element report the time.
  function playTo(video: HTMLVideoElement, position: number, duration: number): void {
    Object.assign(stateOf(video), { currentTime: position, duration });
    video.dispatchEvent(new Event('timeupdate'));
  }

  it('counts a video held a hair short of its end as ended, once', async () => {
    const p = props();
    const video = render(<VideoSlot {...p} />).querySelector('video')!;
    playTo(video, 2.999666666, 3);
    await act(() => vi.advanceTimersByTimeAsync(END_GRACE_MS - 1));
    expect(p.onEnded).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(p.onEnded).toHaveBeenCalledExactlyOnceWith(7);
    // Late reports of the same pass (the element's own end, more time updates) add nothing.
    video.dispatchEvent(new Event('timeupdate'));
    video.dispatchEvent(new Event('ended'));
    await act(() => vi.advanceTimersByTimeAsync(2 * END_GRACE_MS));
    expect(p.onEnded).toHaveBeenCalledTimes(1);
    expect(p.onError).not.toHaveBeenCalled();
  });

  it.each<[string, (video: HTMLVideoElement) => void]>([
    ['it ends on its own', (video) => Object.assign(stateOf(video), { ended: true, currentTime: 3 })],
    ['it is still moving', (video) => void (stateOf(video).currentTime = 2.95)],
  ])('leaves a video near its end alone when %s', async (_what, meanwhile) => {
    const p = props();
    const video = render(<VideoSlot {...p} />).querySelector('video')!;
    playTo(video, 2.7, 3);
    await act(() => vi.advanceTimersByTimeAsync(200));
    meanwhile(video);
    await act(() => vi.advanceTimersByTimeAsync(3 * END_GRACE_MS));
    expect(p.onEnded).not.toHaveBeenCalled();
  });

  // Held still longer than the time left to its end: a stall is the stall guard's to judge.
  it.each([
    ['a live stream', 40, Infinity],
    ['a video far from its end', 1, 30],
  ])('never ends %s that stands still', async (_what, position, duration) => {
    const p = props();
    const video = render(<VideoSlot {...p} />).querySelector('video')!;
    playTo(video, position, duration);
    await act(() => vi.advanceTimersByTimeAsync(30_000 + 3 * END_GRACE_MS));
    expect(p.onEnded).not.toHaveBeenCalled();
  });

  it('starts a looping video held at its end again instead of ending it', async () => {
    const p = props({ loopVideo: true });
    const video = render(<VideoSlot {...p} />).querySelector('video')!;
    playTo(video, 2.999666666, 3);
    calls.length = 0;
    await act(() => vi.advanceTimersByTimeAsync(END_GRACE_MS));
    expect(calls).toEqual(['seek 0', 'play']);
    expect(p.onEnded).not.toHaveBeenCalled();
  });

  it('reports the end again on the next pass after the video came back to the front', async () => {
    const p = props();
    const video = render(<VideoSlot {...p} />).querySelector('video')!;
    video.dispatchEvent(new Event('ended'));
    render(<VideoSlot {...p} active={false} />);
    render(<VideoSlot {...p} active />);
    video.dispatchEvent(new Event('ended'));
    expect(p.onEnded).toHaveBeenCalledTimes(2);
  });
});

describe('VideoSlot streams', () => {
  const stream = videoSlot({ src: 'https://cdn.test/live.m3u8' });
  stream.item = { ...stream.item, media: { ...stream.item.media, type: 'hls' } };

  it.each([
    ['the stream player cannot run here', { isSupported: () => false }],
    [
      'the stream player fails to start',
      Object.assign(
        function Refusing() {
          throw new Error('no media source');
        },
        { isSupported: () => true },
      ),
    ],
  ])('plays the stream natively when %s, without an error', async (_name, player) => {
    vi.mocked(loadHls).mockResolvedValueOnce(player as unknown as HlsConstructor);
    const p = props({ slot: stream });
    const view = render(<VideoSlot {...p} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(view.querySelector('video')!.getAttribute('src')).toBe('https://cdn.test/live.m3u8');
    expect(p.onError).not.toHaveBeenCalled();
  });
});

describe('VideoSlot with a stream', () => {
  const networkError = { fatal: true, type: 'networkError' };
  const mediaError = { fatal: true, type: 'mediaError' };
  const streamSlot = videoSlot({
    src: 'https://cdn.test/live.m3u8',
    item: { key: 's', durationSec: 0, media: { id: 's', type: 'hls', url: 'https://cdn.test/live.m3u8' } },
  });

  it('starts no stream player for a slot that went before the stream player was loaded', async () => {
    FakeHls.last = null;
    render(<VideoSlot {...props({ slot: streamSlot })} />);
    unmount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(FakeHls.last).toBeNull();
  });

  async function mountStream(p: VideoSlotProps): Promise<FakeHls> {
    FakeHls.last = null;
    render(<VideoSlot {...p} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    const hls = FakeHls.last as FakeHls | null;
    if (!hls) throw new Error('no stream player was made');
    hls.asked.length = 0;
    return hls;
  }

  it('gives the stream player its buffer settings, a bounded loader and one that trims live playlists on top of it', async () => {
    const hls = await mountStream(props({ slot: streamSlot }));
    expect(hls.config).toMatchObject({ enableWorker: true, maxBufferLength: 30, backBufferLength: 30 });
    expect(Object.getPrototypeOf(hls.config.loader)).toBe(FakeHls.DefaultConfig.loader);
    expect(Object.getPrototypeOf(hls.config.pLoader)).toBe(hls.config.loader);
  });

  type AnyLoader = new (config: object) => { load(context: object, config: object, callbacks: object): void };
  const LoaderOf = FakeHls.DefaultConfig.loader;
  // (what, the loader of the player's configuration it comes through, the load, how it fails)
  it.each<[string, string, string, () => void]>([
    [
      'a body outgrows its limit',
      'loader',
      'media-fragment',
      () => {
        const progress = Object.assign(new Event('progress'), { loaded: 65 * 1024 * 1024, total: 0, lengthComputable: false });
        LoaderOf.request!.dispatchEvent(progress);
      },
    ],
    [
      'a playlist skips more segments than the player holds',
      'pLoader',
      'level',
      () => LoaderOf.answer!('#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-SKIP:SKIPPED-SEGMENTS=100000000\n#EXTINF:1,\ns.ts'),
    ],
  ])('gives a stream up at once when %s: the player goes, one error is reported', async (_name, loader, type, fail) => {
    const p = props({ slot: streamSlot });
    const hls = await mountStream(p);
    const Loader = hls.config[loader] as AnyLoader;
    const callbacks = { onSuccess: vi.fn(), onError: vi.fn(), onTimeout: vi.fn() };
    new Loader({}).load({ url: 'https://cdn.test/x', type }, {}, callbacks);
    fail();
    expect(hls.asked).toEqual(['destroy']);
    expect(p.onError).toHaveBeenCalledExactlyOnceWith(7);
    expect(callbacks.onSuccess).not.toHaveBeenCalled();
    // Whatever the library still raises is no cause for a recovery or another report.
    hls.emit('error', networkError);
    expect(hls.asked).toEqual(['destroy']);
    expect(p.onError).toHaveBeenCalledTimes(1);
  });

  // A segment load through the loader the slot gave the player: its request, and what the
  // player hears of it.
  function loadSegment(hls: FakeHls) {
    const Loader = hls.config.loader as new (config: object) => { load(context: object, config: object, callbacks: object): void };
    const callbacks = { onSuccess: vi.fn(), onError: vi.fn(), onTimeout: vi.fn() };
    new Loader({}).load({ url: 'https://cdn.test/segment.ts', type: 'media-fragment' }, {}, callbacks);
    return { request: FakeHls.DefaultConfig.loader.request!, callbacks };
  }

  // (what, how the stream fails, whether a body was too large)
  it.each<[string, (hls: FakeHls) => Promise<void>, boolean]>([
    [
      'a segment past its limit',
      async (hls) => {
        const progress = Object.assign(new Event('progress'), { loaded: 65 * 1024 * 1024, total: 0, lengthComputable: false });
        loadSegment(hls).request.dispatchEvent(progress);
      },
      true,
    ],
    [
      'a segment below the floor, then errors',
      async (hls) => {
        const { callbacks } = loadSegment(hls);
        await act(() => vi.advanceTimersByTimeAsync(SEGMENT_BOUNDS.floorWindowMs));
        expect(callbacks.onTimeout).toHaveBeenCalledOnce();
        for (let i = 0; i <= HLS_MAX_RECOVERIES; i += 1) hls.emit('error', networkError);
      },
      false,
    ],
    [
      'a playlist that never loads',
      async (hls) => {
        for (let i = 0; i <= HLS_MAX_RECOVERIES; i += 1) hls.emit('error', networkError);
      },
      false,
    ],
  ])('after %s, fails the next turn of the stream without loading it only for a body too large', async (_what, fail, tooLarge) => {
    const oversized = oversizedItems();
    const first = props({ slot: streamSlot, oversized });
    await fail(await mountStream(first));
    expect(first.onError).toHaveBeenCalledExactlyOnceWith(7);
    unmount();
    FakeHls.last = null;
    const next = props({ slot: { ...streamSlot, seq: 8 }, oversized });
    render(<VideoSlot {...next} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(FakeHls.last !== null).toBe(!tooLarge);
    expect(vi.mocked(next.onError).mock.calls).toEqual(tooLarge ? [[8]] : []);
  });

  // (what, events raised in order, what the slot asks of the player, whether it reports)
  it.each<[string, [string, { fatal?: boolean; type?: string }?][], string[], boolean]>([
    [
      'a playlist that never loads is asked for again, then reported',
      [['error', networkError], ['error', networkError], ['error', networkError], ['error', networkError]],
      ['loadSource', 'loadSource', 'loadSource'],
      true,
    ],
    [
      'a read playlist resumes loading after network errors and recovers media errors',
      [['manifestLoaded'], ['error', networkError], ['error', mediaError], ['error', networkError]],
      ['startLoad', 'recoverMediaError', 'startLoad'],
      false,
    ],
    [
      'a loaded fragment starts the count again',
      [
        ['manifestLoaded'],
        ['error', networkError],
        ['error', networkError],
        ['error', networkError],
        ['fragLoaded'],
        ['error', networkError],
        ['error', networkError],
        ['error', networkError],
      ],
      ['startLoad', 'startLoad', 'startLoad', 'startLoad', 'startLoad', 'startLoad'],
      false,
    ],
    ['non-fatal errors are left to the library', [['error', { fatal: false, type: 'networkError' }]], [], false],
  ])('%s', async (_what, events, asked, reported) => {
    const p = props({ slot: streamSlot });
    const hls = await mountStream(p);
    for (const [event, data] of events) hls.emit(event, data);
    expect(hls.asked).toEqual(asked);
    expect(p.onError).toHaveBeenCalledTimes(reported ? 1 : 0);
  });
});

describe('SlotLayer', () => {
  it.each([
    [true, '1', '2'],
    [false, '0', '1'],
  ])('shows active=%s at opacity %s on layer %s with the transition', (active, opacity, zIndex) => {
    const view = render(
      <SlotLayer slot={null} active={active} loopVideo={false} transitionMs={800} onReady={vi.fn()} onEnded={vi.fn()} onError={vi.fn()} oversized={oversizedItems()} />,
    );
    const layer = view.querySelector<HTMLDivElement>('.slot-layer')!;
    expect(layer.style.opacity).toBe(opacity);
    expect(layer.style.zIndex).toBe(zIndex);
    expect(layer.style.transition).toBe('opacity 800ms cubic-bezier(0.4, 0, 0.2, 1)');
    expect(layer.children).toHaveLength(0);
  });

  it('mounts fresh content for every new seq and reports its image loading or failing by its seq', () => {
    const onReady = vi.fn();
    const onError = vi.fn();
    const image = (seq: number) =>
      ({
        seq,
        src: `blob:img-${seq}`,
        release: false,
        item: { key: 'i', durationSec: 5, media: { id: 'i', type: 'image', url: 'https://cdn.test/i.png' } },
      }) as SlotView;
    const layer = (seq: number) => (
      <SlotLayer slot={image(seq)} active loopVideo={false} transitionMs={800} onReady={onReady} onEnded={vi.fn()} onError={onError} oversized={oversizedItems()} />
    );
    const view = render(layer(1));
    const first = view.querySelector('img')!;
    render(layer(2));
    const second = view.querySelector('img')!;
    expect(second).not.toBe(first);
    second.dispatchEvent(new Event('load'));
    expect(onReady).toHaveBeenCalledExactlyOnceWith(2);
    render(layer(3));
    view.querySelector('img')!.dispatchEvent(new Event('error'));
    expect(onError).toHaveBeenCalledExactlyOnceWith(3);
  });
});
