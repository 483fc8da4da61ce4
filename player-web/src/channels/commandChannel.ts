import mqtt from 'mqtt';
import type { IClientOptions, ISubscriptionGrant, MqttClient } from 'mqtt';
import { Emitter } from '../platform/emitter';
import { randomHex, usableDeviceId } from '../platform/ids';
import { toError } from '../platform/errors';
import { nestsTooDeep } from '../platform/json';
import type { PlaybackStatus } from '../playback/engine';

export const BACKOFF_BASE_MS = 1000;
export const BACKOFF_MAX_MS = 30000;
export const AUTH_REFUSED_CODES: readonly number[] = [4, 5, 134, 135];
// What the channel publishes on the device's status topic.
export interface HeartbeatPayload {
  device_id: string;
  status: PlaybackStatus;
  current_media_id: string | null;
  app_version: string;
}

interface HeartbeatMessage {
  type: 'HEARTBEAT';
  ts: number;
  payload: HeartbeatPayload;
}

export const COMMAND_TYPES = [
  'PAIRING_SUCCESS',
  'PLAYLIST_UPDATE',
  'SHOW_OVERLAY',
  'IDENTIFY',
  'HIDE_OVERLAY',
  'UNPAIR',
  'REFRESH',
  'BOARD_CHANGED',
] as const;
export type CommandType = (typeof COMMAND_TYPES)[number];

export const KEEPALIVE_SEC = 30;
export const CONNECT_TIMEOUT_MS = 10000;

// The desktop host serves its pages from a scheme of its own, a secure page like https.
export const DESKTOP_PAGE_PROTOCOL = 'tessaryn:';
const SECURE_PAGE_PROTOCOLS: readonly string[] = ['https:', DESKTOP_PAGE_PROTOCOL];

export interface DeviceCommand {
  type: CommandType;
  ts: number;
  payload: Record<string, unknown>;
}

export interface ConnectOptions {
  username: string;
  password: string;
  clientSuffix?: string;
  persistent?: boolean;
}

export type MqttConnect = (url: string, options: IClientOptions) => MqttClient;

export interface CommandChannelDeps {
  connectClient?: MqttConnect;
  now?: () => number;
  randomHex?: (count: number) => string;
}

export function commandsTopic(deviceId: string): string {
  return `tessaryn/devices/${deviceId}/commands`;
}

export function statusTopic(deviceId: string): string {
  return `tessaryn/devices/${deviceId}/status`;
}

// The id itself stays out of the message, which is shown on the pairing screen.
export const UNUSABLE_DEVICE_ID = 'The device id cannot name this device to the broker';

// Connected under such an id, the channel would reconnect for ever without hearing a command.
function refuseUnusableDeviceId(deviceId: string): void {
  if (!usableDeviceId(deviceId)) throw new Error(UNUSABLE_DEVICE_ID);
}

function isCommandType(value: unknown): value is CommandType {
  return typeof value === 'string' && (COMMAND_TYPES as readonly string[]).includes(value);
}

// Invalid UTF-8 is refused rather than patched up: a damaged command is not one to act on.
// Television engines older than the text decoder fall back on the URI decoder, equally strict.
export function decodeUtf8(bytes: Uint8Array): string {
  if (typeof TextDecoder === 'function') return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 1) binary += String.fromCharCode(bytes[i]);
  const text = decodeURIComponent(escape(binary));
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}

function messageText(message: unknown): string {
  if (typeof message === 'string') return message;
  if (message instanceof ArrayBuffer) return decodeUtf8(new Uint8Array(message));
  if (ArrayBuffer.isView(message)) return decodeUtf8(new Uint8Array(message.buffer, message.byteOffset, message.byteLength));
  return String(message);
}

export function parseCommand(message: unknown, now: () => number = Date.now): DeviceCommand | null {
  try {
    const text = messageText(message);
    if (nestsTooDeep(text)) return null;
    const value: unknown = JSON.parse(text);
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
    const record = value as Record<string, unknown>;
    if (!isCommandType(record.type)) return null;
    const ts = typeof record.ts === 'number' && Number.isFinite(record.ts) ? record.ts : now();
    const payload =
      typeof record.payload === 'object' && record.payload !== null
        ? (record.payload as Record<string, unknown>)
        : {};
    return { type: record.type, ts, payload };
  } catch {
    return null;
  }
}

function pageProtocol(): string | null {
  try {
    return typeof location === 'undefined' ? null : location.protocol;
  } catch {
    return null;
  }
}

function acceptableMqttUrl(candidate: string | null | undefined, protocol: string | null): candidate is string {
  if (typeof candidate !== 'string' || candidate.length === 0) return false;
  if (candidate.startsWith('wss://')) return true;
  // A secure page's policy blocks plain WebSockets: such a URL could never connect there.
  return candidate.startsWith('ws://') && !(protocol !== null && SECURE_PAGE_PROTOCOLS.includes(protocol));
}

export function chooseMqttUrl(
  override: string | null | undefined,
  serverValue: string | null | undefined,
  defaultUrl: string,
  protocol: string | null = pageProtocol(),
): string {
  if (acceptableMqttUrl(override, protocol)) return override;
  if (acceptableMqttUrl(serverValue, protocol)) return serverValue;
  return defaultUrl;
}

function refusalOf(err: Error | null, granted: ISubscriptionGrant[] | undefined): Error | null {
  if (err) return err;
  const refused = granted?.find((grant) => grant.qos >= 128);
  return refused ? new Error(`Subscription to ${refused.topic} refused (${refused.qos})`) : null;
}

export class CommandChannel extends Emitter {
  private client: MqttClient | null = null;
  private deviceIdValue: string | null = null;
  private urlValue: string | null = null;
  private usernameValue: string | null = null;
  private backoffMs = BACKOFF_BASE_MS;
  // Wait before the next try after the broker refused the command subscription.
  private subscribeRetryMs = BACKOFF_BASE_MS;
  private readonly connectClient: MqttConnect;
  private readonly now: () => number;
  private readonly randomHex: (count: number) => string;

  constructor(deps: CommandChannelDeps = {}) {
    super();
    this.connectClient = deps.connectClient ?? ((url, options) => mqtt.connect(url, options));
    this.now = deps.now ?? (() => Date.now());
    this.randomHex = deps.randomHex ?? randomHex;
  }

  get deviceId(): string | null {
    return this.deviceIdValue;
  }

  get url(): string | null {
    return this.urlValue;
  }

  get username(): string | null {
    return this.usernameValue;
  }

  get connected(): boolean {
    return this.client?.connected ?? false;
  }

  connect(url: string, deviceId: string, options: ConnectOptions): void {
    this.end();
    refuseUnusableDeviceId(deviceId);
    this.urlValue = url;
    this.deviceIdValue = deviceId;
    this.usernameValue = options.username;
    this.backoffMs = BACKOFF_BASE_MS;
    this.subscribeRetryMs = BACKOFF_BASE_MS;
    const persistent = options.persistent ?? true;
    const clientId = persistent
      ? `tq-${deviceId}-${options.clientSuffix ?? '0'}`
      : `tq-pair-${deviceId}-${this.randomHex(4)}`;
    const client = this.connectClient(url, {
      protocolId: 'MQTT',
      protocolVersion: 4,
      clientId,
      username: options.username,
      password: options.password,
      clean: !persistent,
      keepalive: KEEPALIVE_SEC,
      connectTimeout: CONNECT_TIMEOUT_MS,
      reconnectPeriod: BACKOFF_BASE_MS,
      resubscribe: false,
      // Without it the client gives up for good after a refused login; the channel never does.
      reconnectOnConnackError: true,
    });
    this.client = client;
    const topic = commandsTopic(deviceId);
    const current = (): boolean => this.client === client;

    client.on('connect', () => {
      if (!current()) return;
      this.backoffMs = BACKOFF_BASE_MS;
      client.options.reconnectPeriod = BACKOFF_BASE_MS;
      client.subscribe(topic, { qos: 1 }, (err, granted) => this.onSubscribed(client, err, granted));
      this.emit('connect');
    });
    client.on('reconnect', () => {
      if (current()) this.emit('reconnect');
    });
    client.on('offline', () => {
      if (current()) this.emit('offline');
    });
    // The client arms its next attempt before this runs, so the period set here governs the
    // attempt after the next close.
    client.on('close', () => {
      if (!current()) return;
      client.options.reconnectPeriod = this.backoffMs;
      this.backoffMs = Math.min(2 * this.backoffMs, BACKOFF_MAX_MS);
      this.emit('close');
    });
    client.on('error', (error: unknown) => {
      if (!current()) return;
      const code = (error as { code?: unknown } | null)?.code;
      if (typeof code === 'number' && AUTH_REFUSED_CODES.includes(code)) {
        this.backoffMs = BACKOFF_MAX_MS;
        client.options.reconnectPeriod = BACKOFF_MAX_MS;
        this.emit('unauthorized');
        return;
      }
      this.emit('error', toError(error));
    });
    client.on('message', (messageTopic: string, payload: unknown) => {
      if (!current() || messageTopic !== topic) return;
      const command = parseCommand(payload, this.now);
      if (command) this.emit('command', command);
    });
  }

  // A channel that is connected but not subscribed would look healthy and hear nothing, so a
  // refused subscription drops the connection and the next one subscribes again, each time
  // after a longer wait.
  private onSubscribed(client: MqttClient, err: Error | null, granted: ISubscriptionGrant[] | undefined): void {
    if (this.client !== client) return;
    const refusal = refusalOf(err, granted);
    if (!refusal) {
      this.subscribeRetryMs = BACKOFF_BASE_MS;
      return;
    }
    this.emit('error', refusal);
    if (this.client !== client || !client.connected) return;
    const delay = this.subscribeRetryMs;
    this.subscribeRetryMs = Math.min(2 * delay, BACKOFF_MAX_MS);
    this.backoffMs = delay;
    client.options.reconnectPeriod = delay;
    client.stream.destroy();
  }

  subscribeCommands(listener: (command: DeviceCommand) => void): () => void {
    return this.on('command', listener);
  }

  publishStatus(payload: HeartbeatPayload): boolean {
    const client = this.client;
    const deviceId = this.deviceIdValue;
    if (!client || !client.connected || !deviceId || this.usernameValue !== deviceId) return false;
    const message: HeartbeatMessage = { type: 'HEARTBEAT', ts: this.now(), payload };
    client.publish(statusTopic(deviceId), JSON.stringify(message), { qos: 0, retain: false });
    return true;
  }

  end(): void {
    const client = this.client;
    if (!client) return;
    this.client = null;
    this.usernameValue = null;
    try {
      client.end(true);
    } catch {
      // The client is already forgotten; nothing of it reaches the listeners any more.
    }
  }
}
