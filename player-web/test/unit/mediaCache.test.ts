// @vitest-environment node
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  COPY_STALL_MS,
  isHlsManifest,
  isStorageNearlyFull,
  MANIFEST_DB_NAME,
  MANIFEST_DB_VERSION,
  MANIFEST_STORE,
  MAX_REFUSALS,
  MediaCache,
  QUOTA_LIMIT,
  REFUSAL_MS,
  REFUSED_STORE,
} from '../../src/playback/mediaCache';
import { COPY_FLOOR_BYTES, COPY_FLOOR_WINDOW_MS } from '../../src/playback/copyGuard';
import { bytes, setupMediaCache as setup, trickle, type Served } from './mediaDoubles';

const A = 'https://media.test/a.jpg';
const B = 'https://media.test/b.mp4';
const C = 'https://media.test/c.png';
const served = (...urls: string[]) => Object.fromEntries(urls.map((url) => [url, {}]));

describe('isHlsManifest', () => {
  it.each([
    ['https://cdn.test/live/index.m3u8', true],
    ['https://cdn.test/live/INDEX.M3U8?token=1', true],
    ['https://cdn.test/live/index.m3u8#t=5', true],
    ['/relative/stream.m3u8', true],
    ['https://cdn.test/live/index.m3u8.mp4', false],
    ['https://cdn.test/clip.mp4?list=index.m3u8', false],
    ['http://[broken/stream.M3U8?x', true],
    ['', false],
  ])('%s -> %s', (url, expected) => expect(isHlsManifest(url)).toBe(expected));
});

describe('isStorageNearlyFull', () => {
  const manager = (estimate: () => Promise<unknown>) => ({ storage: () => ({ estimate }) as unknown as StorageManager });
  it.each([
    ['86 % in use', manager(async () => ({ usage: 86, quota: 100 })), true],
    ['exactly 85 %', manager(async () => ({ usage: 85, quota: 100 })), false],
    ['a quota of 0', manager(async () => ({ usage: 5, quota: 0 })), false],
    ['no usage figure', manager(async () => ({ quota: 100 })), false],
    ['a failing estimate', manager(async () => Promise.reject(new Error('no'))), false],
    ['no estimate facility', { storage: () => ({}) as StorageManager }, false],
    ['no storage manager', { storage: () => undefined }, false],
  ])('%s -> %s', async (_name, env, expected) => expect(await isStorageNearlyFull(env)).toBe(expected));
});

describe('MediaCache.requestPersistence', () => {
  const storage = (persist: unknown) => ({ storage: () => ({ persist }) as unknown as StorageManager });
  it.each([
    ['granted', storage(async () => true), true],
    ['refused', storage(async () => false), false],
    ['failing', storage(async () => Promise.reject(new Error('no'))), false],
    ['no persist facility', storage(undefined), false],
    ['no storage manager', { storage: () => undefined }, false],
  ])('%s -> %s', async (_name, env, expected) => expect(await MediaCache.requestPersistence(env)).toBe(expected));
});

describe('MediaCache batches', () => {
  it('stores each distinct URL once, skips streams, fails what the server refuses', async () => {
    const stream = 'https://media.test/live/INDEX.M3U8?session=4';
    const { cache, storage, server } = setup({
      [A]: { body: 'twelve bytes', headers: { 'Content-Length': '12' } },
      [B]: { headers: { 'Content-Length': 'lots' } },
      [C]: {},
      'https://media.test/gone.jpg': { status: 404 },
    });
    const report = await cache.cacheAll([A, stream, B, A, 'https://media.test/gone.jpg', C]);

    expect(report).toEqual({ cached: [A, B, C], skipped: [stream], failed: ['https://media.test/gone.jpg'] });
    expect(server.requests).toEqual([A, B, 'https://media.test/gone.jpg', C]);
    expect(storage.stored()).toEqual([A, B, C]);
    const entries = await cache.entries();
    expect(entries.map(({ url, size }) => [url, size])).toEqual([
      [A, 12],
      [B, 0],
      [C, 0],
    ]);
    expect(entries.every((entry) => entry.cached_at > 1_700_000_000_000)).toBe(true);
    expect(await cache.getCachedUrl(stream)).toBeNull();
  });

  it('tries a failed URL again in the next batch and never refetches a stored one', async () => {
    const files: Record<string, Served> = { [A]: {}, [B]: { status: 503 } };
    const { cache, server } = setup(files);
    expect(await cache.cacheAll([A, B])).toEqual({ cached: [A], skipped: [], failed: [B] });
    files[B] = {};
    expect(await cache.cacheAll([A, B])).toEqual({ cached: [A, B], skipped: [], failed: [] });
    expect(server.requests).toEqual([A, B, B]);
  });

  it('runs batches one after the other: the second finds what the first stored', async () => {
    const { cache, server } = setup(served(A, B));
    server.hold(A);
    const first = cache.cacheAll([A, B]);
    const second = cache.cacheAll([B, A]);
    await server.waitForRequest(A);
    server.letGo(A);
    expect(await first).toEqual({ cached: [A, B], skipped: [], failed: [] });
    expect(await second).toEqual({ cached: [B, A], skipped: [], failed: [] });
    expect(server.requests).toEqual([A, B]);
  });

  it('runs each prune in line with the batches, so a list applied right after keeps what its batch stored', async () => {
    const { cache, storage, server } = setup(served(A, B, C));
    await cache.cacheAll([A]);
    server.hold(B);
    // Two lists applied one right after the other, each asking for its batch and its prune.
    const first = [cache.cacheAll([B]), cache.prune([B])];
    await server.waitForRequest(B);
    const second = [cache.cacheAll([C, A]), cache.prune([C, A])];
    // The newer list overtakes the copy of B; the older prune runs at once and keeps A.
    expect(await second[0]).toEqual({ cached: [C, A], skipped: [], failed: [] });
    server.letGo(B);
    await Promise.all([...first, ...second]);
    expect(storage.stored().sort()).toEqual([A, C]);
    expect(server.requests).toEqual([A, B, C]);
  });

  it('fetches nothing new while the origin store is nearly full, and still reports stored copies', async () => {
    const urls = Array.from({ length: 10 }, (_, i) => `https://media.test/new-${i}.jpg`);
    let usage = 0;
    const { cache, server } = setup(served(A, ...urls), {
      storage: () => ({ estimate: async () => ({ usage, quota: 100 }) }) as unknown as StorageManager,
    });
    await cache.cacheAll([A]);
    usage = 86;
    const report = await cache.cacheAll([A, ...urls]);
    expect(report).toEqual({ cached: [A], skipped: [], failed: urls });
    expect(server.requests).toEqual([A]);
  });

  it('skips every URL where the page has no Cache Storage', async () => {
    const { cache, server } = setup(served(A), {
      caches: () => {
        throw new DOMException('denied', 'SecurityError');
      },
    });
    expect(MediaCache.isSupported({ caches: () => undefined })).toBe(false);
    expect(await cache.cacheAll([A, A, B])).toEqual({ cached: [], skipped: [A, B], failed: [] });
    expect(await cache.getCachedUrl(A)).toBeNull();
    expect(await cache.prune([])).toBe(0);
    expect(await cache.getOrFetch(A)).toBe(A);
    expect(server.requests).toEqual([]);
  });

  it('keeps storing copies when the manifest database cannot be opened', async () => {
    const { cache, storage } = setup(served(A), {
      indexedDB: () =>
        ({
          open: () => {
            throw new DOMException('blocked', 'InvalidStateError');
          },
        }) as unknown as IDBFactory,
    });
    expect(await cache.cacheAll([A])).toEqual({ cached: [A], skipped: [], failed: [] });
    expect(storage.stored()).toEqual([A]);
    expect(await cache.entries()).toEqual([]);
    expect(await cache.getCachedUrl(A)).toBe('blob:test/1');
  });
});

describe('MediaCache copies that stop making progress', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  const X = 'https://media.test/x.mp4';
  // Each above half the floor, so every window of the floor holds at least two of them.
  const slowChunks = 'abcde'.split('').map((letter) => letter.repeat(COPY_FLOOR_BYTES / 2 + 1));
  // A third of the floor every 20 s: each window of the floor holds exactly the floor.
  const floorChunks = 'abcdef'.split('').map((letter) => letter.repeat(COPY_FLOOR_BYTES / 3));
  // Rates in bytes a second, as a server would send them, whatever the floor is set to.
  const perSecond = (bytesEach: number, seconds: number) => Array<string>(seconds).fill('r'.repeat(bytesEach));
  const media = perSecond(64 * 1024, 90);

  // X is a video; A, asked for after it, answers at once.
  it.each([
    ['a server that never answers', false, { silent: true }],
    ['a body that stops after its first bytes', false, { body: trickle(['first'], 0, 'stays open') }],
    ['a body that trickles a byte just within the stall limit', false, { body: trickle(Array(10).fill('x'), COPY_STALL_MS - 1000, 'stays open') }],
    ['a body that trickles 1 KiB a second', false, { body: trickle(perSecond(1024, 300), 1000, 'stays open') }],
    ['a body that takes longer than the limit but keeps above the floor', true, { body: trickle(slowChunks, COPY_STALL_MS - 1000, 'ends') }, slowChunks],
    ['a body that brings exactly the floor in every window', true, { body: trickle(floorChunks, 20000, 'ends') }, floorChunks],
    ['a body at 64 KiB a second that takes longer than the window of the floor', true, { body: trickle(media, 1000, 'ends') }, media],
  ] as [string, boolean, Served, string[]?][])('%s: the batch goes on, the copy stored: %s', async (_name, stored, file, chunks = []) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { cache, storage, server } = setup(
      { [X]: { ...file, headers: { 'Content-Type': 'video/mp4' } }, [A]: {} },
      { indexedDB: () => undefined },
    );
    const batch = cache.cacheAll([X, A]);
    await vi.advanceTimersByTimeAsync(5 * COPY_STALL_MS);
    expect(await batch).toEqual(stored ? { cached: [X, A], skipped: [], failed: [] } : { cached: [A], skipped: [], failed: [X] });
    expect(storage.stored()).toEqual(stored ? [X, A] : [A]);
    // A request given up on is ended, not left to hold a connection.
    expect(server.aborted).toEqual(stored ? [] : [X]);
    expect(vi.getTimerCount()).toBe(0);
    if (stored) {
      const copy = storage.caches.get('tessaryn-media-v1')!.copies.get(X)!;
      expect(new TextDecoder().decode(copy.body)).toBe(chunks.join(''));
      expect(copy.headers).toContainEqual(['content-type', 'video/mp4']);
    }
  });

  // Such an engine cannot count a body's bytes: a body that still arrives must not be cut off by a
  // clock that sees no progress in it.
  it('stores a slow body whole, past the stall limit and the window of the floor, where the page has no transform streams', async () => {
    vi.stubGlobal('TransformStream', undefined);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const chunks = ['first', 'second', 'third'];
    const { cache, storage } = setup({ [X]: { body: trickle(chunks, COPY_FLOOR_WINDOW_MS - 1000, 'ends') } }, { indexedDB: () => undefined });
    const batch = cache.cacheAll([X]);
    await vi.advanceTimersByTimeAsync(4 * COPY_FLOOR_WINDOW_MS);
    expect(await batch).toEqual({ cached: [X], skipped: [], failed: [] });
    const copy = storage.caches.get('tessaryn-media-v1')!.copies.get(X)!;
    expect(new TextDecoder().decode(copy.body)).toBe(chunks.join(''));
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('MediaCache copies past their size limit', () => {
  const X = 'https://media.test/live.mp4';
  // 64 KiB at every read, up to 16 times the cap the tests set: endless as far as the cache can
  // tell, yet a test without the limit still ends.
  const endless = () => {
    const chunk = new Uint8Array(64 * 1024);
    let sent = 0;
    return new ReadableStream<Uint8Array>({
      pull: (controller) => (++sent > 256 ? controller.close() : controller.enqueue(chunk)),
    });
  };
  const room = (bytes: number) => () =>
    ({ estimate: async () => ({ usage: 1_000_000 - bytes / QUOTA_LIMIT, quota: 1_000_000 / QUOTA_LIMIT }) }) as unknown as StorageManager;
  const ample = room(100 * 1024 * 1024);

  // What becomes of X: stored, refused for its own size (not fetched again for a while), or failed
  // for want of room only (fetched again once there is more room, or by a page loaded again).
  it.each([
    ['a body longer than its Content-Length', 'refused', { body: 'x'.repeat(100), headers: { 'Content-Length': '10' } }, ample],
    ['an endless body without a length, past the cap', 'refused', { body: endless }, ample],
    ['an endless body whose Content-Length has a unit, past the cap', 'refused', { body: endless, headers: { 'Content-Length': '10kB' } }, ample],
    ['an endless body whose Content-Length is no plain number, past the cap', 'refused', { body: endless, headers: { 'Content-Length': '~10' } }, ample],
    ['a body longer than its Content-Length, with little room', 'refused', { body: 'x'.repeat(100), headers: { 'Content-Length': '10' } }, room(2000)],
    ['an endless body without a length, past the room below the storage line first', 'no room', { body: endless }, room(2000)],
    ['a body without a length past the room below the storage line', 'no room', { body: 'x'.repeat(3000) }, room(2000)],
    ['a declared length beyond the room below the storage line', 'no room', { body: endless, headers: { 'Content-Length': '3000' } }, room(2000)],
    ['a body of exactly its Content-Length', 'stored', { body: 'x'.repeat(10), headers: { 'Content-Length': '10' } }, ample],
    ['a cross-origin body longer than its Content-Length, which may be its encoded length', 'stored', { body: 'x'.repeat(100), headers: { 'Content-Length': '10' }, type: 'cors' }, ample],
    ['a cross-origin body past the room below the storage line', 'no room', { body: 'x'.repeat(3000), headers: { 'Content-Length': '10' }, type: 'cors' }, room(2000)],
    ['an encoded body longer than its encoded length', 'stored', { body: 'x'.repeat(100), headers: { 'Content-Length': '10', 'Content-Encoding': 'gzip' } }, ample],
    ['a body without a length within the cap and the room', 'stored', { body: 'x'.repeat(1000) }, room(2000)],
  ] as [string, 'stored' | 'refused' | 'no room', Served, () => StorageManager][])('%s: %s', async (_name, outcome, file, storage) => {
    const { cache, reload, storage: caches, server } = setup({ [A]: {}, [X]: file }, { storage }, { undeclaredBytes: 1024 * 1024 });
    await cache.cacheAll([A]);
    await cache.prune([A]);

    const stored = outcome === 'stored';
    const report = await cache.cacheAll([A, X]);
    expect(report).toEqual(stored ? { cached: [A, X], skipped: [], failed: [] } : { cached: [A], skipped: [], failed: [X] });
    expect(caches.stored()).toEqual(stored ? [A, X] : [A]);
    expect((await cache.entries()).map((entry) => entry.url)).toEqual(stored ? [A, X] : [A]);
    expect(server.aborted).toEqual(stored ? [] : [X]);
    if (stored) return;

    // A refused URL is fetched neither by this page nor by one loaded again; one that failed for
    // room is left alone by this page while the room stays as it was, and tried once by a page
    // loaded again.
    expect(await cache.cacheAll([A, X])).toEqual({ cached: [A], skipped: [], failed: [X] });
    expect(await reload().cacheAll([X])).toEqual({ cached: [], skipped: [], failed: [X] });
    expect(server.requests).toEqual(outcome === 'refused' ? [A, X] : [A, X, X]);
  });

  // The estimate counts what the cache holds against a quota whose storage line lies 1000 bytes up.
  it.each<[string, Served]>([
    ['a declared length', { body: 'n'.repeat(300), headers: { 'Content-Length': '300' } }],
    ['a body without a length', { body: 'n'.repeat(300) }],
  ])('fetches again, once the prune has freed the room, a copy that failed for room: %s', async (_name, file) => {
    const OLD = 'https://media.test/old.mp4';
    const NEW = 'https://media.test/new.mp4';
    const held = () => [...caches.caches.values()].flatMap((one) => [...one.copies.values()]).reduce((sum, copy) => sum + copy.body.byteLength, 0);
    const estimate = async () => ({ usage: held(), quota: 1000 / QUOTA_LIMIT });
    const { cache, storage: caches, server } = setup(
      { [OLD]: { body: 'o'.repeat(900) }, [NEW]: file },
      { storage: () => ({ estimate }) as unknown as StorageManager },
    );
    await cache.cacheAll([OLD]);

    // A new bundle replaces OLD with NEW: the batch finds 100 bytes of room, its prune frees 900.
    expect(await cache.cacheAll([NEW])).toEqual({ cached: [], skipped: [], failed: [NEW] });
    // A batch before the prune finds no more room and leaves NEW alone.
    expect(await cache.cacheAll([NEW])).toEqual({ cached: [], skipped: [], failed: [NEW] });
    expect(server.requests).toEqual([OLD, NEW]);
    expect(await cache.prune([NEW])).toBe(1);
    expect(await cache.cacheAll([NEW])).toEqual({ cached: [NEW], skipped: [], failed: [] });
    expect(caches.stored()).toEqual([NEW]);
    expect(server.requests).toEqual([OLD, NEW, NEW]);
  });

  // Y failed for want of room with 2000 bytes left below the line; the room then changes by
  // whatever else the origin stores or frees, and each later batch looks at it afresh.
  it.each<[string, (number | null)[], boolean[]]>([
    ['the room stays as it was', [2000, 2000, 2000], [false, false, false]],
    ['the room shrinks', [1500, 10, 1500], [false, false, false]],
    ['the room grows by a byte', [2001], [true]],
    ['the room grows, then the copy fails for room again', [2500, 2500, 2600], [true, false, true]],
    ['the room can no longer be told', [null], [true]],
  ])('a copy that failed for room, when %s: fetched again only by a batch that finds more room', async (_name, rooms, fetched) => {
    const Y = 'https://media.test/endless.mp4';
    let room: number | null = 2000;
    const estimate = async () => (room === null ? {} : { usage: 1_000_000 - room, quota: 1_000_000 / QUOTA_LIMIT });
    const { cache, server } = setup(
      { [Y]: { body: endless } },
      { storage: () => ({ estimate }) as unknown as StorageManager },
      { undeclaredBytes: 1024 * 1024 },
    );
    expect(await cache.cacheAll([Y])).toEqual({ cached: [], skipped: [], failed: [Y] });
    for (const [i, next] of rooms.entries()) {
      room = next;
      const before = server.requests.length;
      await cache.cacheAll([Y]);
      expect([i, server.requests.length > before]).toEqual([i, fetched[i]]);
    }
  });

  it.each([
    ['a prune whose list no longer names it', async (cache: MediaCache) => void (await cache.prune([])), true],
    ['a prune whose list still names it', async (cache: MediaCache) => void (await cache.prune([X])), false],
    ['a clear', (cache: MediaCache) => cache.clear(), true],
  ])('a copy that failed for room and then %s: whether the next batch at the same room fetches it', async (_name, act, fetched) => {
    const { cache, server } = setup({ [X]: { body: endless } }, { storage: room(2000) }, { undeclaredBytes: 1024 * 1024 });
    await cache.cacheAll([X]);
    await act(cache);
    await cache.cacheAll([X]);
    expect(server.requests).toEqual(fetched ? [X, X] : [X]);
  });

  it.each([
    ['just refused', false, 1],
    ['a moment before the refusal runs out', false, REFUSAL_MS - 1],
    ['once the refusal has run out', true, REFUSAL_MS],
    ['with the clock set back before the refusal', true, -60_000],
  ])('a URL refused for its size, %s: fetched again %s', async (_name, fetched, later) => {
    let now = 1_700_000_000_000;
    const { cache, reload, server } = setup(
      { [X]: { body: 'x'.repeat(100), headers: { 'Content-Length': '10' } } },
      { now: () => now },
    );
    expect(await cache.cacheAll([X])).toEqual({ cached: [], skipped: [], failed: [X] });
    now += later;
    await reload().cacheAll([X]);
    expect(server.requests).toEqual(fetched ? [X, X] : [X]);
  });

  it('clear forgets the refusals with the copies', async () => {
    const { cache, server } = setup({ [X]: { body: 'x'.repeat(100), headers: { 'Content-Length': '10' } } });
    await cache.cacheAll([X]);
    await cache.clear();
    await cache.cacheAll([X]);
    expect(server.requests).toEqual([X, X]);
  });

  // A service that signs its URLs names the same oversized file anew in every bundle.
  const signed = (count: number, from = 0) => Array.from({ length: count }, (_, i) => `https://media.test/live.mp4?sig=${from + i}`);
  const oversized = (urls: string[]) =>
    Object.fromEntries(urls.map((url) => [url, { body: 'x'.repeat(100), headers: { 'Content-Length': '10' } }]));

  async function refusals(databases: IDBFactory): Promise<string[]> {
    const db = await new Promise<IDBDatabase>((resolve) => {
      const request = databases.open(MANIFEST_DB_NAME, MANIFEST_DB_VERSION);
      request.onsuccess = () => resolve(request.result);
    });
    const keys = await new Promise<IDBValidKey[]>((resolve) => {
      const request = db.transaction(REFUSED_STORE, 'readonly').objectStore(REFUSED_STORE).getAllKeys();
      request.onsuccess = () => resolve(request.result);
    });
    db.close();
    return keys.map(String);
  }

  it.each([
    ['200 refused and 6 hours later a prune', 200, REFUSAL_MS, []],
    ['200 refused and a prune a moment before they run out', 200, REFUSAL_MS - 1000, signed(200)],
    ['300 refused: only the newest 256 are kept', 300, 0, signed(MAX_REFUSALS, 300 - MAX_REFUSALS)],
    ['200 refused and a prune after the clock was set back', 200, -60_000, []],
  ])('%s', async (_name, count, later, left) => {
    let now = 1_700_000_000_000;
    const databases = new IDBFactory();
    const urls = signed(count);
    const { cache, server } = setup(oversized(urls), { now: () => (now += 1), indexedDB: () => databases });
    for (const url of urls) expect(await cache.cacheAll([url])).toEqual({ cached: [], skipped: [], failed: [url] });
    expect(server.requests).toHaveLength(count);
    // Each refusal is written after its batch has reported.
    await vi.waitFor(async () => expect(await refusals(databases)).toHaveLength(Math.min(count, MAX_REFUSALS)));
    now += later;
    await cache.prune([]);
    expect((await refusals(databases)).sort()).toEqual([...left].sort());
  });

  it('forgets a refusal beyond the bound, which the next batch then fetches again', async () => {
    const urls = signed(MAX_REFUSALS + 1);
    const { cache, server } = setup(oversized(urls));
    for (const url of urls) await cache.cacheAll([url]);
    await cache.cacheAll([urls[1], urls[0]]);
    expect(server.requests.slice(urls.length)).toEqual([urls[0]]);
  });
});

describe('MediaCache batches overtaken by a newer list', () => {
  const X = 'https://media.test/slow.mp4';

  // X's server holds its answer; the older list asks for X then B, the newer one for `newer`.
  it.each([
    ['a list without the slow URL', [A], { cached: [A], skipped: [], failed: [] }, { cached: [], skipped: [], failed: [X, B] }, [A]],
    ['a list that still names it', [A, X], { cached: [A, X], skipped: [], failed: [] }, { cached: [X], skipped: [], failed: [B] }, [A, X]],
  ])('%s: caches its media without waiting for the slow copy', async (_name, newer, newerReport, olderReport, stored) => {
    const { cache, storage, server } = setup(served(A, B, X));
    server.hold(X);
    const older = [cache.cacheAll([X, B]), cache.prune([X, B])];
    await server.waitForRequest(X);
    const newest = [cache.cacheAll(newer), cache.prune(newer)];
    await vi.waitFor(() => expect(storage.stored()).toContain(A));
    server.letGo(X);

    expect(await newest[0]).toEqual(newerReport);
    expect(await older[0]).toEqual(olderReport);
    await Promise.all([...older, ...newest]);
    expect(storage.stored().sort()).toEqual(stored.sort());
    // The slow URL is asked for once, and what only the older list named is never asked for.
    expect(server.requests).toEqual([X, A]);
    expect(server.aborted).toEqual(newer.includes(X) ? [] : [X]);
  });
});

describe('MediaCache copies still outstanding', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  const X = 'https://media.test/dead.mp4';

  // The first batch gives X up after the stall limit; the second follows at once.
  it.each([
    ['without an abort controller, a request that never ends', false, 'never', [X], { cached: [A], skipped: [], failed: [X] }, true],
    ['with an abort controller, a request the page ended', true, 'never', [X, X], { cached: [A], skipped: [], failed: [X] }, true],
    ['without an abort controller, a request that ends late', false, 'late', [X, X], { cached: [X, A], skipped: [], failed: [] }, true],
    // Nothing counts the late body there, so only the give-up itself keeps it out.
    ['without an abort controller or transform streams, a request that ends late', false, 'late', [X, X], { cached: [X, A], skipped: [], failed: [] }, false],
  ] as const)('%s', async (_name, abortable, ending, requests, secondReport, transforms) => {
    if (!abortable) vi.stubGlobal('AbortController', undefined);
    if (!transforms) vi.stubGlobal('TransformStream', undefined);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { cache, storage, server } = setup(
      { [X]: ending === 'never' ? { silent: true } : {}, [A]: {} },
      { indexedDB: () => undefined },
    );
    if (ending === 'late') server.hold(X);
    const first = cache.cacheAll([X]);
    await vi.advanceTimersByTimeAsync(COPY_STALL_MS);
    expect(await first).toEqual({ cached: [], skipped: [], failed: [X] });
    if (ending === 'late') {
      server.letGo(X);
      await vi.advanceTimersByTimeAsync(0);
      // A head that comes after the copy was given up stores nothing.
      expect(storage.stored()).toEqual([]);
    }

    const second = cache.cacheAll([X, A]);
    await vi.advanceTimersByTimeAsync(COPY_STALL_MS);
    expect(await second).toEqual(secondReport);
    expect(server.requests.filter((url) => url === X)).toEqual(requests);
  });
});

describe('MediaCache manifest transactions aborted at commit', () => {
  // Every read-write transaction is aborted once its requests have succeeded, as an engine does
  // when the commit fails (a full disk, a closing connection).
  function abortingAtCommit(): IDBFactory {
    const factory = new IDBFactory();
    return {
      open: (...args: Parameters<IDBFactory['open']>) => {
        const request = factory.open(...args);
        request.addEventListener('success', () => {
          const db = request.result;
          const transaction = db.transaction.bind(db);
          db.transaction = ((names: string | string[], mode?: IDBTransactionMode) => {
            const opened = transaction(names, mode);
            if (mode === 'readwrite') {
              const objectStore = opened.objectStore.bind(opened);
              opened.objectStore = (name: string) => {
                const store = objectStore(name);
                for (const change of ['put', 'delete', 'clear'] as const) {
                  const original = store[change].bind(store) as (...args: unknown[]) => IDBRequest;
                  (store as unknown as Record<string, unknown>)[change] = (...args: unknown[]) => {
                    const written = original(...args);
                    written.addEventListener('success', () => opened.abort());
                    return written;
                  };
                }
                return store;
              };
            }
            return opened;
          }) as IDBDatabase['transaction'];
        });
        return request;
      },
    } as unknown as IDBFactory;
  }

  it('leaves no batch, prune or clear waiting', async () => {
    const { cache, storage } = setup(served(A, B, C), { indexedDB: abortingAtCommit });
    expect(await cache.cacheAll([A, B])).toEqual({ cached: [A, B], skipped: [], failed: [] });
    expect(await cache.prune([])).toBe(2);
    expect(await cache.cacheAll([C])).toEqual({ cached: [C], skipped: [], failed: [] });
    expect(await cache.entries()).toEqual([]);
    await cache.clear();
    expect(storage.stored()).toEqual([]);
  });
});

describe('MediaCache object URLs', () => {
  it('revokes the one handed out longest ago when a seventh is made', async () => {
    const urls = Array.from({ length: 7 }, (_, i) => `https://media.test/${i}.jpg`);
    const { cache, made, revoked } = setup(served(...urls));
    await cache.cacheAll(urls);
    for (const url of urls.slice(0, 6)) await cache.getCachedUrl(url);
    expect(revoked).toEqual([]);
    expect(await cache.getCachedUrl(urls[6])).toBe('blob:test/7');
    expect(revoked).toEqual(['blob:test/1']);
    expect(made).toHaveLength(7);
  });

  it('never revokes a URL that the screen shows while the list goes round', async () => {
    // The engine asks for the back slot's item while the front shows: A..F, then A again in
    // front while G loads behind it.
    const urls = Array.from({ length: 7 }, (_, i) => `https://media.test/${'ABCDEFG'[i]}.jpg`);
    const { cache, revoked } = setup(served(...urls));
    await cache.cacheAll(urls);
    const order = [0, 1, 2, 3, 4, 5, 0, 6, 1, 2, 3, 4, 5, 6, 0];
    let front: string | null = null;
    for (const index of order) {
      const back = (await cache.getCachedUrl(urls[index]))!;
      if (front !== null) expect(revoked).not.toContain(front);
      expect(revoked).not.toContain(back);
      front = back;
    }
  });

  it('hands the URL itself back where the page cannot make object URLs', async () => {
    const { cache } = setup(served(A), { objectUrls: null });
    await cache.cacheAll([A]);
    expect(await cache.getCachedUrl(A)).toBe(A);
  });

  it('revokeObjectUrls forgets the object URLs and keeps the copies', async () => {
    const { cache, revoked } = setup(served(A, B));
    await cache.cacheAll([A, B]);
    await cache.getCachedUrl(A);
    await cache.getCachedUrl(B);
    cache.revokeObjectUrls();
    expect(revoked).toEqual(['blob:test/1', 'blob:test/2']);
    expect(await cache.getCachedUrl(A)).toBe('blob:test/3');
  });
});

describe('MediaCache prune, remove and clear', () => {
  // A bundle may spell a URL in a way the cache hands back differently.
  const SPACED = 'https://Media.Test/clips/summer sale.mp4';
  const SPACED_AS_STORED = 'https://media.test/clips/summer%20sale.mp4';

  it.each([
    ['keeps what is listed and removes the rest', [A, C], [B, SPACED_AS_STORED]],
    ['keeps a URL listed in another spelling', [SPACED, 'https://media.test/c.png#poster'], [A, B]],
    ['removes every copy for an empty list', [], [A, B, C, SPACED_AS_STORED]],
  ])('%s', async (_name, keep, removed) => {
    const { cache, storage, revoked } = setup(served(A, B, C, SPACED));
    await cache.cacheAll([A, B, C, SPACED]);
    const objectUrls = new Map<string, string | null>();
    for (const url of [A, B, C, SPACED_AS_STORED]) objectUrls.set(url, await cache.getCachedUrl(url));

    expect(await cache.prune(keep)).toBe(removed.length);
    const kept = [A, B, C, SPACED_AS_STORED].filter((url) => !removed.includes(url));
    expect(storage.stored()).toEqual(kept);
    expect((await cache.entries()).map((entry) => entry.url).sort()).toEqual([...kept].sort());
    expect(revoked.sort()).toEqual(removed.map((url) => objectUrls.get(url)).sort());
  });

  it('keys a URL relative to the page by its absolute address', async () => {
    const absolute = 'https://media.test/player/clips/a.jpg';
    const { cache, storage } = setup(served(absolute), { baseUrl: () => 'https://media.test/player/index.html' });
    expect(await cache.cacheAll(['clips/a.jpg'])).toEqual({ cached: ['clips/a.jpg'], skipped: [], failed: [] });
    expect(await cache.prune(['clips/a.jpg'])).toBe(0);
    expect(storage.stored()).toEqual([absolute]);
    expect((await cache.entries()).map((entry) => entry.url)).toEqual([absolute]);
    expect(await cache.getCachedUrl(absolute)).toBe(await cache.getCachedUrl('clips/a.jpg'));
  });

  it('leaves manifest records without a copy alone', async () => {
    const { cache, storage } = setup(served(A, B));
    await cache.cacheAll([A, B]);
    await storage.caches.get('tessaryn-media-v1')!.delete(B);
    expect(await cache.prune([])).toBe(1);
    expect((await cache.entries()).map((entry) => entry.url)).toEqual([B]);
  });

  it('remove forgets one URL everywhere', async () => {
    const { cache, storage, revoked } = setup(served(A, B));
    await cache.cacheAll([A, B]);
    const objectUrl = await cache.getCachedUrl(A);
    await cache.remove(A);
    expect(revoked).toEqual([objectUrl]);
    expect(storage.stored()).toEqual([B]);
    expect((await cache.entries()).map((entry) => entry.url)).toEqual([B]);
    expect(await cache.getCachedUrl(A)).toBeNull();
  });

  it('clear revokes, deletes and empties, and later lookups find nothing', async () => {
    const { cache, storage, revoked } = setup(served(A, B));
    await cache.cacheAll([A, B]);
    const objectUrl = await cache.getCachedUrl(A);
    await cache.clear();
    expect(revoked).toEqual([objectUrl]);
    expect(storage.stored()).toEqual([]);
    expect(await cache.entries()).toEqual([]);
    expect(await cache.getCachedUrl(A)).toBeNull();
    expect(await cache.getCachedUrl(B)).toBeNull();
  });

  it('clear during a batch stops it and the batches queued behind it from storing anything', async () => {
    const { cache, storage, server } = setup(served(A, B, C));
    server.hold(A);
    const running = cache.cacheAll([A, B, C]);
    const queued = cache.cacheAll([C, B, A]);
    await server.waitForRequest(A);
    const cleared = cache.clear();
    server.letGo(A);
    await cleared;

    expect(await running).toEqual({ cached: [], skipped: [], failed: [A, B, C] });
    expect(await queued).toEqual({ cached: [], skipped: [], failed: [C, B, A] });
    expect(server.requests).toEqual([A]);
    expect(storage.stored()).toEqual([]);
    expect(await cache.entries()).toEqual([]);

    // A batch asked for after the clear stores as usual.
    expect(await cache.cacheAll([B])).toEqual({ cached: [B], skipped: [], failed: [] });
    expect(storage.stored()).toEqual([B]);
  });

  it('clear while a copy is being stored leaves nothing reported or recorded as cached', async () => {
    let reading: () => void = () => {};
    const bodyRead = new Promise<void>((resolve) => (reading = resolve));
    let finish: () => void = () => {};
    const bodyDone = new Promise<void>((resolve) => (finish = resolve));
    const heldBody = () =>
      new ReadableStream<Uint8Array>({
        async pull(controller) {
          reading();
          await bodyDone;
          controller.enqueue(bytes('the whole body'));
          controller.close();
        },
      });
    const { cache, storage } = setup({ [A]: { body: heldBody }, [B]: {} });
    const running = cache.cacheAll([A, B]);
    await bodyRead;
    const cleared = cache.clear();
    finish();
    await cleared;

    expect(await running).toEqual({ cached: [], skipped: [], failed: [A, B] });
    expect(storage.stored()).toEqual([]);
    expect(await cache.entries()).toEqual([]);
    expect(await cache.getCachedUrl(A)).toBeNull();
  });
});

describe('MediaCache getOrFetch and the manifest', () => {
  it('fetches and stores a missing copy once, then serves the stored one', async () => {
    const { cache, storage, server } = setup({ [A]: { body: 'twelve bytes' } });
    expect(await cache.getOrFetch(A)).toBe('blob:test/1');
    cache.revokeObjectUrls();
    expect(await cache.getOrFetch(A)).toBe('blob:test/2');
    expect(server.requests).toEqual([A]);
    expect(storage.stored()).toEqual([A]);
    expect((await cache.entries()).map(({ url, size }) => [url, size])).toEqual([[A, 12]]);
    expect(await cache.has(A)).toBe(true);
    expect(await cache.has(B)).toBe(false);
  });

  it('fails with the status when there is no copy to fall back on', async () => {
    const { cache } = setup({ [A]: { status: 500 } });
    await expect(cache.getOrFetch(A)).rejects.toThrow(`HTTP 500 while fetching ${A}`);
  });

  it('wraps a thrown value that is no error', async () => {
    const { cache } = setup({}, { fetch: () => Promise.reject('offline') });
    await expect(cache.getOrFetch(A)).rejects.toThrow(new Error('offline'));
  });

  it('lists only manifest records with a text url, with numbers defaulted', async () => {
    const factory = new IDBFactory();
    const { cache } = setup({}, { indexedDB: () => factory });
    expect(await cache.entries()).toEqual([]);
    const db = await new Promise<IDBDatabase>((resolve) => {
      const request = factory.open(MANIFEST_DB_NAME, MANIFEST_DB_VERSION);
      request.onsuccess = () => resolve(request.result);
    });
    await new Promise<void>((resolve) => {
      const transaction = db.transaction(MANIFEST_STORE, 'readwrite');
      const store = transaction.objectStore(MANIFEST_STORE);
      store.put({ url: B, size: '7', cached_at: 5 });
      store.put({ url: A, size: 3 });
      store.put({ url: 42 });
      transaction.oncomplete = () => resolve();
    });
    expect(await cache.entries()).toEqual([
      { url: A, size: 3, cached_at: 0 },
      { url: B, size: 0, cached_at: 5 },
    ]);
  });
});
