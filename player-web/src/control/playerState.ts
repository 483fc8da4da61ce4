import type { Platform } from '../platform/host';
import type { ContentBundle, MediaItem } from '../playback/bundle';
import type { PlaybackStatus } from '../playback/engine';

export type PairingState = 'UNPAIRED' | 'REQUESTING_PIN' | 'WAITING_FOR_PAIR' | 'PAIRED' | 'ERROR';

export interface PlayerState {
  phase: PairingState;
  pin: string | null;
  pinExpiresAt: number | null;
  pairingError: string | null;
  deviceId: string | null;
  deviceName: string | null;
  platform: Platform;
  monitorIndex: number;
  resolution: string;
  online: boolean;
  dashboardUrl: string | null;
  bundle: ContentBundle | null;
  overlayVisible: boolean;
  retryPairing: () => void;
  resolveSrc: (media: MediaItem) => Promise<string | null>;
  fallbackSrc: (media: MediaItem, currentSrc: string) => Promise<string | null>;
  onPlayback: (status: PlaybackStatus, mediaId: string | null) => void;
}
