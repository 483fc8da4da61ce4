import { parseBundle, type ContentBundle } from '../playback/bundle';

export const BUNDLE_KEY = 'tessaryn.content_bundle';
export const DEVICE_NAME_KEY = 'tessaryn.device_name';

export type LocalStore = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export function readLocal(store: LocalStore | null, key: string): string | null {
  try {
    return store?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// A full or disabled storage must not stop the player: the value is only not kept.
export function writeLocal(store: LocalStore | null, key: string, value: string | null): void {
  try {
    if (value === null) store?.removeItem(key);
    else store?.setItem(key, value);
  } catch {
    // ignored on purpose
  }
}

// A bundle whose text cannot be made (one nested past what JSON text can be written from) is
// only not saved: it still plays and its media are still cached.
export function saveBundle(store: LocalStore | null, bundle: ContentBundle): void {
  let text: string;
  try {
    text = JSON.stringify(bundle);
  } catch {
    return;
  }
  writeLocal(store, BUNDLE_KEY, text);
}

export function loadSavedBundle(store: LocalStore | null): ContentBundle | null {
  const text = readLocal(store, BUNDLE_KEY);
  if (!text) return null;
  try {
    return parseBundle(JSON.parse(text));
  } catch {
    return null;
  }
}
