// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  BOARD_PICTURE_LIMITS,
  boardTokenOf,
  cacheBoardImage,
  dropSavedBoard,
  fetchBoardFeed,
  loadSavedBoard,
  markBoardSeen,
  MAX_BOARD_PICTURE_BYTES,
  MAX_FEED_BYTES,
  MAX_SAVED_BOARD_CHARS,
  pruneBoardImages,
  saveBoard,
  savedBoardKeys,
} from '../../src/board/feed';
import { FakeCache, fakeCaches, FakeStorage, jsonReply, recordingFetch, testBoardEnv } from './boardFakes';
import { ENDLESS_CHUNK_BYTES, endlessBody } from './endlessBody';
import { trickle } from './mediaDoubles';

const FEED = { version: '1', categories: [{ id: 'c', products: [{ name: 'Tea', price: 3 }] }] };

describe('boardTokenOf', () => {
  it.each<[string, string, { board_token?: unknown } | undefined, string]>([
    ['token option wins', 'https://m.example/feeds/abc', { board_token: 'tok-1' }, 'tok-1'],
    ['empty token falls back to the URL', 'https://m.example/feeds/abc', { board_token: '' }, 'abc'],
    ['non-text token falls back', 'https://m.example/feeds/abc', { board_token: 5 }, 'abc'],
    ['no options', 'https://m.example/feeds/abc', undefined, 'abc'],
    ['trailing slash', 'https://m.example/feeds/abc/', undefined, 'abc'],
    ['query stays', 'https://m.example/feeds/abc?x=1', undefined, 'abc?x=1'],
    ['query with a slash', 'https://m.example/feeds/abc?next=/b', undefined, 'b'],
    ['no pieces', '///', undefined, '///'],
    ['empty URL', '', undefined, ''],
  ])('%s', (_name, url, options, token) => {
    expect(boardTokenOf(url, options)).toBe(token);
  });
});

describe('fetchBoardFeed', () => {
  const signal = new AbortController().signal;

  it.each<[string, () => Response | Promise<Response>, unknown]>([
    ['200 with a tag', () => jsonReply(FEED, 200, { ETag: '"v1"' }), { kind: 'fresh', raw: FEED, etag: '"v1"' }],
    ['200 without a tag', () => jsonReply(FEED), { kind: 'fresh', raw: FEED, etag: '' }],
    ['203 counts as fresh', () => jsonReply([], 203), { kind: 'fresh', raw: [], etag: '' }],
    ['299 counts as fresh', () => jsonReply([], 299), { kind: 'fresh', raw: [], etag: '' }],
    ['500 with a feed as its body', () => jsonReply(FEED, 500), { kind: 'failed' }],
    ['304', () => new Response(null, { status: 304 }), { kind: 'unchanged' }],
    ['404', () => new Response('no', { status: 404 }), { kind: 'gone' }],
    ['410 is no 404', () => new Response('no', { status: 410 }), { kind: 'failed' }],
    ['500', () => new Response('err', { status: 500 }), { kind: 'failed' }],
    ['302 handed through', () => new Response(null, { status: 302 }), { kind: 'failed' }],
    ['body not JSON', () => new Response('<html>', { status: 200 }), { kind: 'failed' }],
    ['network failure', () => Promise.reject(new TypeError('Failed to fetch')), { kind: 'failed' }],
    ['abort', () => Promise.reject(new DOMException('aborted', 'AbortError')), { kind: 'failed' }],
  ])('%s', async (_name, reply, expected) => {
    const { fetch } = recordingFetch(reply);
    expect(await fetchBoardFeed('https://m.example/b', '', signal, testBoardEnv({ fetch }))).toEqual(expected);
  });

  it('sends the tag only when there is one, with no cookies and past the HTTP cache', async () => {
    const { fetch, calls } = recordingFetch(() => new Response(null, { status: 304 }));
    const env = testBoardEnv({ fetch });
    await fetchBoardFeed('https://m.example/b', '', signal, env);
    await fetchBoardFeed('https://m.example/b', '"v1"', signal, env);
    expect(calls.map((call) => call.init.headers)).toEqual([{}, { 'If-None-Match': '"v1"' }]);
    for (const call of calls) {
      expect(call.init).toMatchObject({ method: 'GET', cache: 'no-store', credentials: 'omit', signal });
    }
  });

  // The board keeps showing its last copy: a failed poll changes nothing on screen.
  it.each<[string, Record<string, string>, number]>([
    ['a feed that streams without end', {}, MAX_FEED_BYTES + ENDLESS_CHUNK_BYTES],
    ['a feed that declares more than the limit, unread', { 'Content-Length': String(MAX_FEED_BYTES + 1) }, 0],
    ['a feed that runs past the length it declared', { 'Content-Length': '100' }, ENDLESS_CHUNK_BYTES],
  ])('%s fails and its transfer ends', async (_name, headers, mostBytes) => {
    const { stream, seen } = endlessBody();
    const { fetch } = recordingFetch(() => new Response(stream, { headers }));
    expect(await fetchBoardFeed('https://m.example/b', '', signal, testBoardEnv({ fetch }))).toEqual({ kind: 'failed' });
    expect(seen.bytes).toBeLessThanOrEqual(mostBytes);
    expect(seen.cancelled).toBe(true);
  });

  it('reads a feed of exactly the limit', async () => {
    const frame = JSON.stringify({ ...FEED, pad: '' });
    const raw = { ...FEED, pad: 'x'.repeat(MAX_FEED_BYTES - frame.length) };
    const { fetch } = recordingFetch(() => jsonReply(raw));
    expect(await fetchBoardFeed('https://m.example/b', '', signal, testBoardEnv({ fetch }))).toEqual({ kind: 'fresh', raw, etag: '' });
  });

  it('fails without a network at all', async () => {
    expect(await fetchBoardFeed('https://m.example/b', '', signal, testBoardEnv())).toEqual({ kind: 'failed' });
  });
});

function savedText(savedAt: unknown, extra: Record<string, unknown> = {}): string {
  return JSON.stringify({ etag: '', savedAt, url: 'https://m.example/x', raw: FEED, ...extra });
}

describe('loadSavedBoard', () => {
  it.each<[string, string | null, unknown]>([
    ['missing', null, null],
    ['not JSON', '{oops', null],
    ['JSON null', 'null', null],
    ['no raw member', '{"etag":"a"}', null],
    ['raw null still counts', '{"raw":null}', { etag: '', savedAt: 0, url: '', raw: null }],
    ['a whole record', savedText(5, { etag: '"e"' }), { etag: '"e"', savedAt: 5, url: 'https://m.example/x', raw: FEED }],
    ['wrong-typed members read as empty', '{"raw":1,"etag":7,"url":{},"savedAt":"9"}', { etag: '', savedAt: 0, url: '', raw: 1 }],
    ['a time past any number reads as none', '{"raw":1,"savedAt":1e999}', { etag: '', savedAt: 0, url: '', raw: 1 }],
  ])('%s', (_name, text, expected) => {
    const storage = new FakeStorage();
    if (text !== null) storage.data.set('tessaryn.board.t', text);
    expect(loadSavedBoard('t', testBoardEnv({ storage }))).toEqual(expected);
  });

  it('reads an unavailable storage as no copy and no keys', () => {
    const storage = new FakeStorage();
    storage.failEverything = true;
    const env = testBoardEnv({ storage });
    expect(loadSavedBoard('t', env)).toBeNull();
    expect(savedBoardKeys(env)).toEqual([]);
    expect(() => saveBoard('t', 'u', '', FEED, env)).not.toThrow();
    expect(() => dropSavedBoard('t', env)).not.toThrow();
  });
});

describe('saveBoard', () => {
  function storageWith(entries: Record<string, string>): FakeStorage {
    const storage = new FakeStorage();
    for (const [key, value] of Object.entries(entries)) storage.data.set(key, value);
    return storage;
  }

  function boards(storage: FakeStorage): string[] {
    return [...storage.data.keys()].filter((key) => key.startsWith('tessaryn.board.')).map((key) => key.slice(15)).sort();
  }

  const eight = Object.fromEntries(
    Array.from({ length: 8 }, (_, index) => [`tessaryn.board.b${index}`, savedText(1000 + index)]),
  );

  it('writes the record with its members in order', () => {
    const storage = new FakeStorage();
    saveBoard('tok', 'https://m.example/f', '"e1"', FEED, testBoardEnv({ storage, now: () => 42 }));
    expect(storage.data.get('tessaryn.board.tok')).toBe(
      JSON.stringify({ etag: '"e1"', savedAt: 42, url: 'https://m.example/f', raw: FEED }),
    );
  });

  it.each<[string, Record<string, string>, string[]]>([
    ['a ninth board removes the oldest', eight, ['b1', 'b2', 'b3', 'b4', 'b5', 'b6', 'b7', 'new']],
    [
      'an entry without savedAt counts as oldest',
      { ...eight, 'tessaryn.board.b5': JSON.stringify({ raw: FEED }) },
      ['b0', 'b1', 'b2', 'b3', 'b4', 'b6', 'b7', 'new'],
    ],
    [
      'an unreadable entry is trimmed instead of stopping the trim',
      { ...eight, 'tessaryn.board.b6': '{broken' },
      ['b0', 'b1', 'b2', 'b3', 'b4', 'b5', 'b7', 'new'],
    ],
    [
      'a JSON null entry is trimmed first',
      { ...eight, 'tessaryn.board.b7': 'null', 'tessaryn.board.b3': JSON.stringify({ raw: 1 }) },
      ['b0', 'b1', 'b2', 'b3', 'b4', 'b5', 'b6', 'new'],
    ],
    [
      'an entry that is no record goes before one without a time',
      { ...eight, 'tessaryn.board.b7': '7', 'tessaryn.board.b3': JSON.stringify({ raw: 1 }) },
      ['b0', 'b1', 'b2', 'b3', 'b4', 'b5', 'b6', 'new'],
    ],
    [
      'a time past any number counts as none',
      { ...eight, 'tessaryn.board.b6': '{"savedAt":1e999,"raw":1}' },
      ['b0', 'b1', 'b2', 'b3', 'b4', 'b5', 'b7', 'new'],
    ],
    [
      'a board from a clock ahead does not push out the one just saved',
      { ...eight, 'tessaryn.board.b0': savedText(9e15) },
      ['b0', 'b2', 'b3', 'b4', 'b5', 'b6', 'b7', 'new'],
    ],
    ['other keys are left alone', { ...eight, 'tessaryn.content_bundle': '{}' }, ['b1', 'b2', 'b3', 'b4', 'b5', 'b6', 'b7', 'new']],
    [
      'equal times give up the first key first',
      Object.fromEntries(Object.keys(eight).map((key) => [key, savedText(1000)])),
      ['b1', 'b2', 'b3', 'b4', 'b5', 'b6', 'b7', 'new'],
    ],
  ])('%s', (_name, entries, expected) => {
    const storage = storageWith(entries);
    saveBoard('new', 'https://m.example/new', '', FEED, testBoardEnv({ storage, now: () => 5000 }));
    expect(boards(storage)).toEqual(expected);
    expect(storage.data.has('tessaryn.content_bundle')).toBe('tessaryn.content_bundle' in entries);
  });

  it('replaces an already saved board and leaves the others', () => {
    const storage = storageWith(eight);
    saveBoard('b3', 'https://m.example/b3', '"new"', FEED, testBoardEnv({ storage, now: () => 5000 }));
    expect(boards(storage)).toEqual(['b0', 'b1', 'b2', 'b3', 'b4', 'b5', 'b6', 'b7']);
    expect(JSON.parse(storage.data.get('tessaryn.board.b3') ?? '').etag).toBe('"new"');
  });

  // Each older copy is larger than what the save adds, so giving up the oldest is enough.
  const pad = { note: 'x'.repeat(300) };
  it.each<[string, Record<string, string>, unknown, string[]]>([
    ['a new board', {}, FEED, ['new', 'old', 'recent']],
    [
      'a grown copy of a saved board, counting the room its earlier copy frees',
      { 'tessaryn.board.new': savedText(2, pad) },
      { ...FEED, note: 'x'.repeat(400) },
      ['new', 'old', 'recent'],
    ],
  ])('makes room from the oldest other boards when the storage is full, then saves %s', (_name, entries, raw, expected) => {
    const storage = storageWith({
      'tessaryn.board.old': savedText(1, pad),
      'tessaryn.board.older': savedText(0, pad),
      'tessaryn.board.recent': savedText(3, pad),
      ...entries,
    });
    const sizes = [...storage.data].reduce((sum, [key, value]) => sum + key.length + value.length, 0);
    storage.quota = sizes + 60;
    saveBoard('new', 'https://m.example/new', '', raw, testBoardEnv({ storage }));
    expect(boards(storage)).toEqual(expected);
  });

  it.each<[string, number, string | null]>([
    ['keeps the earlier copy and puts every other board back', 4, savedText(1, { etag: '"old"' })],
    ['puts all eight other boards back for a board never saved', 8, null],
  ])('%s when even an emptied storage cannot hold the new one', (_name, count, earlier) => {
    const others = Object.fromEntries(
      Array.from({ length: count }, (_, index) => [`tessaryn.board.o${index}`, savedText(index, { etag: `"o${index}"` })]),
    );
    const before = earlier === null ? others : { ...others, 'tessaryn.board.new': earlier };
    const storage = storageWith(before);
    const used = [...storage.data].reduce((sum, [key, value]) => sum + key.length + value.length, 0);
    storage.quota = used;
    const huge = { ...FEED, padding: 'p'.repeat(used) };
    saveBoard('new', 'https://m.example/new', '"fresh"', huge, testBoardEnv({ storage }));
    expect(Object.fromEntries(storage.data)).toEqual(before);
  });

  it('gives up an unreadable board first when the storage is full, counting none of its size, and saves', () => {
    const storage = storageWith({
      'tessaryn.board.older': savedText(2, pad),
      'tessaryn.board.old': savedText(1, pad),
      'tessaryn.board.recent': savedText(3, pad),
    });
    storage.unreadable.add('tessaryn.board.older');
    storage.quota = [...storage.data].reduce((sum, [key, value]) => sum + key.length + value.length, 0) + 60;
    saveBoard('new', 'https://m.example/new', '', FEED, testBoardEnv({ storage }));
    expect(boards(storage)).toEqual(['new', 'recent']);
  });

  it('gives up no more of the oldest boards than the new copy needs', () => {
    const raw = { ...FEED, note: 'n'.repeat(200) };
    const needed = 'tessaryn.board.new'.length + JSON.stringify({ etag: '', savedAt: 5000, url: 'https://m.example/new', raw }).length;
    // The oldest board frees exactly the room the new copy takes.
    const frame = savedText(0, { pad: '' });
    const storage = storageWith({
      'tessaryn.board.older': savedText(0, { pad: 'x'.repeat(needed - 'tessaryn.board.older'.length - frame.length) }),
      'tessaryn.board.old': savedText(1, { pad: 'x'.repeat(300) }),
    });
    storage.quota = [...storage.data].reduce((sum, [key, value]) => sum + key.length + value.length, 0);
    saveBoard('new', 'https://m.example/new', '', raw, testBoardEnv({ storage, now: () => 5000 }));
    expect(boards(storage)).toEqual(['new', 'old']);
  });

  it('leaves every saved board as it was when a write fails for another reason than room', () => {
    const storage = storageWith(eight);
    storage.failWrites = true;
    saveBoard('new', 'https://m.example/new', '', FEED, testBoardEnv({ storage, now: () => 5000 }));
    expect(Object.fromEntries(storage.data)).toEqual(eight);
  });

  it.each<[string, number, string]>([
    ['keeps a feed of exactly the size cap', MAX_SAVED_BOARD_CHARS, '"fresh"'],
    ['does not keep a feed one character past the size cap', MAX_SAVED_BOARD_CHARS + 1, '"old"'],
  ])('%s', (_name, chars, etag) => {
    const storage = storageWith({ 'tessaryn.board.big': savedText(1, { etag: '"old"' }) });
    const record = (pad: string) => JSON.stringify({ etag: '"fresh"', savedAt: 42, url: 'https://m.example/big', raw: { pad } });
    const raw = { pad: 'x'.repeat(chars - record('').length) };
    expect(record(raw.pad)).toHaveLength(chars);
    saveBoard('big', 'https://m.example/big', '"fresh"', raw, testBoardEnv({ storage, now: () => 42 }));
    expect(JSON.parse(storage.data.get('tessaryn.board.big') ?? '').etag).toBe(etag);
  });

  it('does not keep a feed above the size cap and leaves the earlier copy', () => {
    const storage = storageWith({ 'tessaryn.board.big': savedText(1, { etag: '"old"' }) });
    const huge = { categories: [{ products: [{ name: 'x'.repeat(MAX_SAVED_BOARD_CHARS), price: 1 }] }] };
    saveBoard('big', 'https://m.example/big', '"fresh"', huge, testBoardEnv({ storage }));
    expect(JSON.parse(storage.data.get('tessaryn.board.big') ?? '').etag).toBe('"old"');
  });

  // A board that keeps answering 304 is on a screen right now, however old its copy.
  const pads = { pad: 'x'.repeat(300) };
  it.each<[string, Record<string, string>, [string, number][], boolean, string[]]>([
    ['a ninth board passes over a board seen since', eight, [['b0', 4000]], false, ['b0', 'b2', 'b3', 'b4', 'b5', 'b6', 'b7', 'new']],
    ['a sighting older than the copy leaves its place', eight, [['b0', 4000], ['b2', 5]], false, ['b0', 'b2', 'b3', 'b4', 'b5', 'b6', 'b7', 'new']],
    [
      'an unreadable entry seen since still goes first',
      { ...eight, 'tessaryn.board.b6': '{broken' },
      [['b6', 4000]],
      false,
      ['b0', 'b1', 'b2', 'b3', 'b4', 'b5', 'b7', 'new'],
    ],
    [
      'a full storage passes over a board seen since',
      { 'tessaryn.board.stable': savedText(1, pads), 'tessaryn.board.old': savedText(2, pads), 'tessaryn.board.recent': savedText(3, pads) },
      [['stable', 4000]],
      true,
      ['new', 'recent', 'stable'],
    ],
  ])('%s', (_name, entries, seen, full, expected) => {
    const storage = storageWith(entries);
    for (const [token, at] of seen) markBoardSeen(token, testBoardEnv({ storage, now: () => at }));
    if (full) storage.quota = [...storage.data].reduce((sum, [key, value]) => sum + key.length + value.length, 0) + 60;
    saveBoard('new', 'https://m.example/new', '', FEED, testBoardEnv({ storage, now: () => 5000 }));
    expect(boards(storage)).toEqual(expected);
  });

  it('records a sighting beside the copy, in place of its earlier one and leaving the copy as it was, for boards still saved only', () => {
    const storage = storageWith({ ...eight, 'tessaryn.board_sightings': '[["b0",3],["gone",7],["b1",9],"junk",["b2","x"],{"0":"b3","1":8},[["b5"],8]]' });
    markBoardSeen('b0', testBoardEnv({ storage, now: () => 4000 }));
    markBoardSeen('unsaved', testBoardEnv({ storage, now: () => 4100 }));
    expect(storage.data.get('tessaryn.board.b0')).toBe(eight['tessaryn.board.b0']);
    expect(JSON.parse(storage.data.get('tessaryn.board_sightings') ?? '')).toEqual([['b1', 9], ['b0', 4000]]);
    expect(savedBoardKeys(testBoardEnv({ storage }))).toHaveLength(8);
  });

  it('removes a dropped board', () => {
    const storage = storageWith(eight);
    dropSavedBoard('b2', testBoardEnv({ storage }));
    expect(boards(storage)).not.toContain('b2');
    expect(savedBoardKeys(testBoardEnv({ storage }))).toHaveLength(7);
  });
});

describe('cacheBoardImage', () => {
  const URL_A = 'https://m.example/img/a.png';

  it('downloads once without cookies, keeps the reply and answers with an object URL', async () => {
    const cache = new FakeCache();
    const { fetch, calls } = recordingFetch(() => new Response('png', { status: 200 }));
    const env = testBoardEnv({ fetch, caches: fakeCaches(cache) });
    expect(await cacheBoardImage(URL_A, env)).toEqual({ src: 'blob:board/1', blob: true });
    expect(await cacheBoardImage(URL_A, env)).toEqual({ src: 'blob:board/2', blob: true });
    expect(calls).toHaveLength(1);
    expect(calls[0].init).toMatchObject({ mode: 'cors', credentials: 'omit' });
    expect([...cache.entries.keys()]).toEqual([URL_A]);
  });

  it.each<[string, () => Response | Promise<Response>, boolean]>([
    ['a 403 is not kept', () => new Response('no', { status: 403 }), false],
    ['a failed download', () => Promise.reject(new TypeError('cors')), false],
  ])('%s gives the plain URL', async (_name, reply, failPut) => {
    const cache = new FakeCache();
    cache.failPut = failPut;
    const { fetch, calls } = recordingFetch(reply);
    const env = testBoardEnv({ fetch, caches: fakeCaches(cache) });
    expect(await cacheBoardImage(URL_A, env)).toEqual({ src: URL_A, blob: false });
    expect(cache.entries.size).toBe(0);
    await cacheBoardImage(URL_A, env);
    expect(calls).toHaveLength(2);
  });

  // The storage line lies `room` bytes above what the origin uses.
  const storageWithRoom = (room: number) => () =>
    ({ estimate: async () => ({ usage: 850_000 - room, quota: 1_000_000 }) }) as unknown as StorageManager;

  it.each<[string, () => Response, (() => StorageManager) | undefined, boolean]>([
    ['a picture within the room', () => new Response('png'.repeat(100)), storageWithRoom(300), false],
    ['a picture past the room left below the storage line', () => new Response('png'.repeat(100)), storageWithRoom(299), false],
    ['a declared picture past the room', () => new Response('png'.repeat(100), { headers: { 'Content-Length': '300' } }), storageWithRoom(299), false],
    ['any picture while the storage is past its line', () => new Response('p'), storageWithRoom(-1), false],
    ['a picture where the page cannot tell its storage use', () => new Response('png'), () => ({}) as StorageManager, false],
    ['a picture the cache refuses to store', () => new Response('png'), undefined, true],
  ])('draws %s from its bytes, kept only below the storage line', async (name, reply, storageManager, failPut) => {
    const cache = new FakeCache();
    cache.failPut = failPut;
    const { fetch, calls } = recordingFetch(reply);
    const env = testBoardEnv({ fetch, caches: fakeCaches(cache), storageManager });
    expect(await cacheBoardImage(URL_A, env)).toEqual({ src: 'blob:board/1', blob: true });
    const kept = !failPut && !name.includes('past');
    expect([...cache.entries.keys()]).toEqual(kept ? [URL_A] : []);
    await cacheBoardImage(URL_A, env);
    expect(calls).toHaveLength(kept ? 1 : 2);
  });

  describe('downloads given up', () => {
    afterEach(() => void vi.useRealTimers());
    const small = { ...BOARD_PICTURE_LIMITS, undeclaredBytes: 64 * 1024 };

    // Each reply, and the time it is given: what it ends with is drawn as a picture that failed to
    // load, nothing is kept and the request is aborted.
    it.each<[string, () => Response | Promise<Response>, number, typeof small?]>([
      ['300 MiB declared', () => new Response(endlessBody().stream, { headers: { 'Content-Length': String(300 * 1024 * 1024) } }), 0],
      ['a declared length past the cap', () => new Response(endlessBody().stream, { headers: { 'Content-Length': String(MAX_BOARD_PICTURE_BYTES + 1) } }), 0],
      ['a body without end past the cap', () => new Response(endlessBody().stream), 0, small],
      ['a body longer than its declared length', () => new Response('x'.repeat(100), { headers: { 'Content-Length': '10' } }), 0],
      ['a server that never answers', () => new Promise<Response>(() => {}), BOARD_PICTURE_LIMITS.stallMs],
      ['a body that stops after its first bytes', () => new Response(trickle(['first'], 0, 'stays open')()), BOARD_PICTURE_LIMITS.stallMs],
      ['a body that trickles 1 KiB a second', () => new Response(trickle(Array(300).fill('t'.repeat(1024)), 1000, 'stays open')()), BOARD_PICTURE_LIMITS.floorWindowMs],
    ])('%s', async (_name, reply, after, limits) => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      const cache = new FakeCache();
      const { fetch, calls } = recordingFetch(reply);
      const env = testBoardEnv({ fetch, caches: fakeCaches(cache) });
      const image = cacheBoardImage(URL_A, env, undefined, limits);
      await vi.advanceTimersByTimeAsync(after);
      expect(await image).toBeNull();
      expect(cache.entries.size).toBe(0);
      expect(env.created).toBe(0);
      expect(calls[0].init.signal?.aborted).toBe(true);
      // The trickling server's own timer runs out once more before it sees the cancel.
      await vi.advanceTimersByTimeAsync(1000);
      expect(vi.getTimerCount()).toBe(0);
    });

    it('cancels a body past its limit where the request cannot be aborted', async () => {
      vi.stubGlobal('AbortController', undefined);
      try {
        const body = endlessBody();
        const { fetch } = recordingFetch(() => new Response(body.stream, { headers: { 'Content-Length': String(300 * 1024 * 1024) } }));
        expect(await cacheBoardImage(URL_A, testBoardEnv({ fetch, caches: fakeCaches(new FakeCache()) }))).toBeNull();
        expect(body.seen).toEqual({ bytes: 0, cancelled: true });
      } finally {
        vi.unstubAllGlobals();
      }
    });

    it.each<[string, boolean]>([
      ['before it starts', true],
      ['while it runs', false],
    ])('gives up a download its caller no longer waits for, %s', async (_name, before) => {
      const cache = new FakeCache();
      const { fetch, calls } = recordingFetch((_url, init) => new Promise((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(init.signal?.reason))));
      const env = testBoardEnv({ fetch, caches: fakeCaches(cache) });
      const leave = new AbortController();
      if (before) leave.abort();
      const image = cacheBoardImage(URL_A, env, leave.signal);
      await vi.waitFor(() => expect(calls).toHaveLength(1));
      leave.abort();
      expect(await image).toBeNull();
      expect(calls[0].init.signal?.aborted).toBe(true);
    });

    it('keeps a picture that arrives slowly but above the floor', async () => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      const chunks = Array<string>(90).fill('s'.repeat(16 * 1024));
      const cache = new FakeCache();
      const { fetch } = recordingFetch(() => new Response(trickle(chunks, 1000, 'ends')()));
      const image = cacheBoardImage(URL_A, testBoardEnv({ fetch, caches: fakeCaches(cache) }));
      await vi.advanceTimersByTimeAsync(100_000);
      expect(await image).toEqual({ src: 'blob:board/1', blob: true });
      expect(await (await cache.match(URL_A))?.text()).toBe(chunks.join(''));
      // A download that ended leaves no clock of its own running.
      expect(vi.getTimerCount()).toBe(0);
    });

    it('keeps nothing its caller gave up, where the page can neither abort a request nor watch a body', async () => {
      const leave = new AbortController();
      vi.stubGlobal('AbortController', undefined);
      vi.stubGlobal('TransformStream', undefined);
      try {
        let finish = (): void => {};
        const body = new ReadableStream<Uint8Array>({
          async pull(controller) {
            await new Promise<void>((resolve) => (finish = resolve));
            controller.enqueue(new TextEncoder().encode('png'));
            controller.close();
          },
        });
        const cache = new FakeCache();
        const { fetch, calls } = recordingFetch(() => new Response(body));
        const env = testBoardEnv({ fetch, caches: fakeCaches(cache) });
        const image = cacheBoardImage(URL_A, env, leave.signal);
        await vi.waitFor(() => expect(calls).toHaveLength(1));
        leave.abort();
        expect(await image).toBeNull();
        finish();
        await new Promise((resolve) => setTimeout(resolve, 10));
        expect(cache.entries.size).toBe(0);
        expect(env.created).toBe(0);
      } finally {
        vi.unstubAllGlobals();
      }
    });

    it('makes no object URL of a stored picture for a caller that no longer waits', async () => {
      const cache = new FakeCache();
      cache.entries.set(URL_A, new Response('png'));
      const env = testBoardEnv({ fetch: recordingFetch(() => new Response('png')).fetch, caches: fakeCaches(cache) });
      const leave = new AbortController();
      leave.abort();
      expect(await cacheBoardImage(URL_A, env, leave.signal)).toBeNull();
      expect(env.created).toBe(0);
      expect(await cacheBoardImage(URL_A, env)).toEqual({ src: 'blob:board/1', blob: true });
    });
  });

  it.each<[string, Record<string, string>, string]>([
    ['with its type, which a drawing of SVG needs', { 'Content-Type': 'image/svg+xml' }, 'image/svg+xml'],
    ['without a type where the reply names none', {}, ''],
  ])('hands the picture over %s', async (_name, headers, type) => {
    const blobs: Blob[] = [];
    const { fetch } = recordingFetch(() => new Response(new TextEncoder().encode('<svg/>'), { headers }));
    const env = testBoardEnv({ fetch, caches: fakeCaches(new FakeCache()), createObjectURL: (blob) => `blob:board/${blobs.push(blob)}` });
    expect(await cacheBoardImage(URL_A, env)).toEqual({ src: 'blob:board/1', blob: true });
    expect(blobs[0].type).toBe(type);
    expect(await blobs[0].text()).toBe('<svg/>');
  });

  it("lets go of its caller's signal once the picture has come", async () => {
    const { fetch, calls } = recordingFetch(() => new Response('png'));
    const leave = new AbortController();
    const env = testBoardEnv({ fetch, caches: fakeCaches(new FakeCache()) });
    expect(await cacheBoardImage(URL_A, env, leave.signal)).toEqual({ src: 'blob:board/1', blob: true });
    // The board ending later leaves the finished download as it was.
    leave.abort();
    expect(calls[0].init.signal?.aborted).toBe(false);
  });

  it('gives the plain URL where the page has no cache storage', async () => {
    const { fetch, calls } = recordingFetch(() => new Response('png'));
    expect(await cacheBoardImage(URL_A, testBoardEnv({ fetch }))).toEqual({ src: URL_A, blob: false });
    expect(calls).toHaveLength(0);
  });

  it('gives the plain URL when the cache cannot be opened', async () => {
    const caches = { open: () => Promise.reject(new Error('no')) } as unknown as CacheStorage;
    expect(await cacheBoardImage(URL_A, testBoardEnv({ caches, fetch: globalThis.fetch }))).toEqual({
      src: URL_A,
      blob: false,
    });
  });
});

describe('pruneBoardImages', () => {
  it('keeps only pictures of saved boards, hidden ones included', async () => {
    const storage = new FakeStorage();
    const feedA = {
      business: { logo_url: '/logo-a.png' },
      board: { settings: { show_images: false } },
      categories: [{ products: [{ name: 'T', price: 1, image_url: 'img/t.png' }] }],
    };
    storage.data.set('tessaryn.board.a', JSON.stringify({ etag: '', savedAt: 1, url: 'https://a.example/f/a', raw: feedA }));
    storage.data.set('tessaryn.board.b', JSON.stringify({ etag: '', savedAt: 1, url: 'https://b.example/b', raw: { categories: 'no' } }));
    storage.data.set('tessaryn.board.c', '{broken');
    const cache = new FakeCache();
    for (const url of ['https://a.example/logo-a.png', 'https://a.example/f/img/t.png', 'https://gone.example/x.png']) {
      cache.entries.set(url, new Response('png'));
    }
    await pruneBoardImages(testBoardEnv({ storage, caches: fakeCaches(cache) }));
    expect([...cache.entries.keys()]).toEqual(['https://a.example/logo-a.png', 'https://a.example/f/img/t.png']);
  });

  it('does nothing without cache storage and never rejects', async () => {
    await expect(pruneBoardImages(testBoardEnv())).resolves.toBeUndefined();
    const caches = { open: () => Promise.reject(new Error('no')) } as unknown as CacheStorage;
    await expect(pruneBoardImages(testBoardEnv({ caches }))).resolves.toBeUndefined();
  });
});
