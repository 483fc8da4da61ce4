import { HEARTBEAT_MS, type HeartbeatHandle, type HeartbeatStatus } from '../channels/heartbeat';
import type { Platform } from '../platform/host';
import type { MonitorInfo } from '../platform/hostFacts';
import type { ResolvedConfig } from '../platform/runtimeConfig';
import type { SecureStore } from '../platform/secureStore';
import { LONGEST_TIMER_MS, type PageTimers } from '../platform/timers';
import { parseBundle, type ContentBundle, type MediaItem } from '../playback/bundle';
import type { PlaybackStatus } from '../playback/engine';
import { initialPlayerState, type PairingState, type PlayerState } from './playerState';
import {
  BUNDLE_KEY,
  DEVICE_NAME_KEY,
  loadSavedBundle,
  readLocal,
  saveBundle,
  writeLocal,
  type LocalStore,
} from './localStore';
import { ContentFlight } from './contentFlight';
import { apiStatus } from './pairingServices';
import { readDeviceName } from './serviceReplies';

export const CONTENT_REFRESH_MS = 300000;
export const OVERLAY_DEFAULT_SEC = 10;

type Unsubscribe = () => void;

export type { HeartbeatStatus };

// What the controller needs of each service; the real classes are wired in by the default factory.
export interface ControllerRest {
  setBaseUrl(url: string): void;
  getContent(): Promise<unknown>;
  registerMonitors(monitors: MonitorInfo[]): Promise<unknown>;
  sendHeartbeat(beat: { status: PlaybackStatus; current_media_id: string | null }): Promise<unknown>;
}

export interface ControllerCommand {
  type: string;
  payload?: unknown;
}

export interface ControllerChannel {
  on(event: 'connect' | 'close' | 'offline', listener: () => void): Unsubscribe;
  subscribeCommands(listener: (command: ControllerCommand) => void): Unsubscribe;
  readonly connected: boolean;
  end(): void;
}

export interface ControllerCache {
  cacheAll(urls: string[]): Promise<unknown>;
  prune(keep: string[]): Promise<unknown>;
  getCachedUrl(url: string): Promise<string | null>;
  revokeObjectUrls(): void;
  clear(): Promise<unknown>;
}

export interface ControllerMachine {
  readonly state: PairingState;
  readonly deviceId: string | null;
  // Moves on with every new pairing attempt, so a 401 of an older device request is not mistaken
  // for a refusal of the current token.
  readonly pairingGeneration: number;
  on(event: 'state', listener: (state: PairingState) => void): Unsubscribe;
  on(event: 'pin', listener: (pin: { pin: string; expires_local_ms: number }) => void): Unsubscribe;
  on(event: 'paired', listener: (paired: { device_name?: string | null }) => void): Unsubscribe;
  on(event: 'unpaired', listener: () => void): Unsubscribe;
  on(event: 'error', listener: (error: Error) => void): Unsubscribe;
  start(): Promise<void>;
  stop(): void;
  handleUnauthorized(generation?: number): Promise<void>;
}

export interface MachineSetup {
  platform: Platform;
  defaultMqttUrl: string;
  clientSuffix: string;
  identityOwner: boolean;
}

// The window's services, made once per controller.
export interface PlayerServices {
  storage: SecureStore;
  rest: ControllerRest;
  mqtt: ControllerChannel;
  cache: ControllerCache;
  createMachine(setup: MachineSetup): ControllerMachine;
  startHeartbeat(deviceId: () => string | null, status: () => HeartbeatStatus): Pick<HeartbeatHandle, 'stop'>;
}

// Everything the controller creates or touches outside itself, so a test can build it over fakes.
export interface PlayerFactory {
  createServices(): PlayerServices;
  resolveConfig(storage: SecureStore): Promise<ResolvedConfig>;
  listMonitors(platform: Platform): Promise<MonitorInfo[]>;
  requestPersistence(): Promise<boolean>;
  keepScreenAwake(platform: Platform): () => void;
  scheduleNightlyReload(): unknown;
  isOffline(): boolean;
  dispatchBoardChanged(boardToken: string): void;
  timers: PageTimers;
  local: LocalStore | null;
  platform: Platform;
  monitorIndex: number;
  resolution: string;
  appVersion: string;
}

// A command that changes what plays only makes sense once the window plays.
const PLAYING_COMMANDS = new Set(['PLAYLIST_UPDATE', 'REFRESH', 'BOARD_CHANGED']);
const UNCACHED_TYPES = new Set(['hls', 'vantrel_board']);

function overlaySeconds(payload: unknown): number {
  const duration = (payload as { duration_sec?: unknown } | null | undefined)?.duration_sec;
  return typeof duration === 'number' && duration > 0 ? duration : OVERLAY_DEFAULT_SEC;
}

function boardToken(payload: unknown): string {
  const token = (payload as { board_token?: unknown } | null | undefined)?.board_token;
  return typeof token === 'string' ? token : '';
}

// Every non-stream media URL of the bundle, in the order of its media record.
function cacheableUrls(bundle: ContentBundle): string[] {
  const media = (bundle.media ?? {}) as Record<string, MediaItem | undefined>;
  const urls: string[] = [];
  for (const item of Object.values(media)) {
    if (!item || UNCACHED_TYPES.has(item.type)) continue;
    if (typeof item.url === 'string' && item.url !== '') urls.push(item.url);
  }
  return urls;
}

// The per-window conductor: pairing, content, commands, heartbeats and their clean-up. It draws
// nothing; `onChange` tells the page that the state it reads has changed.
export class PlayerController {
  readonly services: PlayerServices;
  private stateValue: PlayerState;
  private machine: ControllerMachine | null = null;
  private playbackStatus: PlaybackStatus = 'idle';
  private currentMediaId: string | null = null;
  private heartbeat: Pick<HeartbeatHandle, 'stop'> | null = null;
  private activated = false;
  private overlayTimer: unknown = null;
  // Moves on at every mount and every clean-up: work begun under an older value is dropped, so a
  // clean-up followed at once by a new mount never leaves two sessions running.
  private session = 0;
  private running = false;
  private unsubscribes: Unsubscribe[] = [];
  private releaseAwake: (() => void) | null = null;
  private nightlyTimer: unknown = null;
  private heartbeatTimer: unknown = null;
  private refreshTimer: unknown = null;
  // One flight per mount and pairing: a fetch waiting for an earlier one never starts for another.
  private contentFlight: ContentFlight | null = null;
  // Moves on with every bundle applied, so a reply can tell that a newer bundle came meanwhile.
  private bundleVersion = 0;

  constructor(
    private readonly factory: PlayerFactory,
    private readonly onChange: () => void = () => {},
  ) {
    this.services = factory.createServices();
    this.stateValue = initialPlayerState(
      {
        platform: factory.platform,
        monitorIndex: factory.monitorIndex,
        resolution: factory.resolution,
        deviceName: savedDeviceName(factory.local),
      },
      {
        retryPairing: this.retryPairing,
        resolveSrc: this.resolveSrc,
        fallbackSrc: this.fallbackSrc,
        onPlayback: this.onPlayback,
      },
    );
  }

  get state(): PlayerState {
    return this.stateValue;
  }

  readonly retryPairing = (): void => {
    const machine = this.machine;
    if (!machine) return;
    machine.stop();
    void machine.start().catch(() => {});
  };

  readonly resolveSrc = async (media: MediaItem): Promise<string | null> => {
    if (UNCACHED_TYPES.has(media.type)) return media.url;
    if (media.type === 'video' && !this.factory.isOffline()) return media.url;
    return (await this.cachedCopy(media.url)) ?? media.url;
  };

  readonly fallbackSrc = async (media: MediaItem, currentSrc: string): Promise<string | null> => {
    if (UNCACHED_TYPES.has(media.type)) return null;
    const cached = await this.cachedCopy(media.url);
    return cached !== null && cached !== currentSrc ? cached : null;
  };

  readonly onPlayback = (status: PlaybackStatus, mediaId: string | null): void => {
    this.playbackStatus = status;
    this.currentMediaId = mediaId;
  };

  mount(): void {
    if (this.running) return;
    this.running = true;
    this.session += 1;
    this.renewContentFlight();
    void this.initSession(this.session);
    void this.factory.requestPersistence().catch(() => false);
    this.releaseAwake = this.factory.keepScreenAwake(this.factory.platform);
    this.nightlyTimer = this.factory.scheduleNightlyReload();
    const { timers } = this.factory;
    this.heartbeatTimer = timers.setInterval(() => this.restHeartbeat(), HEARTBEAT_MS);
    this.refreshTimer = timers.setInterval(() => {
      if (this.isActivePairing()) this.fetchContent();
    }, CONTENT_REFRESH_MS);
  }

  unmount(): void {
    if (!this.running) return;
    const { timers } = this.factory;
    this.session += 1;
    timers.clearInterval(this.heartbeatTimer);
    timers.clearInterval(this.refreshTimer);
    this.heartbeatTimer = this.refreshTimer = null;
    this.contentFlight?.dispose();
    this.contentFlight = null;
    this.releaseAwake?.();
    this.releaseAwake = null;
    timers.clearTimeout(this.nightlyTimer);
    this.nightlyTimer = null;
    for (const unsubscribe of this.unsubscribes.splice(0)) unsubscribe();
    this.stopHeartbeat();
    this.cancelOverlayTimer();
    this.machine?.stop();
    this.services.mqtt.end();
    this.revokeObjectUrls();
    this.running = false;
  }

  // A patch that changes nothing is not published: a window offline for hours would otherwise
  // redraw all of itself at every failed reconnect.
  private update(patch: Partial<PlayerState>): void {
    const current = this.stateValue;
    const keys = Object.keys(patch) as (keyof PlayerState)[];
    if (keys.every((key) => Object.is(patch[key], current[key]))) return;
    this.stateValue = { ...this.stateValue, ...patch };
    this.onChange();
  }

  private async initSession(session: number): Promise<void> {
    const { storage, rest, mqtt } = this.services;
    let config: ResolvedConfig;
    try {
      config = await this.factory.resolveConfig(storage);
    } catch {
      return;
    }
    if (this.session !== session) return;
    rest.setBaseUrl(config.apiUrl);
    this.update({ dashboardUrl: config.dashboardUrl });
    const machine = this.services.createMachine({
      platform: this.factory.platform,
      defaultMqttUrl: config.mqttUrl,
      clientSuffix: String(this.factory.monitorIndex),
      identityOwner: this.factory.monitorIndex === 0,
    });
    this.machine = machine;
    this.unsubscribes.push(
      machine.on('state', (state) => {
        this.update({ phase: state });
        if (state === 'PAIRED') this.activate(false);
      }),
      machine.on('pin', (pin) => {
        this.update({ pin: pin.pin, pinExpiresAt: pin.expires_local_ms, pairingError: null });
      }),
      machine.on('paired', (paired) => {
        const name = paired?.device_name;
        const patch: Partial<PlayerState> = { pin: null, pinExpiresAt: null, pairingError: null };
        if (typeof name === 'string' && name !== '') {
          patch.deviceName = name;
          writeLocal(this.factory.local, DEVICE_NAME_KEY, name);
        }
        this.update(patch);
        this.activate(true);
      }),
      machine.on('unpaired', () => this.resetSession()),
      machine.on('error', (error) => this.update({ pairingError: error?.message ?? String(error) })),
      mqtt.on('connect', () => {
        this.update({ online: true });
        if (this.isActivePairing()) this.fetchContent();
      }),
      mqtt.on('close', () => this.update({ online: false })),
      mqtt.on('offline', () => this.update({ online: false })),
      mqtt.subscribeCommands((command) => this.onCommand(command)),
    );
    try {
      await machine.start();
    } catch {
      // The machine reports its own failures through its events and retries by itself.
    }
    if (this.session !== session) return;
    this.update({ deviceId: machine.deviceId, phase: machine.state });
  }

  private isActivePairing(): boolean {
    return this.machine !== null && this.machine.state === 'PAIRED' && this.activated;
  }

  private activate(fresh: boolean): void {
    const machine = this.machine;
    if (!machine) return;
    this.update({ deviceId: machine.deviceId });
    if (!this.activated) {
      this.activated = true;
      if (this.factory.monitorIndex === 0) void this.registerMonitors();
      this.fetchContent();
      this.heartbeat = this.services.startHeartbeat(
        () => this.machine?.deviceId ?? null,
        () => ({
          status: this.playbackStatus,
          current_media_id: this.currentMediaId,
          app_version: this.factory.appVersion,
        }),
      );
    }
    if (fresh) this.showOverlay(OVERLAY_DEFAULT_SEC);
  }

  private async registerMonitors(): Promise<void> {
    try {
      const monitors = await this.factory.listMonitors(this.factory.platform);
      await this.services.rest.registerMonitors(monitors);
    } catch {
      // Sent once per pairing; the service learns the layout again at the next pairing.
    }
  }

  private fetchContent(): void {
    this.contentFlight?.request();
  }

  private renewContentFlight(): void {
    this.contentFlight?.dispose();
    this.contentFlight = new ContentFlight(() => this.runContentFetch(), this.factory.timers);
  }

  private runContentFetch(): Promise<void> {
    if (!this.isActivePairing()) return Promise.resolve();
    const { session, bundleVersion } = this;
    const generation = this.machine?.pairingGeneration;
    // A reply to a fetch of an earlier mount or pairing must not bring an unpaired window's
    // content, saved bundle and media back.
    const stale = () => this.session !== session || this.machine?.pairingGeneration !== generation;
    return this.services.rest.getContent().then(
      (reply) => {
        if (stale()) return;
        // A PLAYLIST_UPDATE applied while this fetch was under way is what the service said last.
        if (this.bundleVersion !== bundleVersion) return;
        // An empty, non-JSON or malformed reply must never replace the bundle on screen.
        const bundle = parseBundle(reply);
        if (bundle) this.applyBundle(bundle, true);
        else this.useSavedBundleOnce();
      },
      (error: unknown) => {
        if (apiStatus(error) === 401) {
          void this.machine?.handleUnauthorized(generation).catch(() => {});
          return;
        }
        if (!stale()) this.useSavedBundleOnce();
      },
    );
  }

  private useSavedBundleOnce(): void {
    if (this.stateValue.bundle !== null) return;
    const saved = loadSavedBundle(this.factory.local);
    if (saved) this.applyBundle(saved, false);
  }

  private applyBundle(bundle: ContentBundle, save: boolean): void {
    this.bundleVersion += 1;
    this.update({ bundle });
    if (save) saveBundle(this.factory.local, bundle);
    const urls = cacheableUrls(bundle);
    const { cache } = this.services;
    // Asked for together: the cache runs each prune after the batches asked for before it and
    // before later ones, so a bundle applied right after this one never loses what its own
    // batch stored to this prune.
    void cache.cacheAll(urls).catch(() => {});
    void cache.prune(urls).catch(() => {});
  }

  private onCommand(command: ControllerCommand): void {
    if (PLAYING_COMMANDS.has(command.type) && this.stateValue.phase !== 'PAIRED') return;
    switch (command.type) {
      case 'PLAYLIST_UPDATE': {
        const bundle = parseBundle(command.payload);
        if (bundle) this.applyBundle(bundle, true);
        break;
      }
      case 'REFRESH':
        this.fetchContent();
        break;
      case 'BOARD_CHANGED':
        this.factory.dispatchBoardChanged(boardToken(command.payload));
        break;
      case 'SHOW_OVERLAY':
      case 'IDENTIFY':
        this.showOverlay(overlaySeconds(command.payload));
        break;
      case 'HIDE_OVERLAY':
        this.hideOverlay();
        break;
      default:
        break;
    }
  }

  private showOverlay(seconds: number): void {
    this.cancelOverlayTimer();
    this.update({ overlayVisible: true });
    this.overlayTimer = this.factory.timers.setTimeout(() => {
      this.overlayTimer = null;
      this.update({ overlayVisible: false });
    }, Math.min(seconds * 1000, LONGEST_TIMER_MS));
  }

  private hideOverlay(): void {
    this.cancelOverlayTimer();
    this.update({ overlayVisible: false });
  }

  private cancelOverlayTimer(): void {
    if (this.overlayTimer === null) return;
    this.factory.timers.clearTimeout(this.overlayTimer);
    this.overlayTimer = null;
  }

  private stopHeartbeat(): void {
    this.heartbeat?.stop();
    this.heartbeat = null;
  }

  private resetSession(): void {
    this.activated = false;
    this.renewContentFlight();
    this.stopHeartbeat();
    this.playbackStatus = 'idle';
    this.currentMediaId = null;
    this.hideOverlay();
    this.update({ bundle: null, deviceName: null });
    writeLocal(this.factory.local, BUNDLE_KEY, null);
    writeLocal(this.factory.local, DEVICE_NAME_KEY, null);
    this.revokeObjectUrls();
    void this.services.cache.clear().catch(() => {});
  }

  private restHeartbeat(): void {
    const machine = this.machine;
    if (!machine || machine.state !== 'PAIRED' || this.services.mqtt.connected) return;
    const generation = machine.pairingGeneration;
    void this.services.rest
      .sendHeartbeat({ status: this.playbackStatus, current_media_id: this.currentMediaId })
      .catch((error: unknown) => {
        if (apiStatus(error) === 401) void machine.handleUnauthorized(generation).catch(() => {});
      });
  }

  private revokeObjectUrls(): void {
    try {
      this.services.cache.revokeObjectUrls();
    } catch {
      // Object URLs die with the page anyway.
    }
  }

  private async cachedCopy(url: string): Promise<string | null> {
    try {
      return await this.services.cache.getCachedUrl(url);
    } catch {
      return null;
    }
  }
}

// A name saved before names were cut on arrival is cut on its way back to the screen as well.
function savedDeviceName(local: LocalStore | null): string | null {
  const saved = readLocal(local, DEVICE_NAME_KEY);
  return saved === null ? null : readDeviceName(saved);
}
