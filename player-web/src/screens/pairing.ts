import type { PairingState } from '../control/playerState';
import type { TextKey } from '../platform/texts';

// Named in the first step when the page has no dashboard address of its own.
export const DEFAULT_DASHBOARD_HOST = 'app.tessaryn.com';

export const PIN_LENGTH = 6;

export type StatusTone = 'ok' | 'busy' | 'warn' | 'error';

export interface PhaseStatus {
  tone: StatusTone;
  label: TextKey;
}

export function phaseStatus(phase: PairingState): PhaseStatus {
  switch (phase) {
    case 'REQUESTING_PIN':
      return { tone: 'busy', label: 'status.requesting' };
    case 'WAITING_FOR_PAIR':
      return { tone: 'ok', label: 'status.waiting' };
    case 'ERROR':
      return { tone: 'error', label: 'status.error' };
    default:
      return { tone: 'busy', label: 'status.starting' };
  }
}

// One entry per PIN box: the digit, or null for a box that shows the waiting bar. Anything but
// exactly six decimal digits shows six bars rather than a code that cannot be typed in.
export function pinDigits(pin: string | null): (string | null)[] {
  if (pin !== null && /^[0-9]{6}$/.test(pin)) return pin.split('');
  return Array.from({ length: PIN_LENGTH }, () => null);
}

export function formatCountdown(ms: number): string {
  const total = Math.max(0, Math.ceil(ms / 1000));
  const minutes = Math.floor(total / 60);
  const seconds = total % 60;
  return `${minutes}:${seconds.toString().padStart(2, '0')}`;
}

export function dashboardHost(dashboardUrl: string | null): string {
  if (!dashboardUrl) return DEFAULT_DASHBOARD_HOST;
  try {
    return new URL(dashboardUrl).host;
  } catch {
    return dashboardUrl;
  }
}

// The PIN comes from the service: it is escaped so that it can only ever be the query's value.
export function pairingLink(dashboardUrl: string | null, pin: string | null): string | null {
  if (!dashboardUrl || !pin) return null;
  return `${dashboardUrl.replace(/\/+$/, '')}/pair?pin=${encodeURIComponent(pin)}`;
}

export function isSecondaryWindow(monitorIndex: number, phase: PairingState, pin: string | null): boolean {
  return monitorIndex > 0 && phase === 'WAITING_FOR_PAIR' && !pin;
}

// Enough for any message meant for people; a service's error page sent as its message is not.
export const ERROR_TEXT_MAX_CHARS = 200;

function shortened(text: string): string {
  return text.length > ERROR_TEXT_MAX_CHARS ? `${text.slice(0, ERROR_TEXT_MAX_CHARS - 1)}…` : text;
}

// The footer's left part: the end of the device id, then the error while pairing has failed.
export function footerIdText(deviceId: string | null, phase: PairingState, errorMessage: string | null): string {
  const id = deviceId ? `id …${deviceId.slice(-12)}` : '';
  return phase === 'ERROR' && errorMessage ? `${id} · ${shortened(errorMessage)}` : id;
}
