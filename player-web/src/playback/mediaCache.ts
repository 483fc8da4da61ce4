import { toError } from '../platform/errors';
import { bindingLength } from '../platform/bodyLimit';
import { pageTimers } from '../platform/timers';
import type { GuardTimers } from '../platform/stallGuard';
import {
  COPY_LIMITS,
  CopyGuard,
  copyByteLimit,
  NoRoomError,
  TooLargeError,
  type CopyLimits,
} from './copyGuard';

export { COPY_STALL_MS } from './copyGuard';

export const MEDIA_CACHE_NAME = 'tessaryn-media-v1';
export const MANIFEST_DB_NAME = 'tessaryn-cache';
// Version 2 added the refusals beside the manifest records.
export const MANIFEST_DB_VERSION = 2;
export const MANIFEST_STORE = 'entries';
// URLs whose body did not fit its limit, with when that was: {url, refused_at}.
export const REFUSED_STORE = 'refused';
export const MAX_OBJECT_URLS = 6;
export const QUOTA_LIMIT = 0.85;
// How long a URL whose body did not fit is left alone. Such a URL is most often a live stream
// named by mistake, and each try may bring a whole limit's worth of bytes: four tries a day cost
// little traffic, while a page loaded again (by a crash, a killed process or the nightly reload)
// never starts one at once.
export const REFUSAL_MS = 6 * 60 * 60 * 1000;
// The most refusals kept, the oldest forgotten first. A service that signs its URLs anew for every
// bundle names the same file by a new URL each time, so refusals would otherwise only pile up; a
// few hundred is far more than the media of any one bundle.
export const MAX_REFUSALS = 256;

export interface ManifestEntry {
  url: string;
  size: number;
  cached_at: number;
}

export interface CacheReport {
  cached: string[];
  skipped: string[];
  failed: string[];
}

export interface ObjectUrlFactory {
  create(blob: Blob): string;
  revoke(objectUrl: string): void;
}

// The page facilities the cache uses; each getter is asked at the moment of use, and a getter
// that throws counts as a missing facility.
export interface MediaCacheEnv {
  caches(): CacheStorage | undefined;
  indexedDB(): IDBFactory | undefined;
  storage(): StorageManager | undefined;
  fetch(url: string, signal?: AbortSignal): Promise<Response>;
  now(): number;
  timers: GuardTimers;
  // The page's address, against which a relative media URL is made absolute.
  baseUrl(): string | undefined;
  // null where the page cannot make object URLs.
  objectUrls: ObjectUrlFactory | null;
}

function pageObjectUrls(): ObjectUrlFactory | null {
  if (typeof URL === 'undefined' || typeof URL.createObjectURL !== 'function') return null;
  return { create: (blob) => URL.createObjectURL(blob), revoke: (objectUrl) => URL.revokeObjectURL(objectUrl) };
}

export function pageMediaCacheEnv(): MediaCacheEnv {
  return {
    caches: () => globalThis.caches,
    indexedDB: () => globalThis.indexedDB,
    storage: () => globalThis.navigator?.storage,
    fetch: (url, signal) => globalThis.fetch(url, signal ? { signal } : undefined),
    now: () => Date.now(),
    timers: pageTimers,
    baseUrl: () => globalThis.location?.href,
    objectUrls: pageObjectUrls(),
  };
}

function ask<T>(getter: () => T | undefined | null): T | null {
  try {
    return getter() ?? null;
  } catch {
    return null;
  }
}

// Any absolute base does: only the path of a relative URL matters here.
const HLS_BASE = 'https://media.invalid/';

export function isHlsManifest(url: string): boolean {
  let path: string;
  try {
    path = new URL(url, HLS_BASE).pathname;
  } catch {
    path = url.toLowerCase().split('?')[0];
  }
  return path.toLowerCase().endsWith('.m3u8');
}

interface StorageUse {
  usage: number;
  quota: number;
}

// The origin's use of its quota, or null when the page cannot tell.
async function storageUse(env: Pick<MediaCacheEnv, 'storage'>): Promise<StorageUse | null> {
  try {
    const storage = ask(() => env.storage());
    if (!storage || typeof storage.estimate !== 'function') return null;
    const { usage, quota } = await storage.estimate();
    if (typeof usage !== 'number' || typeof quota !== 'number' || !(quota > 0)) return null;
    return { usage, quota };
  } catch {
    return null;
  }
}

function nearlyFull(use: StorageUse | null): boolean {
  return use !== null && use.usage / use.quota > QUOTA_LIMIT;
}

// Bytes left before the origin passes the storage line, or null when the page cannot tell.
function roomLeft(use: StorageUse | null): number | null {
  return use === null ? null : use.quota * QUOTA_LIMIT - use.usage;
}

// Bytes a new copy may take before the origin passes the storage line: below 0 while it is past
// the line already, null when the page cannot tell.
export async function roomBelowStorageLine(env: Pick<MediaCacheEnv, 'storage'> = pageMediaCacheEnv()): Promise<number | null> {
  return roomLeft(await storageUse(env));
}

export async function isStorageNearlyFull(env: Pick<MediaCacheEnv, 'storage'> = pageMediaCacheEnv()): Promise<boolean> {
  return nearlyFull(await storageUse(env));
}

// A refusal stands for its time, and not at all when the clock now reads earlier than it did
// then (a clock set back must not keep a URL out for longer).
export function refusalInForce(refusedAt: unknown, now: number): boolean {
  return typeof refusedAt === 'number' && refusedAt <= now && now - refusedAt < REFUSAL_MS;
}

export interface RefusalRecord<Key = IDBValidKey> {
  url: Key;
  refused_at: unknown;
}

// The refusals to forget: every one no longer in force, and beyond `max` the oldest of the rest.
export function refusalsToForget<Key>(records: readonly RefusalRecord<Key>[], now: number, max: number = MAX_REFUSALS): Key[] {
  const standing: RefusalRecord<Key>[] = [];
  const lapsed: RefusalRecord<Key>[] = [];
  for (const record of records) (refusalInForce(record.refused_at, now) ? standing : lapsed).push(record);
  standing.sort((a, b) => (a.refused_at as number) - (b.refused_at as number));
  return [...lapsed, ...standing.slice(0, Math.max(0, standing.length - max))].map((record) => record.url);
}

// The form Cache Storage itself compares: a bundle may spell a URL differently from the way the
// cache hands it back (an upper-case host, a space, a path relative to the page), and both must
// name one copy.
export function normaliseMediaUrl(url: string, base?: string): string {
  try {
    const parsed = new URL(url, base);
    parsed.hash = '';
    return parsed.href;
  } catch {
    return url;
  }
}

function contentLength(response: Response): number {
  const header = response.headers.get('Content-Length');
  if (header === null) return 0;
  const size = Number(header);
  return Number.isFinite(size) ? size : 0;
}

const ignore = () => {};

function isSuccess(status: number): boolean {
  return status >= 200 && status <= 299;
}

function httpFailure(status: number, url: string): Error {
  return new Error(`HTTP ${status} while fetching ${url}`);
}

// A batch that a clear overtook stores nothing more.
class ClearedError extends Error {
  constructor() {
    super('the media cache was cleared');
  }
}

// Done when the transaction completes, fails or is aborted alike; the manifest is a record of
// the copies, never a reason for an operation to fail.
function settle(transaction: IDBTransaction): Promise<void> {
  return new Promise((resolve) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => resolve();
    transaction.onabort = () => resolve();
  });
}

// One copy under way: `outcome` settles when it is stored or given up, `guard` can give it up.
// It stays outstanding until its request has really ended, which an engine without an abort
// controller may never see.
interface Copy {
  outcome: Promise<void>;
  guard: CopyGuard;
}

// One `cacheAll`, from the moment it is asked for.
interface Batch {
  seq: number;
  keys: ReadonlySet<string>;
  generation: number;
  overtaken: boolean;
  // Frees the batch's place in line; called when it ends or is overtaken.
  release: () => void;
}

function sameKeys(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  return a.size === b.size && [...a].every((key) => b.has(key));
}

// Copies of the device's media in Cache Storage, with a manifest of what was stored in
// IndexedDB, handed to the screen as object URLs.
export class MediaCache {
  // Keyed by the normalised media URL, in the order the object URLs were made.
  private readonly objectUrls = new Map<string, string>();
  private manifestDbPromise: Promise<IDBDatabase | null> | null = null;
  private cacheQueue: Promise<void> = Promise.resolve();
  // Moved on by every clear; a batch asked for before it stores nothing afterwards.
  private generation = 0;
  // Copies under way by key, whichever batch started them.
  private readonly outstanding = new Map<string, Copy>();
  // The batches asked for and not yet ended, and the newest one asked for.
  private readonly batches = new Set<Batch>();
  private newest: Batch | null = null;
  private batchSeq = 0;
  // The room left below the storage line when a copy failed for want of it, by key. Such a copy
  // is tried again only once there is more room: a body without a length, or one that never
  // ends, would otherwise read the room again at every batch. Kept in memory only: a page loaded
  // again pays one such read, and the figure says little once other storage of the origin has
  // grown or been evicted.
  private readonly roomFailures = new Map<string, number>();
  private readonly env: MediaCacheEnv;
  private readonly limits: CopyLimits;

  constructor(env: Partial<MediaCacheEnv> = {}, limits: Partial<CopyLimits> = {}) {
    this.env = { ...pageMediaCacheEnv(), ...env };
    this.limits = { ...COPY_LIMITS, ...limits };
  }

  static isSupported(env: Pick<MediaCacheEnv, 'caches'> = pageMediaCacheEnv()): boolean {
    return ask(() => env.caches()) !== null;
  }

  static async requestPersistence(env: Pick<MediaCacheEnv, 'storage'> = pageMediaCacheEnv()): Promise<boolean> {
    try {
      const storage = ask(() => env.storage());
      if (!storage || typeof storage.persist !== 'function') return false;
      return (await storage.persist()) === true;
    } catch {
      return false;
    }
  }

  private cacheStorage(): CacheStorage | null {
    return ask(() => this.env.caches());
  }

  // A batch for another list than the newest overtakes every batch before it: they start no
  // more copies and give up their place in line, and copies of URLs the new list no longer
  // names are given up, so one slow copy never holds back the media of a newer bundle. A batch
  // for the same list waits its turn as before: the running one does the same work.
  cacheAll(urls: readonly string[]): Promise<CacheReport> {
    const batchUrls = [...urls];
    const keys = new Set(batchUrls.filter((url) => !isHlsManifest(url)).map((url) => this.keyOf(url)));
    let release = ignore;
    const place = new Promise<void>((resolve) => (release = resolve));
    const batch: Batch = { seq: ++this.batchSeq, keys, generation: this.generation, overtaken: false, release };
    if (this.newest !== null && !sameKeys(this.newest.keys, keys)) this.overtake(batch);
    this.newest = batch;
    this.batches.add(batch);
    const run = this.cacheQueue.then(() => this.cacheAllNow(batchUrls, batch));
    void run.then(release, release).finally(() => this.batches.delete(batch));
    this.cacheQueue = place;
    return run;
  }

  private overtake(by: Batch): void {
    for (const batch of this.batches) {
      batch.overtaken = true;
      batch.release();
    }
    for (const [key, copy] of this.outstanding) {
      if (!by.keys.has(key)) copy.guard.giveUp(new Error(`a newer list no longer names ${key}`));
    }
  }

  // Runs after everything asked for before it has finished, well or not.
  private inLine<T>(work: () => Promise<T>): Promise<T> {
    const run = this.cacheQueue.then(work);
    this.cacheQueue = run.then(
      () => undefined,
      () => undefined,
    );
    return run;
  }

  private keyOf(url: string): string {
    return normaliseMediaUrl(url, ask(() => this.env.baseUrl()) ?? undefined);
  }

  private async cacheAllNow(urls: readonly string[], batch: Batch): Promise<CacheReport> {
    const report: CacheReport = { cached: [], skipped: [], failed: [] };
    const distinct = [...new Set(urls)];
    const storage = this.cacheStorage();
    if (!storage) {
      report.skipped.push(...distinct);
      return report;
    }
    // Copies that an earlier batch started are waited for last, so that this batch's own
    // copies never queue behind a slow one.
    const earlier: [string, Copy][] = [];
    // One URL at a time: a batch never competes with itself for the network.
    for (const url of distinct) {
      if (isHlsManifest(url)) {
        report.skipped.push(url);
        continue;
      }
      try {
        const copy = await this.copyFor(url, storage, batch);
        if (copy === 'stored') {
          report.cached.push(url);
        } else if (copy === 'not now') {
          report.failed.push(url);
        } else if (copy.started) {
          await copy.outcome;
          report.cached.push(url);
        } else {
          earlier.push([url, copy]);
        }
      } catch {
        report.failed.push(url);
      }
    }
    for (const [url, copy] of earlier) {
      try {
        await copy.outcome;
        report.cached.push(url);
      } catch {
        report.failed.push(url);
      }
    }
    return report;
  }

  // What a batch does about one URL: it is stored already, it is not to be fetched now, a copy
  // is under way from an earlier batch, or this batch starts one.
  private async copyFor(
    url: string,
    storage: CacheStorage,
    batch: Batch,
  ): Promise<'stored' | 'not now' | (Copy & { started: boolean })> {
    if (batch.generation !== this.generation) throw new ClearedError();
    const key = this.keyOf(url);
    const cache = await storage.open(MEDIA_CACHE_NAME);
    if (await cache.match(key)) return 'stored';
    if (await this.refused(key)) return 'not now';
    const use = await storageUse(this.env);
    if (nearlyFull(use)) return 'not now';
    // Looked at only now, after the last wait, so that no other batch can start the same copy
    // or overtake this one in between.
    const underWay = this.outstanding.get(key);
    if (underWay) return { ...underWay, started: false };
    if (batch.overtaken) return 'not now';
    const room = roomLeft(use);
    if (!this.roomFreedFor(key, room)) return 'not now';
    if (batch.generation !== this.generation) throw new ClearedError();
    return { ...this.fetchAndStore(key, cache, batch.generation, room), started: true };
  }

  // Whether a copy may start, as far as an earlier failure for want of room goes. With no room
  // figure now the copy is bound by its own limits alone and cannot fail for room again.
  private roomFreedFor(key: string, room: number | null): boolean {
    const roomAtFailure = this.roomFailures.get(key);
    return roomAtFailure === undefined || room === null || room > roomAtFailure;
  }

  private fetchAndStore(key: string, cache: Cache, generation: number, room: number | null): Copy {
    const guard = new CopyGuard(key, this.limits, this.env.timers);
    const request = this.copy(key, cache, generation, room, guard);
    const outcome = Promise.race([guard.failed, request]).finally(() => guard.stop());
    outcome.then(
      () => this.roomFailures.delete(key),
      (thrown: unknown) => {
        if (thrown instanceof TooLargeError) void this.refuse(key);
        if (thrown instanceof NoRoomError && room !== null) this.roomFailures.set(key, room);
        else this.roomFailures.delete(key);
      },
    );
    const copy: Copy = { outcome, guard };
    this.outstanding.set(key, copy);
    // Outstanding until the request itself has ended, not merely been given up: a request the
    // page could not abort is never started a second time beside it.
    void request.then(ignore, ignore).then(() => {
      if (this.outstanding.get(key) === copy) this.outstanding.delete(key);
    });
    return copy;
  }

  private async copy(key: string, cache: Cache, generation: number, room: number | null, guard: CopyGuard): Promise<void> {
    const response = await this.env.fetch(key, guard.signal);
    // A head that arrives after the copy was given up (where the request could not be aborted)
    // stores nothing.
    if (guard.givenUp) throw guard.givenUp;
    if (!isSuccess(response.status)) throw httpFailure(response.status, key);
    const bound = bindingLength(response);
    const { undeclaredBytes } = this.limits;
    guard.admit(response, copyByteLimit(bound, room, undeclaredBytes), copyByteLimit(bound, null, undeclaredBytes));
    const size = contentLength(response);
    if (generation !== this.generation) throw new ClearedError();
    await cache.put(key, guard.watch(response));
    // A clear that began while the body was stored deleted the cache this copy went into;
    // its manifest record must not outlive it.
    if (generation !== this.generation) throw new ClearedError();
    await this.manifestPut({ url: key, size, cached_at: this.env.now() });
  }

  getCachedUrl(url: string): Promise<string | null> {
    return this.lookUp(url, null, async (storage, key) => {
      try {
        return await this.storedObjectUrl(storage, key);
      } catch {
        return null;
      }
    });
  }

  // In line with the batches, and keeping what the newest list names when that list was asked
  // for after it: a batch overtaken by a newer one stops waiting for its copies, and its prune
  // must not remove what the newer batch stores or finds.
  prune(keep: readonly string[]): Promise<number> {
    const kept = new Set(keep.map((url) => this.keyOf(url)));
    const askedAfter = this.batchSeq;
    return this.inLine(() => {
      const newest = this.newest;
      if (newest !== null && newest.seq > askedAfter) for (const key of newest.keys) kept.add(key);
      return this.pruneNow(kept);
    });
  }

  private async pruneNow(kept: ReadonlySet<string>): Promise<number> {
    // Forgotten for what the list no longer names: signed URLs would otherwise pile up here.
    for (const key of this.roomFailures.keys()) if (!kept.has(key)) this.roomFailures.delete(key);
    const storage = this.cacheStorage();
    if (!storage) return 0;
    let removed = 0;
    try {
      const cache = await storage.open(MEDIA_CACHE_NAME);
      for (const request of await cache.keys()) {
        if (kept.has(normaliseMediaUrl(request.url))) continue;
        await this.remove(request.url);
        removed += 1;
      }
    } catch {
      // the count so far stands
    }
    await this.forgetRefusals();
    return removed;
  }

  async remove(url: string): Promise<void> {
    const key = this.keyOf(url);
    const made = this.objectUrls.get(key);
    if (made !== undefined) {
      this.objectUrls.delete(key);
      this.revoke(made);
    }
    const storage = this.cacheStorage();
    if (storage) {
      try {
        const cache = await storage.open(MEDIA_CACHE_NAME);
        await cache.delete(key);
      } catch {
        // a copy that cannot be deleted now goes with the next prune
      }
    }
    await this.manifestDelete(key);
  }

  async clear(): Promise<void> {
    this.generation += 1;
    this.roomFailures.clear();
    this.revokeObjectUrls();
    const storage = this.cacheStorage();
    if (storage) {
      try {
        await storage.delete(MEDIA_CACHE_NAME);
      } catch {
        // nothing more to do about it
      }
    }
    await this.manifestWrite(MANIFEST_STORE, (store) => store.clear());
    await this.manifestWrite(REFUSED_STORE, (store) => store.clear());
  }

  revokeObjectUrls(): void {
    for (const made of this.objectUrls.values()) this.revoke(made);
    this.objectUrls.clear();
  }

  getOrFetch(url: string): Promise<string> {
    return this.lookUp(url, url, (storage, key) => this.objectUrlFetchedOrStored(url, storage, key));
  }

  private async objectUrlFetchedOrStored(url: string, storage: CacheStorage, key: string): Promise<string> {
    try {
      const cache = await storage.open(MEDIA_CACHE_NAME);
      const stored = await cache.match(key);
      if (stored) return this.memoizeObjectUrl(key, await stored.blob());
      const response = await this.env.fetch(key);
      if (!isSuccess(response.status) && response.type !== 'opaque') throw httpFailure(response.status, url);
      try {
        await cache.put(key, response.clone());
      } catch {
        // played from the blob all the same
      }
      const blob = await response.blob();
      await this.manifestPut({ url: key, size: blob.size, cached_at: this.env.now() });
      return this.memoizeObjectUrl(key, blob);
    } catch (thrown) {
      try {
        const stored = await this.storedObjectUrl(storage, key);
        if (stored !== null) return stored;
      } catch {
        // the first failure is the one to report
      }
      throw toError(thrown);
    }
  }

  async has(url: string): Promise<boolean> {
    const storage = this.cacheStorage();
    if (!storage) return false;
    try {
      return (await (await storage.open(MEDIA_CACHE_NAME)).match(this.keyOf(url))) !== undefined;
    } catch {
      return false;
    }
  }

  async entries(): Promise<ManifestEntry[]> {
    const db = await this.openManifest();
    if (!db) return [];
    const collected: ManifestEntry[] = [];
    return new Promise((resolve) => {
      try {
        const cursorRequest = db.transaction(MANIFEST_STORE, 'readonly').objectStore(MANIFEST_STORE).openCursor();
        cursorRequest.onsuccess = () => {
          const cursor = cursorRequest.result;
          if (!cursor) return resolve(collected);
          const record: unknown = cursor.value;
          if (typeof record === 'object' && record !== null) {
            const { url, size, cached_at } = record as Record<string, unknown>;
            if (typeof url === 'string') {
              collected.push({
                url,
                size: typeof size === 'number' ? size : 0,
                cached_at: typeof cached_at === 'number' ? cached_at : 0,
              });
            }
          }
          cursor.continue();
        };
        cursorRequest.onerror = () => resolve(collected);
      } catch {
        resolve([]);
      }
    });
  }

  // Without storage, or for a stream's manifest (never cached), the answer is `uncached`; an
  // object URL made before is handed out again without a look into the cache.
  private async lookUp<T>(
    url: string,
    uncached: T,
    look: (storage: CacheStorage, key: string) => Promise<string | T>,
  ): Promise<string | T> {
    const storage = this.cacheStorage();
    if (!storage || isHlsManifest(url)) return uncached;
    const key = this.keyOf(url);
    return this.handOut(key) ?? look(storage, key);
  }

  // An object URL handed out again becomes the newest, so revoking the oldest never hits one
  // that a layer shows.
  private handOut(key: string): string | undefined {
    const made = this.objectUrls.get(key);
    if (made === undefined) return undefined;
    this.objectUrls.delete(key);
    this.objectUrls.set(key, made);
    return made;
  }

  private async storedObjectUrl(storage: CacheStorage, key: string): Promise<string | null> {
    const stored = await (await storage.open(MEDIA_CACHE_NAME)).match(key);
    return stored ? this.memoizeObjectUrl(key, await stored.blob()) : null;
  }

  private memoizeObjectUrl(key: string, blob: Blob): string {
    const factory = this.env.objectUrls;
    if (!factory) return key;
    const made = this.handOut(key);
    if (made !== undefined) return made;
    const objectUrl = factory.create(blob);
    this.objectUrls.set(key, objectUrl);
    // The one handed out longest ago goes first. At most two slots show cached content at a
    // time and each was handed its URL after everything older, so a URL on screen is never
    // among those revoked (by order of making, a list such as A..F, A, G would revoke A while
    // it shows).
    while (this.objectUrls.size > MAX_OBJECT_URLS) {
      const [oldestKey, oldest] = this.objectUrls.entries().next().value as [string, string];
      this.objectUrls.delete(oldestKey);
      this.revoke(oldest);
    }
    return objectUrl;
  }

  private revoke(objectUrl: string): void {
    try {
      this.env.objectUrls?.revoke(objectUrl);
    } catch {
      // the blob goes with the page at the latest
    }
  }

  // One attempt per object; a failed open leaves the manifest out for the object's life.
  private openManifest(): Promise<IDBDatabase | null> {
    this.manifestDbPromise ??= new Promise((resolve) => {
      const factory = ask(() => this.env.indexedDB());
      if (!factory) return resolve(null);
      try {
        const request = factory.open(MANIFEST_DB_NAME, MANIFEST_DB_VERSION);
        request.onupgradeneeded = () => {
          const db = request.result;
          for (const name of [MANIFEST_STORE, REFUSED_STORE]) {
            if (!db.objectStoreNames.contains(name)) db.createObjectStore(name, { keyPath: 'url' });
          }
        };
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => resolve(null);
      } catch {
        resolve(null);
      }
    });
    return this.manifestDbPromise;
  }

  private async manifestWrite(storeName: string, change: (store: IDBObjectStore) => void): Promise<void> {
    const db = await this.openManifest();
    if (!db) return;
    try {
      const transaction = db.transaction(storeName, 'readwrite');
      const done = settle(transaction);
      change(transaction.objectStore(storeName));
      await done;
    } catch {
      // the stored copies work without their records
    }
  }

  private manifestPut(entry: ManifestEntry): Promise<void> {
    return this.manifestWrite(MANIFEST_STORE, (store) => store.put(entry));
  }

  private manifestDelete(url: string): Promise<void> {
    return this.manifestWrite(MANIFEST_STORE, (store) => store.delete(url));
  }

  // Kept beside the manifest, so that a page loaded again does not fetch such a URL at once.
  private refuse(key: string): Promise<void> {
    return this.manifestWrite(REFUSED_STORE, (store) => {
      store.put({ url: key, refused_at: this.env.now() });
      this.trimRefusals(store);
    });
  }

  private forgetRefusals(): Promise<void> {
    return this.manifestWrite(REFUSED_STORE, (store) => this.trimRefusals(store));
  }

  // In the transaction of `store`: reads every refusal, then deletes those to forget.
  private trimRefusals(store: IDBObjectStore): void {
    const records: RefusalRecord[] = [];
    const cursorRequest = store.openCursor();
    cursorRequest.onsuccess = () => {
      const cursor = cursorRequest.result;
      if (cursor) {
        const value = cursor.value as { refused_at?: unknown } | null;
        records.push({ url: cursor.primaryKey, refused_at: value?.refused_at });
        return cursor.continue();
      }
      for (const key of refusalsToForget(records, this.env.now())) store.delete(key);
    };
  }

  private async refused(key: string): Promise<boolean> {
    const db = await this.openManifest();
    if (!db) return false;
    const record = await new Promise<unknown>((resolve) => {
      try {
        const request = db.transaction(REFUSED_STORE, 'readonly').objectStore(REFUSED_STORE).get(key);
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => resolve(undefined);
      } catch {
        resolve(undefined);
      }
    });
    const refusedAt = typeof record === 'object' && record !== null ? (record as Record<string, unknown>).refused_at : undefined;
    return refusalInForce(refusedAt, this.env.now());
  }
}
