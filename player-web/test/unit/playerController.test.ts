import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  PlayerController,
  type ControllerCommand,
  type HeartbeatStatus,
  type MachineSetup,
  type PlayerFactory,
} from '../../src/control/playerController';
import { CONTENT_FETCH_GAP_MS } from '../../src/control/contentFlight';
import { BUNDLE_KEY, DEVICE_NAME_KEY } from '../../src/control/localStore';
import { MAX_DEVICE_NAME_LENGTH } from '../../src/control/serviceReplies';
import type { PairingState } from '../../src/control/playerState';
import { Emitter } from '../../src/platform/emitter';
import { MemorySecureStore } from '../../src/platform/secureStore';
import type { ContentBundle, MediaItem } from '../../src/playback/bundle';
import type { MediaCache } from '../../src/playback/mediaCache';
import { setupMediaCache } from './mediaDoubles';

// Read by the controller as the REST client's error: by its name and status, not its class.
class Unauthorized extends Error {
  override readonly name = 'ApiError';
  readonly status = 401;
}

class FakeMachine extends Emitter {
  state: PairingState = 'UNPAIRED';
  deviceId: string | null = null;
  pairingGeneration = 1;
  readonly setup: MachineSetup;
  // What `start` does; a test replaces it to script the road of its pairing.
  boot: (machine: FakeMachine) => void = () => {};
  starts = 0;
  stopped = 0;

  constructor(setup: MachineSetup) {
    super();
    this.setup = setup;
  }

  enter(state: PairingState): void {
    this.state = state;
    this.emit('state', state);
  }

  async start(): Promise<void> {
    this.starts += 1;
    this.boot(this);
  }

  stop(): void {
    this.stopped += 1;
  }

  async handleUnauthorized(generation?: number): Promise<void> {
    if (this.state !== 'PAIRED' || generation !== this.pairingGeneration) return;
    this.enter('UNPAIRED');
    this.emit('unpaired');
  }
}

class FakeChannel extends Emitter {
  connected = false;
  ended = 0;
  subscribeCommands(listener: (command: ControllerCommand) => void): () => void {
    return this.on('command', listener);
  }
  end(): void {
    this.ended += 1;
  }
  command(type: string, payload?: unknown): void {
    this.emit('command', { type, ts: 0, payload });
  }
}

const bundleA: ContentBundle = {
  assignments: [{ monitor_index: 0, playlist_id: 'p1' }],
  schedule: [],
  playlists: { p1: { id: 'p1', items: [{ media_id: 'm1' }] } },
  media: {
    m1: { id: 'm1', type: 'image', url: 'https://cdn.test/a.png', duration_sec: 5 },
    m2: { id: 'm2', type: 'video', url: 'https://cdn.test/b.mp4', duration_sec: null },
    m3: { id: 'm3', type: 'hls', url: 'https://cdn.test/c.m3u8', duration_sec: null },
    m4: { id: 'm4', type: 'vantrel_board', url: 'https://feeds.test/board/tok', duration_sec: 30 },
    m5: { id: 'm5', type: 'image', url: '', duration_sec: 5 },
  },
} as unknown as ContentBundle;
const bundleB = { ...bundleA, assignments: [{ monitor_index: 0, playlist_id: 'p2' }] } as ContentBundle;

function memoryLocal(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  return {
    values,
    getItem: (key: string) => values.get(key) ?? null,
    setItem: (key: string, value: string) => void values.set(key, value),
    removeItem: (key: string) => void values.delete(key),
  };
}

// A bundle whose media record holds only images at the given URLs.
function imagesBundle(...urls: string[]): ContentBundle {
  const media = Object.fromEntries(urls.map((url, i) => [`m${i}`, { id: `m${i}`, type: 'image', url }]));
  return { ...bundleA, media } as ContentBundle;
}

function world(
  options: {
    monitorIndex?: number;
    local?: Record<string, string>;
    offline?: boolean;
    onChange?: () => void;
    cache?: MediaCache;
  } = {},
) {
  const channel = new FakeChannel();
  const machines: FakeMachine[] = [];
  const local = memoryLocal(options.local);
  const boardEvents: string[] = [];
  const heartbeats: {
    stop: ReturnType<typeof vi.fn>;
    deviceId: () => string | null;
    status: () => HeartbeatStatus;
  }[] = [];
  let content: () => Promise<unknown> = () => Promise.resolve(bundleA);
  const rest = {
    baseUrl: '',
    setBaseUrl: vi.fn((url: string) => void (rest.baseUrl = url)),
    getContent: vi.fn(() => content()),
    registerMonitors: vi.fn(() => Promise.resolve(null)),
    sendHeartbeat: vi.fn(() => Promise.resolve(null)),
  };
  const cache = {
    cacheAll: vi.fn(() => Promise.resolve({})),
    prune: vi.fn(() => Promise.resolve(0)),
    getCachedUrl: vi.fn((url: string) => Promise.resolve<string | null>(`blob:${url}`)),
    revokeObjectUrls: vi.fn(),
    clear: vi.fn(() => Promise.resolve()),
  };
  let machineBoot: (machine: FakeMachine) => void = () => {};
  const releaseAwake = vi.fn();
  const factory: PlayerFactory = {
    createServices: () => ({
      storage: new MemorySecureStore(),
      rest,
      mqtt: channel,
      cache: options.cache ?? cache,
      createMachine: (setup) => {
        const machine = new FakeMachine(setup);
        machine.boot = machineBoot;
        machines.push(machine);
        return machine;
      },
      startHeartbeat: (deviceId, status) => {
        const handle = { stop: vi.fn(), deviceId, status };
        heartbeats.push(handle);
        return handle;
      },
    }),
    resolveConfig: () =>
      Promise.resolve({ apiUrl: 'https://api.test', mqttUrl: 'wss://mqtt.test/mqtt', dashboardUrl: 'https://dash.test' }),
    listMonitors: vi.fn(() => Promise.resolve([{ index: 0, resolution: '1920x1080', is_primary: true }])),
    requestPersistence: () => Promise.resolve(true),
    keepScreenAwake: () => releaseAwake,
    scheduleNightlyReload: () => setTimeout(() => {}, 4 * 3600 * 1000),
    isOffline: () => options.offline ?? false,
    dispatchBoardChanged: (token) => void boardEvents.push(token),
    timers: {
      setTimeout: (callback, ms) => setTimeout(callback, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      setInterval: (callback, ms) => setInterval(callback, ms),
      clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
    },
    local,
    platform: 'desktop',
    monitorIndex: options.monitorIndex ?? 0,
    resolution: '1920x1080',
    appVersion: '0.2.0',
  };
  const controller = new PlayerController(factory, options.onChange);
  return {
    controller,
    channel,
    rest,
    cache,
    local,
    machines,
    boardEvents,
    heartbeats,
    releaseAwake,
    factory,
    setContent(next: () => Promise<unknown>) {
      content = next;
    },
    onBoot(boot: (machine: FakeMachine) => void) {
      machineBoot = boot;
    },
    get machine() {
      return machines[0];
    },
  };
}

// A start with a stored token: the machine enters PAIRED without a `paired` event.
const pairedFromStore = (machine: FakeMachine) => {
  machine.deviceId = 'dev-1';
  machine.enter('PAIRED');
};

async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
}

// A window started with a stored token, its first content fetch answered.
async function mountedPaired(): Promise<ReturnType<typeof world>> {
  const w = world();
  w.onBoot(pairedFromStore);
  w.controller.mount();
  await settle();
  return w;
}

// Holds every later content fetch open until the test answers it with the function returned.
function holdContent(w: ReturnType<typeof world>): (reply: unknown) => void {
  let answer: (reply: unknown) => void = () => {};
  w.setContent(() => new Promise((resolve) => (answer = resolve)));
  return (reply) => answer(reply);
}

// A fetch asked for right after another waits until this long after that one began.
async function afterFetchGap(): Promise<void> {
  await vi.advanceTimersByTimeAsync(CONTENT_FETCH_GAP_MS);
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('PlayerController', () => {
  it('turns the pairing events of an unpaired start into state', async () => {
    const w = world();
    w.onBoot((machine) => {
      machine.deviceId = 'dev-1';
      machine.enter('REQUESTING_PIN');
    });
    w.controller.mount();
    await settle();
    expect(w.rest.baseUrl).toBe('https://api.test');
    expect(w.machine.setup).toEqual({
      platform: 'desktop',
      defaultMqttUrl: 'wss://mqtt.test/mqtt',
      clientSuffix: '0',
      identityOwner: true,
    });
    expect(w.controller.state).toMatchObject({ phase: 'REQUESTING_PIN', deviceId: 'dev-1', dashboardUrl: 'https://dash.test' });

    w.machine.emit('error', new Error('service unreachable'));
    expect(w.controller.state.pairingError).toBe('service unreachable');
    w.machine.enter('WAITING_FOR_PAIR');
    w.machine.emit('pin', { pin: '123456', expires_local_ms: 5000 });
    expect(w.controller.state).toMatchObject({ pin: '123456', pinExpiresAt: 5000, pairingError: null });

    w.machine.enter('PAIRED');
    w.machine.emit('paired', { device_token: 't', device_name: 'Lobby' });
    expect(w.controller.state).toMatchObject({ phase: 'PAIRED', pin: null, pinExpiresAt: null, deviceName: 'Lobby' });
    expect(w.local.values.get(DEVICE_NAME_KEY)).toBe('Lobby');
    expect(w.controller.state.overlayVisible).toBe(true);
    await vi.advanceTimersByTimeAsync(10000);
    expect(w.controller.state.overlayVisible).toBe(false);
    w.controller.unmount();
  });

  it('activates a paired start: registers monitors, fetches, saves and caches the bundle, beats', async () => {
    const w = world();
    w.onBoot(pairedFromStore);
    w.controller.mount();
    await settle();
    expect(w.controller.state.phase).toBe('PAIRED');
    expect(w.controller.state.overlayVisible).toBe(false);
    expect(w.rest.registerMonitors).toHaveBeenCalledTimes(1);
    expect(w.controller.state.bundle).toEqual(bundleA);
    expect(JSON.parse(w.local.values.get(BUNDLE_KEY) ?? 'null')).toEqual(bundleA);
    const cached = ['https://cdn.test/a.png', 'https://cdn.test/b.mp4'];
    expect(w.cache.cacheAll).toHaveBeenCalledWith(cached);
    expect(w.cache.prune).toHaveBeenCalledWith(cached);
    expect(w.heartbeats).toHaveLength(1);

    w.controller.onPlayback('playing', 'm1');
    expect(w.heartbeats[0].status()).toEqual({ status: 'playing', current_media_id: 'm1', app_version: '0.2.0' });

    w.setContent(() => Promise.resolve(bundleB));
    w.channel.emit('connect');
    await afterFetchGap();
    expect(w.controller.state).toMatchObject({ online: true, bundle: bundleB });
    w.controller.unmount();
  });

  it('registers the monitors only from the window of monitor 0', async () => {
    const follower = world({ monitorIndex: 1 });
    follower.onBoot(pairedFromStore);
    follower.controller.mount();
    await settle();
    expect(follower.machine.setup).toMatchObject({ clientSuffix: '1', identityOwner: false });
    expect(follower.rest.registerMonitors).not.toHaveBeenCalled();
    expect(follower.controller.state.bundle).toEqual(bundleA);
    follower.controller.unmount();
  });

  it('plays the saved bundle when the first fetch fails, without saving it again', async () => {
    const w = world({ local: { [BUNDLE_KEY]: JSON.stringify(bundleB) } });
    w.onBoot(pairedFromStore);
    w.setContent(() => Promise.reject(new Error('time-out')));
    w.controller.mount();
    await settle();
    expect(w.controller.state.bundle).toEqual(bundleB);
    expect(w.local.values.get(BUNDLE_KEY)).toBe(JSON.stringify(bundleB));

    w.setContent(() => Promise.resolve(bundleA));
    w.channel.command('REFRESH');
    await afterFetchGap();
    expect(w.controller.state.bundle).toEqual(bundleA);
    w.controller.unmount();
  });

  const unusableBundles: [string, unknown][] = [
    ['an empty reply', null],
    ['a text reply', 'not json'],
    ['a record without assignments', { media: {} }],
    ['parts of the wrong kinds', { assignments: [7, 'x'], schedule: {}, playlists: [], media: 'm' }],
  ];
  const roads: [string, (w: ReturnType<typeof world>, reply: unknown) => void][] = [
    [
      'content reply',
      (w, reply) => {
        w.setContent(() => Promise.resolve(reply));
        w.channel.command('REFRESH');
      },
    ],
    ['PLAYLIST_UPDATE', (w, reply) => w.channel.command('PLAYLIST_UPDATE', reply)],
  ];
  it.each(unusableBundles.flatMap(([name, reply]) => roads.map(([road, send]) => [name, road, reply, send] as const)))(
    'keeps the bundle on screen and the saved one on %s as a %s',
    async (_name, road, reply, send) => {
      const w = world();
      w.onBoot(pairedFromStore);
      w.controller.mount();
      await settle();
      const saved = w.local.values.get(BUNDLE_KEY);
      const cacheBatches = w.cache.cacheAll.mock.calls.length;
      const fetches = w.rest.getContent.mock.calls.length;
      send(w, reply);
      await afterFetchGap();
      if (road === 'content reply') expect(w.rest.getContent).toHaveBeenCalledTimes(fetches + 1);
      expect(w.controller.state.bundle).toEqual(bundleA);
      expect(w.local.values.get(BUNDLE_KEY)).toBe(saved);
      expect(w.cache.cacheAll).toHaveBeenCalledTimes(cacheBatches);
      w.controller.unmount();
    },
  );

  it('plays, caches and prunes a bundle that cannot be saved', async () => {
    let nested: unknown = [];
    for (let depth = 0; depth < 100_000; depth += 1) nested = [nested];
    const unsaveable = { ...bundleB, playlists: { ...bundleB.playlists, deep: nested } };
    const w = world({ local: { [BUNDLE_KEY]: JSON.stringify(bundleA) } });
    w.onBoot(pairedFromStore);
    w.setContent(() => Promise.resolve(unsaveable));
    w.controller.mount();
    await settle();
    expect(w.controller.state.bundle?.playlists).toBe(unsaveable.playlists);
    expect(w.local.values.get(BUNDLE_KEY)).toBe(JSON.stringify(bundleA));
    const cached = ['https://cdn.test/a.png', 'https://cdn.test/b.mp4'];
    expect(w.cache.cacheAll).toHaveBeenCalledWith(cached);
    expect(w.cache.prune).toHaveBeenCalledWith(cached);
    w.controller.unmount();
  });

  it('leaves every item of a bundle applied right after another with its copy', async () => {
    const [a, b, c, e] = ['a', 'b', 'c', 'e'].map((name) => `https://cdn.test/${name}.png`);
    const media = setupMediaCache(Object.fromEntries([a, b, c, e].map((url) => [url, {}])), {
      indexedDB: () => undefined,
    });
    const w = world({ cache: media.cache });
    w.onBoot(pairedFromStore);
    w.setContent(() => Promise.resolve(imagesBundle(a, e)));
    w.controller.mount();
    await settle();
    // The newest bundle takes e back from the one before the last, which let it go.
    w.channel.command('PLAYLIST_UPDATE', imagesBundle(b));
    w.channel.command('PLAYLIST_UPDATE', imagesBundle(e, c));
    // A batch for the newest list again runs after everything asked for before it.
    await media.cache.cacheAll([e, c]);
    await settle();
    expect(media.storage.stored().sort()).toEqual([c, e]);
    w.controller.unmount();
  });

  it('falls back to the saved bundle when the first reply is unusable', async () => {
    const w = world({ local: { [BUNDLE_KEY]: JSON.stringify(bundleB) } });
    w.onBoot(pairedFromStore);
    w.setContent(() => Promise.resolve(null));
    w.controller.mount();
    await settle();
    expect(w.controller.state.bundle).toEqual(bundleB);
    w.controller.unmount();
  });

  it('unpairs on a 401 from the content fetch and forgets everything of the pairing', async () => {
    const w = world({ local: { [BUNDLE_KEY]: JSON.stringify(bundleB), [DEVICE_NAME_KEY]: 'Lobby' } });
    w.onBoot(pairedFromStore);
    w.setContent(() => Promise.reject(new Unauthorized('gone')));
    w.controller.mount();
    await settle();
    expect(w.controller.state).toMatchObject({ phase: 'UNPAIRED', bundle: null, deviceName: null, deviceId: 'dev-1' });
    expect(w.local.values.has(BUNDLE_KEY)).toBe(false);
    expect(w.local.values.has(DEVICE_NAME_KEY)).toBe(false);
    expect(w.heartbeats[0].stop).toHaveBeenCalled();
    expect(w.cache.revokeObjectUrls).toHaveBeenCalled();
    expect(w.cache.clear).toHaveBeenCalled();
    w.controller.unmount();
  });

  it('does not unpair on a 401 of a fetch that began under an earlier pairing', async () => {
    const w = world();
    w.onBoot(pairedFromStore);
    let refuse: (error: unknown) => void = () => {};
    w.setContent(() => new Promise((_resolve, reject) => (refuse = reject)));
    w.controller.mount();
    await settle();
    w.machine.pairingGeneration += 1;
    refuse(new Unauthorized('old token'));
    await settle();
    expect(w.controller.state.phase).toBe('PAIRED');
    w.controller.unmount();
  });

  it('drops a content reply that arrives after the window unpaired', async () => {
    const w = world();
    w.onBoot(pairedFromStore);
    w.controller.mount();
    await settle();
    const answer = holdContent(w);
    w.channel.command('REFRESH');
    await afterFetchGap();
    expect(w.rest.getContent).toHaveBeenCalledTimes(2);
    w.machine.pairingGeneration += 1;
    w.machine.enter('UNPAIRED');
    w.machine.emit('unpaired');
    answer(bundleB);
    await settle();
    expect(w.controller.state.bundle).toBeNull();
    expect(w.local.values.has(BUNDLE_KEY)).toBe(false);
    expect(w.cache.cacheAll).toHaveBeenCalledTimes(1);
    w.controller.unmount();
  });

  it('runs one session when a clean-up and a new mount overtake the configuration', async () => {
    const w = world();
    let release: () => void = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    const resolveConfig = w.factory.resolveConfig;
    w.factory.resolveConfig = async (storage) => {
      await gate;
      return resolveConfig(storage);
    };
    w.controller.mount();
    w.controller.unmount();
    w.controller.mount();
    release();
    await settle();
    expect(w.machines).toHaveLength(1);
    expect(w.channel.listenerCount('command')).toBe(1);
    w.controller.unmount();
  });

  it('keeps a very long identify overlay up instead of letting the timer fire at once', async () => {
    const w = world();
    w.onBoot(pairedFromStore);
    w.controller.mount();
    await settle();
    w.channel.command('SHOW_OVERLAY', { duration_sec: 3e6 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(w.controller.state.overlayVisible).toBe(true);
    w.controller.unmount();
  });

  it('acts on each command type', async () => {
    const w = world();
    w.onBoot(pairedFromStore);
    w.controller.mount();
    await settle();

    w.channel.command('PLAYLIST_UPDATE', bundleB);
    expect(w.controller.state.bundle).toEqual(bundleB);
    expect(JSON.parse(w.local.values.get(BUNDLE_KEY) ?? 'null')).toEqual(bundleB);
    w.channel.command('PLAYLIST_UPDATE', { schedule: [] });
    expect(w.controller.state.bundle).toEqual(bundleB);

    w.channel.command('BOARD_CHANGED', { board_token: 'tok' });
    w.channel.command('BOARD_CHANGED', { board_token: 7 });
    expect(w.boardEvents).toEqual(['tok', '']);

    const fetches = w.rest.getContent.mock.calls.length;
    w.channel.command('REFRESH');
    await afterFetchGap();
    expect(w.rest.getContent).toHaveBeenCalledTimes(fetches + 1);

    w.channel.command('SHOW_OVERLAY', { duration_sec: 30 });
    await vi.advanceTimersByTimeAsync(2000);
    w.channel.command('IDENTIFY', { duration_sec: 5 });
    await vi.advanceTimersByTimeAsync(4999);
    expect(w.controller.state.overlayVisible).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(w.controller.state.overlayVisible).toBe(false);

    for (const duration of [0, -3, '20', undefined]) {
      w.channel.command('SHOW_OVERLAY', { duration_sec: duration });
      await vi.advanceTimersByTimeAsync(9999);
      expect(w.controller.state.overlayVisible).toBe(true);
      await vi.advanceTimersByTimeAsync(1);
      expect(w.controller.state.overlayVisible).toBe(false);
    }

    w.channel.command('SHOW_OVERLAY', {});
    w.channel.command('HIDE_OVERLAY');
    expect(w.controller.state.overlayVisible).toBe(false);

    const before = w.controller.state;
    w.channel.command('UNPAIR');
    w.channel.command('PAIRING_SUCCESS');
    expect(w.controller.state).toBe(before);
    w.controller.unmount();
  });

  it('ignores commands that change what plays before the window is paired', async () => {
    const w = world();
    w.onBoot((machine) => machine.enter('WAITING_FOR_PAIR'));
    w.controller.mount();
    await settle();
    w.channel.command('PLAYLIST_UPDATE', bundleB);
    w.channel.command('REFRESH');
    w.channel.command('BOARD_CHANGED', { board_token: 'tok' });
    expect(w.controller.state.bundle).toBeNull();
    expect(w.local.values.has(BUNDLE_KEY)).toBe(false);
    expect(w.rest.getContent).not.toHaveBeenCalled();
    expect(w.boardEvents).toEqual([]);
    w.channel.command('IDENTIFY');
    expect(w.controller.state.overlayVisible).toBe(true);
    w.controller.unmount();
  });

  it('sends the REST heartbeat only while paired with the channel down, from 30 s after mount', async () => {
    const w = world();
    w.onBoot(pairedFromStore);
    w.controller.mount();
    await settle();
    await vi.advanceTimersByTimeAsync(29999);
    expect(w.rest.sendHeartbeat).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(w.rest.sendHeartbeat).toHaveBeenCalledWith({ status: 'idle', current_media_id: null });

    w.channel.connected = true;
    await vi.advanceTimersByTimeAsync(30000);
    expect(w.rest.sendHeartbeat).toHaveBeenCalledTimes(1);

    w.channel.connected = false;
    w.rest.sendHeartbeat.mockImplementation(() => Promise.reject(new Unauthorized('gone')));
    await vi.advanceTimersByTimeAsync(30000);
    expect(w.controller.state.phase).toBe('UNPAIRED');
    w.controller.unmount();
  });

  it('refreshes the content every five minutes once activated', async () => {
    const w = world();
    w.onBoot((machine) => machine.enter('WAITING_FOR_PAIR'));
    w.controller.mount();
    await settle();
    await vi.advanceTimersByTimeAsync(300000);
    expect(w.rest.getContent).not.toHaveBeenCalled();

    w.machine.enter('PAIRED');
    await settle();
    expect(w.rest.getContent).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(300000);
    expect(w.rest.getContent).toHaveBeenCalledTimes(2);
    w.controller.unmount();
  });

  it('gives media sources as the network allows', async () => {
    const online = world();
    const offline = world({ offline: true });
    const image = { id: 'i', type: 'image', url: 'https://cdn.test/a.png' } as MediaItem;
    const video = { id: 'v', type: 'video', url: 'https://cdn.test/b.mp4' } as MediaItem;
    const stream = { id: 's', type: 'hls', url: 'https://cdn.test/c.m3u8' } as MediaItem;
    expect(await online.controller.resolveSrc(image)).toBe('blob:https://cdn.test/a.png');
    expect(await online.controller.resolveSrc(video)).toBe('https://cdn.test/b.mp4');
    expect(await offline.controller.resolveSrc(video)).toBe('blob:https://cdn.test/b.mp4');
    expect(await online.controller.resolveSrc(stream)).toBe('https://cdn.test/c.m3u8');
    expect(await online.controller.fallbackSrc(video, 'https://cdn.test/b.mp4')).toBe('blob:https://cdn.test/b.mp4');
    expect(await online.controller.fallbackSrc(image, 'blob:https://cdn.test/a.png')).toBeNull();
    expect(await online.controller.fallbackSrc(stream, 'https://cdn.test/c.m3u8')).toBeNull();
    online.cache.getCachedUrl.mockImplementation(() => Promise.resolve(null));
    expect(await online.controller.resolveSrc(image)).toBe('https://cdn.test/a.png');
  });

  it('leaves no timer, listener or connection behind when unmounted', async () => {
    const w = world();
    w.onBoot(pairedFromStore);
    w.controller.mount();
    await settle();
    w.channel.command('SHOW_OVERLAY', { duration_sec: 60 });
    w.controller.unmount();
    expect(vi.getTimerCount()).toBe(0);
    for (const event of ['connect', 'close', 'offline', 'command']) expect(w.channel.listenerCount(event)).toBe(0);
    for (const event of ['state', 'pin', 'paired', 'unpaired', 'error']) expect(w.machine.listenerCount(event)).toBe(0);
    expect(w.machine.stopped).toBe(1);
    expect(w.channel.ended).toBe(1);
    expect(w.heartbeats[0].stop).toHaveBeenCalled();
    expect(w.releaseAwake).toHaveBeenCalled();
    expect(w.cache.revokeObjectUrls).toHaveBeenCalled();
  });

  it('drops a content reply that arrives after the clean-up', async () => {
    const w = world();
    w.onBoot(pairedFromStore);
    const answer = holdContent(w);
    w.controller.mount();
    await settle();
    w.controller.unmount();
    answer(bundleA);
    await settle();
    expect(w.controller.state.bundle).toBeNull();
    expect(w.local.values.has(BUNDLE_KEY)).toBe(false);
  });

  it('publishes no state for events that change nothing', async () => {
    const onChange = vi.fn();
    const w = world({ onChange });
    w.controller.mount();
    await settle();
    onChange.mockClear();
    const before = w.controller.state;
    // Offline already: a failed reconnect closes and goes offline again, over and over.
    w.channel.emit('close');
    w.channel.emit('offline');
    w.channel.command('HIDE_OVERLAY');
    expect(onChange).not.toHaveBeenCalled();
    expect(w.controller.state).toBe(before);
    w.channel.emit('connect');
    w.channel.emit('close');
    w.channel.emit('offline');
    expect(onChange).toHaveBeenCalledTimes(2);
    expect(w.controller.state.online).toBe(false);
  });
});

describe('PlayerController content fetches', () => {
  // A bundle that tells one reply of the service from another.
  const nthBundle = (n: number) => ({ ...bundleA, assignments: [{ monitor_index: 0, playlist_id: `p${n}` }] }) as ContentBundle;

  it.each([
    ['replies faster than the gap', 300],
    ['replies slower than the gap', CONTENT_FETCH_GAP_MS + 2000],
  ])(
    'merges a flood of REFRESH commands and reconnections into one flight at a time (%s)',
    async (_name, replyMs) => {
      const w = world();
      w.onBoot(pairedFromStore);
      const starts: number[] = [];
      let inFlight = 0;
      let mostInFlight = 0;
      w.setContent(() => {
        const n = starts.push(Date.now());
        inFlight += 1;
        mostInFlight = Math.max(mostInFlight, inFlight);
        return new Promise((resolve) =>
          setTimeout(() => {
            inFlight -= 1;
            resolve(nthBundle(n));
          }, replyMs),
        );
      });
      w.controller.mount();
      await settle();
      let lastRequest = 0;
      for (let t = 0; t < 60000; t += 50) {
        w.channel.command('REFRESH');
        if (t % 1000 === 0) w.channel.emit('connect');
        lastRequest = Date.now();
        await vi.advanceTimersByTimeAsync(50);
      }
      await vi.advanceTimersByTimeAsync(2 * (CONTENT_FETCH_GAP_MS + replyMs));

      expect(mostInFlight).toBe(1);
      for (let i = 1; i < starts.length; i += 1) {
        expect(starts[i] - starts[i - 1]).toBeGreaterThanOrEqual(Math.max(CONTENT_FETCH_GAP_MS, replyMs));
      }
      // The last command is still answered, and what the service said last stays on screen.
      expect(starts[starts.length - 1]).toBeGreaterThanOrEqual(lastRequest);
      expect(w.controller.state.bundle).toEqual(nthBundle(starts.length));
      w.controller.unmount();
    },
  );

  it('applies no reply over a bundle that a command brought while the fetch was under way', async () => {
    const w = world();
    w.onBoot(pairedFromStore);
    const answer = holdContent(w);
    w.controller.mount();
    await settle();
    w.channel.command('PLAYLIST_UPDATE', bundleB);
    answer(bundleA);
    await settle();
    expect(w.controller.state.bundle).toEqual(bundleB);
    expect(JSON.parse(w.local.values.get(BUNDLE_KEY) ?? 'null')).toEqual(bundleB);

    // The next fetch, begun after the command, is newer and is applied.
    w.channel.command('REFRESH');
    await afterFetchGap();
    answer(bundleA);
    await settle();
    expect(w.controller.state.bundle).toEqual(bundleA);
    w.controller.unmount();
  });

  it('forgets a waiting fetch when the window unpairs, and fetches at once for the next pairing', async () => {
    const w = await mountedPaired();
    w.channel.command('REFRESH');
    w.machine.pairingGeneration += 1;
    w.machine.enter('UNPAIRED');
    w.machine.emit('unpaired');
    await afterFetchGap();
    expect(w.rest.getContent).toHaveBeenCalledTimes(1);

    w.machine.enter('PAIRED');
    await settle();
    expect(w.rest.getContent).toHaveBeenCalledTimes(2);
    expect(w.controller.state.bundle).toEqual(bundleA);
    w.controller.unmount();
  });

  class ServiceError extends Error {
    override readonly name = 'ApiError';
    constructor(readonly status: number) {
      super(`status ${status}`);
    }
  }

  it.each([
    ['a network failure', () => Promise.reject(new Error('Failed to fetch'))],
    ['a time-out', () => Promise.reject(new ServiceError(0))],
    ['a server error', () => Promise.reject(new ServiceError(503))],
    ['an unusable reply', () => Promise.resolve(null)],
  ])('keeps the bundle on screen, not an older saved one, after %s of a refresh', async (_name, failure) => {
    const w = await mountedPaired();
    expect(w.controller.state.bundle).toEqual(bundleA);
    // Another window of the device saved what it had last.
    w.local.values.set(BUNDLE_KEY, JSON.stringify(bundleB));
    w.setContent(failure);
    w.channel.command('REFRESH');
    await afterFetchGap();
    expect(w.rest.getContent).toHaveBeenCalledTimes(2);
    expect(w.controller.state.bundle).toEqual(bundleA);
    w.controller.unmount();
  });
});

describe('PlayerController across pairings', () => {
  // The machine's road of a pairing by PIN: `state` PAIRED first, then `paired`.
  function pairByPin(machine: FakeMachine, name: string): void {
    machine.enter('PAIRED');
    machine.emit('paired', { device_token: 'tok', device_name: name });
  }

  function unpair(machine: FakeMachine): void {
    machine.pairingGeneration += 1;
    machine.enter('UNPAIRED');
    machine.emit('unpaired');
    machine.enter('REQUESTING_PIN');
  }

  it('activates once per pairing, and afresh after an unpair and a new pairing', async () => {
    const w = world();
    w.onBoot((machine) => machine.enter('WAITING_FOR_PAIR'));
    w.controller.mount();
    await settle();
    // The pairing connection comes up long before there is anything to fetch.
    w.channel.emit('connect');
    await settle();
    expect(w.rest.getContent).not.toHaveBeenCalled();

    // A follower learns the device id only when it takes over the token.
    w.machine.deviceId = 'dev-1';
    pairByPin(w.machine, 'Lobby');
    await settle();
    expect(w.controller.state.deviceId).toBe('dev-1');
    expect(w.rest.getContent).toHaveBeenCalledTimes(1);
    expect(w.rest.registerMonitors).toHaveBeenCalledTimes(1);
    expect(w.heartbeats).toHaveLength(1);
    expect(w.heartbeats[0].deviceId()).toBe('dev-1');
    w.controller.onPlayback('playing', 'm1');
    expect(w.heartbeats[0].status()).toMatchObject({ status: 'playing', current_media_id: 'm1' });

    unpair(w.machine);
    expect(w.heartbeats[0].stop).toHaveBeenCalledTimes(1);
    pairByPin(w.machine, 'Hall');
    await settle();
    expect(w.rest.getContent).toHaveBeenCalledTimes(2);
    expect(w.rest.registerMonitors).toHaveBeenCalledTimes(2);
    expect(w.heartbeats).toHaveLength(2);
    expect(w.controller.state).toMatchObject({ phase: 'PAIRED', bundle: bundleA, deviceName: 'Hall' });
    // What played under the old pairing is not reported for the new one.
    expect(w.heartbeats[1].status()).toEqual({ status: 'idle', current_media_id: null, app_version: '0.2.0' });
    w.controller.unmount();
  });

  it('keeps the saved device name when a pairing brings none', async () => {
    const w = world({ monitorIndex: 1, local: { [DEVICE_NAME_KEY]: 'Lobby' } });
    w.onBoot((machine) => {
      pairedFromStore(machine);
      machine.emit('paired', { device_token: 'tok', device_name: '' });
    });
    w.controller.mount();
    await settle();
    expect(w.controller.state.deviceName).toBe('Lobby');
    expect(w.local.values.get(DEVICE_NAME_KEY)).toBe('Lobby');
    w.controller.unmount();
  });

  it('cuts a saved device name that is longer than a name can be', () => {
    const w = world({ local: { [DEVICE_NAME_KEY]: 'n'.repeat(5_000_000) } });
    expect(w.controller.state.deviceName).toBe('n'.repeat(MAX_DEVICE_NAME_LENGTH));
  });

  it.each(['close', 'offline'])('goes offline on the channel event %s', async (event) => {
    const w = world();
    w.onBoot(pairedFromStore);
    w.controller.mount();
    await settle();
    w.channel.emit('connect');
    expect(w.controller.state.online).toBe(true);
    w.channel.emit(event);
    expect(w.controller.state.online).toBe(false);
    w.controller.unmount();
  });

  it('starts a new attempt when asked to retry after a failed one', async () => {
    const w = world();
    w.onBoot((machine) => machine.enter(machine.starts === 1 ? 'ERROR' : 'REQUESTING_PIN'));
    w.controller.mount();
    await settle();
    expect(w.controller.state.phase).toBe('ERROR');
    w.controller.state.retryPairing();
    await settle();
    expect(w.machine.stopped).toBe(1);
    expect(w.machine.starts).toBe(2);
    expect(w.controller.state.phase).toBe('REQUESTING_PIN');
    w.controller.unmount();
  });

  it('sends the REST heartbeat with the playback report only while paired', async () => {
    const w = world();
    w.onBoot(pairedFromStore);
    w.controller.mount();
    await settle();
    w.controller.onPlayback('playing', 'm2');
    // Only a 401 unpairs; a beat that fails otherwise is dropped.
    w.rest.sendHeartbeat.mockImplementationOnce(() => Promise.reject(new Error('Failed to fetch')));
    await vi.advanceTimersByTimeAsync(30000);
    expect(w.rest.sendHeartbeat).toHaveBeenLastCalledWith({ status: 'playing', current_media_id: 'm2' });
    expect(w.controller.state.phase).toBe('PAIRED');

    unpair(w.machine);
    await vi.advanceTimersByTimeAsync(60000);
    expect(w.rest.sendHeartbeat).toHaveBeenCalledTimes(1);
    w.controller.unmount();
  });
});
