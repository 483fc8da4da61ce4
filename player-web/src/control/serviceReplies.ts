import { isRecord } from '../platform/json';

// What the pairing machine keeps of the service's replies: it goes into the shared secure store,
// into every request's Authorization header and into the broker login, so a value that could not
// serve there is refused where it arrives rather than failing everywhere after it was kept.

// Far above any real token or broker address, yet small enough that both fit the secure store.
export const MAX_DEVICE_TOKEN_LENGTH = 4096;
export const MAX_BROKER_URL_LENGTH = 2048;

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
// no PIN text, or no pairing secret. A broker address that is not one is dropped, not the PIN: the
// wall pairs over the broker it already knows.
export function readPinOffer(reply: unknown): PinOffer | null {
  if (!isRecord(reply)) return null;
  const { pin, pairing_secret: secret } = reply;
  if (typeof pin !== 'string' || pin === '' || typeof secret !== 'string' || secret === '') return null;
  return {
    pin,
    secret,
    expiresAt: reply.expires_at,
    expiresInSec: reply.expires_in_sec,
    mqttUrl: usableBrokerUrl(reply.mqtt_url),
  };
}
