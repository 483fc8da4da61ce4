// A board's network and storage: conditional feed requests, the last good copy of each board in
// local storage, and the boards' pictures in a cache of their own. Nothing here throws or
// rejects: a board on a wall must survive a full disk or a dead network without a message.
import { bindingLength, readLimitedText } from '../platform/bodyLimit';
import { pageStorage } from '../platform/pageStorage';
import type { GuardTimers } from '../platform/stallGuard';
import { pageTimers } from '../platform/timers';
import { COPY_LIMITS, CopyGuard, type CopyLimits } from '../playback/copyGuard';
import { roomBelowStorageLine } from '../playback/mediaCache';
import { boardPictureUrls, normalizeBoard, type BoardFeed } from './model';

export interface SavedBoard {
  etag: string;
  savedAt: number;
  url: string;
  raw: BoardFeed;
}

export type BoardFetchResult =
  | { kind: 'fresh'; raw: BoardFeed; etag: string }
  | { kind: 'unchanged' }
  | { kind: 'gone' }
  | { kind: 'failed' };

export interface BoardImage {
  src: string;
  blob: boolean;
}

export type BoardStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem' | 'key' | 'length'>;

// What the board takes from the page; tests hand in their own.
export interface BoardEnv {
  fetch: typeof fetch | null;
  storage: BoardStorage | null;
  caches: CacheStorage | null;
  now: () => number;
  createObjectURL: (blob: Blob) => string;
  revokeObjectURL: (url: string) => void;
  // The origin's storage manager, for the storage line; without one the page cannot tell its use.
  storageManager?: () => StorageManager | undefined;
  // The timers that end a picture's download; the page's own where not given.
  timers?: GuardTimers;
}

export const SAVED_BOARD_PREFIX = 'tessaryn.board.';
export const MAX_SAVED_BOARDS = 8;
// Eight copies of this size leave most of a 5 MB local storage to the content bundle.
export const MAX_SAVED_BOARD_CHARS = 256 * 1024;
export const BOARD_IMAGE_CACHE = 'tessaryn-board-images-v1';
// When saved boards were last seen unchanged, as [token, time] pairs. A board that keeps answering
// 304 is still on a screen and must not be the first to give up its copy, yet rewriting a copy of
// up to 256 KiB at every poll only to move its time would cost more than the copy is worth.
export const BOARD_SIGHTINGS_KEY = 'tessaryn.board_sightings';
// Largest feed read. A board shows its first thousand products, and a feed that lists a hundred
// thousand short ones still fits; a feed that streams without end fails here instead of growing
// the page until the engine kills it.
export const MAX_FEED_BYTES = 8 * 1024 * 1024;
// Largest board picture, whatever length it declares. A logo or a product photo is a fraction of
// this even as a 4K picture saved without loss; the page holds the whole picture while it decodes
// it, so a larger reply is no picture for a board but a stream named by mistake.
export const MAX_BOARD_PICTURE_BYTES = 32 * 1024 * 1024;
// A picture is downloaded as a media copy is: no head or no new bytes for 30 s, or less than
// 8 KiB a second over a minute, ends it.
export const BOARD_PICTURE_LIMITS: CopyLimits = { ...COPY_LIMITS, undeclaredBytes: MAX_BOARD_PICTURE_BYTES };

function pageCaches(): CacheStorage | null {
  try {
    return typeof caches === 'undefined' ? null : caches;
  } catch {
    return null;
  }
}

export function pageBoardEnv(): BoardEnv {
  return {
    fetch: typeof fetch === 'function' ? fetch.bind(globalThis) : null,
    storage: pageStorage(),
    caches: pageCaches(),
    now: () => Date.now(),
    createObjectURL: (blob) => URL.createObjectURL(blob),
    revokeObjectURL: (url) => URL.revokeObjectURL(url),
    storageManager: () => globalThis.navigator?.storage,
    timers: pageTimers,
  };
}

export function boardTokenOf(url: string, options?: { board_token?: unknown } | null): string {
  const token = options?.board_token;
  if (typeof token === 'string' && token !== '') return token;
  const pieces = url.split('/').filter((piece) => piece !== '');
  return pieces.length > 0 ? pieces[pieces.length - 1] : url;
}

export async function fetchBoardFeed(
  url: string,
  etag: string,
  signal: AbortSignal,
  env: BoardEnv = pageBoardEnv(),
): Promise<BoardFetchResult> {
  try {
    if (!env.fetch) return { kind: 'failed' };
    const headers: Record<string, string> = {};
    if (etag !== '') headers['If-None-Match'] = etag;
    // no-store: the browser's own cache must not answer or add a second conditional request.
    const response = await env.fetch(url, { method: 'GET', headers, cache: 'no-store', credentials: 'omit', signal });
    if (response.status === 304) return { kind: 'unchanged' };
    if (response.status === 404) return { kind: 'gone' };
    if (response.status < 200 || response.status > 299) return { kind: 'failed' };
    // Past the limit the body is cancelled, which ends the transfer, and the poll fails.
    const raw: unknown = JSON.parse(await readLimitedText(response, MAX_FEED_BYTES));
    return { kind: 'fresh', raw, etag: response.headers.get('ETag') ?? '' };
  } catch {
    return { kind: 'failed' };
  }
}

function parseSaved(text: string | null): SavedBoard | null {
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== 'object' || value === null || !('raw' in value)) return null;
    const record = value as Record<string, unknown>;
    return {
      etag: typeof record.etag === 'string' ? record.etag : '',
      savedAt: typeof record.savedAt === 'number' && Number.isFinite(record.savedAt) ? record.savedAt : 0,
      url: typeof record.url === 'string' ? record.url : '',
      raw: record.raw,
    };
  } catch {
    return null;
  }
}

export function loadSavedBoard(token: string, env: BoardEnv = pageBoardEnv()): SavedBoard | null {
  try {
    return parseSaved(env.storage?.getItem(SAVED_BOARD_PREFIX + token) ?? null);
  } catch {
    return null;
  }
}

export function savedBoardKeys(env: BoardEnv = pageBoardEnv()): string[] {
  const keys: string[] = [];
  try {
    const storage = env.storage;
    if (!storage) return keys;
    for (let index = 0; index < storage.length; index += 1) {
      const key = storage.key(index);
      if (key !== null && key.startsWith(SAVED_BOARD_PREFIX)) keys.push(key);
    }
  } catch {
    // What was collected before the storage failed still counts.
  }
  return keys;
}

// An entry that cannot be read is worth nothing offline: it goes first.
function savedAtOf(storage: BoardStorage, key: string): number {
  try {
    const text = storage.getItem(key);
    if (text === null) return Number.NEGATIVE_INFINITY;
    const value: unknown = JSON.parse(text);
    if (typeof value !== 'object' || value === null) return Number.NEGATIVE_INFINITY;
    const savedAt = (value as Record<string, unknown>).savedAt;
    return typeof savedAt === 'number' && Number.isFinite(savedAt) ? savedAt : 0;
  } catch {
    return Number.NEGATIVE_INFINITY;
  }
}

function readSightings(storage: BoardStorage): Map<string, number> {
  const sightings = new Map<string, number>();
  try {
    const value: unknown = JSON.parse(storage.getItem(BOARD_SIGHTINGS_KEY) ?? '[]');
    for (const pair of Array.isArray(value) ? value : []) {
      if (Array.isArray(pair) && typeof pair[0] === 'string' && typeof pair[1] === 'number' && Number.isFinite(pair[1])) {
        sightings.set(pair[0], pair[1]);
      }
    }
  } catch {
    // Without sightings the boards go by the time of their copies.
  }
  return sightings;
}

// A board answering 304 counts as seen now. Only boards still saved keep a sighting, so the list
// stays as short as the saved set.
export function markBoardSeen(token: string, env: BoardEnv = pageBoardEnv()): void {
  try {
    const storage = env.storage;
    if (!storage) return;
    const saved = new Set(savedBoardKeys(env));
    if (!saved.has(SAVED_BOARD_PREFIX + token)) return;
    const kept = [...readSightings(storage)].filter(([other]) => other !== token && saved.has(SAVED_BOARD_PREFIX + other));
    storage.setItem(BOARD_SIGHTINGS_KEY, JSON.stringify([...kept, [token, env.now()]]));
  } catch {
    // The board keeps the place its copy's own time gives it.
  }
}

// The other saved boards, least recently saved or seen first; equal times keep the storage's key
// order.
function othersOldestFirst(storage: BoardStorage, keep: string, env: BoardEnv): string[] {
  const sightings = readSightings(storage);
  const lastSeenOf = (key: string): number => {
    const savedAt = savedAtOf(storage, key);
    const seen = sightings.get(key.slice(SAVED_BOARD_PREFIX.length));
    return seen === undefined || savedAt === Number.NEGATIVE_INFINITY ? savedAt : Math.max(savedAt, seen);
  };
  return savedBoardKeys(env)
    .filter((key) => key !== keep)
    .map((key, order) => ({ key, order, lastSeen: lastSeenOf(key) }))
    .sort((a, b) => a.lastSeen - b.lastSeen || a.order - b.order)
    .map((entry) => entry.key);
}

function isQuotaError(error: unknown): boolean {
  const name = (error as { name?: unknown } | null)?.name;
  return name === 'QuotaExceededError' || name === 'NS_ERROR_DOM_QUOTA_REACHED';
}

function removeQuietly(storage: BoardStorage, key: string): void {
  try {
    storage.removeItem(key);
  } catch {
    // A key that cannot be removed is left for the next trim.
  }
}

// When the storage is full, the oldest other boards give up at least the room the new copy needs,
// and the write is tried once more. When even that fails, the boards given up are put back: a save
// that cannot fit must not cost the screens their offline copies.
function writeMakingRoom(storage: BoardStorage, key: string, text: string, env: BoardEnv): boolean {
  try {
    storage.setItem(key, text);
    return true;
  } catch (error) {
    if (!isQuotaError(error)) return false;
  }
  let needed = key.length + text.length;
  try {
    needed -= storage.getItem(key)?.length ?? 0;
  } catch {
    // Without the earlier copy's size, free the whole size of the new one.
  }
  const givenUp: [string, string][] = [];
  for (const other of othersOldestFirst(storage, key, env)) {
    if (needed <= 0) break;
    let saved: string | null = null;
    try {
      saved = storage.getItem(other);
    } catch {
      // An unreadable entry still goes; its size just does not count and it cannot come back.
    }
    removeQuietly(storage, other);
    if (saved !== null) givenUp.push([other, saved]);
    needed -= other.length + (saved?.length ?? 0);
  }
  try {
    storage.setItem(key, text);
    return true;
  } catch {
    for (const [other, saved] of givenUp) {
      try {
        storage.setItem(other, saved);
      } catch {
        // Nothing more can be put back.
      }
    }
    return false;
  }
}

export function saveBoard(
  token: string,
  url: string,
  etag: string,
  raw: BoardFeed,
  env: BoardEnv = pageBoardEnv(),
): void {
  try {
    const storage = env.storage;
    if (!storage) return;
    const key = SAVED_BOARD_PREFIX + token;
    const text = JSON.stringify({ etag, savedAt: env.now(), url, raw });
    // A feed this large is shown but not kept: the copy saved before, if any, stays.
    if (text.length > MAX_SAVED_BOARD_CHARS) return;
    if (!writeMakingRoom(storage, key, text, env)) return;
    const others = othersOldestFirst(storage, key, env);
    // The board just saved is never trimmed, even when a clock set back makes it look older.
    const surplus = others.length + 1 - MAX_SAVED_BOARDS;
    for (const other of others.slice(0, Math.max(0, surplus))) removeQuietly(storage, other);
  } catch {
    // The board stays as it was saved before, or unsaved.
  }
}

export function dropSavedBoard(token: string, env: BoardEnv = pageBoardEnv()): void {
  const storage = env.storage;
  if (storage) removeQuietly(storage, SAVED_BOARD_PREFIX + token);
}

// The picture from the cache, or downloaded within its limits and kept when it fits below the
// storage line. Null when the download was given up for its size, a stall, a trickle or the
// caller's signal: such a picture is drawn as one that failed to load, and never handed to the
// engine, which would download it again without any limit. Other failures give the plain URL.
export async function cacheBoardImage(
  url: string,
  env: BoardEnv = pageBoardEnv(),
  signal?: AbortSignal,
  limits: CopyLimits = BOARD_PICTURE_LIMITS,
): Promise<BoardImage | null> {
  const plain: BoardImage = { src: url, blob: false };
  if (!env.caches || !env.fetch) return plain;
  const guard = new CopyGuard(url, limits, env.timers ?? pageTimers);
  const leave = (): void => guard.giveUp(new Error(`the board no longer waits for ${url}`));
  if (signal?.aborted) leave();
  signal?.addEventListener('abort', leave);
  try {
    return await Promise.race([guard.failed, storedOrDownloaded(url, env.caches, env.fetch, env, guard, limits)]);
  } catch {
    return guard.givenUp ? null : plain;
  } finally {
    guard.stop();
    signal?.removeEventListener('abort', leave);
  }
}

async function storedOrDownloaded(
  url: string,
  caches: CacheStorage,
  fetchFn: typeof fetch,
  env: BoardEnv,
  guard: CopyGuard,
  limits: CopyLimits,
): Promise<BoardImage> {
  const cache = await caches.open(BOARD_IMAGE_CACHE);
  const stored = await cache.match(url);
  if (stored) return objectUrlOf(await stored.blob(), env, guard);
  const room = await roomBelowStorageLine({ storage: () => env.storageManager?.() });
  const response = await fetchFn(url, { mode: 'cors', credentials: 'omit', signal: guard.signal });
  // A head that comes after the download was given up (where the request could not be aborted).
  if (guard.givenUp) throw guard.givenUp;
  if (!response.ok) return { src: url, blob: false };
  guard.admit(response, Math.min(bindingLength(response) ?? limits.undeclaredBytes, limits.undeclaredBytes));
  const blob = await blobOf(guard.watch(response));
  if (guard.givenUp) throw guard.givenUp;
  // Nothing new is kept past the storage line; the picture read within its limits is still drawn.
  if (room === null || blob.size <= room) {
    const { status, statusText, headers } = response;
    try {
      await cache.put(url, new Response(blob, { status, statusText, headers }));
    } catch {
      // Drawn all the same; the next view downloads it again.
    }
  }
  return objectUrlOf(blob, env, guard);
}

// The body read piece by piece. Chromium's own `blob()` of a body passed through a stream reads far
// ahead of what the stream lets through, so a download given up at its limit had already pulled
// several times that limit off the network.
async function blobOf(response: Response): Promise<Blob> {
  if (!response.body) return response.blob();
  const reader = response.body.getReader();
  const pieces: Uint8Array[] = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    pieces.push(value);
  }
  return new Blob(pieces as BlobPart[], { type: response.headers.get('Content-Type') ?? '' });
}

// An object URL only for a caller still waiting: one made after the download was given up would
// never be revoked.
function objectUrlOf(blob: Blob, env: BoardEnv, guard: CopyGuard): BoardImage {
  if (guard.givenUp) throw guard.givenUp;
  return { src: env.createObjectURL(blob), blob: true };
}

function referencedPictures(env: BoardEnv): Set<string> {
  const keep = new Set<string>();
  for (const key of savedBoardKeys(env)) {
    const saved = loadSavedBoard(key.slice(SAVED_BOARD_PREFIX.length), env);
    const model = saved ? normalizeBoard(saved.raw, saved.url) : null;
    // A board saved with its pictures hidden may show them again on its next change.
    for (const url of model ? boardPictureUrls(model, false) : []) keep.add(url);
  }
  return keep;
}

export async function pruneBoardImages(env: BoardEnv = pageBoardEnv()): Promise<void> {
  if (!env.caches) return;
  try {
    const keep = referencedPictures(env);
    const cache = await env.caches.open(BOARD_IMAGE_CACHE);
    for (const request of await cache.keys()) {
      if (!keep.has(request.url)) await cache.delete(request);
    }
  } catch {
    // The next pruning finishes the job.
  }
}
