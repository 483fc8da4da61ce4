// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandChannel, statusTopic } from '../../src/channels/commandChannel';
import { HEARTBEAT_MS, startHeartbeat, type HeartbeatStatus } from '../../src/channels/heartbeat';
import { fakeMqtt } from './fakeMqtt';

const ID = '0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b';
const URL = 'wss://broker.example.test/mqtt';
const DEVICE = { username: ID, password: 'device-token', clientSuffix: '0' };
const START = 1_700_000_000_000;

function setup(credentials: { username: string; password: string; persistent?: boolean } = DEVICE) {
  const mqtt = fakeMqtt();
  const channel = new CommandChannel({ connectClient: mqtt.connectClient });
  channel.connect(URL, ID, credentials);
  const client = mqtt.last();
  // When each heartbeat went out, in ms from the start, and what it said.
  const sent = () =>
    mqtt.clients
      .flatMap((c) => c.published)
      .map((p) => ({ topic: p.topic, ...(JSON.parse(p.message) as { ts: number; payload: unknown }) }));
  const times = () => sent().map((message) => message.ts - START);
  return { channel, client, sent, times };
}

const idle: HeartbeatStatus = { status: 'idle', current_media_id: null, app_version: '0.2.0' };

beforeEach(() => {
  vi.useFakeTimers({ now: START });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('startHeartbeat', () => {
  it('beats at once, every 30 s and at every connection, with the members in order', async () => {
    const { channel, client, sent, times } = setup();
    client.accept();
    const handle = startHeartbeat(channel, () => ID, () => idle);
    await vi.advanceTimersByTimeAsync(45000);
    client.loseConnection();
    await vi.advanceTimersByTimeAsync(1000);
    client.accept();
    await vi.advanceTimersByTimeAsync(44000);
    handle.stop();
    expect(times()).toEqual([0, 30000, 46000, 60000, 90000]);
    expect(Object.keys(sent()[0])).toEqual(['topic', 'type', 'ts', 'payload']);
    expect(JSON.stringify(sent()[0].payload)).toBe(
      `{"device_id":"${ID}","status":"idle","current_media_id":null,"app_version":"0.2.0"}`,
    );
    expect(sent()[0].topic).toBe(statusTopic(ID));
  });

  it('sends its first heartbeat when a channel that was still connecting connects', async () => {
    const { channel, client, times } = setup();
    const handle = startHeartbeat(channel, () => ID, () => idle);
    await vi.advanceTimersByTimeAsync(2500);
    expect(times()).toEqual([]);
    client.accept();
    await vi.advanceTimersByTimeAsync(0);
    expect(times()).toEqual([2500]);
    handle.stop();
  });

  it('publishes nothing over a pairing connection', async () => {
    const { channel, client, times } = setup({ username: `pairing:${ID}`, password: 's', persistent: false });
    client.accept();
    const handle = startHeartbeat(channel, () => ID, () => idle);
    await vi.advanceTimersByTimeAsync(2 * HEARTBEAT_MS);
    expect(times()).toEqual([]);
    handle.stop();
  });

  it.each([
    ['no device id', () => null],
    ['an empty device id', () => ''],
    // Ids the broker cannot take stay out of the payload, even on a connection that stands.
    ['a device id with a NUL', () => `${ID}\u0000`],
    ['a device id of 70,000 characters', () => 'd'.repeat(70000)],
    ['a failing device id source', () => Promise.reject(new Error('store unavailable'))],
    [
      'a throwing device id source',
      () => {
        throw new Error('store unavailable');
      },
    ],
  ])('publishes nothing and reports nothing with %s', async (_name, deviceIdSource) => {
    const { channel, client, times } = setup();
    client.accept();
    const handle = startHeartbeat(channel, deviceIdSource, () => idle);
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    expect(times()).toEqual([]);
    handle.stop();
  });

  it('carries what the status source gives at each beat', async () => {
    const { channel, client, sent } = setup();
    client.accept();
    let status = idle;
    const handle = startHeartbeat(channel, async () => ID, async () => status);
    await vi.advanceTimersByTimeAsync(0);
    status = { status: 'playing', current_media_id: 'm-7', app_version: '0.2.0' };
    await vi.advanceTimersByTimeAsync(HEARTBEAT_MS);
    handle.stop();
    expect(sent().map((m) => m.payload)).toEqual([
      { device_id: ID, ...idle },
      { device_id: ID, status: 'playing', current_media_id: 'm-7', app_version: '0.2.0' },
    ]);
  });

  it('a stop ends a beat that is waiting for its status, the timer and the connection beats', async () => {
    const { channel, client, times } = setup();
    client.accept();
    let answer: (status: HeartbeatStatus) => void = () => undefined;
    const timersBefore = vi.getTimerCount();
    const handle = startHeartbeat(channel, () => ID, () => new Promise<HeartbeatStatus>((resolve) => (answer = resolve)));
    await vi.advanceTimersByTimeAsync(0);
    handle.stop();
    expect(vi.getTimerCount()).toBe(timersBefore);
    handle.stop();
    answer(idle);
    await vi.advanceTimersByTimeAsync(0);
    handle.beatNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(times()).toEqual([]);
    client.loseConnection();
    await vi.advanceTimersByTimeAsync(1000);
    client.accept();
    await vi.advanceTimersByTimeAsync(2 * HEARTBEAT_MS);
    expect(times()).toEqual([]);
    expect(channel.listenerCount('connect')).toBe(0);
  });

  it('beats once more on beatNow', async () => {
    const { channel, client, times } = setup();
    client.accept();
    const handle = startHeartbeat(channel, () => ID, () => idle);
    await vi.advanceTimersByTimeAsync(1000);
    handle.beatNow();
    await vi.advanceTimersByTimeAsync(0);
    handle.stop();
    expect(times()).toEqual([0, 1000]);
  });
});
