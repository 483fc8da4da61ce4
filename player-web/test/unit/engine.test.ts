import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MediaItem, PlayItem } from '../../src/playback/bundle';
import {
  EMPTY_PLAYBACK_VIEW,
  PlaybackEngine,
  type EngineOptions,
  type EngineTimers,
  type PlaybackStatus,
  type PlaybackView,
  type SlotView,
} from '../../src/playback/engine';

// How the scripted screen answers the content it mounts, by URL; times count from the mount.
interface Behaviour {
  readyAfter?: number;
  errorAfter?: number;
  // A video ends this long after its layer becomes the front.
  endsAfter?: number;
  // How the first load of the URL behaves, when it differs from the later ones.
  first?: Behaviour;
}

function item(id: string, type: string, durationSec: number, position = 0, url = id): PlayItem {
  const media: MediaItem = { id, type, url };
  return { key: `p:${position}:${id}`, media, durationSec };
}

function list(...items: PlayItem[]): PlayItem[] {
  return items.map((entry, position) => ({ ...entry, key: `p:${position}:${entry.media.id}` }));
}

class ScriptedScreen {
  readonly views: Array<{ at: number; view: PlaybackView }> = [];
  readonly reports: Array<[number, PlaybackStatus, string | null]> = [];
  readonly mounts: Array<{ at: number; seq: number; src: string }> = [];
  readonly engine: PlaybackEngine;
  readonly options: EngineOptions;
  private readonly mounted = new Set<number>();
  private readonly ready = new Set<number>();
  private activeSeq: number | null = null;
  private readonly start = Date.now();

  constructor(
    private readonly behaviours: Record<string, Behaviour> = {},
    options: Partial<EngineOptions> = {},
    clock?: EngineTimers,
  ) {
    this.options = {
      items: [],
      resolveSrc: (media) => Promise.resolve(media.url),
      fallbackSrc: () => Promise.resolve(null),
      onPlayback: (status, mediaId) => this.reports.push([this.now(), status, mediaId]),
      singleDecoder: false,
      ...options,
    };
    this.engine = new PlaybackEngine(
      (view) => this.publish(view),
      () => this.options,
      clock,
    );
  }

  now(): number {
    return Date.now() - this.start;
  }

  get last(): PlaybackView {
    return this.views[this.views.length - 1].view;
  }

  frontSlot(view: PlaybackView = this.last): SlotView | null {
    return view.front === 'a' ? view.slotA : view.slotB;
  }

  private publish(view: PlaybackView): void {
    this.views.push({ at: this.now(), view });
    for (const slot of [view.slotA, view.slotB]) {
      if (slot && !this.mounted.has(slot.seq)) this.mount(slot);
    }
    this.activate(view);
  }

  private mount(slot: SlotView): void {
    this.mounted.add(slot.seq);
    const firstMount = !this.mounts.some((mount) => mount.src === slot.src);
    this.mounts.push({ at: this.now(), seq: slot.seq, src: slot.src });
    const behaviour = this.behaviours[slot.src] ?? { readyAfter: 100 };
    const now = (firstMount && behaviour.first) || behaviour;
    if (now.readyAfter !== undefined) {
      setTimeout(() => {
        this.ready.add(slot.seq);
        this.engine.handleReady(slot.seq);
      }, now.readyAfter);
    }
    if (now.errorAfter !== undefined) setTimeout(() => this.engine.handleError(slot.seq), now.errorAfter);
  }

  // A video in the front layer plays from its start; a looping one never reports its end.
  private activate(view: PlaybackView): void {
    const front = this.frontSlot(view);
    const seq = front && this.ready.has(front.seq) ? front.seq : null;
    if (seq === this.activeSeq) return;
    this.activeSeq = seq;
    if (!front || seq === null || view.loopVideo) return;
    const endsAfter = this.behaviours[front.src]?.endsAfter;
    if (endsAfter === undefined) return;
    setTimeout(() => {
      if (this.activeSeq === seq) this.engine.handleEnded(seq);
    }, endsAfter);
  }

  async run(ms: number): Promise<void> {
    await vi.advanceTimersByTimeAsync(ms);
  }

  // The latest load that the screen mounted for a URL.
  seqOf(src: string): number {
    const mount = [...this.mounts].reverse().find((entry) => entry.src === src);
    if (!mount) throw new Error(`nothing mounted for ${src}`);
    return mount.seq;
  }

  playingReports() {
    return this.reports.filter(([, status]) => status === 'playing').map(([at, , id]) => [at, id]);
  }
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 0, 1));
});

afterEach(() => {
  vi.useRealTimers();
});

describe('PlaybackEngine', () => {
  it('loops a three-image list for many cycles with preloads behind the front', async () => {
    const screen = new ScriptedScreen();
    screen.engine.setItems(list(item('A', 'image', 10), item('B', 'image', 5), item('C', 'image', 2)));
    await screen.run(10 * 17_000 + 200);

    const expected: Array<[number, string]> = [[100, 'A']];
    for (let cycle = 0; cycle < 10; cycle += 1) {
      const base = cycle * 17_000;
      expected.push([base + 10_100, 'B'], [base + 15_100, 'C'], [base + 17_100, 'A']);
    }
    expect(screen.playingReports()).toEqual(expected);
    expect(screen.reports.every(([, status]) => status === 'playing')).toBe(true);
    // The next item starts loading 950 ms after each presentation.
    expect(screen.mounts.slice(0, 4).map((m) => [m.at, m.src])).toEqual([
      [0, 'A'],
      [1_050, 'B'],
      [11_050, 'C'],
      [16_050, 'A'],
    ]);
    expect(screen.views.every(({ view }) => view.transitionMs === 800 && !view.allFailed && !view.loopVideo)).toBe(true);
  });

  it('alternates a two-item list between the slots without loading again', async () => {
    const screen = new ScriptedScreen();
    screen.engine.setItems(list(item('A', 'image', 10), item('B', 'image', 10)));
    await screen.run(100_000);
    expect(screen.mounts.map((m) => m.src)).toEqual(['A', 'B']);
    expect(screen.playingReports().map(([, id]) => id)).toEqual(['A', 'B', 'A', 'B', 'A', 'B', 'A', 'B', 'A', 'B']);
  });

  it('crossfades into videos in 300 ms, cuts a timed video and advances an untimed one on its end', async () => {
    const screen = new ScriptedScreen({
      A: { readyAfter: 100 },
      V: { readyAfter: 100, endsAfter: 60_000 },
      W: { readyAfter: 100, endsAfter: 4_000 },
    });
    screen.engine.setItems(list(item('A', 'image', 5), item('V', 'video', 10), item('W', 'hls', 0)));
    await screen.run(20_000);
    expect(screen.playingReports()).toEqual([
      [100, 'A'],
      [5_100, 'V'],
      [15_100, 'W'],
      [19_100, 'A'],
    ]);
    const flipIntoVideo = screen.views.find(({ at }) => at === 5_100)?.view;
    expect(flipIntoVideo?.transitionMs).toBe(300);
    expect(screen.last.transitionMs).toBe(800);
  });

  it('tries the cached copy once, then empties the front and skips 500 ms later', async () => {
    const fallbackSrc = vi.fn((media: MediaItem, current: string) =>
      Promise.resolve(media.id === 'B' && current === 'B' ? 'B-cached' : null),
    );
    const screen = new ScriptedScreen(
      { B: { readyAfter: 100, errorAfter: 9_500 }, 'B-cached': { readyAfter: 100, errorAfter: 1_000 } },
      { fallbackSrc },
    );
    screen.engine.setItems(list(item('A', 'image', 10), item('B', 'image', 10), item('C', 'image', 10)));
    await screen.run(12_300);

    expect(fallbackSrc).toHaveBeenCalledTimes(1);
    expect(fallbackSrc.mock.calls[0][1]).toBe('B');
    expect(screen.mounts.filter((m) => m.src === 'B-cached').map((m) => m.at)).toEqual([10_550]);
    expect(screen.reports).toEqual([
      [100, 'playing', 'A'],
      [10_100, 'playing', 'B'],
      [11_550, 'error', null],
      [12_150, 'playing', 'C'],
    ]);
    const atFailure = screen.views.filter(({ at }) => at === 11_550).map(({ view }) => view);
    expect(screen.frontSlot(atFailure[atFailure.length - 1])).toBeNull();
    expect(screen.mounts.filter((m) => m.src === 'C').map((m) => m.at)).toEqual([11_600, 12_050]);
  });

  it('fails at once when the cached copy is the URL already tried', async () => {
    const screen = new ScriptedScreen(
      { A: { readyAfter: 100, errorAfter: 2_000 } },
      { fallbackSrc: (_media, current) => Promise.resolve(current) },
    );
    screen.engine.setItems(list(item('A', 'image', 10), item('B', 'image', 10)));
    await screen.run(2_700);
    expect(screen.reports).toEqual([
      [100, 'playing', 'A'],
      [2_000, 'error', null],
      [2_600, 'playing', 'B'],
    ]);
  });

  // Page timers overflow past about 24.8 days and would fire at once.
  it('keeps an image with a display time beyond the page timer range on screen', async () => {
    const month = 30 * 24 * 3600;
    const screen = new ScriptedScreen();
    screen.engine.setItems(list(item('A', 'image', month), item('B', 'image', 10)));
    await screen.run(3_600_000);
    expect(screen.playingReports()).toEqual([[100, 'A']]);
    await screen.run(month * 1000 - 3_600_000 + 100);
    expect(screen.playingReports()).toEqual([[100, 'A'], [month * 1000 + 100, 'B']]);
  });

  it('goes all-failed when nothing plays, reports one error and retries every 15 s', async () => {
    const screen = new ScriptedScreen({ A: { errorAfter: 100 }, B: { errorAfter: 100 } });
    screen.engine.setItems(list(item('A', 'image', 10), item('B', 'image', 10)));
    await screen.run(40_000);

    expect(screen.reports).toEqual([[100, 'error', null]]);
    expect(screen.mounts.filter((m) => m.src === 'A').map((m) => m.at)).toEqual([0, 15_700, 31_400]);
    const allFailedFrom = screen.views.find(({ view }) => view.allFailed)?.at;
    expect(allFailedFrom).toBe(700);
    expect(screen.views.find(({ at }) => at === 15_700)?.view.allFailed).toBe(false);
  });

  // W plays (an image, or a video that ends after 5 s); B and C fail. An image on screen stays as
  // it is; a video that played to its end there is loaded again.
  it.each([
    ['an image beside a broken item', [item('W', 'image', 10), item('B', 'image', 10)], false],
    ['an image beside two broken items', [item('W', 'image', 10), item('B', 'image', 10), item('C', 'video', 0)], false],
    ['an image beside two broken items on one decoder', [item('W', 'image', 10), item('B', 'image', 10), item('C', 'video', 0)], true],
    ['a video that ends beside a broken item', [item('W', 'video', 0), item('B', 'image', 10)], false],
    ['a video that ends beside a broken item on one decoder', [item('W', 'video', 0), item('B', 'video', 0)], true],
  ])('keeps %s playing and never covers it', async (_name, items, singleDecoder) => {
    const video = items[0].media.type === 'video';
    const behaviours: Record<string, Behaviour> = {
      W: { readyAfter: 100, endsAfter: video ? 5_000 : undefined },
      B: { errorAfter: 100 },
      C: { errorAfter: 100 },
    };
    const screen = new ScriptedScreen(behaviours, { singleDecoder });
    screen.engine.setItems(list(...items));
    await screen.run(120_000);

    expect(screen.views.some(({ view }) => view.allFailed)).toBe(false);
    expect(screen.reports).toEqual([[100, 'playing', 'W']]);
    const shown = screen.views.filter(({ at }) => at >= 100).map(({ view }) => screen.frontSlot(view)?.src);
    expect(new Set(shown)).toEqual(new Set(['W']));
    const loads = (src: string) => screen.mounts.filter((m) => m.src === src).length;
    expect(loads('W') > 1).toBe(video);
    // The broken items were tried again on every round.
    expect(loads('B')).toBeGreaterThan(5);
  });

  it('skips a back slot that is not ready 20 s after the flip was asked for', async () => {
    const screen = new ScriptedScreen({ B: {} });
    screen.engine.setItems(list(item('A', 'image', 10), item('B', 'image', 10), item('C', 'image', 10)));
    await screen.run(30_099);
    expect(screen.last.slotA?.src === 'B' || screen.last.slotB?.src === 'B').toBe(true);
    await screen.run(1);
    expect(screen.last.slotA?.src === 'B' || screen.last.slotB?.src === 'B').toBe(false);
    expect(screen.frontSlot()?.src).toBe('A');
    await screen.run(200);
    expect(screen.playingReports()).toEqual([
      [100, 'A'],
      [30_200, 'C'],
    ]);
  });

  it('fails a first item that is not ready within 30 s and moves on', async () => {
    const screen = new ScriptedScreen({ A: {} });
    screen.engine.setItems(list(item('A', 'image', 10), item('B', 'image', 10)));
    await screen.run(29_999);
    expect(screen.reports).toEqual([]);
    await screen.run(700);
    expect(screen.reports).toEqual([
      [30_000, 'error', null],
      [30_600, 'playing', 'B'],
    ]);
  });

  it('crossfades a new list over the shown item and forgets the old timing', async () => {
    const screen = new ScriptedScreen();
    screen.engine.setItems(list(item('A', 'image', 10), item('B', 'image', 10)));
    await screen.run(5_000);
    screen.engine.setItems(list(item('C', 'image', 10), item('D', 'image', 10)));
    expect(screen.frontSlot()?.src).toBe('A');
    await screen.run(50);
    expect(screen.frontSlot()?.src).toBe('A');
    await screen.run(20_100);
    expect(screen.playingReports()).toEqual([
      [100, 'A'],
      [5_100, 'C'],
      [15_100, 'D'],
      [25_100, 'C'],
    ]);
  });

  it('never plays content of an old list that stayed in the back slot', async () => {
    const screen = new ScriptedScreen();
    screen.engine.setItems(list(item('A', 'image', 10), item('B', 'image', 10)));
    await screen.run(12_000);
    expect(screen.frontSlot()?.src).toBe('B');
    screen.engine.setItems(list(item('C', 'image', 10), item('D', 'image', 10)));
    await screen.run(20_200);
    expect(screen.playingReports()).toEqual([
      [100, 'A'],
      [10_100, 'B'],
      [12_100, 'C'],
      [22_100, 'D'],
      [32_100, 'C'],
    ]);
  });

  it('lets old content that fails during a switch leave without skipping in the new list', async () => {
    const screen = new ScriptedScreen({ C: { readyAfter: 3_000 } });
    screen.engine.setItems(list(item('A', 'image', 10), item('B', 'image', 10)));
    await screen.run(5_000);
    const oldSeq = screen.frontSlot()?.seq as number;
    screen.engine.setItems(list(item('C', 'image', 10), item('D', 'image', 10)));
    await screen.run(500);
    screen.engine.handleError(oldSeq);
    await screen.run(2_600);
    expect(screen.playingReports()).toEqual([
      [100, 'A'],
      [8_000, 'C'],
    ]);
    expect(screen.reports.some(([, status]) => status === 'error')).toBe(false);
  });

  it('shows the first item of a new list without a crossfade when nothing is ready', async () => {
    const screen = new ScriptedScreen({ A: {} });
    screen.engine.setItems(list(item('A', 'image', 10)));
    await screen.run(1_000);
    screen.engine.setItems(list(item('B', 'image', 10)));
    await screen.run(100);
    expect(screen.frontSlot()?.src).toBe('B');
    expect(screen.last.loopVideo).toBe(true);
    expect(screen.playingReports()).toEqual([[1_100, 'B']]);
  });

  it('drops answers and events that belong to an older list or load', async () => {
    let answerA: (url: string) => void = () => undefined;
    let answerFallback: (url: string) => void = () => undefined;
    const screen = new ScriptedScreen(
      { B: { readyAfter: 100, errorAfter: 1_000 } },
      {
        resolveSrc: (media) =>
          media.id === 'A' ? new Promise((resolve) => (answerA = resolve)) : Promise.resolve(media.url),
        fallbackSrc: () => new Promise((resolve) => (answerFallback = resolve)),
      },
    );
    screen.engine.setItems(list(item('A', 'image', 10)));
    screen.engine.setItems(list(item('B', 'image', 10)));
    answerA('A-late');
    await screen.run(1_000);
    const bSeq = screen.mounts[0].seq;
    screen.engine.setItems(list(item('C', 'image', 10)));
    answerFallback('B-cached');
    await screen.run(500);

    expect(screen.mounts.map((m) => m.src)).toEqual(['B', 'C']);
    screen.engine.handleReady(bSeq);
    screen.engine.handleError(bSeq);
    screen.engine.handleEnded(bSeq);
    screen.engine.handleReady(9_999);
    expect(screen.playingReports()).toEqual([
      [100, 'B'],
      [1_100, 'C'],
    ]);
  });

  it('treats a failing or empty resolve as a failed load', async () => {
    const screen = new ScriptedScreen(
      {},
      {
        resolveSrc: (media) =>
          media.id === 'A' ? Promise.reject(new Error('offline')) : Promise.resolve(media.id === 'B' ? '' : media.url),
      },
    );
    screen.engine.setItems(list(item('A', 'image', 10), item('B', 'image', 10), item('C', 'image', 10)));
    await screen.run(1_000);
    expect(screen.reports).toEqual([
      [0, 'error', null],
      [600, 'playing', 'C'],
    ]);
  });

  // Two five-second videos that advance on their end.
  function twoVideos(singleDecoder: boolean): ScriptedScreen {
    const video: Behaviour = { readyAfter: 100, endsAfter: 5_000 };
    const screen = new ScriptedScreen({ V1: video, V2: video }, { singleDecoder });
    screen.engine.setItems(list(item('V1', 'video', 0), item('V2', 'video', 0)));
    return screen;
  }

  it('releases the front video before the next video loads in single-decoder mode', async () => {
    const screen = twoVideos(true);
    await screen.run(30_000);

    expect(screen.playingReports().map(([, id]) => id)).toEqual(['V1', 'V2', 'V1', 'V2', 'V1', 'V2']);
    for (const { view } of screen.views) {
      const decoding = [view.slotA, view.slotB].filter((slot) => slot && !slot.release);
      expect(decoding.length).toBeLessThanOrEqual(1);
    }
    const firstV2 = screen.views.find(({ view }) => view.slotB?.src === 'V2')?.view;
    expect(firstV2?.slotA?.release).toBe(true);
    expect(screen.mounts.find((m) => m.src === 'V2')?.at).toBe(5_100);
  });

  it('preloads the next video behind a playing one when the host has decoders to spare', async () => {
    const screen = twoVideos(false);
    await screen.run(6_000);
    expect(screen.mounts.find((m) => m.src === 'V2')?.at).toBe(1_050);
    expect(screen.views.some(({ view }) => view.slotA?.release || view.slotB?.release)).toBe(false);
  });

  it('never advances a one-item video list', async () => {
    const screen = new ScriptedScreen({ V: { readyAfter: 100, endsAfter: 5_000 } });
    screen.engine.setItems(list(item('V', 'video', 10)));
    await screen.run(3_600_000);
    screen.engine.handleEnded(screen.mounts[0].seq);
    await screen.run(60_000);
    expect(screen.mounts).toHaveLength(1);
    expect(screen.reports).toEqual([[100, 'playing', 'V']]);
    expect(screen.last.loopVideo).toBe(true);
  });

  it('reports idle for an empty list, and after destroy has no timer left and publishes nothing', async () => {
    // The engine's own timers, told apart from the scripted screen's.
    const live = new Set<unknown>();
    const clock: EngineTimers = {
      setTimeout: (callback, ms) => {
        const handle = setTimeout(() => {
          live.delete(handle);
          callback();
        }, ms);
        live.add(handle);
        return handle;
      },
      clearTimeout: (handle) => {
        live.delete(handle);
        clearTimeout(handle as ReturnType<typeof setTimeout>);
      },
    };
    const screen = new ScriptedScreen({}, {}, clock);
    screen.engine.setItems([]);
    expect(screen.reports).toEqual([[0, 'idle', null]]);
    expect(screen.last).toEqual({ slotA: null, slotB: null, front: 'a', transitionMs: 800, loopVideo: false, allFailed: false });
    // The screen starts from the view of an empty list, before the engine first publishes.
    expect(EMPTY_PLAYBACK_VIEW).toEqual(screen.last);
    screen.engine.setItems(list(item('A', 'image', 10), item('B', 'image', 10)));
    await screen.run(1_000);
    expect(live.size).toBeGreaterThan(0);
    screen.engine.destroy();
    expect(live.size).toBe(0);
    const published = screen.views.length;
    await screen.run(60_000);
    screen.engine.setItems(list(item('C', 'image', 10)));
    // The screen may still report on content it is tearing down.
    const shown = screen.seqOf('A');
    screen.engine.handleReady(shown);
    screen.engine.handleError(shown);
    screen.engine.handleEnded(shown);
    screen.engine.setItems([]);
    expect(live.size).toBe(0);
    await screen.run(60_000);
    expect(screen.views).toHaveLength(published);
    expect(screen.reports).toEqual([
      [0, 'idle', null],
      [100, 'playing', 'A'],
    ]);
  });

  it('never lets the first-item watchdog fail a later item reloading from its cached copy', async () => {
    const screen = new ScriptedScreen(
      { A: { errorAfter: 100 }, B: { readyAfter: 100, errorAfter: 2_000 }, 'B-cached': {} },
      { fallbackSrc: (media) => Promise.resolve(media.id === 'B' ? 'B-cached' : null) },
    );
    screen.engine.setItems(list(item('A', 'image', 10), item('B', 'image', 100)));
    await screen.run(40_000);
    expect(screen.reports).toEqual([
      [100, 'error', null],
      [700, 'playing', 'B'],
    ]);
    expect(screen.frontSlot()?.src).toBe('B-cached');
  });

  it('drops a resolve that answers after the watchdog failed its slot, under the all-failed cover', async () => {
    let answer: (url: string) => void = () => undefined;
    const screen = new ScriptedScreen({}, { resolveSrc: () => new Promise((resolve) => (answer = resolve)) });
    screen.engine.setItems(list(item('A', 'image', 10)));
    await screen.run(30_000);
    expect(screen.last.allFailed).toBe(true);
    answer('A-late');
    await screen.run(1_000);
    expect(screen.mounts).toEqual([]);
    expect(screen.last.allFailed).toBe(true);
    expect(screen.reports).toEqual([[30_000, 'error', null]]);
  });

  // What the engine promises a wall, each shown over a run of the scripted screen. Every item's
  // URL is its id; `resolveMs` and `fallbacks` say how late the host's answers come.
  interface Scenario {
    items: PlayItem[];
    behaviours?: Record<string, Behaviour>;
    resolveMs?: Record<string, number>;
    // Ids whose resolve throws instead of answering.
    resolveThrows?: string[];
    fallbacks?: Record<string, { src: string; afterMs: number }>;
    steps?: Array<{ at: number; act: (screen: ScriptedScreen) => void }>;
    runMs: number;
    reports: Array<[number, PlaybackStatus, string | null]>;
    // When the all-failed cover first shows, if it does.
    allFailedAt?: number;
  }
  const later = <T,>(value: T, ms = 0): Promise<T> =>
    ms > 0 ? new Promise((resolve) => setTimeout(() => resolve(value), ms)) : Promise.resolve(value);
  const threeImages = list(item('A', 'image', 10), item('B', 'image', 10), item('C', 'image', 10));
  // A ten-second video whose end and display time meet: the images after it get their whole time.
  const videoAdvancesOnce: Pick<Scenario, 'items' | 'runMs' | 'reports'> = {
    items: list(item('V', 'video', 10), item('B', 'image', 10), item('C', 'image', 10)),
    runMs: 21_000,
    reports: [
      [100, 'playing', 'V'],
      [10_100, 'playing', 'B'],
      [20_100, 'playing', 'C'],
    ],
  };

  it.each<[string, Scenario]>([
    [
      'a next item still loading when the display time is up flips in once it is ready',
      {
        items: list(item('A', 'image', 10), item('B', 'image', 10)),
        behaviours: { B: { readyAfter: 15_000 } },
        runMs: 17_000,
        reports: [
          [100, 'playing', 'A'],
          [16_050, 'playing', 'B'],
        ],
      },
    ],
    [
      'a new list whose first item hangs gives way to its next item when the flip watchdog fires',
      {
        items: list(item('A', 'image', 10), item('B', 'image', 10)),
        behaviours: { C: {} },
        steps: [{ at: 5_000, act: (screen) => screen.engine.setItems(list(item('C', 'image', 10), item('D', 'image', 10))) }],
        runMs: 26_000,
        reports: [
          [100, 'playing', 'A'],
          [25_100, 'playing', 'D'],
        ],
      },
    ],
    [
      'a video that ends as its display time runs out advances once',
      {
        behaviours: { V: { readyAfter: 100, endsAfter: 10_000 } },
        ...videoAdvancesOnce,
      },
    ],
    [
      'a video whose end is told just after its display time ran out advances once',
      {
        steps: [{ at: 10_101, act: (screen) => screen.engine.handleEnded(screen.seqOf('V')) }],
        ...videoAdvancesOnce,
      },
    ],
    [
      'a failed preload leaves the item on screen its whole display time',
      {
        items: threeImages,
        behaviours: { B: { errorAfter: 100 } },
        runMs: 12_000,
        reports: [
          [100, 'playing', 'A'],
          [10_200, 'playing', 'C'],
        ],
      },
    ],
    [
      'a late resolve never gives its address to the load that replaced it',
      {
        // B resolves after the flip watchdog failed it, while C is resolving in its slot.
        items: threeImages,
        resolveMs: { B: 29_300, C: 500 },
        runMs: 32_000,
        reports: [
          [100, 'playing', 'A'],
          [30_700, 'playing', 'C'],
        ],
      },
    ],
    [
      'a late cached copy never takes the place of the load that replaced it',
      {
        items: threeImages,
        // B fails at once and its cached copy comes after the flip watchdog failed it.
        behaviours: { B: { errorAfter: 100 } },
        fallbacks: { B: { src: 'B-cached', afterMs: 29_000 } },
        runMs: 32_000,
        reports: [
          [100, 'playing', 'A'],
          [30_200, 'playing', 'C'],
        ],
      },
    ],
    [
      'events for loads that no slot holds are ignored',
      {
        items: threeImages,
        steps: [
          { at: 500, act: (screen) => [screen.engine.handleError(99), screen.engine.handleEnded(99), screen.engine.handleReady(99)] },
          // A's load has given its slot to C's preload by now.
          { at: 12_000, act: (screen) => [screen.engine.handleError(1), screen.engine.handleEnded(1), screen.engine.handleReady(1)] },
        ],
        runMs: 21_000,
        reports: [
          [100, 'playing', 'A'],
          [10_100, 'playing', 'B'],
          [20_100, 'playing', 'C'],
        ],
      },
    ],
    [
      'an item on screen that reloads from its cached copy is not failed by the first-item watchdog',
      {
        items: list(item('A', 'image', 100), item('B', 'image', 10)),
        behaviours: { A: { readyAfter: 100, errorAfter: 2_000 }, 'A-cached': { readyAfter: 29_000 } },
        fallbacks: { A: { src: 'A-cached', afterMs: 0 } },
        runMs: 40_000,
        reports: [[100, 'playing', 'A']],
      },
    ],
    [
      'a skip that comes back to an item still reloading from its cached copy loads it afresh',
      {
        // A's first load fails and its cached copy is still loading, to fail later, when B's
        // failed preload is skipped; A's fresh load plays, so the cover never comes.
        items: list(item('A', 'image', 10), item('B', 'image', 10)),
        behaviours: {
          A: { readyAfter: 100, first: { readyAfter: 100, errorAfter: 2_000 } },
          'A-cached': { errorAfter: 9_000 },
          B: { errorAfter: 100 },
        },
        fallbacks: { A: { src: 'A-cached', afterMs: 0 } },
        runMs: 25_000,
        reports: [[100, 'playing', 'A']],
      },
    ],
    [
      'events and answers for content that an empty list removed are ignored',
      {
        items: list(item('A', 'image', 10), item('B', 'image', 10)),
        resolveMs: { B: 10_000 },
        steps: [
          { at: 5_000, act: (screen) => screen.engine.setItems([]) },
          {
            at: 5_100,
            act: (screen) => [screen.engine.handleError(screen.seqOf('A')), screen.engine.handleReady(screen.seqOf('A'))],
          },
        ],
        runMs: 12_000,
        reports: [
          [100, 'playing', 'A'],
          [5_000, 'idle', null],
        ],
      },
    ],
    [
      'a preload that falls due while a flip is pending leaves the flip alone',
      {
        // A's short time runs out before its preload is due; B fails and C takes a second to load.
        items: list(item('A', 'image', 0.2), item('B', 'image', 10), item('C', 'image', 10)),
        behaviours: { B: { errorAfter: 100 }, C: { readyAfter: 1_000 } },
        runMs: 12_000,
        reports: [
          [100, 'playing', 'A'],
          [1_400, 'playing', 'C'],
          [11_400, 'playing', 'A'],
        ],
      },
    ],
    [
      'a video that fails behind the item on screen after its turn leaves that item its time',
      {
        items: list(item('A', 'image', 10), item('V', 'video', 10)),
        steps: [{ at: 22_000, act: (screen) => screen.engine.handleError(screen.seqOf('V')) }],
        runMs: 41_000,
        reports: [
          [100, 'playing', 'A'],
          [10_100, 'playing', 'V'],
          [20_100, 'playing', 'A'],
          [40_100, 'playing', 'V'],
        ],
      },
    ],
    [
      'a new list that comes while a failed item waits for its skip starts from its first item',
      {
        items: list(item('A', 'image', 10), item('B', 'image', 10)),
        behaviours: { A: { readyAfter: 100, errorAfter: 2_000 } },
        steps: [{ at: 2_200, act: (screen) => screen.engine.setItems(list(item('C', 'image', 10), item('D', 'image', 10))) }],
        runMs: 13_000,
        reports: [
          [100, 'playing', 'A'],
          [2_000, 'error', null],
          [2_300, 'playing', 'C'],
          [12_300, 'playing', 'D'],
        ],
      },
    ],
    [
      'an item that hung once is tried again on its next turn',
      {
        items: list(item('A', 'image', 10), item('B', 'image', 10)),
        behaviours: { B: { readyAfter: 100, first: {} } },
        runMs: 41_000,
        reports: [
          [100, 'playing', 'A'],
          [40_100, 'playing', 'B'],
        ],
      },
    ],
    [
      'a first item that failed is left to the skips by the first-item watchdog',
      {
        items: threeImages,
        behaviours: { A: { errorAfter: 100 }, B: {}, C: {} },
        runMs: 41_000,
        reports: [[100, 'error', null]],
        allFailedAt: 40_600,
      },
    ],
    [
      'a new list of videos over a playing video keeps both whole on a host with decoders to spare',
      {
        items: list(item('V', 'video', 10)),
        steps: [{ at: 5_000, act: (screen) => screen.engine.setItems(list(item('W', 'video', 10), item('X', 'image', 10))) }],
        runMs: 16_000,
        reports: [
          [100, 'playing', 'V'],
          [5_100, 'playing', 'W'],
          [15_100, 'playing', 'X'],
        ],
      },
    ],
    [
      'a resolve that throws counts as a failed load',
      {
        items: list(item('A', 'image', 10), item('B', 'image', 10)),
        resolveThrows: ['A'],
        runMs: 1_000,
        reports: [
          [0, 'error', null],
          [600, 'playing', 'B'],
        ],
      },
    ],
  ])('%s', async (_name, scenario) => {
    const screen = new ScriptedScreen(scenario.behaviours, {
      resolveSrc: (media) => {
        if (scenario.resolveThrows?.includes(media.id)) throw new Error('host gone');
        return later(media.url, scenario.resolveMs?.[media.id]);
      },
      fallbackSrc: (media) => {
        const fallback = scenario.fallbacks?.[media.id];
        return fallback ? later(fallback.src, fallback.afterMs) : Promise.resolve(null);
      },
    });
    for (const step of scenario.steps ?? []) setTimeout(() => step.act(screen), step.at);
    screen.engine.setItems(scenario.items);
    await screen.run(scenario.runMs);

    expect(screen.reports).toEqual(scenario.reports);
    expect(screen.views.find(({ view }) => view.allFailed)?.at).toBe(scenario.allFailedAt);
    // Whatever is shown is the item's own address or its own cached copy, and a host with
    // decoders to spare never has a video give its decoder up.
    for (const { view } of screen.views) {
      for (const slot of [view.slotA, view.slotB]) {
        if (slot) expect([slot.item.media.url, `${slot.item.media.url}-cached`]).toContain(slot.src);
        expect(slot?.release ?? false).toBe(false);
      }
    }
  });
});
