import { afterEach, expect, it, vi } from 'vitest';
import { BOARD_CHANGED_EVENT } from '../../src/board/BoardView';
import type { CommandChannel } from '../../src/channels/commandChannel';
import { createPlayerFactory } from '../../src/control/defaultPlayerFactory';
import type { ControllerMachine } from '../../src/control/playerController';
import { APP_VERSION } from '../../src/platform/hostFacts';

let machine: ControllerMachine | null = null;

afterEach(() => {
  machine?.stop();
  machine = null;
  vi.unstubAllGlobals();
});

// The machine the page really builds, over the page's own REST client and store, with only the
// network answered here.
it('sends_the_player_version_with_the_pin_request_of_the_real_factory', async () => {
  const bodies = new Map<string, unknown>();
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init?: RequestInit) => {
      bodies.set(new URL(url).pathname, init?.body ? JSON.parse(String(init.body)) : null);
      return new Response('{}', { status: 503, statusText: 'Service Unavailable' });
    }),
  );
  const services = createPlayerFactory().createServices();
  services.rest.setBaseUrl('http://127.0.0.1:9');
  machine = services.createMachine({
    platform: 'desktop',
    defaultMqttUrl: 'ws://127.0.0.1:9/mqtt',
    clientSuffix: '0',
    identityOwner: true,
  });
  await machine.start();

  expect(machine.state).toBe('ERROR');
  expect(bodies.get('/api/v1/pairing/request')).toMatchObject({
    platform: 'desktop',
    app_version: APP_VERSION,
  });
});

const ID = '0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b';
const TWO_MONITORS = [
  { index: 0, resolution: '1920x1080', is_primary: true },
  { index: 1, resolution: '1280x1024', is_primary: false },
];

function stubHostMonitors(): void {
  vi.stubGlobal('desktopHost', { invoke: async (command: string) => (command === 'get_monitors' ? TWO_MONITORS : null) });
}

// Each part of the real factory must reach the page facility it stands for; a part left unwired
// fails quietly on a wall (no heartbeat, no board refresh, the wrong service).
it.each<[string, () => Promise<unknown>, unknown]>([
  [
    'resolveConfig reads the page configuration',
    async () => {
      vi.stubGlobal(
        'fetch',
        vi.fn(async () => Response.json({ api_url: 'http://service.test/', mqtt_url: 'wss://broker.test/mqtt' })),
      );
      const factory = createPlayerFactory();
      return factory.resolveConfig(factory.createServices().storage);
    },
    { apiUrl: 'http://service.test', mqttUrl: 'wss://broker.test/mqtt', dashboardUrl: null },
  ],
  [
    'listMonitors asks the desktop host',
    async () => {
      stubHostMonitors();
      return createPlayerFactory().listMonitors('desktop');
    },
    TWO_MONITORS,
  ],
  [
    'listMonitors asks no host on another platform',
    async () => {
      stubHostMonitors();
      return (await createPlayerFactory().listMonitors('webos')).length;
    },
    1,
  ],
  [
    'requestPersistence asks the page storage',
    async () => {
      vi.stubGlobal('navigator', { storage: { persist: async () => true } });
      return createPlayerFactory().requestPersistence();
    },
    true,
  ],
  [
    'scheduleNightlyReload arms a timer',
    async () => {
      vi.useFakeTimers();
      try {
        createPlayerFactory().scheduleNightlyReload();
        return vi.getTimerCount();
      } finally {
        vi.useRealTimers();
      }
    },
    1,
  ],
  [
    'isOffline follows the browser',
    async () => {
      const factory = createPlayerFactory();
      vi.stubGlobal('navigator', { onLine: false });
      const offline = factory.isOffline();
      vi.stubGlobal('navigator', { onLine: true });
      return [offline, factory.isOffline()];
    },
    [true, false],
  ],
  [
    'dispatchBoardChanged tells the boards which one changed',
    async () => {
      const tokens: unknown[] = [];
      const listener = (event: Event) => tokens.push((event as CustomEvent).detail);
      window.addEventListener(BOARD_CHANGED_EVENT, listener);
      try {
        createPlayerFactory().dispatchBoardChanged('board-7');
      } finally {
        window.removeEventListener(BOARD_CHANGED_EVENT, listener);
      }
      return tokens;
    },
    ['board-7'],
  ],
  [
    'startHeartbeat beats on the channel of the services it belongs to',
    async () => {
      const services = createPlayerFactory().createServices();
      const publish = vi.spyOn(services.mqtt as CommandChannel, 'publishStatus').mockReturnValue(true);
      const status = { status: 'idle' as const, current_media_id: null, app_version: APP_VERSION };
      const beat = services.startHeartbeat(() => ID, () => status);
      await vi.waitFor(() => expect(publish).toHaveBeenCalled());
      beat.stop();
      return publish.mock.calls;
    },
    [[{ device_id: ID, status: 'idle', current_media_id: null, app_version: APP_VERSION }]],
  ],
])('%s', async (_name, run, expected) => {
  expect(await run()).toEqual(expected);
});
