import { chooseMqttUrl } from '../channels/commandChannel';
import { DEV_MQTT_URL } from '../platform/devEndpoints';
import { Emitter } from '../platform/emitter';
import { detectPlatform, type Platform } from '../platform/host';
import { APP_VERSION } from '../platform/hostFacts';
import { uuidV7 } from '../platform/ids';
import { toError } from '../platform/errors';
import { SecureKeys, type SecureStore } from '../platform/secureStore';
import { pageTimers, type PageTimers } from '../platform/timers';
import {
  apiStatus,
  type PairingChannel,
  type PairingCommand,
  type PairingRequest,
  type PairingResponse,
  type PairingRest,
} from './pairingServices';

export type PairingState = 'UNPAIRED' | 'REQUESTING_PIN' | 'WAITING_FOR_PAIR' | 'PAIRED' | 'ERROR';

export interface PinInfo {
  pin: string;
  // The service's own expiry value, handed on untouched; timing uses expires_local_ms.
  expires_at: unknown;
  expires_local_ms: number;
}

export interface PairedEvent {
  device_token: string;
  device_name: string;
}

export interface PairingOptions {
  storage: SecureStore;
  rest: PairingRest;
  mqtt: PairingChannel;
  platform?: Platform;
  deviceName?: string;
  appVersion?: string;
  defaultMqttUrl?: string;
  clientSuffix?: string;
  retryDelayMs?: number;
  pollIntervalMs?: number;
  identityOwner?: boolean;
  timers?: PageTimers;
  now?: () => number;
  newDeviceId?: () => string;
}

export const MAX_RETRY_MS = 60000;
export const PIN_REFRESH_LEAD_MS = 3000;
export const FOLLOWER_POLL_MS = 2000;
const PIN_VALIDITY_FLOOR_MS = 10000;
const DEFAULT_PIN_LIFETIME_SEC = 300;
const REFRESH_FLOOR_MS = 1000;
const PAIRING_USER_PREFIX = 'pairing:';

function nonEmptyText(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

export class PairingMachine extends Emitter {
  private stateInternal: PairingState = 'UNPAIRED';
  private pinInternal: PinInfo | null = null;
  private deviceIdInternal: string | null = null;
  private secret: string | null = null;
  private mqttUrlInternal: string | null = null;
  // The operator's broker override, read at each boot; a PIN reply only brings a service value.
  private mqttOverride: string | null = null;
  // The service's broker as the shared store is known to hold it: a PIN reply repeats it every
  // few minutes, and on the desktop each write is a call to the host.
  private storedServerMqttUrl: string | null = null;
  private started = false;
  private offMqtt: Array<() => void> = [];
  private refreshTimer: unknown = null;
  private pollTimer: unknown = null;
  private retryTimer: unknown = null;
  private polling = false;
  private verifyingToken = false;
  private requestSeq = 0;
  // Moves on whenever a pairing attempt is abandoned (stop, unpairing, completion, a new device id
  // after a conflict, a pairing the service dropped), but not on a PIN refresh: a reply to any
  // request begun under an older value, a refused token included, belongs to a pairing that is over.
  private generation = 0;
  // The token this window entered PAIRED with; only that one may it remove from the shared store.
  private tokenInternal: string | null = null;
  private readonly retryBaseMs: number;
  private retryDelayMs: number;
  private readonly pollIntervalMs: number;
  private readonly platform: Platform;
  private readonly deviceName: string;
  private readonly appVersion: string;
  private readonly defaultMqttUrl: string;
  private readonly clientSuffix: string;
  private readonly identityOwner: boolean;
  private readonly storage: SecureStore;
  private readonly rest: PairingRest;
  private readonly mqtt: PairingChannel;
  private readonly timers: PageTimers;
  private readonly now: () => number;
  private readonly newDeviceId: () => string;

  constructor(options: PairingOptions) {
    super();
    this.storage = options.storage;
    this.rest = options.rest;
    this.mqtt = options.mqtt;
    this.platform = options.platform ?? detectPlatform();
    this.deviceName = options.deviceName ?? `Tessaryn Player (${this.platform})`;
    this.appVersion = options.appVersion ?? APP_VERSION;
    this.defaultMqttUrl = options.defaultMqttUrl ?? DEV_MQTT_URL;
    this.clientSuffix = options.clientSuffix ?? '0';
    this.retryBaseMs = options.retryDelayMs ?? 5000;
    this.retryDelayMs = this.retryBaseMs;
    this.pollIntervalMs = options.pollIntervalMs ?? 3000;
    this.identityOwner = options.identityOwner ?? true;
    this.timers = options.timers ?? pageTimers;
    this.now = options.now ?? (() => Date.now());
    this.newDeviceId = options.newDeviceId ?? uuidV7;
  }

  get state(): PairingState {
    return this.stateInternal;
  }

  get pin(): PinInfo | null {
    return this.pinInternal;
  }

  get deviceId(): string | null {
    return this.deviceIdInternal;
  }

  get mqttUrl(): string | null {
    return this.mqttUrlInternal;
  }

  // Read by a caller when it sends a device request; handing it back with a 401 lets the machine
  // tell a refusal of the current pairing from one of a pairing that has already ended.
  get pairingGeneration(): number {
    return this.generation;
  }

  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    this.attachMqtt();
    await this.boot();
  }

  stop(): void {
    this.started = false;
    this.requestSeq += 1;
    this.nextGeneration();
    this.clearTimers();
    this.detachMqtt();
  }

  async unpair(): Promise<void> {
    this.requestSeq += 1;
    this.nextGeneration();
    this.clearTimers();
    this.pinInternal = null;
    this.secret = null;
    const usedToken = this.tokenInternal;
    this.tokenInternal = null;
    await this.removeOwnToken(usedToken);
    this.rest.setDeviceToken(null);
    this.mqtt.end();
    this.setState('UNPAIRED');
    this.emit('unpaired');
    if (!this.started) return;
    if (this.identityOwner) await this.requestPin();
    else this.followOwner();
  }

  async handleUnauthorized(generation?: number): Promise<void> {
    if (generation !== undefined && generation !== this.generation) return;
    if (this.stateInternal === 'PAIRED') await this.unpair();
  }

  private nextGeneration(): void {
    this.generation += 1;
    // The guards belong to the requests of the pairing that just ended.
    this.polling = false;
    this.verifyingToken = false;
  }

  private isCurrent(generation: number): boolean {
    return this.started && this.generation === generation;
  }

  // Read afresh after a wait: another step may have paired the window meanwhile.
  private isPaired(): boolean {
    return this.stateInternal === 'PAIRED';
  }

  private isLatest(seq: number): boolean {
    return this.started && this.requestSeq === seq;
  }

  private attachMqtt(): void {
    this.detachMqtt();
    this.offMqtt = [
      this.mqtt.subscribeCommands((command) => void this.handleCommand(command)),
      this.mqtt.on('unauthorized', () => void this.onMqttUnauthorized()),
    ];
  }

  private detachMqtt(): void {
    for (const off of this.offMqtt) off();
    this.offMqtt = [];
  }

  private setState(next: PairingState): void {
    if (next === this.stateInternal) return;
    this.stateInternal = next;
    this.emit('state', next);
  }

  private clearRefreshTimer(): void {
    if (this.refreshTimer === null) return;
    this.timers.clearTimeout(this.refreshTimer);
    this.refreshTimer = null;
  }

  private clearPollTimer(): void {
    if (this.pollTimer === null) return;
    this.timers.clearInterval(this.pollTimer);
    this.pollTimer = null;
  }

  private clearRetryTimer(): void {
    if (this.retryTimer === null) return;
    this.timers.clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  private clearTimers(): void {
    this.clearRefreshTimer();
    this.clearPollTimer();
    this.clearRetryTimer();
  }

  private async safeGet(key: string): Promise<string | null> {
    try {
      return await this.storage.get(key);
    } catch {
      return null;
    }
  }

  private async boot(): Promise<void> {
    const generation = this.generation;
    if (!this.identityOwner) {
      await this.resolveMqttUrl();
      if (this.isCurrent(generation)) this.followOwner();
      return;
    }
    try {
      if (!this.deviceIdInternal) {
        const stored = await this.storage.get(SecureKeys.deviceId);
        if (stored) this.deviceIdInternal = stored;
        else await this.storeNewDeviceId();
      }
      await this.resolveMqttUrl();
      const token = await this.storage.get(SecureKeys.deviceToken);
      if (!this.isCurrent(generation)) return;
      if (token) this.enterPaired(token);
      else await this.requestPin();
    } catch (error) {
      if (this.isCurrent(generation)) this.failWithRetry(error);
    }
  }

  // Held in memory only once stored, but then always: the store and this window must name the
  // same device, or a follower would pair under an id the service never saw.
  private async storeNewDeviceId(): Promise<void> {
    const id = this.newDeviceId();
    await this.storage.set(SecureKeys.deviceId, id);
    this.deviceIdInternal = id;
  }

  // Without a value from a PIN reply this is the boot's look-up: the service's configuration, then
  // the operator's override.
  private async resolveMqttUrl(serverValue?: string): Promise<void> {
    const booting = serverValue === undefined;
    let server = nonEmptyText(serverValue);
    if (booting) {
      try {
        server = nonEmptyText((await this.rest.getConfig())?.mqtt_url);
      } catch {
        server = null;
      }
    }
    if (server) {
      if (server !== this.storedServerMqttUrl) {
        try {
          await this.storage.set(SecureKeys.serverMqttUrl, server);
          this.storedServerMqttUrl = server;
        } catch {
          // the value still serves this page
        }
      }
    } else {
      server = await this.safeGet(SecureKeys.serverMqttUrl);
      this.storedServerMqttUrl = server;
    }
    if (booting) this.mqttOverride = await this.safeGet(SecureKeys.mqttUrl);
    this.mqttUrlInternal = chooseMqttUrl(this.mqttOverride, server, this.defaultMqttUrl);
  }

  private pairingRequest(deviceId: string): PairingRequest {
    const request: PairingRequest = {
      device_id: deviceId,
      platform: this.platform,
      name: this.deviceName,
      app_version: this.appVersion,
    };
    if (this.secret !== null) request.pairing_secret = this.secret;
    return request;
  }

  // Never rejects: it is also started from timers and events that nobody awaits, so every failure
  // that belongs to the latest request ends in ERROR with a retry to come.
  private async requestPin(conflictRetry = false): Promise<void> {
    const deviceId = this.deviceIdInternal;
    if (!this.started || !deviceId) return;
    this.requestSeq += 1;
    const seq = this.requestSeq;
    this.clearRefreshTimer();
    if (this.stateInternal !== 'WAITING_FOR_PAIR') this.setState('REQUESTING_PIN');
    try {
      let reply: PairingResponse | null;
      try {
        reply = await this.rest.requestPairing(this.pairingRequest(deviceId));
      } catch (error) {
        if (!this.isLatest(seq)) return;
        if (apiStatus(error) === 409 && !conflictRetry) {
          await this.replaceConflictingDeviceId(seq);
          return;
        }
        throw error;
      }
      if (this.isLatest(seq)) await this.acceptPin(seq, deviceId, reply ?? {});
    } catch (error) {
      if (this.isLatest(seq)) this.failWithRetry(error);
    }
  }

  private async replaceConflictingDeviceId(seq: number): Promise<void> {
    this.secret = null;
    this.nextGeneration();
    await this.storeNewDeviceId();
    if (this.isLatest(seq)) await this.requestPin(true);
  }

  private async acceptPin(seq: number, deviceId: string, reply: PairingResponse): Promise<void> {
    this.retryDelayMs = this.retryBaseMs;
    const secret = nonEmptyText(reply.pairing_secret);
    const secretChanged = secret !== this.secret;
    this.secret = secret;
    const serverMqttUrl = nonEmptyText(reply.mqtt_url);
    if (serverMqttUrl) {
      await this.resolveMqttUrl(serverMqttUrl);
      if (!this.isLatest(seq)) return;
    }
    const pairingUser = PAIRING_USER_PREFIX + deviceId;
    if (secretChanged || this.mqtt.username !== pairingUser) {
      this.mqtt.connect(this.mqttUrlInternal ?? this.defaultMqttUrl, deviceId, {
        username: pairingUser,
        password: secret ?? '',
        persistent: false,
      });
    }
    const lifetimeSec =
      typeof reply.expires_in_sec === 'number' && Number.isFinite(reply.expires_in_sec) && reply.expires_in_sec !== 0
        ? reply.expires_in_sec
        : DEFAULT_PIN_LIFETIME_SEC;
    const validityMs = Math.max(PIN_VALIDITY_FLOOR_MS, lifetimeSec * 1000);
    this.pinInternal = {
      pin: reply.pin ?? '',
      expires_at: reply.expires_at,
      expires_local_ms: this.now() + validityMs,
    };
    this.setState('WAITING_FOR_PAIR');
    this.emit('pin', this.pinInternal);
    this.scheduleRefresh(validityMs);
    this.startPolling();
  }

  private scheduleRefresh(validityMs: number): void {
    this.clearRefreshTimer();
    const delay = Math.max(REFRESH_FLOOR_MS, validityMs - PIN_REFRESH_LEAD_MS);
    this.refreshTimer = this.timers.setTimeout(() => {
      this.refreshTimer = null;
      if (this.started && this.stateInternal === 'WAITING_FOR_PAIR') void this.requestPin();
    }, delay);
  }

  private startPolling(): void {
    if (this.pollTimer !== null) return;
    this.pollTimer = this.timers.setInterval(() => void this.poll(), this.pollIntervalMs);
  }

  private async poll(): Promise<void> {
    if (this.polling || !this.started || this.stateInternal !== 'WAITING_FOR_PAIR') return;
    const deviceId = this.deviceIdInternal;
    const secret = this.secret;
    if (!deviceId || !secret) return;
    this.polling = true;
    const seq = this.requestSeq;
    const generation = this.generation;
    try {
      const reply = await this.rest.pollPairing({ device_id: deviceId, pairing_secret: secret });
      // A claim holds for the whole pairing, so a PIN refresh meanwhile does not void it.
      if (!this.isCurrent(generation) || this.isPaired()) return;
      if (reply?.status === 'paired') await this.completePairing(reply.device_token, reply.device_name);
    } catch (error) {
      if (apiStatus(error) === 404 && this.isLatest(seq) && this.isCurrent(generation)) {
        // The service has dropped this pairing: start over without its secret.
        this.secret = null;
        this.nextGeneration();
        void this.requestPin();
      }
    } finally {
      if (this.generation === generation) this.polling = false;
    }
  }

  private async completePairing(token: unknown, name: unknown): Promise<void> {
    if (this.stateInternal === 'PAIRED' || typeof token !== 'string' || token === '') return;
    this.requestSeq += 1;
    this.nextGeneration();
    const generation = this.generation;
    this.clearTimers();
    this.pinInternal = null;
    this.secret = null;
    try {
      await this.storage.set(SecureKeys.deviceToken, token);
    } catch (error) {
      this.emit('error', toError(error));
    }
    if (!this.isCurrent(generation)) return;
    this.enterPaired(token);
    this.emit('paired', { device_token: token, device_name: typeof name === 'string' ? name : '' } satisfies PairedEvent);
  }

  private enterPaired(token: string): void {
    const deviceId = this.deviceIdInternal;
    if (!deviceId) return;
    this.tokenInternal = token;
    this.rest.setDeviceToken(token);
    try {
      this.mqtt.connect(this.mqttUrlInternal ?? this.defaultMqttUrl, deviceId, {
        username: deviceId,
        password: token,
        clientSuffix: this.clientSuffix,
        persistent: true,
      });
    } catch {
      // An unusable broker URL is like an unreachable broker: the device is paired all the same
      // and keeps reporting over REST.
    }
    this.retryDelayMs = this.retryBaseMs;
    this.setState('PAIRED');
  }

  private followOwner(): void {
    this.clearPollTimer();
    this.setState('WAITING_FOR_PAIR');
    const generation = this.generation;
    const check = async (): Promise<void> => {
      if (!this.isCurrent(generation) || this.stateInternal === 'PAIRED') return;
      const deviceId = await this.safeGet(SecureKeys.deviceId);
      const token = await this.safeGet(SecureKeys.deviceToken);
      if (!deviceId || !token || !this.isCurrent(generation) || this.isPaired()) return;
      this.clearPollTimer();
      this.deviceIdInternal = deviceId;
      this.enterPaired(token);
      this.emit('paired', { device_token: token, device_name: '' } satisfies PairedEvent);
    };
    this.pollTimer = this.timers.setInterval(() => void check(), FOLLOWER_POLL_MS);
    void check();
  }

  private failWithRetry(error: unknown): void {
    this.clearPollTimer();
    this.setState('ERROR');
    this.emit('error', toError(error));
    this.clearRetryTimer();
    const delay = this.retryDelayMs;
    this.retryDelayMs = Math.min(2 * delay, MAX_RETRY_MS);
    this.retryTimer = this.timers.setTimeout(() => {
      this.retryTimer = null;
      if (this.started) void this.boot();
    }, delay);
  }

  // Another window may have paired again since this one took its token: a newer token in the
  // shared store stays, and a store that cannot be read is left alone rather than risk it.
  private async removeOwnToken(usedToken: string | null): Promise<void> {
    if (!usedToken) return;
    try {
      if ((await this.storage.get(SecureKeys.deviceToken)) === usedToken) {
        await this.storage.remove(SecureKeys.deviceToken);
      }
    } catch {
      // the token check of the next start finds a token that no longer works
    }
  }

  private async handleCommand(command: PairingCommand): Promise<void> {
    if (command.type === 'PAIRING_SUCCESS') await this.poll();
    else if (command.type === 'UNPAIR') await this.onUnpairCommand();
  }

  // A paired window's broker session outlives its pairing: an UNPAIR that the window never
  // acknowledged (the service ends the login right after sending it) comes again as soon as
  // the same device id is paired anew, and would undo that new pairing. The service revokes
  // the token of a pairing it ends, so a paired window obeys the command unless the service
  // still accepts its token.
  private async onUnpairCommand(): Promise<void> {
    if (this.stateInternal !== 'PAIRED') {
      await this.unpair();
      return;
    }
    const generation = this.generation;
    try {
      await this.rest.getContent();
      return;
    } catch {
      // revoked, or the service cannot say: the command stands
    }
    if (this.generation === generation && this.stateInternal === 'PAIRED') await this.unpair();
  }

  private async onMqttUnauthorized(): Promise<void> {
    if (this.stateInternal !== 'PAIRED' || this.verifyingToken) return;
    this.verifyingToken = true;
    const generation = this.generation;
    try {
      await this.rest.getContent();
    } catch (error) {
      if (apiStatus(error) === 401 && this.isCurrent(generation) && this.stateInternal === 'PAIRED') {
        await this.unpair();
      }
    } finally {
      if (this.generation === generation) this.verifyingToken = false;
    }
  }
}
