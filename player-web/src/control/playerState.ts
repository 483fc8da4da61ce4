import type { Platform } from '../platform/host';
import type { ContentBundle, MediaItem } from '../playback/bundle';
import type { PlaybackStatus } from '../playback/engine';
import type { PairingState } from './pairingMachine';

export type { PairingState };

// What the player controller hands the screens on every render. The four operations keep their
// identity for the controller's life, so screens that receive them never restart their own work.
export interface PlayerState {
  phase: PairingState;
  pin: string | null;
  /** Milliseconds since the epoch on the local clock. */
  pinExpiresAt: number | null;
  pairingError: string | null;
  deviceId: string | null;
  deviceName: string | null;
  platform: Platform;
  monitorIndex: number;
  /** Width "x" height, as "1920x1080". */
  resolution: string;
  online: boolean;
  dashboardUrl: string | null;
  bundle: ContentBundle | null;
  overlayVisible: boolean;
  retryPairing: () => void;
  resolveSrc: (item: MediaItem) => Promise<string | null>;
  fallbackSrc: (item: MediaItem, currentSrc: string) => Promise<string | null>;
  onPlayback: (status: PlaybackStatus, mediaId: string | null) => void;
}

export type PlayerFacts = Pick<PlayerState, 'platform' | 'monitorIndex' | 'resolution' | 'deviceName'>;
export type PlayerOperations = Pick<PlayerState, 'retryPairing' | 'resolveSrc' | 'fallbackSrc' | 'onPlayback'>;

// Operations that do nothing: what a page has before its controller is running.
const INERT_OPERATIONS: PlayerOperations = {
  retryPairing: () => undefined,
  resolveSrc: async (item) => item.url,
  fallbackSrc: async () => null,
  onPlayback: () => undefined,
};

// The record as a page starts: unpaired, offline, nothing to play, with the window's own facts.
export function initialPlayerState(facts: PlayerFacts, operations: PlayerOperations = INERT_OPERATIONS): PlayerState {
  return {
    phase: 'UNPAIRED',
    pin: null,
    pinExpiresAt: null,
    pairingError: null,
    deviceId: null,
    dashboardUrl: null,
    online: false,
    bundle: null,
    overlayVisible: false,
    ...facts,
    ...operations,
  };
}
