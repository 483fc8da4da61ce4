import { isRecord } from '../platform/json';

// What the pairing machine keeps of the service's replies: it goes into the shared secure store,
// into every request's Authorization header and into the broker login, so a value that could not
// serve there is refused where it arrives rather than failing everywhere after it was kept.

// Far above any real token or broker address, yet small enough that both fit the secure store.
export const MAX_DEVICE_TOKEN_LENGTH = 4096;
export const MAX_BROKER_URL_LENGTH = 2048;
// A PIN is typed in by hand; the screen shows bars for anything but six digits, yet the QR link
// and the screen reader's text carry it whole. Any code meant to be typed stays far below this.
export const MAX_PIN_LENGTH = 32;
// Drawn on one line of the identify overlay and inside the idle screen's sentence, and kept in
// the page's storage: twice what any of those shows, and more than a dashboard name runs to.
export const MAX_DEVICE_NAME_LENGTH = 100;

// Visible ASCII only: a header value loses surrounding blanks, refuses line breaks and controls,
// and takes no characters beyond a byte.
const TOKEN_PATTERN = /^[\x21-\x7e]+$/;

export function usableDeviceToken(value: unknown): string | null {
  if (typeof value !== 'string' || value.length > MAX_DEVICE_TOKEN_LENGTH) return null;
  return TOKEN_PATTERN.test(value) ? value : null;
}

export function usableBrokerUrl(value: unknown): string | null {
  if (typeof value !== 'string' || value.length > MAX_BROKER_URL_LENGTH) return null;
  try {
    const { protocol } = new URL(value);
    return protocol === 'ws:' || protocol === 'wss:' ? value : null;
  } catch {
    return null;
  }
}

export interface PinOffer {
  pin: string;
  secret: string;
  expiresAt: unknown;
  expiresInSec: unknown;
  // Null when the reply names no broker.
  mqttUrl: string | null;
}

// A PIN reply the machine can show and poll for, or null: no JSON object (a captive portal's page),
// no PIN text or one longer than a PIN, or no pairing secret. A broker address that is not one is
// dropped, not the PIN: the wall pairs over the broker it already knows.
export function readPinOffer(reply: unknown): PinOffer | null {
  if (!isRecord(reply)) return null;
  const { pin, pairing_secret: secret } = reply;
  if (typeof pin !== 'string' || pin === '' || pin.length > MAX_PIN_LENGTH) return null;
  if (typeof secret !== 'string' || secret === '') return null;
  return {
    pin,
    secret,
    expiresAt: reply.expires_at,
    expiresInSec: reply.expires_in_sec,
    mqttUrl: usableBrokerUrl(reply.mqtt_url),
  };
}

// The name the service gave the device, "" when it gave none. A longer one is cut, never at half
// of a character that takes two code units.
export function readDeviceName(value: unknown): string {
  if (typeof value !== 'string') return '';
  const cut = value.slice(0, MAX_DEVICE_NAME_LENGTH);
  return /[\uD800-\uDBFF]$/.test(cut) ? cut.slice(0, -1) : cut;
}
