// Stand-ins for the page's Cache Storage and a media server, for the media cache's unit tests
// and the controller's tests that run a real MediaCache.
import { IDBFactory } from 'fake-indexeddb';
import type { CopyLimits } from '../../src/playback/copyGuard';
import { MediaCache, type MediaCacheEnv } from '../../src/playback/mediaCache';

// Keys as Cache Storage compares them: the parsed URL without its fragment.
export function cacheKey(url: string): string {
  const parsed = new URL(url);
  parsed.hash = '';
  return parsed.href;
}

export interface StoredCopy {
  body: ArrayBuffer;
  status: number;
  headers: [string, string][];
}

export class FakeCache {
  readonly copies = new Map<string, StoredCopy>();

  async match(url: string): Promise<Response | undefined> {
    const copy = this.copies.get(cacheKey(url));
    return copy ? new Response(copy.body, { status: copy.status, headers: copy.headers }) : undefined;
  }

  async put(url: string, response: Response): Promise<void> {
    const body = await response.arrayBuffer();
    this.copies.set(cacheKey(url), { body, status: response.status, headers: [...response.headers] });
  }

  async delete(url: string): Promise<boolean> {
    return this.copies.delete(cacheKey(url));
  }

  async keys(): Promise<Request[]> {
    return [...this.copies.keys()].map((url) => new Request(url));
  }
}

export class FakeCacheStorage {
  readonly caches = new Map<string, FakeCache>();

  async open(name: string): Promise<FakeCache> {
    let cache = this.caches.get(name);
    if (!cache) {
      cache = new FakeCache();
      this.caches.set(name, cache);
    }
    return cache;
  }

  async delete(name: string): Promise<boolean> {
    return this.caches.delete(name);
  }

  stored(): string[] {
    return [...(this.caches.get('tessaryn-media-v1')?.copies.keys() ?? [])];
  }
}

export interface Served {
  status?: number;
  body?: string | (() => ReadableStream<Uint8Array>);
  headers?: Record<string, string>;
  // The server takes the request and never answers it.
  silent?: boolean;
  // 'cors' for a reply from another origin, whose Content-Encoding the page cannot see.
  type?: ResponseType;
}

export const bytes = (text: string) => new TextEncoder().encode(text);

// A body that sends `chunks` one by one, `everyMs` apart, and then ends, or stays open for good.
export function trickle(chunks: string[], everyMs: number, end: 'ends' | 'stays open') {
  return () => {
    let sent = 0;
    return new ReadableStream<Uint8Array>({
      async pull(controller) {
        if (sent > 0) await new Promise((resolve) => setTimeout(resolve, everyMs));
        if (sent < chunks.length) controller.enqueue(bytes(chunks[sent++]));
        else if (end === 'ends') controller.close();
        else await new Promise(() => {});
      },
    });
  };
}

// A media server by URL; `hold` keeps the answer to one URL back until the test lets it go.
// `aborted` lists the requests the cache gave up on.
export function fakeServer(files: Record<string, Served>) {
  const requests: string[] = [];
  const aborted: string[] = [];
  const held = new Map<string, () => void>();
  const holding = new Set<string>();
  const fetch = async (url: string, signal?: AbortSignal): Promise<Response> => {
    requests.push(url);
    signal?.addEventListener('abort', () => aborted.push(url));
    if (holding.has(url)) await new Promise<void>((resolve) => held.set(url, resolve));
    // Looked up as the server sees the request, whatever spelling the test listed it under.
    const file = Object.entries(files).find(([listed]) => cacheKey(listed) === cacheKey(url))?.[1];
    if (!file) return new Response('missing', { status: 404 });
    if (file.silent) await new Promise((_resolve, reject) => signal?.addEventListener('abort', () => reject(signal.reason)));
    const body = typeof file.body === 'function' ? file.body() : (file.body ?? `bytes of ${url}`);
    const response = new Response(body, { status: file.status ?? 200, headers: file.headers });
    if (file.type) Object.defineProperty(response, 'type', { value: file.type });
    return response;
  };
  return {
    fetch,
    requests,
    aborted,
    hold: (url: string) => holding.add(url),
    letGo: (url: string) => {
      holding.delete(url);
      held.get(url)?.();
    },
    waitForRequest: async (url: string) => {
      while (!held.has(url)) await new Promise((resolve) => setTimeout(resolve, 1));
    },
  };
}

// `reload` makes the MediaCache of a page loaded again: the same origin storage and server.
export function setupMediaCache(
  files: Record<string, Served> = {},
  env: Partial<MediaCacheEnv> = {},
  limits: Partial<CopyLimits> = {},
) {
  const storage = new FakeCacheStorage();
  const databases = new IDBFactory();
  const server = fakeServer(files);
  const made: string[] = [];
  const revoked: string[] = [];
  let clock = 1_700_000_000_000;
  const reload = () =>
    new MediaCache(
      {
        caches: () => storage as unknown as CacheStorage,
        indexedDB: () => databases,
        storage: () => undefined,
        fetch: server.fetch,
        now: () => ++clock,
        objectUrls: {
          create: () => {
            made.push(`blob:test/${made.length + 1}`);
            return made[made.length - 1];
          },
          revoke: (objectUrl) => void revoked.push(objectUrl),
        },
        ...env,
      },
      limits,
    );
  return { cache: reload(), reload, storage, server, made, revoked };
}

