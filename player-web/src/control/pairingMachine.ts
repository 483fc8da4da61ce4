import { chooseMqttUrl } from '../channels/commandChannel';
import { DEV_MQTT_URL } from '../platform/devEndpoints';
import { Emitter } from '../platform/emitter';
import { detectPlatform, type Platform } from '../platform/host';
import { APP_VERSION } from '../platform/hostFacts';
import { usableDeviceId, uuidV7 } from '../platform/ids';
import { toError } from '../platform/errors';
import { SecureKeys, type SecureStore } from '../platform/secureStore';
import { LONGEST_TIMER_MS, pageTimers, type PageTimers } from '../platform/timers';
import {
  apiStatus,
  type PairingChannel,
  type PairingCommand,
  type PairingRequest,
  type PairingRest,
} from './pairingServices';
import { readDeviceName, readPinOffer, usableBrokerUrl, usableDeviceToken, type PinOffer } from './serviceReplies';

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
export const UNUSABLE_PIN_REPLY = 'The service answered the code request with nothing usable';

// What the service's answer to a token check says of the token in use.
type TokenVerdict = 'accepted' | 'refused' | 'unknown';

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
  // The token check in flight, whose answer every asker of this pairing waits for.
  private verifyingToken: Promise<TokenVerdict> | null = null;
  private requestSeq = 0;
  // When the latest PIN request began: the service's answers never make the next one come sooner
  // than the retry delay after it.
  private lastPinRequestAt = Number.NEGATIVE_INFINITY;
  // Moves on whenever a pairing attempt is abandoned (stop, unpairing, completion, a new device id
  // after a conflict, a pairing the service dropped), but not on a PIN refresh: a reply to any
  // request begun under an older value, a refused token included, belongs to a pairing that is over.
  private generation = 0;
  // The token this window entered PAIRED with; only that one may it remove from the shared store.
  private tokenInternal: string | null = null;
  // The last token the service refused this window: if it could not be removed from the shared
  // store, taking it from there again would pair, be refused and unpair for ever.
  private refusedToken: string | null = null;
  // From the start of an unpairing until it has reported UNPAIRED: the machine still reads as
  // PAIRED while it waits on the store, and what arrives meanwhile (the rest of an UNPAIR burst,
  // a refusal of the session the service just ended) belongs to the pairing being undone.
  private unpairing = false;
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
    if (this.unpairing) return;
    this.unpairing = true;
    try {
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
    } finally {
      this.unpairing = false;
    }
    if (!this.started) return;
    if (this.identityOwner) await this.requestPin();
    else this.followOwner();
  }

  async handleUnauthorized(generation?: number): Promise<void> {
    if (generation !== undefined && generation !== this.generation) return;
    if (this.isPaired()) await this.unpairRefused();
  }

  private async unpairRefused(): Promise<void> {
    this.refusedToken = this.tokenInternal;
    await this.unpair();
  }

  private nextGeneration(): void {
    this.generation += 1;
    // The guards belong to the requests of the pairing that just ended.
    this.polling = false;
    this.verifyingToken = null;
  }

  // A stored token is taken only when it could serve, and never the one the service refused.
  private takeableToken(stored: string | null): string | null {
    const token = usableDeviceToken(stored);
    return token !== null && token !== this.refusedToken ? token : null;
  }

  // Page timers fire at once beyond their longest delay, which would turn a long wait into a loop.
  private after(ms: number, callback: () => void): unknown {
    return this.timers.setTimeout(callback, Math.min(ms, LONGEST_TIMER_MS));
  }

  private every(ms: number, callback: () => void): unknown {
    return this.timers.setInterval(callback, Math.min(ms, LONGEST_TIMER_MS));
  }

  private isCurrent(generation: number): boolean {
    return this.started && this.generation === generation;
  }

  // Read afresh after a wait: another step may have paired the window meanwhile. A pairing being
  // undone no longer counts.
  private isPaired(): boolean {
    return this.stateInternal === 'PAIRED' && !this.unpairing;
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
        if (stored === null) await this.storeNewDeviceId();
        else if (usableDeviceId(stored)) this.deviceIdInternal = stored;
        else await this.startNewIdentity();
      }
      await this.resolveMqttUrl();
      const token = this.takeableToken(await this.storage.get(SecureKeys.deviceToken));
      if (!this.isCurrent(generation)) return;
      if (token) this.enterPaired(token);
      else await this.requestPin();
    } catch (error) {
      if (this.isCurrent(generation)) this.failWithRetry(error);
    }
  }

  // A stored token was given to the id stored with it, and the broker takes it under no other id:
  // kept beside a new id, it would pair every window with a login that never opens. So a device
  // whose id cannot serve gives up its pairing and pairs anew. The token goes first, so that no
  // window of another monitor ever reads the new id with the old token.
  private async startNewIdentity(): Promise<void> {
    await this.storage.remove(SecureKeys.deviceToken);
    await this.storeNewDeviceId();
  }

  // Held in memory only once stored, but then always: the store and this window must name the
  // same device, or a follower would pair under an id the service never saw.
  private async storeNewDeviceId(): Promise<void> {
    const id = this.newDeviceId();
    await this.storage.set(SecureKeys.deviceId, id);
    this.deviceIdInternal = id;
  }

  // The running pairing, its secret and every reply begun under it belong to the old id.
  private async replaceDeviceId(): Promise<void> {
    this.secret = null;
    this.nextGeneration();
    await this.storeNewDeviceId();
  }

  // Without a value from a PIN reply this is the boot's look-up: the service's configuration, then
  // the operator's override.
  private async resolveMqttUrl(serverValue?: string): Promise<void> {
    const booting = serverValue === undefined;
    let server = serverValue ?? null;
    if (booting) {
      try {
        server = usableBrokerUrl((await this.rest.getConfig())?.mqtt_url);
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
      server = usableBrokerUrl(await this.safeGet(SecureKeys.serverMqttUrl));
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
    this.lastPinRequestAt = this.now();
    this.clearRefreshTimer();
    if (this.stateInternal !== 'WAITING_FOR_PAIR') this.setState('REQUESTING_PIN');
    try {
      let reply: unknown;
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
      if (!this.isLatest(seq)) return;
      const offer = readPinOffer(reply);
      if (!offer) throw new Error(UNUSABLE_PIN_REPLY);
      await this.acceptPin(seq, deviceId, offer);
    } catch (error) {
      if (this.isLatest(seq)) this.failWithRetry(error);
    }
  }

  private async replaceConflictingDeviceId(seq: number): Promise<void> {
    await this.replaceDeviceId();
    if (this.isLatest(seq)) await this.requestPin(true);
  }

  private async acceptPin(seq: number, deviceId: string, offer: PinOffer): Promise<void> {
    this.retryDelayMs = this.retryBaseMs;
    const { secret } = offer;
    const secretChanged = secret !== this.secret;
    this.secret = secret;
    if (offer.mqttUrl) {
      await this.resolveMqttUrl(offer.mqttUrl);
      if (!this.isLatest(seq)) return;
    }
    const pairingUser = PAIRING_USER_PREFIX + deviceId;
    if (secretChanged || this.mqtt.username !== pairingUser) {
      this.mqtt.connect(this.mqttUrlInternal ?? this.defaultMqttUrl, deviceId, {
        username: pairingUser,
        password: secret,
        persistent: false,
      });
    }
    const lifetime = offer.expiresInSec;
    const lifetimeSec =
      typeof lifetime === 'number' && Number.isFinite(lifetime) && lifetime !== 0 ? lifetime : DEFAULT_PIN_LIFETIME_SEC;
    // Beyond what a timer can wait the refresh is kept to that wait, and the PIN's shown expiry
    // with it.
    const validityMs = Math.min(Math.max(PIN_VALIDITY_FLOOR_MS, lifetimeSec * 1000), LONGEST_TIMER_MS);
    this.pinInternal = {
      pin: offer.pin,
      expires_at: offer.expiresAt,
      expires_local_ms: this.now() + validityMs,
    };
    this.setState('WAITING_FOR_PAIR');
    this.emit('pin', this.pinInternal);
    this.scheduleNextPin(Math.max(REFRESH_FLOOR_MS, validityMs - PIN_REFRESH_LEAD_MS));
    this.startPolling();
  }

  private scheduleNextPin(delay: number): void {
    this.clearRefreshTimer();
    this.refreshTimer = this.after(delay, () => {
      this.refreshTimer = null;
      if (this.started && this.stateInternal === 'WAITING_FOR_PAIR') void this.requestPin();
    });
  }

  private startPolling(): void {
    if (this.pollTimer !== null) return;
    this.pollTimer = this.every(this.pollIntervalMs, () => void this.poll());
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
        // The service has dropped this pairing: start over without its secret, but no sooner than
        // a failure would, so that a service dropping every pairing cannot drive a request loop.
        this.secret = null;
        this.nextGeneration();
        this.scheduleNextPin(this.lastPinRequestAt + this.retryDelayMs - this.now());
      }
    } finally {
      if (this.generation === generation) this.polling = false;
    }
  }

  // A token that could not serve counts as no token: the next poll asks again.
  private async completePairing(offered: unknown, name: unknown): Promise<void> {
    const token = usableDeviceToken(offered);
    if (this.stateInternal === 'PAIRED' || token === null) return;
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
    this.emit('paired', { device_token: token, device_name: readDeviceName(name) } satisfies PairedEvent);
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
      // A channel that cannot be opened (an unusable broker URL) is like an unreachable broker:
      // the device is paired all the same and keeps reporting over REST.
    }
    this.retryDelayMs = this.retryBaseMs;
    this.setState('PAIRED');
  }

  private followOwner(): void {
    this.clearPollTimer();
    this.setState('WAITING_FOR_PAIR');
    const generation = this.generation;
    // One look at a time: a store that hangs (a keyring that stopped answering) would otherwise
    // gather a pending read at every tick for as long as it hangs.
    let looking = false;
    const look = async (): Promise<{ deviceId: string | null; token: string | null }> => {
      looking = true;
      try {
        const deviceId = await this.safeGet(SecureKeys.deviceId);
        return { deviceId, token: this.takeableToken(await this.safeGet(SecureKeys.deviceToken)) };
      } finally {
        looking = false;
      }
    };
    const check = async (): Promise<void> => {
      if (looking || !this.isCurrent(generation) || this.stateInternal === 'PAIRED') return;
      const { deviceId, token } = await look();
      // An id that cannot serve is one the owner is about to replace, together with its token.
      if (!deviceId || !usableDeviceId(deviceId) || !token) return;
      if (!this.isCurrent(generation) || this.isPaired()) return;
      this.clearPollTimer();
      this.deviceIdInternal = deviceId;
      this.enterPaired(token);
      this.emit('paired', { device_token: token, device_name: '' } satisfies PairedEvent);
    };
    this.pollTimer = this.every(FOLLOWER_POLL_MS, () => void check());
    void check();
  }

  private failWithRetry(error: unknown): void {
    this.clearPollTimer();
    this.setState('ERROR');
    this.emit('error', toError(error));
    this.clearRetryTimer();
    const delay = this.retryDelayMs;
    this.retryDelayMs = Math.min(2 * delay, MAX_RETRY_MS);
    this.retryTimer = this.after(delay, () => {
      this.retryTimer = null;
      if (this.started) void this.boot();
    });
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
  // still accepts its token. A session may hold hundreds of such commands: they all wait for one
  // check, since checks queued behind each other would outlast the REST time-out.
  private async onUnpairCommand(): Promise<void> {
    if (!this.isPaired()) {
      await this.unpair();
      return;
    }
    const generation = this.generation;
    const verdict = await this.verifyToken();
    if (verdict === 'accepted' || this.generation !== generation || !this.isPaired()) return;
    if (verdict === 'refused') await this.unpairRefused();
    // The service cannot say: the command stands.
    else await this.unpair();
  }

  private async onMqttUnauthorized(): Promise<void> {
    if (!this.isPaired() || this.verifyingToken) return;
    const generation = this.generation;
    const verdict = await this.verifyToken();
    if (verdict === 'refused' && this.isCurrent(generation) && this.isPaired()) {
      await this.unpairRefused();
    }
  }

  private verifyToken(): Promise<TokenVerdict> {
    if (this.verifyingToken) return this.verifyingToken;
    const generation = this.generation;
    const check = this.rest.getContent().then(
      (): TokenVerdict => 'accepted',
      (error: unknown): TokenVerdict => (apiStatus(error) === 401 ? 'refused' : 'unknown'),
    );
    this.verifyingToken = check;
    void check.then(() => {
      if (this.generation === generation) this.verifyingToken = null;
    });
    return check;
  }
}
