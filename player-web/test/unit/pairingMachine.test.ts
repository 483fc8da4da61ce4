import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  FOLLOWER_POLL_MS,
  PairingMachine,
  UNUSABLE_PIN_REPLY,
  type PairingOptions,
  type PinInfo,
} from '../../src/control/pairingMachine';
import { MAX_DEVICE_NAME_LENGTH } from '../../src/control/serviceReplies';
import { SecureKeys } from '../../src/platform/secureStore';
import { LONGEST_TIMER_MS, pageTimers, type PageTimers } from '../../src/platform/timers';
import {
  FakeChannel,
  ScriptedService,
  TestStore,
  apiError,
  flush,
  recordEvents,
} from './pairingDoubles';

const T0 = Date.UTC(2025, 0, 15, 12, 0, 0);
const DEFAULT_MQTT = 'wss://default.test/mqtt';

interface Window {
  machine: PairingMachine;
  service: ScriptedService;
  channel: FakeChannel;
  log: string[];
}

function openWindow(store: TestStore, options: Partial<PairingOptions> = {}): Window {
  const service = new ScriptedService();
  const channel = new FakeChannel();
  let made = 0;
  const machine = new PairingMachine({
    storage: store,
    rest: service,
    mqtt: channel,
    platform: 'desktop',
    appVersion: '0.2.0',
    defaultMqttUrl: DEFAULT_MQTT,
    newDeviceId: () => `device-${(made += 1)}`,
    ...options,
  });
  return { machine, service, channel, log: recordEvents(machine) };
}

function follower(store: TestStore, monitor = 1): Window {
  return openWindow(store, { identityOwner: false, clientSuffix: String(monitor) });
}

const pinReply = (pin: string, secret = 's1', extra: Record<string, unknown> = {}) => ({
  pin,
  expires_at: '2025-01-15T12:05:00Z',
  expires_in_sec: 60,
  pairing_secret: secret,
  ...extra,
});

async function advance(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  await flush();
}

// An owner showing its first PIN (by default secret "s1", refresh 57 s after it) with polls
// answered at once.
async function ownerShowingPin(
  store = new TestStore(),
  options: Partial<PairingOptions> = {},
  reply = pinReply('111111'),
): Promise<Window> {
  const window = openWindow(store, options);
  void window.machine.start();
  await flush();
  await window.service.lastPin.answer(reply);
  return window;
}

// Given 5 s by the service, the PIN is kept for the 10 s floor: the refresh asks 7 s after it.
const shortLivedPin = () => pinReply('111111', 's1', { expires_in_sec: 5 });

async function pairedFromStore(store: TestStore, options: Partial<PairingOptions> = {}): Promise<Window> {
  const window = openWindow(store, options);
  await window.machine.start();
  expect(window.machine.state).toBe('PAIRED');
  return window;
}

// UNPAIR to a paired window, which the service confirms by refusing the token.
async function unpairByCommand({ service, channel }: Window): Promise<void> {
  await channel.command('UNPAIR');
  await service.tokenChecks[service.tokenChecks.length - 1].fail(apiError(401, 'Unauthorized'));
}

const unhandled: unknown[] = [];
const onUnhandled = (reason: unknown): void => {
  unhandled.push(reason);
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  unhandled.length = 0;
  process.on('unhandledRejection', onUnhandled);
});

afterEach(async () => {
  vi.useRealTimers();
  // Node reports an unhandled rejection only after the current turn; give it one.
  await new Promise((resolve) => setTimeout(resolve, 0));
  process.off('unhandledRejection', onUnhandled);
  expect(unhandled).toEqual([]);
});

describe('owner window', () => {
  it('pairs_by_pin_and_switches_the_channel_to_device_credentials', async () => {
    const store = new TestStore();
    const { machine, service, channel, log } = openWindow(store);
    service.config = () => Promise.resolve({ mqtt_url: 'wss://broker.test/mqtt' });
    const started = machine.start();
    await flush();

    expect(store.values.get(SecureKeys.deviceId)).toBe('device-1');
    expect(store.values.get(SecureKeys.serverMqttUrl)).toBe('wss://broker.test/mqtt');
    expect(machine.state).toBe('REQUESTING_PIN');
    expect(service.lastPin.request).toEqual({
      device_id: 'device-1',
      platform: 'desktop',
      name: 'Tessaryn Player (desktop)',
      app_version: '0.2.0',
    });
    expect(channel.connections).toEqual([]);

    await service.lastPin.answer(pinReply('111111'));
    await started;
    expect(machine.state).toBe('WAITING_FOR_PAIR');
    expect(machine.pin).toEqual<PinInfo>({
      pin: '111111',
      expires_at: '2025-01-15T12:05:00Z',
      expires_local_ms: T0 + 60000,
    });
    expect(channel.connections).toEqual([
      {
        url: 'wss://broker.test/mqtt',
        deviceId: 'device-1',
        options: { username: 'pairing:device-1', password: 's1', persistent: false },
      },
    ]);

    await advance(2999);
    expect(service.polls).toHaveLength(0);
    await advance(1);
    expect(service.polls.map((poll) => poll.request)).toEqual([{ device_id: 'device-1', pairing_secret: 's1' }]);

    // The refresh comes 3 s before the PIN runs out and carries the running secret; the same
    // secret back keeps the pairing connection as it is.
    await advance(57000 - 3000 - 1);
    expect(service.pinRequests).toHaveLength(1);
    await advance(1);
    expect(service.pinRequests).toHaveLength(2);
    expect(service.lastPin.request.pairing_secret).toBe('s1');
    expect(machine.state).toBe('WAITING_FOR_PAIR');
    await service.lastPin.answer(pinReply('222222'));
    expect(machine.pin?.pin).toBe('222222');
    expect(channel.connections).toHaveLength(1);

    service.autoPoll = null;
    await advance(3000);
    await service.lastPoll.answer({ status: 'paired', device_token: 'tok-1', device_name: 'Lobby' });

    expect(machine.state).toBe('PAIRED');
    expect(machine.pin).toBeNull();
    expect(store.values.get(SecureKeys.deviceToken)).toBe('tok-1');
    expect(service.deviceToken).toBe('tok-1');
    expect(channel.connections[1]).toEqual({
      url: 'wss://broker.test/mqtt',
      deviceId: 'device-1',
      options: { username: 'device-1', password: 'tok-1', clientSuffix: '0', persistent: true },
    });
    expect(log).toEqual([
      'state REQUESTING_PIN',
      'state WAITING_FOR_PAIR',
      'pin 111111',
      'pin 222222',
      'state PAIRED',
      'paired tok-1 "Lobby"',
    ]);

    // Paired, the machine asks the service nothing more.
    const asked = service.pinRequests.length + service.polls.length;
    await advance(600000);
    expect(service.pinRequests.length + service.polls.length).toBe(asked);
  });

  it.each([
    { lifetime: undefined, validity: 300000, refresh: 297000 },
    { lifetime: null, validity: 300000, refresh: 297000 },
    { lifetime: 0, validity: 300000, refresh: 297000 },
    { lifetime: 60, validity: 60000, refresh: 57000 },
    { lifetime: 5, validity: 10000, refresh: 7000 },
  ])('requests_the_next_pin_by_the_validity_of_a_lifetime_in_seconds_of $lifetime', async ({ lifetime, validity, refresh }) => {
    const { machine, service } = openWindow(new TestStore());
    void machine.start();
    await flush();
    await service.lastPin.answer(pinReply('111111', 's1', { expires_in_sec: lifetime }));

    expect(machine.pin?.expires_local_ms).toBe(T0 + validity);
    await advance(refresh - 1);
    expect(service.pinRequests).toHaveLength(1);
    await advance(1);
    expect(service.pinRequests).toHaveLength(2);
  });

  it('retries_failed_start_attempts_with_growing_delays_and_starts_over_after_a_pin', async () => {
    const store = new TestStore();
    store.failOn('get', SecureKeys.deviceId);
    const { machine, service, log } = openWindow(store);
    await machine.start();
    expect(machine.state).toBe('ERROR');
    expect(log).toEqual(['state ERROR', `error store refused get of ${SecureKeys.deviceId}`]);

    const attempts = () => store.reads.filter((key) => key === SecureKeys.deviceId).length;
    for (const [index, delay] of [5000, 10000, 20000, 40000, 60000, 60000].entries()) {
      await advance(delay - 1);
      expect(attempts()).toBe(index + 1);
      await advance(1);
      expect(attempts()).toBe(index + 2);
    }

    // The store recovers: the next attempt pairs on, and an accepted PIN makes the next failure
    // wait the first delay again.
    store.failing.clear();
    await advance(60000);
    expect(machine.state).toBe('REQUESTING_PIN');
    await service.lastPin.answer(shortLivedPin());
    expect(machine.state).toBe('WAITING_FOR_PAIR');
    await advance(7000);
    await service.lastPin.fail(apiError(503, 'Service Unavailable'));
    expect(machine.state).toBe('ERROR');
    expect(log[log.length - 1]).toBe('error Service Unavailable');
    await advance(4999);
    expect(service.pinRequests).toHaveLength(2);
    await advance(1);
    expect(service.pinRequests).toHaveLength(3);
    expect(machine.state).toBe('REQUESTING_PIN');
  });

  it('draws_a_new_device_id_after_a_conflict_and_asks_once_more', async () => {
    const store = new TestStore({ [SecureKeys.deviceId]: 'taken-id' });
    const { machine, service, log } = openWindow(store);
    void machine.start();
    await flush();
    await service.lastPin.fail(apiError(409, 'device id in use'));

    expect(store.values.get(SecureKeys.deviceId)).toBe('device-1');
    expect(machine.deviceId).toBe('device-1');
    expect(service.pinRequests.map((pending) => pending.request.device_id)).toEqual(['taken-id', 'device-1']);
    await service.lastPin.answer(pinReply('111111'));
    expect(machine.state).toBe('WAITING_FOR_PAIR');
    expect(log).toEqual(['state REQUESTING_PIN', 'state WAITING_FOR_PAIR', 'pin 111111']);
  });

  it('gives_up_on_a_second_conflict_and_keeps_the_id_it_drew', async () => {
    const store = new TestStore();
    const { machine, service, log } = openWindow(store);
    void machine.start();
    await flush();
    await service.lastPin.fail(apiError(409, 'device id in use'));
    await service.lastPin.fail(apiError(409, 'still in use'));

    expect(machine.state).toBe('ERROR');
    expect(log.slice(-2)).toEqual(['state ERROR', 'error still in use']);
    expect(store.values.get(SecureKeys.deviceId)).toBe('device-2');

    // The next attempt starts from the id held in memory and may replace it once more.
    await advance(5000);
    expect(service.lastPin.request.device_id).toBe('device-2');
    await service.lastPin.fail(apiError(409, 'device id in use'));
    expect(service.lastPin.request.device_id).toBe('device-3');
  });

  it.each([
    { label: 'empty', stored: '', used: 'device-1' },
    { label: 'kept-id', stored: 'kept-id', used: 'kept-id' },
    { label: 'of 256 characters', stored: 'k'.repeat(256), used: 'k'.repeat(256) },
    { label: 'in Turkish and Greek letters', stored: 'ekran-çağrı-İş-λ', used: 'ekran-çağrı-İş-λ' },
    // Ids that cannot name the device to the broker: no pairing could complete under them.
    { label: 'dev/1', stored: 'dev/1', used: 'device-1' },
    { label: 'dev#', stored: 'dev#', used: 'device-1' },
    { label: 'dev+1', stored: 'dev+1', used: 'device-1' },
    { label: 'with a NUL', stored: 'dev\u00001', used: 'device-1' },
    { label: 'with a line break', stored: 'dev\n1', used: 'device-1' },
    { label: 'with a DEL', stored: 'dev\u007f1', used: 'device-1' },
    { label: 'of 257 characters', stored: 'k'.repeat(257), used: 'device-1' },
    { label: 'of 70,000 characters', stored: 'k'.repeat(70000), used: 'device-1' },
  ])('uses_stored_device_id_$label_as_the_device_id', async ({ stored, used }) => {
    const store = new TestStore({ [SecureKeys.deviceId]: stored });
    const { machine, service, channel } = openWindow(store);
    void machine.start();
    await flush();
    expect(service.lastPin.request.device_id).toBe(used);
    expect(store.values.get(SecureKeys.deviceId)).toBe(used);
    await service.lastPin.answer(pinReply('111111'));
    expect(machine.state).toBe('WAITING_FOR_PAIR');
    expect(channel.connections.map((c) => c.deviceId)).toEqual([used]);
  });

  // The token was given to the old id: the device gives up that pairing rather than stay deaf.
  it.each([
    { label: 'a NUL', stored: 'dev\u00001' },
    { label: 'a line break', stored: 'dev\n1' },
    { label: '70,000 characters', stored: 'k'.repeat(70000) },
    { label: 'a level separator', stored: 'dev/1' },
  ])('pairs_anew_under_a_new_id_when_the_paired_id_holds_$label', async ({ stored }) => {
    const store = new TestStore({ [SecureKeys.deviceId]: stored, [SecureKeys.deviceToken]: 'old-tok' });
    const { machine, service, channel, log } = openWindow(store);
    void machine.start();
    await flush();
    expect(store.values.get(SecureKeys.deviceId)).toBe('device-1');
    expect(store.values.has(SecureKeys.deviceToken)).toBe(false);
    expect(service.lastPin.request.device_id).toBe('device-1');
    expect(service.deviceToken).toBeNull();

    await service.lastPin.answer(pinReply('111111'));
    service.autoPoll = { status: 'paired', device_token: 'new-tok', device_name: 'Lobby' };
    await advance(3000);
    expect(machine.state).toBe('PAIRED');
    expect(machine.deviceId).toBe('device-1');
    expect(log).toEqual(['state REQUESTING_PIN', 'state WAITING_FOR_PAIR', 'pin 111111', 'state PAIRED', 'paired new-tok "Lobby"']);
    expect(service.polls.map((poll) => poll.request.device_id)).toEqual(['device-1']);
    expect(channel.connections.map((c) => [c.deviceId, c.options.username])).toEqual([
      ['device-1', 'pairing:device-1'],
      ['device-1', 'device-1'],
    ]);
    expect(store.values.get(SecureKeys.deviceToken)).toBe('new-tok');
  });

  it('keeps_the_old_id_and_retries_when_its_token_cannot_be_removed', async () => {
    const store = new TestStore({ [SecureKeys.deviceId]: 'dev\n1', [SecureKeys.deviceToken]: 'old-tok' });
    store.failOn('remove', SecureKeys.deviceToken);
    const { machine, service, channel, log } = openWindow(store);
    await machine.start();
    expect(log).toEqual(['state ERROR', `error store refused remove of ${SecureKeys.deviceToken}`]);
    expect(store.values.get(SecureKeys.deviceId)).toBe('dev\n1');
    expect([service.pinRequests, channel.connections]).toEqual([[], []]);

    store.failing.clear();
    await advance(5000);
    expect(store.values.get(SecureKeys.deviceId)).toBe('device-1');
    expect(service.lastPin.request.device_id).toBe('device-1');
  });

  it('reaches_paired_from_a_stored_token_without_the_service', async () => {
    const store = new TestStore({ [SecureKeys.deviceId]: 'dev', [SecureKeys.deviceToken]: 'tok' });
    const { service, channel, log } = await pairedFromStore(store);
    expect(log).toEqual(['state PAIRED']);
    expect(service.pinRequests).toEqual([]);
    expect(service.deviceToken).toBe('tok');
    expect(channel.connections).toEqual([
      {
        url: DEFAULT_MQTT,
        deviceId: 'dev',
        options: { username: 'dev', password: 'tok', clientSuffix: '0', persistent: true },
      },
    ]);
  });

  it('keeps_the_id_secret_and_retry_delay_across_stop_and_start', async () => {
    const store = new TestStore();
    const { machine, service } = await ownerShowingPin(store);
    machine.stop();
    const readsBefore = store.reads.filter((key) => key === SecureKeys.deviceId).length;

    await advance(120000);
    expect(service.pinRequests).toHaveLength(1);
    expect(service.polls).toHaveLength(0);

    void machine.start();
    await flush();
    expect(store.reads.filter((key) => key === SecureKeys.deviceId)).toHaveLength(readsBefore);
    expect(service.lastPin.request).toMatchObject({ device_id: 'device-1', pairing_secret: 's1' });
  });

  const overlong = `wss://cfg.test/${'x'.repeat(2048)}`;
  it.each([
    { name: 'service value', config: 'wss://cfg.test/mqtt', override: null, saved: null, url: 'wss://cfg.test/mqtt' },
    { name: 'unusable service value', config: 'https://cfg.test/mqtt', override: null, saved: null, url: DEFAULT_MQTT },
    { name: 'overlong service value', config: overlong, override: null, saved: null, url: DEFAULT_MQTT },
    { name: 'override', config: 'wss://cfg.test/mqtt', override: 'ws://local.test/mqtt', saved: null, url: 'ws://local.test/mqtt' },
    { name: 'saved value offline', config: null, override: null, saved: 'wss://saved.test/mqtt', url: 'wss://saved.test/mqtt' },
    { name: 'overlong saved value offline', config: null, override: null, saved: overlong, url: DEFAULT_MQTT },
  ])('chooses_the_broker_by_$name', async ({ config, override, saved, url }) => {
    const initial: Record<string, string> = {};
    if (override) initial[SecureKeys.mqttUrl] = override;
    if (saved) initial[SecureKeys.serverMqttUrl] = saved;
    const store = new TestStore(initial);
    const { machine, service, channel } = openWindow(store);
    if (config) service.config = () => Promise.resolve({ mqtt_url: config });
    void machine.start();
    await flush();
    await service.lastPin.answer(pinReply('111111'));

    expect(machine.mqttUrl).toBe(url);
    expect(channel.connections[0].url).toBe(url);
    // Only a broker address is kept of what the service advertised.
    const usable = config?.startsWith('wss:') && config !== overlong;
    expect(store.values.get(SecureKeys.serverMqttUrl)).toBe(usable ? config : saved ?? undefined);
  });

  it('takes_the_broker_of_a_pin_reply_and_reconnects_only_for_a_new_secret', async () => {
    const store = new TestStore();
    const { machine, service, channel } = openWindow(store);
    void machine.start();
    await flush();
    await service.lastPin.answer(pinReply('111111', 's1', { mqtt_url: 'wss://pin.test/mqtt', expires_in_sec: 5 }));
    expect(store.values.get(SecureKeys.serverMqttUrl)).toBe('wss://pin.test/mqtt');
    expect(channel.connections.map((c) => [c.url, c.options.password])).toEqual([['wss://pin.test/mqtt', 's1']]);

    await advance(7000);
    await service.lastPin.answer(pinReply('222222', 's2'));
    expect(channel.connections.map((c) => c.options.password)).toEqual(['s1', 's2']);
    expect(machine.pin?.pin).toBe('222222');
  });

  // The store refused the service's broker, so only this page knows it: a PIN reply that names
  // none it could use must not send the pairing elsewhere.
  it.each([
    { label: 'no broker', extra: {} },
    { label: 'an unusable broker', extra: { mqtt_url: 'https://pin.test/mqtt' } },
  ])('pairs_at_the_broker_it_uses_after_a_pin_reply_with_$label', async ({ extra }) => {
    const store = new TestStore();
    store.failOn('set', SecureKeys.serverMqttUrl);
    const { machine, service, channel } = openWindow(store);
    service.config = () => Promise.resolve({ mqtt_url: 'wss://cfg.test/mqtt' });
    void machine.start();
    await flush();
    await service.lastPin.answer(pinReply('111111', 's1', extra));
    expect(channel.connections.map((c) => c.url)).toEqual(['wss://cfg.test/mqtt']);
    expect(machine.mqttUrl).toBe('wss://cfg.test/mqtt');
  });

  it('stores_the_broker_of_pin_replies_only_when_it_changes_and_reads_the_override_once', async () => {
    const store = new TestStore({ [SecureKeys.mqttUrl]: 'wss://local.test/mqtt' });
    const set = vi.spyOn(store, 'set');
    const { machine, service } = openWindow(store);
    void machine.start();
    await flush();
    const brokerWrites = () =>
      set.mock.calls.filter(([key]) => key === SecureKeys.serverMqttUrl).map(([, value]) => value);
    const replies = [
      ['111111', 'wss://a.test/mqtt'],
      ['222222', 'wss://a.test/mqtt'],
      ['333333', 'wss://b.test/mqtt'],
    ];
    for (const [pin, broker] of replies) {
      await service.lastPin.answer(pinReply(pin, 's1', { mqtt_url: broker, expires_in_sec: 5 }));
      await advance(7000);
    }
    expect(brokerWrites()).toEqual(['wss://a.test/mqtt', 'wss://b.test/mqtt']);
    expect(store.values.get(SecureKeys.serverMqttUrl)).toBe('wss://b.test/mqtt');
    expect(store.reads.filter((key) => key === SecureKeys.mqttUrl)).toHaveLength(1);
    expect(machine.mqttUrl).toBe('wss://local.test/mqtt');
  });

  it.each([
    { reply: { status: 'paired' }, label: 'no token' },
    { reply: { status: 'paired', device_token: '' }, label: 'an empty token' },
    // Every later request would fail inside the page, never with the 401 that unpairs.
    { reply: { status: 'paired', device_token: 'tok\r\nX: 1' }, label: 'a line break in the token' },
    { reply: { status: 'paired', device_token: 't'.repeat(10 << 20) }, label: 'a token of 10 MB' },
    { reply: { status: 'pending' }, label: 'not yet' },
    { reply: { status: 'pending', device_token: 'tok' }, label: 'a token while not yet paired' },
  ])('keeps_polling_after_a_reply_with_$label', async ({ reply }) => {
    const store = new TestStore();
    const { machine, service } = await ownerShowingPin(store);
    service.autoPoll = reply;
    await advance(9000);
    expect(service.polls).toHaveLength(3);
    expect(machine.state).toBe('WAITING_FOR_PAIR');
    expect(store.values.has(SecureKeys.deviceToken)).toBe(false);
  });

  it('polls_at_once_on_pairing_success_but_never_twice_at_a_time', async () => {
    const { machine, service, channel } = await ownerShowingPin();
    service.autoPoll = null;
    await advance(3000);
    expect(service.polls).toHaveLength(1);
    await channel.command('PAIRING_SUCCESS');
    expect(service.polls).toHaveLength(1);
    await service.lastPoll.answer({ status: 'pending' });

    await channel.command('PAIRING_SUCCESS');
    expect(service.polls).toHaveLength(2);
    await service.lastPoll.answer({ status: 'paired', device_token: 'tok', device_name: '' });
    expect(machine.state).toBe('PAIRED');
  });

  it('starts_over_without_the_secret_when_the_service_dropped_the_pairing', async () => {
    const { machine, service } = await ownerShowingPin();
    service.autoPoll = null;
    await advance(3000);
    await service.lastPoll.fail(apiError(404, 'no such pairing'));
    // No sooner than the retry delay after the last PIN request, which began at 0.
    await advance(1999);
    expect(service.pinRequests).toHaveLength(1);
    await advance(1);
    expect(service.pinRequests).toHaveLength(2);
    expect(service.lastPin.request).not.toHaveProperty('pairing_secret');
    expect(machine.state).toBe('WAITING_FOR_PAIR');
  });

  it.each([
    { failure: apiError(500, 'Internal'), label: 'a server error' },
    { failure: apiError(0), label: 'no network' },
  ])('ignores_a_poll_failing_with_$label', async ({ failure }) => {
    const { machine, service } = await ownerShowingPin();
    service.autoPoll = null;
    await advance(3000);
    await service.lastPoll.fail(failure);
    expect(service.pinRequests).toHaveLength(1);
    await advance(3000);
    expect(service.polls).toHaveLength(2);
    expect(machine.state).toBe('WAITING_FOR_PAIR');
  });

  it('hands_on_the_device_name_of_a_pairing_cut_to_what_screen_and_store_take', async () => {
    const { machine, service } = await ownerShowingPin();
    const names: string[] = [];
    machine.on('paired', (event: { device_name: string }) => names.push(event.device_name));
    service.autoPoll = { status: 'paired', device_token: 'tok', device_name: 'L'.repeat(5 << 20) };
    await advance(3000);
    expect(machine.state).toBe('PAIRED');
    expect(names).toEqual(['L'.repeat(MAX_DEVICE_NAME_LENGTH)]);
  });

  it('stays_paired_in_memory_when_the_token_cannot_be_stored', async () => {
    const store = new TestStore();
    store.failOn('set', SecureKeys.deviceToken);
    const { machine, service, log } = await ownerShowingPin(store);
    service.autoPoll = { status: 'paired', device_token: 'tok', device_name: 'Hall' };
    await advance(3000);
    expect(machine.state).toBe('PAIRED');
    expect(log.slice(-3)).toEqual([
      `error store refused set of ${SecureKeys.deviceToken}`,
      'state PAIRED',
      'paired tok "Hall"',
    ]);
    expect(service.deviceToken).toBe('tok');
  });
});

describe('unpairing and the token check', () => {
  it('unpairs_on_command_while_waiting_and_asks_for_a_pin_without_the_secret', async () => {
    const { machine, service, channel, log } = await ownerShowingPin();
    log.length = 0;
    await channel.command('UNPAIR');
    expect(log).toEqual(['state UNPAIRED', 'unpaired', 'state REQUESTING_PIN']);
    expect(channel.ends).toBe(1);
    expect(machine.pin).toBeNull();
    expect(service.lastPin.request).not.toHaveProperty('pairing_secret');
  });

  // A stopped window is being torn down: it ends the pairing, but starts no new one.
  it.each([
    { window: 'owner', open: (store: TestStore) => openWindow(store) },
    { window: 'follower', open: (store: TestStore) => follower(store) },
  ])('unpairs_without_pairing_again_once_stopped_as_$window', async ({ open }) => {
    const store = new TestStore({ [SecureKeys.deviceId]: 'dev', [SecureKeys.deviceToken]: 'tok' });
    const { machine, service, channel, log } = open(store);
    await machine.start();
    await flush();
    expect(machine.state).toBe('PAIRED');
    machine.stop();
    log.length = 0;
    await machine.unpair();
    await advance(10000);
    expect(log).toEqual(['state UNPAIRED', 'unpaired']);
    expect([store.values.has(SecureKeys.deviceToken), channel.ends]).toEqual([false, 1]);
    expect(service.pinRequests).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('unpairs_on_command_when_paired_and_keeps_the_device_id', async () => {
    const store = new TestStore({ [SecureKeys.deviceId]: 'dev', [SecureKeys.deviceToken]: 'tok' });
    const window = await pairedFromStore(store);
    const { machine, service, channel, log } = window;
    await unpairByCommand(window);
    expect(store.values.has(SecureKeys.deviceToken)).toBe(false);
    expect(store.values.get(SecureKeys.deviceId)).toBe('dev');
    expect(service.deviceToken).toBeNull();
    expect(channel.ends).toBe(1);
    expect(log.slice(1)).toEqual(['state UNPAIRED', 'unpaired', 'state REQUESTING_PIN']);
    expect(service.lastPin.request.device_id).toBe('dev');
    expect(machine.deviceId).toBe('dev');
  });

  it.each([
    { answer: 'a 401', reply: apiError(401, 'Unauthorized'), state: 'REQUESTING_PIN', tokenLeft: false },
    { answer: 'a 503', reply: apiError(503, 'Service Unavailable'), state: 'PAIRED', tokenLeft: true },
    { answer: 'no network', reply: apiError(0), state: 'PAIRED', tokenLeft: true },
    { answer: 'content', reply: null, state: 'PAIRED', tokenLeft: true },
  ])('checks_a_refused_token_and_ends_in_$state on $answer', async ({ reply, state, tokenLeft }) => {
    const store = new TestStore({ [SecureKeys.deviceId]: 'dev', [SecureKeys.deviceToken]: 'tok' });
    const { machine, service, channel } = await pairedFromStore(store);
    await channel.refuse();
    await channel.refuse();
    expect(service.tokenChecks).toHaveLength(1);
    const check = service.tokenChecks[0];
    if (reply) await check.fail(reply);
    else await check.answer({});
    expect(machine.state).toBe(state);
    expect(store.values.has(SecureKeys.deviceToken)).toBe(tokenLeft);
    // Every further refusal checks again once the last check is over.
    if (state === 'PAIRED') {
      await channel.refuse();
      expect(service.tokenChecks).toHaveLength(2);
    }
  });

  it.each([
    { answer: 'a 401', reply: apiError(401, 'Unauthorized'), state: 'REQUESTING_PIN' },
    { answer: 'a 503', reply: apiError(503, 'Service Unavailable'), state: 'REQUESTING_PIN' },
    { answer: 'no network', reply: apiError(0), state: 'REQUESTING_PIN' },
    // An UNPAIR of an earlier pairing of this id, kept by the broker for the window's session.
    { answer: 'content', reply: null, state: 'PAIRED' },
  ])('obeys_unpair_when_paired_unless_the_token_still_works_on_$answer', async ({ reply, state }) => {
    const store = new TestStore({ [SecureKeys.deviceId]: 'dev', [SecureKeys.deviceToken]: 'tok' });
    const { machine, service, channel, log } = await pairedFromStore(store);
    // The broker hands over every command the session kept while the device was off; all of them
    // wait for one check, and a refusal meanwhile starts none of its own.
    for (let i = 0; i < 300; i += 1) channel.emit('command', { type: 'UNPAIR', ts: i, payload: {} });
    await channel.refuse();
    expect(service.tokenChecks).toHaveLength(1);
    if (reply) await service.tokenChecks[0].fail(reply);
    else await service.tokenChecks[0].answer({});
    expect(machine.state).toBe(state);
    expect(store.values.has(SecureKeys.deviceToken)).toBe(state === 'PAIRED');
    expect(channel.ends).toBe(state === 'PAIRED' ? 0 : 1);
    expect(log.filter((entry) => entry === 'unpaired')).toHaveLength(state === 'PAIRED' ? 0 : 1);
    expect(service.pinRequests).toHaveLength(state === 'PAIRED' ? 0 : 1);
  });

  // The unpairing waits on a slow store whose delete then fails, so the refused token stays
  // there; meanwhile the window is still PAIRED with the token set in the REST client.
  it.each([
    { label: 'an UNPAIR of the burst', arrive: ({ channel }: Window) => channel.command('UNPAIR') },
    { label: 'a refused login of the ended session', arrive: ({ channel }: Window) => channel.refuse() },
    { label: 'a REST 401', arrive: ({ machine }: Window) => machine.handleUnauthorized() },
    { label: 'a call of unpair', arrive: ({ machine }: Window) => machine.unpair() },
  ])('takes_no_second_unpairing_while_one_is_under_way_from $label', async ({ arrive }) => {
    const store = new TestStore({ [SecureKeys.deviceId]: 'dev', [SecureKeys.deviceToken]: 'tok' });
    const window = await pairedFromStore(store);
    const { machine, service, channel, log } = window;
    store.failOn('remove', SecureKeys.deviceToken);
    const release = store.hold('get', SecureKeys.deviceToken);
    await unpairByCommand(window);
    void arrive(window);
    await flush();
    // Were a second check started, the service would refuse the token again.
    for (const check of service.tokenChecks.filter((pending) => !pending.settled)) {
      await check.fail(apiError(401, 'Unauthorized'));
    }
    await release();

    expect(service.tokenChecks).toHaveLength(1);
    expect(log.filter((entry) => entry === 'unpaired')).toHaveLength(1);
    expect(service.pinRequests).toHaveLength(1);
    expect(channel.ends).toBe(1);
    expect(store.values.get(SecureKeys.deviceToken)).toBe('tok');

    // The retry after a failed PIN request leaves the refused token in the store alone.
    await service.lastPin.fail(apiError(503, 'Service Unavailable'));
    await advance(5000);
    expect(machine.state).toBe('REQUESTING_PIN');
    expect(service.pinRequests).toHaveLength(2);
    expect(service.deviceToken).toBeNull();
    expect(channel.connections).toHaveLength(1);
    expect(log.filter((entry) => entry === 'unpaired')).toHaveLength(1);
  });

  it('drops_the_token_check_of_an_unpair_overtaken_by_another_unpairing', async () => {
    const store = new TestStore({ [SecureKeys.deviceId]: 'dev', [SecureKeys.deviceToken]: 'tok' });
    const { machine, service, channel, log } = await pairedFromStore(store);
    await channel.command('UNPAIR');
    void machine.handleUnauthorized();
    await flush();
    log.length = 0;
    await service.tokenChecks[0].fail(apiError(401, 'Unauthorized'));
    expect(log).toEqual([]);
    expect(machine.state).toBe('REQUESTING_PIN');
  });

  it('ignores_a_refused_login_while_pairing', async () => {
    const { machine, service, channel } = await ownerShowingPin();
    await channel.refuse();
    expect(service.tokenChecks).toHaveLength(0);
    expect(machine.state).toBe('WAITING_FOR_PAIR');
  });
});

describe('follower window', () => {
  it('connects_nothing_when_stopped_while_reading_the_store', async () => {
    const store = new TestStore({ [SecureKeys.deviceId]: 'dev', [SecureKeys.deviceToken]: 'tok' });
    const release = store.hold('get', SecureKeys.deviceToken);
    const other = follower(store);
    void other.machine.start();
    await flush();
    other.machine.stop();
    await release();
    expect([other.machine.state, other.channel.connections, other.service.deviceToken]).toEqual(['WAITING_FOR_PAIR', [], null]);
  });

  it('takes_over_the_token_once_the_owner_stored_it', async () => {
    const store = new TestStore();
    const other = follower(store);
    await other.machine.start();
    expect(other.machine.state).toBe('WAITING_FOR_PAIR');

    const owner = await ownerShowingPin(store);
    owner.service.autoPoll = { status: 'paired', device_token: 'tok-1', device_name: 'Lobby' };
    await advance(3000);
    expect(owner.machine.state).toBe('PAIRED');
    expect(other.channel.connections).toEqual([]);

    await advance(2000);
    expect(other.machine.state).toBe('PAIRED');
    expect(other.machine.deviceId).toBe('device-1');
    expect(other.log).toEqual(['state WAITING_FOR_PAIR', 'state PAIRED', 'paired tok-1 ""']);
    expect(other.service.pinRequests).toEqual([]);
    expect(other.service.deviceToken).toBe('tok-1');
    expect(other.channel.connections).toEqual([
      {
        url: DEFAULT_MQTT,
        deviceId: 'device-1',
        options: { username: 'device-1', password: 'tok-1', clientSuffix: '1', persistent: true },
      },
    ]);
  });

  it('asks_a_store_that_stopped_answering_once_until_it_answers', async () => {
    const store = new TestStore();
    const other = follower(store);
    await other.machine.start();
    await flush();
    expect(other.machine.state).toBe('WAITING_FOR_PAIR');
    let answer = (): void => {};
    const get = vi.spyOn(store, 'get').mockImplementation((key) => {
      store.reads.push(key);
      return new Promise((resolve) => (answer = () => resolve(null)));
    });
    store.reads.length = 0;
    await advance(5 * FOLLOWER_POLL_MS);
    expect(store.reads).toEqual([SecureKeys.deviceId]);

    get.mockRestore();
    answer();
    await advance(FOLLOWER_POLL_MS);
    const { deviceId, deviceToken } = SecureKeys;
    expect(store.reads).toEqual([deviceId, deviceToken, deviceId, deviceToken]);
  });

  it('plays_on_after_the_owner_removed_the_token_until_its_own_refusal', async () => {
    const store = new TestStore({ [SecureKeys.deviceId]: 'dev', [SecureKeys.deviceToken]: 'tok-1' });
    const other = follower(store);
    await other.machine.start();
    await flush();
    expect(other.machine.state).toBe('PAIRED');
    const owner = await pairedFromStore(store);

    await unpairByCommand(owner);
    expect(store.values.has(SecureKeys.deviceToken)).toBe(false);
    await advance(10000);
    expect(other.machine.state).toBe('PAIRED');

    other.log.length = 0;
    await other.machine.handleUnauthorized();
    await flush();
    expect(other.log).toEqual(['state UNPAIRED', 'unpaired', 'state WAITING_FOR_PAIR']);
    expect(other.service.deviceToken).toBeNull();
    await advance(10000);
    expect(other.machine.state).toBe('WAITING_FOR_PAIR');

    await owner.service.lastPin.answer(pinReply('111111'));
    owner.service.autoPoll = { status: 'paired', device_token: 'tok-2', device_name: '' };
    await advance(3000);
    await advance(2000);
    expect(other.machine.state).toBe('PAIRED');
    expect(other.log[other.log.length - 1]).toBe('paired tok-2 ""');
  });
});

describe('windows of other monitors and an id that cannot serve', () => {
  it('wait_for_the_owner_to_pair_anew_under_a_new_id', async () => {
    const store = new TestStore({ [SecureKeys.deviceId]: 'dev\u00001', [SecureKeys.deviceToken]: 'old-tok' });
    const other = follower(store);
    await other.machine.start();
    await advance(3 * FOLLOWER_POLL_MS);
    expect(other.machine.state).toBe('WAITING_FOR_PAIR');
    expect([other.channel.connections, other.service.deviceToken]).toEqual([[], null]);

    const owner = await ownerShowingPin(store);
    expect(owner.service.lastPin.request.device_id).toBe('device-1');
    await advance(FOLLOWER_POLL_MS);
    expect(other.channel.connections).toEqual([]);

    owner.service.autoPoll = { status: 'paired', device_token: 'new-tok', device_name: '' };
    await advance(3000);
    await advance(FOLLOWER_POLL_MS);
    expect(other.machine.state).toBe('PAIRED');
    expect(other.channel.connections.map((c) => [c.deviceId, c.options.password])).toEqual([['device-1', 'new-tok']]);
  });
});

describe('a window that unpairs late', () => {
  it.each([
    { stored: 'its own token', value: 'tok-1', left: undefined },
    { stored: 'a newer token of the owner', value: 'tok-2', left: 'tok-2' },
    { stored: 'nothing readable', value: null, left: 'tok-1' },
  ])('removes_the_shared_token_only_when_the_store_holds_$stored', async ({ value, left }) => {
    const store = new TestStore({ [SecureKeys.deviceId]: 'dev', [SecureKeys.deviceToken]: 'tok-1' });
    const other = follower(store);
    await other.machine.start();
    await flush();
    expect(other.machine.state).toBe('PAIRED');
    if (value) store.values.set(SecureKeys.deviceToken, value);
    else store.failOn('get', SecureKeys.deviceToken);

    await other.machine.unpair();
    await flush();
    expect(store.values.get(SecureKeys.deviceToken)).toBe(left);
    if (value === 'tok-2') {
      // The owner's newer pairing is there to follow at once.
      expect(other.machine.state).toBe('PAIRED');
      expect(other.service.deviceToken).toBe('tok-2');
    }
  });
});

describe('replies of an attempt that is over', () => {
  // A poll is under way when something else happens; only a refresh leaves its claim valid.
  it.each([
    { between: 'a pin refresh', taken: true },
    { between: 'an unpairing', taken: false },
    { between: 'a stop and start', taken: false },
  ])('takes_a_paired_poll_reply_after_$between: $taken', async ({ between, taken }) => {
    const store = new TestStore();
    const { machine, service, channel, log } = await ownerShowingPin(store, {}, shortLivedPin());
    service.autoPoll = null;
    await advance(3000);
    const poll = service.lastPoll;

    if (between === 'a pin refresh') await advance(4000);
    if (between === 'an unpairing') await channel.command('UNPAIR');
    if (between === 'a stop and start') {
      machine.stop();
      void machine.start();
      await flush();
    }
    expect(service.pinRequests).toHaveLength(2);
    await poll.answer({ status: 'paired', device_token: 'tok', device_name: '' });

    expect(machine.state === 'PAIRED').toBe(taken);
    expect(store.values.get(SecureKeys.deviceToken)).toBe(taken ? 'tok' : undefined);
    // The PIN request still under way belongs to the pairing now complete or to the new attempt.
    await service.lastPin.answer(pinReply('222222', 's2'));
    expect(machine.state).toBe(taken ? 'PAIRED' : 'WAITING_FOR_PAIR');
    expect(log.includes('pin 222222')).toBe(!taken);
  });

  // A PIN refresh is under way when the pairing it belongs to is undone or started over: its
  // PIN must not reach the wall, nor its secret the channel.
  it.each(['an unpairing', 'a stop and start'])('drops_the_pin_reply_of_a_refresh_begun_before_%s', async (between) => {
    const { machine, service, channel, log } = await ownerShowingPin(new TestStore(), {}, shortLivedPin());
    service.autoPoll = null;
    await advance(7000);
    expect(service.pinRequests).toHaveLength(2);
    const refresh = service.lastPin;

    if (between === 'an unpairing') await channel.command('UNPAIR');
    else {
      machine.stop();
      void machine.start();
      await flush();
    }
    expect(service.pinRequests).toHaveLength(3);
    const current = service.lastPin;
    log.length = 0;
    await refresh.answer(pinReply('222222', 's2'));
    await current.answer(pinReply('333333', 's3'));

    expect(log.filter((entry) => entry.startsWith('pin'))).toEqual(['pin 333333']);
    expect(channel.connections.map((c) => c.options.password)).not.toContain('s2');
    expect(channel.connections.at(-1)?.options.password).toBe('s3');
  });

  // The refresh's reply comes while the pairing that overtook it is being undone.
  it('drops_the_pin_reply_of_a_refresh_begun_before_a_pairing_that_is_being_undone', async () => {
    const store = new TestStore();
    const { machine, service, channel, log } = await ownerShowingPin(store, {}, shortLivedPin());
    service.autoPoll = null;
    await advance(7000);
    const refresh = service.lastPin;
    await service.lastPoll.answer({ status: 'paired', device_token: 'tok', device_name: '' });
    expect(machine.state).toBe('PAIRED');

    const release = store.hold('remove', SecureKeys.deviceToken);
    void machine.unpair();
    await flush();
    log.length = 0;
    await refresh.answer(pinReply('222222', 's2'));
    await release();
    await service.lastPin.answer(pinReply('333333', 's3'));

    expect(log.filter((entry) => entry.startsWith('pin'))).toEqual(['pin 333333']);
    expect(channel.connections.map((c) => c.options.password)).not.toContain('s2');
  });

  it('asks_no_more_under_the_id_drawn_after_a_conflict_once_an_unpairing_asked_meanwhile', async () => {
    const store = new TestStore({ [SecureKeys.deviceId]: 'dev' });
    const { machine, service } = openWindow(store);
    void machine.start();
    await flush();
    const release = store.hold('set', SecureKeys.deviceId);
    await service.lastPin.fail(apiError(409, 'device id in use'));
    void machine.unpair();
    await flush();
    expect(service.pinRequests).toHaveLength(2);

    await release();
    expect(store.values.get(SecureKeys.deviceId)).toBe('device-1');
    expect(service.pinRequests).toHaveLength(2);
  });

  it('drops_a_401_of_a_token_check_begun_before_the_device_paired_again', async () => {
    const store = new TestStore({ [SecureKeys.deviceId]: 'dev', [SecureKeys.deviceToken]: 'tok-1' });
    const { machine, service, channel } = await pairedFromStore(store);
    await channel.refuse();
    const oldCheck = service.tokenChecks[0];

    void machine.handleUnauthorized();
    await flush();
    await service.lastPin.answer(pinReply('111111'));
    service.autoPoll = { status: 'paired', device_token: 'tok-2', device_name: '' };
    await advance(3000);
    expect(machine.state).toBe('PAIRED');

    await oldCheck.fail(apiError(401, 'Unauthorized'));
    expect(machine.state).toBe('PAIRED');
    expect(store.values.get(SecureKeys.deviceToken)).toBe('tok-2');
    // A refusal of the new token is checked at once, not held up by the old check.
    await channel.refuse();
    expect(service.tokenChecks).toHaveLength(2);
  });

  it('drops_a_401_that_a_caller_saw_under_an_earlier_pairing', async () => {
    const store = new TestStore({ [SecureKeys.deviceId]: 'dev', [SecureKeys.deviceToken]: 'tok-1' });
    const { machine } = await pairedFromStore(store);
    const before = machine.pairingGeneration;
    machine.stop();
    await machine.start();
    expect(machine.state).toBe('PAIRED');

    await machine.handleUnauthorized(before);
    expect(machine.state).toBe('PAIRED');
    void machine.handleUnauthorized(machine.pairingGeneration);
    await flush();
    expect(machine.state).toBe('REQUESTING_PIN');
  });
});

describe('a new device id that cannot be stored', () => {
  // Wherever the PIN request began, the failure ends in ERROR and a retry, never in a stall.
  it.each(['the start attempt', 'the refresh timer', 'a dropped pairing', 'an unpairing'])(
    'after_a_conflict_in_a_request_begun_by_%s_goes_to_retry',
    async (origin) => {
      const store = new TestStore({ [SecureKeys.deviceId]: 'dev' });
      let window: Window;
      if (origin === 'the start attempt') {
        store.failOn('set', SecureKeys.deviceId);
        window = openWindow(store);
        void window.machine.start();
        await flush();
      } else {
        window = await ownerShowingPin(store);
        store.failOn('set', SecureKeys.deviceId);
        window.service.autoPoll = null;
        if (origin === 'the refresh timer') await advance(57000);
        if (origin === 'a dropped pairing') {
          await advance(3000);
          await window.service.lastPoll.fail(apiError(404, 'no such pairing'));
          await advance(2000);
        }
        if (origin === 'an unpairing') await window.channel.command('UNPAIR');
      }
      const { machine, service, log } = window;
      const requests = service.pinRequests.length;
      await service.lastPin.fail(apiError(409, 'device id in use'));

      expect(machine.state).toBe('ERROR');
      expect(log.slice(-2)).toEqual(['state ERROR', `error store refused set of ${SecureKeys.deviceId}`]);
      expect(service.pinRequests).toHaveLength(requests);
      await advance(5000);
      expect(service.pinRequests).toHaveLength(requests + 1);
      expect(service.lastPin.request.device_id).toBe('dev');
      expect(machine.state).toBe('REQUESTING_PIN');
    },
  );
});

describe('what the service hands over', () => {
  const reply = pinReply('111111');
  it.each([
    { label: 'an HTML page', value: '<!doctype html><title>Log in to the Wi-Fi</title>' },
    { label: 'a PIN given as a number', value: { ...reply, pin: 111111 } },
    { label: 'no pairing secret', value: { ...reply, pairing_secret: null } },
    { label: 'a PIN of 10 MB', value: { ...reply, pin: '1'.repeat(10 << 20) } },
  ])('fails_the_pin_request_and_retries_with_a_growing_delay_on_$label', async ({ value }) => {
    const store = new TestStore();
    const { machine, service, channel, log } = openWindow(store);
    void machine.start();
    await flush();
    await service.lastPin.answer(value);
    expect(machine.state).toBe('ERROR');
    expect(log).toEqual(['state REQUESTING_PIN', 'state ERROR', `error ${UNUSABLE_PIN_REPLY}`]);
    expect(channel.connections).toEqual([]);
    expect(store.values.has(SecureKeys.serverMqttUrl)).toBe(false);

    for (const delay of [5000, 10000]) {
      const asked = service.pinRequests.length;
      await advance(delay - 1);
      expect(service.pinRequests).toHaveLength(asked);
      await advance(1);
      expect(service.pinRequests).toHaveLength(asked + 1);
      await service.lastPin.answer(value);
    }
  });

  it.each([
    { label: 'an mqtts broker', broker: 'mqtts://b.test:8883', override: null, url: DEFAULT_MQTT },
    { label: 'an https broker', broker: 'https://b.test/mqtt', override: null, url: DEFAULT_MQTT },
    { label: 'a broker of 8 MiB', broker: `wss://b.test/${'x'.repeat(8 << 20)}`, override: null, url: DEFAULT_MQTT },
    { label: 'an https broker beside an override', broker: 'https://b.test/mqtt', override: 'ws://local.test/mqtt', url: 'ws://local.test/mqtt' },
  ])('shows_the_pin_of_a_reply_with_$label over the broker it knows', async ({ broker, override, url }) => {
    const store = new TestStore(override ? { [SecureKeys.mqttUrl]: override } : {});
    const { machine, service, channel, log } = await ownerShowingPin(store, {}, pinReply('111111', 's1', { mqtt_url: broker }));
    expect(log).toEqual(['state REQUESTING_PIN', 'state WAITING_FOR_PAIR', 'pin 111111']);
    expect(channel.connections.map((c) => [c.url, c.options.username])).toEqual([[url, 'pairing:device-1']]);
    expect(machine.mqttUrl).toBe(url);
    expect(store.values.has(SecureKeys.serverMqttUrl)).toBe(false);
    await advance(3000);
    expect(service.polls).toHaveLength(1);
  });

  it.each([
    { label: '30 days', lifetime: 30 * 86400 },
    { label: 'more than a number holds', lifetime: 1e308 },
  ])('keeps_the_pin_refresh_within_what_a_page_timer_can_wait_for_a_lifetime_of_$label', async ({ lifetime }) => {
    const delays: number[] = [];
    const timers: PageTimers = {
      ...pageTimers,
      setTimeout: (callback, ms) => {
        delays.push(ms);
        return setTimeout(callback, ms);
      },
    };
    const { machine, service } = openWindow(new TestStore(), { timers });
    void machine.start();
    await flush();
    await service.lastPin.answer(pinReply('111111', 's1', { expires_in_sec: lifetime }));
    expect(delays).toEqual([LONGEST_TIMER_MS - 3000]);
    expect(machine.pin?.expires_local_ms).toBe(T0 + LONGEST_TIMER_MS);
    await advance(25000);
    expect(service.pinRequests).toHaveLength(1);
  });

  it('asks_for_a_pin_rather_than_pair_with_a_stored_token_that_cannot_serve', async () => {
    const store = new TestStore({ [SecureKeys.deviceId]: 'dev', [SecureKeys.deviceToken]: 'tok\r\n' });
    const { machine, service, channel } = openWindow(store);
    void machine.start();
    await flush();
    expect(machine.state).toBe('REQUESTING_PIN');
    expect(service.deviceToken).toBeNull();
    expect(channel.connections).toEqual([]);
  });
});

describe('a refused token', () => {
  it.each([
    { by: 'a REST call', refuse: (window: Window) => window.machine.handleUnauthorized() },
    { by: 'the token check of a refused login', refuse: (window: Window) => refusedLogin(window) },
    { by: 'the token check of an UNPAIR', refuse: (window: Window) => unpairByCommand(window) },
  ])('is_not_taken_again_from_a_store_that_kept_it_when_refused_by_$by', async ({ refuse }) => {
    const store = new TestStore({ [SecureKeys.deviceId]: 'dev', [SecureKeys.deviceToken]: 'tok-1' });
    const other = follower(store);
    await other.machine.start();
    await flush();
    expect(other.machine.state).toBe('PAIRED');
    store.failOn('remove', SecureKeys.deviceToken);

    await refuse(other);
    await flush();
    await advance(10000);
    expect(other.machine.state).toBe('WAITING_FOR_PAIR');
    expect(other.channel.connections).toHaveLength(1);

    // The owner's next pairing stores a new token, which the follower takes.
    store.values.set(SecureKeys.deviceToken, 'tok-2');
    await advance(2000);
    expect(other.machine.state).toBe('PAIRED');
    expect(other.service.deviceToken).toBe('tok-2');
  });
});

async function refusedLogin({ service, channel }: Window): Promise<void> {
  await channel.refuse();
  await service.tokenChecks[service.tokenChecks.length - 1].fail(apiError(401, 'Unauthorized'));
}

describe('guarded across attempts', () => {
  it('does_nothing_once_stopped', async () => {
    const { machine, service, channel, log } = await ownerShowingPin();
    service.autoPoll = null;
    await advance(3000);
    const poll = service.lastPoll;
    machine.stop();
    expect(vi.getTimerCount()).toBe(0);

    await poll.answer({ status: 'paired', device_token: 'tok', device_name: '' });
    await channel.command('UNPAIR');
    await channel.command('PAIRING_SUCCESS');
    await advance(600000);
    expect(machine.state).toBe('WAITING_FOR_PAIR');
    expect(log).toEqual(['state REQUESTING_PIN', 'state WAITING_FOR_PAIR', 'pin 111111']);
    expect(service.pinRequests).toHaveLength(1);
    expect(service.polls).toHaveLength(1);
    expect(channel.connections).toHaveLength(1);
    expect(channel.ends).toBe(0);
  });

  it.each([
    { label: 'stopped', between: (machine: PairingMachine) => machine.stop(), state: 'WAITING_FOR_PAIR' },
    { label: 'unpaired', between: (machine: PairingMachine) => void machine.unpair(), state: 'REQUESTING_PIN' },
  ])('does_not_enter_paired_when_$label while its token is being saved', async ({ between, state }) => {
    const store = new TestStore();
    const { machine, service, channel, log } = await ownerShowingPin(store);
    const release = store.hold('set', SecureKeys.deviceToken);
    service.autoPoll = { status: 'paired', device_token: 'tok', device_name: 'Hall' };
    await advance(3000);
    between(machine);
    await flush();
    await release();

    expect(machine.state).toBe(state);
    expect(log.some((entry) => entry.startsWith('paired') || entry === 'state PAIRED')).toBe(false);
    expect(service.deviceToken).toBeNull();
    expect(channel.connections.map((c) => c.options.username)).toEqual(['pairing:device-1']);
  });

  // A failure to store it belongs to the stopped attempt: no ERROR and no retry while stopped.
  it.each([
    { outcome: 'takes', kept: 'device-1' },
    { outcome: 'refuses', kept: 'dev/1' },
  ])(
    'asks_nothing_when_stopped_while_the_id_replacing_one_that_cannot_name_a_topic_is_stored: the store $outcome it',
    async ({ outcome, kept }) => {
      const store = new TestStore({ [SecureKeys.deviceId]: 'dev/1' });
      const release = store.hold('set', SecureKeys.deviceId);
      if (outcome === 'refuses') store.failOn('set', SecureKeys.deviceId);
      const { machine, service, log } = openWindow(store);
      void machine.start();
      await flush();
      machine.stop();
      await release();
      expect(store.values.get(SecureKeys.deviceId)).toBe(kept);
      expect(service.pinRequests).toEqual([]);
      expect(log).toEqual([]);
      expect(vi.getTimerCount()).toBe(0);
    },
  );

  it('drops_a_pin_reply_that_arrives_once_stopped', async () => {
    const { machine, service, channel, log } = openWindow(new TestStore());
    void machine.start();
    await flush();
    machine.stop();
    await service.lastPin.answer(pinReply('111111'));
    expect(log).toEqual(['state REQUESTING_PIN']);
    expect(channel.connections).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('keeps_the_retry_delay_across_stop_and_start_and_starts_it_over_once_paired', async () => {
    const store = new TestStore();
    store.failOn('get', SecureKeys.deviceId);
    const { machine, service } = openWindow(store);
    const attempts = () => store.reads.filter((key) => key === SecureKeys.deviceId).length;
    await machine.start();
    machine.stop();
    await machine.start();
    expect(attempts()).toBe(2);
    await advance(9999);
    expect(attempts()).toBe(2);
    await advance(1);
    expect(attempts()).toBe(3);

    // The store answers again, with the token of a pairing; the device then loses it.
    store.failing.clear();
    store.values.set(SecureKeys.deviceToken, 'tok');
    await advance(20000);
    expect(machine.state).toBe('PAIRED');
    void machine.handleUnauthorized();
    await flush();
    await service.lastPin.fail(apiError(503, 'Service Unavailable'));
    expect(machine.state).toBe('ERROR');
    await advance(4999);
    expect(service.pinRequests).toHaveLength(1);
    await advance(1);
    expect(service.pinRequests).toHaveLength(2);
  });

  it('keeps_the_new_pin_when_a_poll_begun_before_its_refresh_answers_404', async () => {
    const { machine, service } = await ownerShowingPin(new TestStore(), {}, shortLivedPin());
    service.autoPoll = null;
    await advance(3000);
    const oldPoll = service.lastPoll;
    await advance(4000);
    await service.lastPin.answer(pinReply('222222', 's2', { expires_in_sec: 60 }));

    await oldPoll.fail(apiError(404, 'no such pairing'));
    await advance(10000);
    expect(service.pinRequests).toHaveLength(2);
    expect(machine.pin?.pin).toBe('222222');
    expect(service.lastPoll.request.pairing_secret).toBe('s2');
  });

  it('keeps_one_poll_timer_across_pin_refreshes', async () => {
    const { service } = await ownerShowingPin(new TestStore(), {}, shortLivedPin());
    await advance(7000);
    await service.lastPin.answer(pinReply('222222', 's1', { expires_in_sec: 60 }));
    const polls = service.polls.length;
    await advance(6000);
    expect(service.polls).toHaveLength(polls + 2);
  });

  it('starts_once_however_often_asked', async () => {
    const { machine, service, channel } = openWindow(new TestStore());
    void machine.start();
    void machine.start();
    await flush();
    expect(service.pinRequests).toHaveLength(1);
    expect(channel.listenerCount('command')).toBe(1);
  });

  it('ends_a_start_attempt_stopped_half_way', async () => {
    const store = new TestStore({ [SecureKeys.deviceId]: 'dev', [SecureKeys.deviceToken]: 'tok' });
    const { machine, service, channel, log } = openWindow(store);
    let answerConfig: (config: null) => void = () => {};
    service.config = () => new Promise((resolve) => (answerConfig = resolve));
    void machine.start();
    await flush();
    machine.stop();
    answerConfig(null);
    await flush();
    expect(log).toEqual([]);
    expect(channel.connections).toEqual([]);
    expect(service.deviceToken).toBeNull();
  });

  it('ignores_a_conflict_of_a_pin_request_overtaken_by_a_newer_one', async () => {
    const store = new TestStore();
    const { machine, service } = openWindow(store);
    void machine.start();
    await flush();
    const overtaken = service.lastPin;
    machine.stop();
    void machine.start();
    await flush();
    await overtaken.fail(apiError(409, 'device id in use'));
    expect(store.values.get(SecureKeys.deviceId)).toBe('device-1');
    expect(service.pinRequests).toHaveLength(2);
    await service.lastPin.answer(pinReply('111111'));
    expect(machine.state).toBe('WAITING_FOR_PAIR');
  });

  it('ignores_a_rest_401_while_not_paired', async () => {
    const { machine, service, log } = await ownerShowingPin();
    log.length = 0;
    void machine.handleUnauthorized();
    await flush();
    expect(log).toEqual([]);
    expect(service.pinRequests).toHaveLength(1);
  });

  it('leaves_every_other_command_to_the_controller', async () => {
    const store = new TestStore({ [SecureKeys.deviceId]: 'dev', [SecureKeys.deviceToken]: 'tok' });
    const { machine, service, channel, log } = await pairedFromStore(store);
    for (const type of ['PLAYLIST_UPDATE', 'REFRESH', 'BOARD_CHANGED', 'SHOW_OVERLAY', 'IDENTIFY', 'HIDE_OVERLAY']) {
      await channel.command(type);
    }
    expect(service.tokenChecks).toEqual([]);
    expect(log).toEqual(['state PAIRED']);
    expect(machine.state).toBe('PAIRED');
  });

  it('asks_without_the_old_secret_for_the_id_drawn_after_a_conflict', async () => {
    const { machine, service, channel } = await ownerShowingPin(new TestStore(), {}, shortLivedPin());
    await advance(7000);
    expect(service.lastPin.request).toMatchObject({ device_id: 'device-1', pairing_secret: 's1' });
    await service.lastPin.fail(apiError(409, 'device id in use'));

    expect(service.lastPin.request.device_id).toBe('device-2');
    expect(service.lastPin.request).not.toHaveProperty('pairing_secret');
    await service.lastPin.answer(pinReply('222222', 's2'));
    expect(machine.pin?.pin).toBe('222222');
    expect(channel.connections.map((c) => [c.options.username, c.options.password])).toEqual([
      ['pairing:device-1', 's1'],
      ['pairing:device-2', 's2'],
    ]);
  });

  it('reads_the_store_as_a_follower_every_two_seconds', async () => {
    const store = new TestStore();
    const { machine } = follower(store);
    const checks = () => store.reads.filter((key) => key === SecureKeys.deviceToken).length;
    await machine.start();
    await flush();
    expect(checks()).toBe(1);
    for (const expected of [2, 3, 4]) {
      await advance(1999);
      expect(checks()).toBe(expected - 1);
      await advance(1);
      expect(checks()).toBe(expected);
    }
  });
});
