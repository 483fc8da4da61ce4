import { toError } from '../platform/errors';
import { pageTimers } from '../platform/timers';
import { StallGuard, type GuardTimers } from '../platform/stallGuard';

export const MEDIA_CACHE_NAME = 'tessaryn-media-v1';
export const MANIFEST_DB_NAME = 'tessaryn-cache';
export const MANIFEST_STORE = 'entries';
export const MAX_OBJECT_URLS = 6;
export const QUOTA_LIMIT = 0.85;
// A copy whose server sends nothing for this long is given up, so one dead URL cannot hold
// back every batch behind it.
export const COPY_STALL_MS = 30000;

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

export async function isStorageNearlyFull(env: Pick<MediaCacheEnv, 'storage'> = pageMediaCacheEnv()): Promise<boolean> {
  try {
    const storage = ask(() => env.storage());
    if (!storage || typeof storage.estimate !== 'function') return false;
    const { usage, quota } = await storage.estimate();
    if (typeof usage !== 'number' || typeof quota !== 'number' || !(quota > 0)) return false;
    return usage / quota > QUOTA_LIMIT;
  } catch {
    return false;
  }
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

// Copies of the device's media in Cache Storage, with a manifest of what was stored in
// IndexedDB, handed to the screen as object URLs.
export class MediaCache {
  // Keyed by the normalised media URL, in the order the object URLs were made.
  private readonly objectUrls = new Map<string, string>();
  private manifestDbPromise: Promise<IDBDatabase | null> | null = null;
  private cacheQueue: Promise<void> = Promise.resolve();
  // Moved on by every clear; a batch asked for before it stores nothing afterwards.
  private generation = 0;
  private readonly env: MediaCacheEnv;

  constructor(env: Partial<MediaCacheEnv> = {}) {
    this.env = { ...pageMediaCacheEnv(), ...env };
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

  cacheAll(urls: readonly string[]): Promise<CacheReport> {
    const batchUrls = [...urls];
    const generation = this.generation;
    return this.inLine(() => this.cacheAllNow(batchUrls, generation));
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

  private async cacheAllNow(urls: readonly string[], generation: number): Promise<CacheReport> {
    const report: CacheReport = { cached: [], skipped: [], failed: [] };
    const distinct = [...new Set(urls)];
    const storage = this.cacheStorage();
    if (!storage) {
      report.skipped.push(...distinct);
      return report;
    }
    // One URL at a time: a batch never competes with itself for the network.
    for (const url of distinct) {
      if (isHlsManifest(url)) {
        report.skipped.push(url);
        continue;
      }
      try {
        if (generation !== this.generation) throw new ClearedError();
        const key = this.keyOf(url);
        const cache = await storage.open(MEDIA_CACHE_NAME);
        if (await cache.match(key)) {
          report.cached.push(url);
          continue;
        }
        if (await isStorageNearlyFull(this.env)) {
          report.failed.push(url);
          continue;
        }
        await this.fetchAndStore(key, cache, generation);
        report.cached.push(url);
      } catch {
        report.failed.push(url);
      }
    }
    return report;
  }

  private async fetchAndStore(key: string, cache: Cache, generation: number): Promise<void> {
    const guard = new StallGuard(COPY_STALL_MS, key, this.env.timers);
    try {
      await Promise.race([guard.stalled, this.copy(key, cache, generation, guard)]);
    } finally {
      guard.stop();
    }
  }

  private async copy(key: string, cache: Cache, generation: number, guard: StallGuard): Promise<void> {
    const response = await this.env.fetch(key, guard.signal);
    guard.progress();
    if (!isSuccess(response.status)) throw httpFailure(response.status, key);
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

  // In line with the batches: a prune never runs while a batch stores, so it cannot remove what
  // a batch asked for after it stores for a newer list.
  prune(keep: readonly string[]): Promise<number> {
    const kept = new Set(keep.map((url) => this.keyOf(url)));
    return this.inLine(() => this.pruneNow(kept));
  }

  private async pruneNow(kept: ReadonlySet<string>): Promise<number> {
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
    this.revokeObjectUrls();
    const storage = this.cacheStorage();
    if (storage) {
      try {
        await storage.delete(MEDIA_CACHE_NAME);
      } catch {
        // nothing more to do about it
      }
    }
    await this.manifestWrite((store) => store.clear());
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
        const request = factory.open(MANIFEST_DB_NAME, 1);
        request.onupgradeneeded = () => {
          const db = request.result;
          if (!db.objectStoreNames.contains(MANIFEST_STORE)) db.createObjectStore(MANIFEST_STORE, { keyPath: 'url' });
        };
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => resolve(null);
      } catch {
        resolve(null);
      }
    });
    return this.manifestDbPromise;
  }

  private async manifestWrite(change: (store: IDBObjectStore) => void): Promise<void> {
    const db = await this.openManifest();
    if (!db) return;
    try {
      const transaction = db.transaction(MANIFEST_STORE, 'readwrite');
      const done = settle(transaction);
      change(transaction.objectStore(MANIFEST_STORE));
      await done;
    } catch {
      // the stored copies work without their records
    }
  }

  private manifestPut(entry: ManifestEntry): Promise<void> {
    return this.manifestWrite((store) => store.put(entry));
  }

  private manifestDelete(url: string): Promise<void> {
    return this.manifestWrite((store) => store.delete(url));
  }
}
