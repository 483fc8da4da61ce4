// @vitest-environment node
// The real pairing machine and channel on MQTT.js against a real mosquitto over WebSocket: a
// device whose stored id the broker refuses pairs anew and hears its commands under the new id.
import type { MqttClient } from 'mqtt';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { CommandChannel, commandsTopic, statusTopic, type DeviceCommand } from '../../src/channels/commandChannel';
import { PairingMachine } from '../../src/control/pairingMachine';
import { SecureKeys } from '../../src/platform/secureStore';
import { ScriptedService, TestStore } from '../unit/pairingDoubles';
import { Mosquitto, publishUntilHeard, until, type BrokerUser } from './mosquitto';

const NEW_ID = '0190a1b2-c3d4-7e5f-8a6b-00000000a11d';
const SECRET = 'pairing-secret';
const TOKEN = 'device-token';
const SERVICE = { username: 'service', password: 'service-secret' };

const USERS: BrokerUser[] = [
  {
    username: NEW_ID,
    password: TOKEN,
    acls: [
      { acltype: 'subscribeLiteral', topic: commandsTopic(NEW_ID), allow: true },
      { acltype: 'publishClientSend', topic: statusTopic(NEW_ID), allow: true },
    ],
  },
  {
    username: `pairing:${NEW_ID}`,
    password: SECRET,
    acls: [{ acltype: 'subscribeLiteral', topic: commandsTopic(NEW_ID), allow: true }],
  },
  { ...SERVICE, acls: [{ acltype: 'publishClientSend', topic: 'tessaryn/#', allow: true }] },
];

const broker = new Mosquitto();
let service: MqttClient;
const machines: PairingMachine[] = [];
const channels: CommandChannel[] = [];

async function untilHeard(commands: DeviceCommand[], type: string): Promise<void> {
  const payload = JSON.stringify({ type, ts: 1, payload: {} });
  await publishUntilHeard(service, commandsTopic(NEW_ID), payload, () => commands.some((c) => c.type === type), type);
}

beforeAll(async () => {
  await broker.setUp(USERS);
  service = await broker.connectPlain(SERVICE);
}, 30000);

afterEach(() => {
  for (const machine of machines.splice(0)) machine.stop();
  for (const channel of channels.splice(0)) channel.end();
});

afterAll(async () => {
  service?.end(true);
  await broker.tearDown();
});

describe('a stored device id the broker would refuse', () => {
  it.each([
    { label: 'a paired device whose id holds a NUL', stored: `${NEW_ID.slice(0, -1)}\u0000`, token: 'old-token' },
    { label: 'a paired device whose id holds a line break', stored: `dev\nice`, token: 'old-token' },
    { label: 'an unpaired device whose id runs to 70,000 characters', stored: 'd'.repeat(70000), token: null },
  ])('$label pairs under a new id and hears its commands', async ({ stored, token }) => {
    const store = new TestStore({ [SecureKeys.deviceId]: stored, ...(token ? { [SecureKeys.deviceToken]: token } : {}) });
    const rest = new ScriptedService();
    rest.autoPoll = { status: 'paired', device_token: TOKEN, device_name: 'Lobby' };
    const channel = new CommandChannel();
    channels.push(channel);
    const connectedAs: string[] = [];
    channel.on('connect', () => connectedAs.push(channel.username ?? ''));
    const commands: DeviceCommand[] = [];
    channel.subscribeCommands((command) => commands.push(command));
    const machine = new PairingMachine({
      storage: store,
      rest,
      mqtt: channel,
      platform: 'desktop',
      defaultMqttUrl: broker.wsUrl,
      newDeviceId: () => NEW_ID,
      pollIntervalMs: 60000,
    });
    machines.push(machine);

    void machine.start();
    await until(() => rest.pinRequests.length === 1, 'the PIN request');
    expect(rest.lastPin.request.device_id).toBe(NEW_ID);
    await rest.lastPin.answer({ pin: '111111', expires_in_sec: 300, pairing_secret: SECRET });

    // The dashboard's claim arrives over the pairing connection and completes the pairing.
    await until(() => channel.connected, 'the pairing connection');
    await untilHeard(commands, 'PAIRING_SUCCESS');
    await until(() => machine.state === 'PAIRED' && channel.connected, 'the device connection');
    await untilHeard(commands, 'IDENTIFY');

    expect(rest.polls.map((poll) => poll.request.device_id)).toEqual([NEW_ID]);
    expect(connectedAs).toEqual([`pairing:${NEW_ID}`, NEW_ID]);
    expect([store.values.get(SecureKeys.deviceId), store.values.get(SecureKeys.deviceToken)]).toEqual([NEW_ID, TOKEN]);
  }, 30000);
});
