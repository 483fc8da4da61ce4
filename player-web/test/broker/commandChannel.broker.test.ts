// @vitest-environment node
// The real channel and heartbeat on MQTT.js against a real mosquitto over WebSocket on loopback;
// the service side speaks plain MQTT on the broker's other listener.
import mqtt, { type MqttClient } from 'mqtt';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  CommandChannel,
  commandsTopic,
  statusTopic,
  type ConnectOptions,
  type DeviceCommand,
} from '../../src/channels/commandChannel';
import { startHeartbeat, type HeartbeatHandle } from '../../src/channels/heartbeat';
import { Mosquitto, publishAs, publishUntilHeard, sleep, until, type BrokerUser } from './mosquitto';

const ID = '0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b';
const OTHER_ID = '0190a1b2-0000-7000-8000-00000000beef';
const DEAF_ID = '0190a1b2-0000-7000-8000-0000000dea0f';
const DEVICE: ConnectOptions = { username: ID, password: 'device-token', clientSuffix: '0', persistent: true };
const PAIRING: ConnectOptions = { username: `pairing:${ID}`, password: 'pairing-secret', persistent: false };
const SERVICE = { username: 'service', password: 'service-secret' };

function deviceUser(id: string, password: string, canSubscribe: boolean): BrokerUser {
  return {
    username: id,
    password,
    acls: [
      { acltype: 'subscribeLiteral', topic: commandsTopic(id), allow: canSubscribe },
      { acltype: 'publishClientSend', topic: statusTopic(id), allow: true },
    ],
  };
}

const USERS: BrokerUser[] = [
  deviceUser(ID, DEVICE.password, true),
  deviceUser(DEAF_ID, 'deaf-token', false),
  {
    username: PAIRING.username,
    password: PAIRING.password,
    acls: [{ acltype: 'subscribeLiteral', topic: commandsTopic(ID), allow: true }],
  },
  {
    ...SERVICE,
    acls: [
      { acltype: 'publishClientSend', topic: 'tessaryn/#', allow: true },
      { acltype: 'subscribePattern', topic: 'tessaryn/#', allow: true },
    ],
  },
];

const broker = new Mosquitto();
let service: MqttClient;
const channels: CommandChannel[] = [];
const heartbeats: HeartbeatHandle[] = [];

// Every event of a channel with the time it came, and every command it handed on.
function watched(channel: CommandChannel) {
  const events: { name: string; at: number; arg?: unknown }[] = [];
  for (const name of ['connect', 'reconnect', 'close', 'offline', 'error', 'unauthorized']) {
    channel.on(name, (arg?: unknown) => events.push({ name, at: Date.now(), arg }));
  }
  const commands: DeviceCommand[] = [];
  channel.subscribeCommands((command) => commands.push(command));
  const count = (name: string) => events.filter((event) => event.name === name).length;
  const times = (name: string) => events.filter((event) => event.name === name).map((event) => event.at);
  return { events, commands, count, times };
}

function openChannel(options: ConnectOptions, deviceId = ID) {
  const channel = new CommandChannel();
  channels.push(channel);
  const watch = watched(channel);
  channel.connect(broker.wsUrl, deviceId, options);
  return { channel, ...watch };
}

function publish(topic: string, payload: string | Buffer): Promise<void> {
  return publishAs(service, topic, payload);
}

async function untilHearing(commands: DeviceCommand[], deviceId = ID): Promise<void> {
  const marker = `marker-${Date.now()}-${Math.random()}`;
  const payload = JSON.stringify({ type: 'REFRESH', ts: 1, payload: { marker } });
  const heard = () => commands.some((command) => command.payload.marker === marker);
  await publishUntilHeard(service, commandsTopic(deviceId), payload, heard, 'the channel\'s command');
}

beforeAll(async () => {
  await broker.setUp(USERS);
  service = await broker.connectPlain(SERVICE);
}, 30000);

afterEach(() => {
  for (const handle of heartbeats.splice(0)) handle.stop();
  for (const channel of channels.splice(0)) channel.end();
});

afterAll(async () => {
  service?.end(true);
  await broker.tearDown();
});

describe('against a real broker', () => {
  it('hands on a well-formed command and drops malformed ones and those of other topics', async () => {
    const { commands, count } = openChannel(DEVICE);
    await until(() => count('connect') === 1, 'the device connection');
    await untilHearing(commands);
    commands.length = 0;
    const deep = `{"type":"REFRESH","payload":${'['.repeat(200)}${']'.repeat(200)}}`;
    for (const payload of ['not json', 'null', '[]', '"REFRESH"', '{"type":"refresh"}', '{"type":"REBOOT"}', deep]) {
      await publish(commandsTopic(ID), payload);
    }
    await publish(commandsTopic(ID), Buffer.from([0x7b, 0x22, 0x74, 0xff, 0x22, 0x7d]));
    await publish(commandsTopic(OTHER_ID), '{"type":"UNPAIR","ts":1}');
    await publish(statusTopic(ID), '{"type":"UNPAIR","ts":1}');
    const last = { type: 'IDENTIFY', ts: 42, payload: { duration_sec: 5 }, extra: true };
    await publish(commandsTopic(ID), JSON.stringify(last));
    // Delivery keeps the order of publication, so once the last one is in, the others were seen.
    await until(() => commands.length > 0, 'the last command');
    expect(commands).toEqual([{ type: 'IDENTIFY', ts: 42, payload: { duration_sec: 5 } }]);
    expect(count('error')).toBe(0);
  });

  it('hears commands over the pairing connection, which publishes no heartbeat', async () => {
    const { channel, commands, count } = openChannel(PAIRING);
    await until(() => count('connect') === 1, 'the pairing connection');
    await untilHearing(commands);
    expect(channel.publishStatus({ device_id: ID, status: 'idle', current_media_id: null, app_version: '0.2.0' })).toBe(
      false,
    );
  });

  it('sends heartbeats on the status topic at once and on every reconnection, 1 s after a drop', async () => {
    const received: { at: number; text: string }[] = [];
    const onMessage = (topic: string, payload: Buffer) => {
      if (topic === statusTopic(ID)) received.push({ at: Date.now(), text: payload.toString() });
    };
    service.on('message', onMessage);
    await new Promise<void>((resolve, reject) =>
      service.subscribe(statusTopic(ID), { qos: 0 }, (err) => (err ? reject(err) : resolve())),
    );
    try {
      const { channel, count, times } = openChannel(DEVICE);
      heartbeats.push(
        startHeartbeat(
          channel,
          () => ID,
          () => ({ status: 'playing', current_media_id: 'm-1', app_version: '0.2.0' }),
        ),
      );
      await until(() => received.length === 1, 'the first heartbeat');
      const first = JSON.parse(received[0].text) as Record<string, Record<string, unknown>>;
      expect(Object.keys(first)).toEqual(['type', 'ts', 'payload']);
      expect(first.type).toBe('HEARTBEAT');
      expect(Object.entries(first.payload)).toEqual([
        ['device_id', ID],
        ['status', 'playing'],
        ['current_media_id', 'm-1'],
        ['app_version', '0.2.0'],
      ]);

      // A second login with the window's client id makes the broker drop the channel's session.
      await new Promise<void>((resolve, reject) => {
        const intruder = mqtt.connect(broker.plainUrl, {
          username: ID,
          password: DEVICE.password,
          clientId: `tq-${ID}-0`,
          clean: false,
          reconnectPeriod: 0,
        });
        intruder.once('connect', () => intruder.end(true, {}, () => resolve()));
        intruder.once('error', reject);
      });
      await until(() => count('connect') === 2, 'the reconnection');
      await until(() => received.length === 2, 'the heartbeat of the reconnection');
      const waited = times('reconnect')[0] - times('close')[0];
      expect(waited).toBeGreaterThanOrEqual(990);
      expect(waited).toBeLessThan(1500);
      expect(received[1].at - times('connect')[1]).toBeLessThan(500);
    } finally {
      service.removeListener('message', onMessage);
      service.unsubscribe(statusTopic(ID));
    }
  });

  it.each([
    ['a wrong device token', DEVICE.username, 'not-the-token'],
    ['an unknown pairing user', `pairing:${OTHER_ID}`, 'pairing-secret'],
  ])('reports "unauthorized" for %s and does not hammer the broker', async (_name, username, password) => {
    const { count } = openChannel({ username, password, persistent: username === ID });
    await until(() => count('unauthorized') === 1, 'the refusal');
    await sleep(3000);
    expect([count('unauthorized'), count('error'), count('reconnect'), count('connect')]).toEqual([1, 0, 0, 0]);
  }, 15000);

  it('takes a refused subscription for a failure and subscribes again on a new connection', async () => {
    const { count, events, times } = openChannel({ username: DEAF_ID, password: 'deaf-token' }, DEAF_ID);
    await until(() => count('reconnect') === 2, 'two new connections after refused subscriptions', 10000);
    // Each refusal is an error and ends the connection; the next try waits longer than the one before.
    const round = ['connect', 'error', 'offline', 'close', 'reconnect'];
    expect(events.map((event) => event.name).slice(0, 10)).toEqual([...round, ...round]);
    const errors = events.filter((event) => event.name === 'error').map((event) => event.arg);
    expect(errors.every((error) => error instanceof Error && /subscribe/i.test(error.message))).toBe(true);
    const waits = times('reconnect').map((at, i) => at - times('close')[i]);
    expect(waits[0]).toBeGreaterThanOrEqual(990);
    expect(waits[0]).toBeLessThan(1600);
    expect(waits[1]).toBeGreaterThanOrEqual(1990);
    expect(waits[1]).toBeLessThan(2600);
  }, 15000);

  it('reconnects with the growing delay after the broker is stopped and started, and hears commands again', async () => {
    const { commands, count, times } = openChannel(DEVICE);
    await until(() => count('connect') === 1, 'the device connection');
    await untilHearing(commands);
    await broker.stop();
    await until(() => count('reconnect') === 3 && count('close') === 4, 'three failed attempts', 10000);
    await broker.start();
    await until(() => count('connect') === 2, 'the reconnection', 10000);
    const closes = times('close');
    const waits = times('reconnect').map((at, i) => at - closes[i]);
    expect(waits).toHaveLength(4);
    [1000, 1000, 2000, 4000].forEach((expected, i) => {
      expect(waits[i]).toBeGreaterThanOrEqual(expected - 10);
      expect(waits[i]).toBeLessThan(expected + 600);
    });
    await until(() => service.connected, 'the service connection');
    await untilHearing(commands);
  }, 30000);
});
