// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CommandChannel,
  chooseMqttUrl,
  commandsTopic,
  decodeUtf8,
  parseCommand,
  statusTopic,
  UNUSABLE_DEVICE_ID,
  type DeviceCommand,
} from '../../src/channels/commandChannel';
import { DEV_MQTT_URL } from '../../src/platform/devEndpoints';
import { fakeMqtt, type FakeMqttClient } from './fakeMqtt';

const ID = '0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b';
const URL = 'wss://broker.example.test/mqtt';
const DEVICE = { username: ID, password: 'device-token', clientSuffix: '1', persistent: true };
const PAIRING = { username: `pairing:${ID}`, password: 'pairing-secret', persistent: false };
const NOW = 1_700_000_000_000;
const EVENTS = ['connect', 'reconnect', 'close', 'offline', 'error', 'unauthorized', 'command'] as const;

function setup() {
  const mqtt = fakeMqtt();
  const channel = new CommandChannel({ connectClient: mqtt.connectClient, now: () => NOW, randomHex: () => '0a1b2c3d' });
  const events: [string, ...unknown[]][] = [];
  for (const name of EVENTS) channel.on(name, (...args: unknown[]) => events.push([name, ...args]));
  const names = () => events.map(([name]) => name);
  return { mqtt, channel, events, names };
}

// The waits between a client's attempts, each counted from the failure of the one before.
function gaps(client: FakeMqttClient): number[] {
  return client.attemptTimes.slice(1).map((time, i) => time - client.attemptTimes[i]);
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('connect', () => {
  it.each([
    [
      'device credentials',
      DEVICE,
      { clientId: `tq-${ID}-1`, username: ID, password: 'device-token', clean: false },
    ],
    ['device credentials without a suffix', { username: ID, password: 't' }, { clientId: `tq-${ID}-0`, clean: false }],
    [
      'pairing credentials',
      PAIRING,
      { clientId: `tq-pair-${ID}-0a1b2c3d`, username: `pairing:${ID}`, password: 'pairing-secret', clean: true },
    ],
  ])('with %s gives the client its identity and session', (_name, options, expected) => {
    const { mqtt, channel } = setup();
    channel.connect(URL, ID, options);
    expect(mqtt.last().url).toBe(URL);
    expect(mqtt.last().options).toMatchObject({
      protocolId: 'MQTT',
      protocolVersion: 4,
      keepalive: 30,
      connectTimeout: 10000,
      reconnectPeriod: 1000,
      resubscribe: false,
      reconnectOnConnackError: true,
      ...expected,
    });
  });

  it('subscribes to the command topic on every connection, then reports it', () => {
    const { mqtt, channel, names } = setup();
    channel.connect(URL, ID, DEVICE);
    const client = mqtt.last();
    client.accept();
    client.loseConnection();
    vi.advanceTimersByTime(1000);
    client.accept();
    expect(client.subscriptions.map((s) => [s.topic, s.qos])).toEqual([
      [commandsTopic(ID), 1],
      [commandsTopic(ID), 1],
    ]);
    expect(names()).toEqual(['connect', 'offline', 'close', 'reconnect', 'connect']);
    expect(channel.connected).toBe(true);
  });

  it('replaces the client: one live client, and nothing of the first reaches the listeners', () => {
    const { mqtt, channel, names } = setup();
    channel.connect(URL, ID, PAIRING);
    channel.connect(URL, ID, DEVICE);
    const [first, second] = mqtt.clients;
    expect([first.ended, first.endedForced, second.ended]).toEqual([true, true, false]);
    first.accept();
    first.deliver(commandsTopic(ID), '{"type":"REFRESH"}');
    first.refuse(5);
    first.emit('offline');
    first.emit('reconnect');
    expect(names()).toEqual([]);
    expect(channel.username).toBe(ID);
  });

  it('lets an unusable URL fail to the caller with no client left', () => {
    const { mqtt, channel } = setup();
    channel.connect(URL, ID, DEVICE);
    const bad = new CommandChannel({
      connectClient: () => {
        throw new Error('Missing protocol');
      },
    });
    expect(() => bad.connect('broker/mqtt', ID, PAIRING)).toThrow('Missing protocol');
    expect([bad.url, bad.deviceId, bad.username, bad.connected]).toEqual(['broker/mqtt', ID, `pairing:${ID}`, false]);
    expect(mqtt.last().ended).toBe(false);
  });

  it.each([
    ['an empty device id', ''],
    ['a device id with a level separator', 'a/b'],
    ['a device id with a multi-level wildcard', '#'],
    ['a device id with a single-level wildcard', 'dev+1'],
    ['a device id with a NUL', 'dev\u0000ice'],
    ['a device id with a line break', 'dev\nice'],
    ['a device id of 70,000 characters', 'd'.repeat(70000)],
  ])('refuses %s with a clear error and no client', (_name, deviceId) => {
    const { mqtt, channel } = setup();
    channel.connect(URL, ID, DEVICE);
    expect(() => channel.connect(URL, deviceId, { username: deviceId, password: 't' })).toThrow(UNUSABLE_DEVICE_ID);
    expect(mqtt.clients).toHaveLength(1);
    expect([mqtt.last().ended, channel.connected, channel.username]).toEqual([true, false, null]);
  });
});

describe('reconnection', () => {
  it('waits 1, 1, 2, 4, 8, 16 and then 30 s for a broker it cannot reach', () => {
    const { mqtt, channel } = setup();
    channel.connect(URL, ID, DEVICE);
    const client = mqtt.last();
    client.on('reconnect', () => client.loseConnection());
    client.loseConnection();
    vi.advanceTimersByTime(1000 + 1000 + 2000 + 4000 + 8000 + 16000 + 30000 + 30000);
    expect(gaps(client)).toEqual([1000, 1000, 2000, 4000, 8000, 16000, 30000, 30000]);
  });

  it('tries again 1 s after each drop of a connection the broker accepted', () => {
    const { mqtt, channel } = setup();
    channel.connect(URL, ID, DEVICE);
    const client = mqtt.last();
    const drops: number[] = [];
    const acceptThenDrop = () => {
      client.accept();
      setTimeout(() => {
        drops.push(Date.now());
        client.loseConnection();
      }, 5000);
    };
    client.on('reconnect', acceptThenDrop);
    acceptThenDrop();
    vi.advanceTimersByTime(4 * 6000 - 1);
    expect(client.attemptTimes.slice(1).map((time, i) => time - drops[i])).toEqual([1000, 1000, 1000]);
  });

  it.each([4, 5, 134, 135])('after a login refused with %i reports "unauthorized" and waits 30 s each time', (code) => {
    const { mqtt, channel, names } = setup();
    channel.connect(URL, ID, DEVICE);
    const client = mqtt.last();
    client.on('reconnect', () => client.refuse(code));
    client.refuse(code);
    vi.advanceTimersByTime(3 * 30000);
    expect(gaps(client)).toEqual([30000, 30000, 30000]);
    expect(names().filter((name) => name === 'unauthorized')).toHaveLength(4);
    expect(names()).not.toContain('error');
  });

  it('takes other refusals for ordinary errors with the ordinary waits', () => {
    const { mqtt, channel, events } = setup();
    channel.connect(URL, ID, DEVICE);
    const client = mqtt.last();
    client.refuse(3);
    vi.advanceTimersByTime(1000);
    expect(gaps(client)).toEqual([1000]);
    expect(events.filter(([name]) => name === 'error' || name === 'unauthorized')).toEqual([
      ['error', expect.objectContaining({ code: 3 })],
    ]);
  });

  it('hands on client errors as error objects', () => {
    const { mqtt, channel, events } = setup();
    channel.connect(URL, ID, DEVICE);
    mqtt.last().emit('error', 'socket hung up');
    mqtt.last().emit('error', Object.assign(new Error('ECONNREFUSED'), { code: 'ECONNREFUSED' }));
    const errors = events.map(([, error]) => error as Error);
    expect(errors.map((error) => [error instanceof Error, error.message])).toEqual([
      [true, 'socket hung up'],
      [true, 'ECONNREFUSED'],
    ]);
  });
});

describe('a refused command subscription', () => {
  function refusedSuback(client: FakeMqttClient, index: number) {
    const err = Object.assign(new Error('Subscribe error: Unspecified error'), { code: 128 });
    client.subscriptions[index].callback(err, [{ topic: commandsTopic(ID), qos: 128 }]);
  }

  it('is an error, drops the connection and subscribes again on the next, waiting longer each time', () => {
    const { mqtt, channel, names } = setup();
    channel.connect(URL, ID, DEVICE);
    const client = mqtt.last();
    client.on('reconnect', () => client.accept());
    client.accept();
    refusedSuback(client, 0);
    expect(channel.connected).toBe(false);
    expect(names()).toEqual(['connect', 'error', 'offline', 'close']);
    for (let i = 1; i <= 6; i += 1) {
      vi.advanceTimersToNextTimer();
      refusedSuback(client, i);
    }
    expect(gaps(client)).toEqual([1000, 2000, 4000, 8000, 16000, 30000]);
    // A granted subscription ends the run: the next refusal starts again from 1 s.
    vi.advanceTimersToNextTimer();
    client.subscriptions[7].callback(null, [{ topic: commandsTopic(ID), qos: 1 }]);
    refusedSuback(client, 7);
    vi.advanceTimersToNextTimer();
    expect(gaps(client).slice(-2)).toEqual([30000, 1000]);
    expect(client.subscriptions).toHaveLength(9);
  });

  it('is nothing when it comes to a client the channel has replaced', () => {
    const { mqtt, channel, names } = setup();
    channel.connect(URL, ID, DEVICE);
    const first = mqtt.last();
    first.accept();
    channel.connect(URL, ID, DEVICE);
    mqtt.last().accept();
    refusedSuback(first, 0);
    expect(names()).toEqual(['connect', 'connect']);
    expect(channel.connected).toBe(true);
  });

  it('leaves the waits of a client that an error listener put in its place at their start', () => {
    const { mqtt, channel } = setup();
    channel.connect(URL, ID, DEVICE);
    const first = mqtt.last();
    first.accept();
    const off = channel.on('error', () => channel.connect(URL, ID, DEVICE));
    refusedSuback(first, 0);
    off();
    const second = mqtt.last();
    second.on('reconnect', () => second.accept());
    second.accept();
    refusedSuback(second, 0);
    vi.advanceTimersToNextTimer();
    expect(gaps(second)).toEqual([1000]);
  });

  it('counts a grant of 128 as a refusal even without an error', () => {
    const { mqtt, channel, names } = setup();
    channel.connect(URL, ID, DEVICE);
    mqtt.last().accept();
    mqtt.last().subscriptions[0].callback(null, [{ topic: commandsTopic(ID), qos: 128 }]);
    expect(names()).toContain('error');
    expect(channel.connected).toBe(false);
  });
});

describe('commands', () => {
  function received(topic: string, payload: string | Uint8Array): DeviceCommand[] {
    const { mqtt, channel } = setup();
    const commands: DeviceCommand[] = [];
    channel.subscribeCommands((command) => commands.push(command));
    channel.connect(URL, ID, DEVICE);
    mqtt.last().accept();
    mqtt.last().deliver(topic, payload);
    return commands;
  }

  it('hands on a well-formed command of the own topic', () => {
    const bundle = { assignments: [], schedule: [], playlists: [], media: [] };
    expect(received(commandsTopic(ID), JSON.stringify({ type: 'PLAYLIST_UPDATE', ts: 5, payload: bundle }))).toEqual([
      { type: 'PLAYLIST_UPDATE', ts: 5, payload: bundle },
    ]);
  });

  it.each([
    ['another device', commandsTopic('0190a1b2-0000-7000-8000-000000000000')],
    ['the own status topic', statusTopic(ID)],
    ['a topic below the own one', `${commandsTopic(ID)}/x`],
  ])('drops a command on %s', (_name, topic) => {
    expect(received(topic, '{"type":"REFRESH"}')).toEqual([]);
  });

  it('keeps the listeners deaf to malformed messages without failing the client', () => {
    const { mqtt, channel, names } = setup();
    channel.connect(URL, ID, DEVICE);
    mqtt.last().accept();
    for (const payload of ['not json', 'null', '[]', '{"type":"refresh"}', `${'['.repeat(100000)}`, new Uint8Array([0x7b, 0xff, 0x7d])]) {
      expect(() => mqtt.last().deliver(commandsTopic(ID), payload)).not.toThrow();
    }
    expect(names()).toEqual(['connect']);
  });

  it('unsubscribes with the function subscribeCommands returns', () => {
    const { mqtt, channel } = setup();
    const listener = vi.fn();
    const off = channel.subscribeCommands(listener);
    channel.connect(URL, ID, DEVICE);
    off();
    mqtt.last().deliver(commandsTopic(ID), '{"type":"REFRESH"}');
    expect(listener).not.toHaveBeenCalled();
  });
});

describe('parseCommand', () => {
  const bytes = (text: string) => new TextEncoder().encode(text);
  const withBom = (text: string) => new Uint8Array([0xef, 0xbb, 0xbf, ...bytes(text)]);
  const nested = (depth: number) => `{"type":"REFRESH","payload":${'['.repeat(depth - 1)}${']'.repeat(depth - 1)}}`;

  it.each([
    ['a full command', '{"type":"IDENTIFY","ts":12,"payload":{"duration_sec":5}}', { type: 'IDENTIFY', ts: 12, payload: { duration_sec: 5 } }],
    ['a command without ts and payload', '{"type":"REFRESH"}', { type: 'REFRESH', ts: NOW, payload: {} }],
    ['a text ts and a number payload', '{"type":"REFRESH","ts":"12","payload":7}', { type: 'REFRESH', ts: NOW, payload: {} }],
    ['a ts beyond the numbers and a null payload', '{"type":"REFRESH","ts":1e999,"payload":null}', { type: 'REFRESH', ts: NOW, payload: {} }],
    ['a list payload', '{"type":"HIDE_OVERLAY","ts":1,"payload":[1]}', { type: 'HIDE_OVERLAY', ts: 1, payload: [1] }],
    ['extra members', '{"type":"UNPAIR","ts":1,"payload":{},"sender":"x"}', { type: 'UNPAIR', ts: 1, payload: {} }],
    ['bytes', bytes('{"type":"BOARD_CHANGED","ts":1,"payload":{"board_token":"b"}}'), { type: 'BOARD_CHANGED', ts: 1, payload: { board_token: 'b' } }],
    ['bytes in an ArrayBuffer', bytes('{"type":"REFRESH","ts":1}').buffer, { type: 'REFRESH', ts: 1, payload: {} }],
    ['bytes with a byte-order mark', withBom('{"type":"REFRESH","ts":1}'), { type: 'REFRESH', ts: 1, payload: {} }],
    ['brackets inside texts', `{"type":"SHOW_OVERLAY","ts":1,"payload":{"s":"${'['.repeat(200)}\\"{"}}`, { type: 'SHOW_OVERLAY', ts: 1, payload: { s: `${'['.repeat(200)}"{` } }],
    ['a nesting of 64', nested(64), { type: 'REFRESH', ts: NOW, payload: JSON.parse(nested(64)).payload }],
    ['a lower-case type', '{"type":"refresh"}', null],
    ['an unknown type', '{"type":"REBOOT"}', null],
    ['a type that is not text', '{"type":1}', null],
    ['JSON null', 'null', null],
    ['a list', '[{"type":"REFRESH"}]', null],
    ['a JSON text', '"REFRESH"', null],
    ['not JSON', '{type: REFRESH}', null],
    ['a text with a byte-order mark', '\ufeff{"type":"REFRESH"}', null],
    ['bytes that are not UTF-8', new Uint8Array([...bytes('{"type":"REFRESH","payload":{"a":"'), 0xc3, 0x28, ...bytes('"}}')]), null],
    ['a nesting of 65', nested(65), null],
    ['a number', 5, null],
  ])('%s', (_name, message, expected) => {
    expect(parseCommand(message, () => NOW)).toEqual(expected);
  });
});

describe('decodeUtf8', () => {
  const cases: [string, number[], string | null][] = [
    ['two- and three-byte sequences', [0x7b, 0xc3, 0xbc, 0xe2, 0x82, 0xac, 0x7d], '{ü€}'],
    ['a byte-order mark', [0xef, 0xbb, 0xbf, 0x61], 'a'],
    ['a lone continuation byte', [0x61, 0x80], null],
    ['a truncated sequence', [0x61, 0xe2, 0x82], null],
    ['an encoded surrogate', [0xed, 0xa0, 0x80], null],
  ];
  const decoded = (bytes: number[]) => {
    try {
      return decodeUtf8(new Uint8Array(bytes));
    } catch {
      return null;
    }
  };

  it.each(cases)('reads %s with the text decoder', (_name, bytes, expected) => {
    expect(decoded(bytes)).toBe(expected);
  });

  it.each(cases)('reads %s the same without one', (_name, bytes, expected) => {
    vi.stubGlobal('TextDecoder', undefined);
    try {
      expect(decoded(bytes)).toBe(expected);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('publishStatus', () => {
  const payload = { device_id: ID, status: 'playing' as const, current_media_id: 'm1', app_version: '0.2.0' };

  it('publishes the heartbeat on the status topic, at most once, not retained', () => {
    const { mqtt, channel } = setup();
    channel.connect(URL, ID, DEVICE);
    mqtt.last().accept();
    expect(channel.publishStatus(payload)).toBe(true);
    expect(mqtt.last().published).toEqual([
      {
        topic: statusTopic(ID),
        message: `{"type":"HEARTBEAT","ts":${NOW},"payload":{"device_id":"${ID}","status":"playing","current_media_id":"m1","app_version":"0.2.0"}}`,
        qos: 0,
        retain: false,
      },
    ]);
  });

  it.each([
    ['with no client', (_c: CommandChannel, _m: ReturnType<typeof fakeMqtt>) => undefined],
    ['while connecting', (c: CommandChannel) => c.connect(URL, ID, DEVICE)],
    ['on a pairing connection', (c: CommandChannel, m: ReturnType<typeof fakeMqtt>) => (c.connect(URL, ID, PAIRING), m.last().accept())],
    ['after end', (c: CommandChannel, m: ReturnType<typeof fakeMqtt>) => (c.connect(URL, ID, DEVICE), m.last().accept(), c.end())],
  ])('sends nothing %s', (_name, arrange) => {
    const { mqtt, channel } = setup();
    arrange(channel, mqtt);
    expect(channel.publishStatus(payload)).toBe(false);
    expect(mqtt.clients.flatMap((client) => client.published)).toEqual([]);
  });
});

describe('end', () => {
  it('forgets the client and the user name at once and keeps the device id and URL', () => {
    const { mqtt, channel, names } = setup();
    channel.connect(URL, ID, DEVICE);
    const client = mqtt.last();
    client.accept();
    channel.end();
    expect([channel.connected, channel.username, channel.deviceId, channel.url]).toEqual([false, null, ID, URL]);
    expect([client.ended, client.endedForced]).toEqual([true, true]);
    client.deliver(commandsTopic(ID), '{"type":"UNPAIR"}');
    expect(names()).toEqual(['connect']);
    channel.end();
  });

  it('reads null before the first connect', () => {
    const channel = new CommandChannel({ connectClient: fakeMqtt().connectClient });
    expect([channel.deviceId, channel.url, channel.username, channel.connected]).toEqual([null, null, null, false]);
  });
});

describe('chooseMqttUrl', () => {
  const OVERRIDE_WSS = 'wss://override.example/mqtt';
  const SERVER_WSS = 'wss://server.example/mqtt';
  const DEFAULT = 'wss://default.example/mqtt';
  it.each([
    ['two acceptable candidates', OVERRIDE_WSS, SERVER_WSS, DEFAULT, 'https:', OVERRIDE_WSS],
    ['an override of another scheme', 'https://override.example/mqtt', SERVER_WSS, DEFAULT, 'https:', SERVER_WSS],
    ['an override of another scheme on an http page', 'https://override.example/mqtt', SERVER_WSS, DEFAULT, 'http:', SERVER_WSS],
    ['an override with an upper-case scheme', 'WSS://override.example/mqtt', SERVER_WSS, DEFAULT, 'https:', SERVER_WSS],
    ['plain ws on an http page', 'ws://override.example/mqtt', SERVER_WSS, DEFAULT, 'http:', 'ws://override.example/mqtt'],
    ['plain ws on an https page', 'ws://override.example/mqtt', 'ws://server.example/mqtt', 'ws://default.example/mqtt', 'https:', 'ws://default.example/mqtt'],
    ['plain ws on the desktop page', 'ws://override.example/mqtt', SERVER_WSS, DEFAULT, 'tessaryn:', SERVER_WSS],
    ['plain ws for both on the desktop page', 'ws://o.example/mqtt', 'ws://s.example/mqtt', DEV_MQTT_URL, 'tessaryn:', DEV_MQTT_URL],
    ['plain ws outside a page', 'ws://override.example/mqtt', SERVER_WSS, DEFAULT, null, 'ws://override.example/mqtt'],
    ['empty candidates', '', '', DEFAULT, 'https:', DEFAULT],
    ['missing candidates', null, undefined, DEFAULT, 'https:', DEFAULT],
    ['a missing override', undefined, SERVER_WSS, DEFAULT, 'tessaryn:', SERVER_WSS],
  ])('%s', (_name, override, server, fallback, protocol, expected) => {
    expect(chooseMqttUrl(override, server, fallback, protocol)).toBe(expected);
  });

  it.each([
    ['the desktop page', 'tessaryn:', SERVER_WSS],
    ['an http page', 'http:', 'ws://override.example/mqtt'],
  ])("reads the scheme of %s when it is not given", (_name, protocol, expected) => {
    vi.stubGlobal('location', { protocol });
    try {
      expect(chooseMqttUrl('ws://override.example/mqtt', SERVER_WSS, DEFAULT)).toBe(expected);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
