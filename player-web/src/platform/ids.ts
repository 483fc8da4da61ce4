type RandomSource = Pick<Crypto, 'getRandomValues'> | null | undefined;

function platformCrypto(): RandomSource {
  return typeof crypto === 'undefined' ? null : crypto;
}

export function fillRandom(bytes: Uint8Array, source: RandomSource = platformCrypto()): void {
  if (source && typeof source.getRandomValues === 'function') {
    source.getRandomValues(bytes);
    return;
  }
  // Only hosts without a cryptographic source get here; nothing secret is drawn this way.
  for (let i = 0; i < bytes.length; i += 1) bytes[i] = Math.floor(Math.random() * 256);
}

export function randomHex(count: number): string {
  const bytes = new Uint8Array(count);
  fillRandom(bytes);
  return toHex(bytes);
}

function toHex(bytes: Uint8Array): string {
  let text = '';
  for (const byte of bytes) text += byte.toString(16).padStart(2, '0');
  return text;
}

export interface UuidV7Sources {
  now: () => number;
  fill: (bytes: Uint8Array) => void;
}

// Ids of one page rise strictly, whatever the clock does: a repeated or earlier millisecond
// continues the sequence of the last id instead of its own time.
export function createUuidV7(
  sources: UuidV7Sources = { now: () => Date.now(), fill: (b) => fillRandom(b) },
): () => string {
  let lastUuidMs = -1;
  let uuidSeq = 0;
  return () => {
    const now = sources.now();
    if (now <= lastUuidMs) {
      uuidSeq = (uuidSeq + 1) % 4096;
      if (uuidSeq === 0) lastUuidMs += 1;
    } else {
      lastUuidMs = now;
      const seed = new Uint8Array(2);
      sources.fill(seed);
      uuidSeq = ((seed[0] << 8) | seed[1]) & 0x7ff;
    }
    const bytes = new Uint8Array(16);
    sources.fill(bytes);
    let time = lastUuidMs;
    for (let i = 5; i >= 0; i -= 1) {
      bytes[i] = time % 256;
      time = Math.floor(time / 256);
    }
    bytes[6] = 0x70 | (uuidSeq >> 8);
    bytes[7] = uuidSeq & 0xff;
    bytes[8] = 0x80 | (bytes[8] & 0x3f);
    const hex = toHex(bytes);
    return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
  };
}

export const uuidV7: () => string = createUuidV7();

// Far above the 36 characters of the ids this player makes, yet far below what a broker takes as
// a client id or a topic level (65,535 bytes for the whole string).
export const MAX_DEVICE_ID_LENGTH = 256;

// A device id names the device to the service, in its broker login, client id and topics. Empty,
// too long, a level separator or a wildcard would make those topics name other topics or none at
// all; a C0 or C1 control character, DEL or a noncharacter makes the broker refuse every login; a
// lone surrogate has no UTF-8 form, so the broker would be told another id than the service.
export function usableDeviceId(id: string): boolean {
  if (id === '' || id.length > MAX_DEVICE_ID_LENGTH) return false;
  for (const char of id) {
    const code = char.codePointAt(0) ?? 0;
    if (code <= 0x1f || (code >= 0x7f && code <= 0x9f)) return false;
    if (code >= 0xd800 && code <= 0xdfff) return false;
    if ((code >= 0xfdd0 && code <= 0xfdef) || (code & 0xfffe) === 0xfffe) return false;
    if (char === '/' || char === '#' || char === '+') return false;
  }
  return true;
}
