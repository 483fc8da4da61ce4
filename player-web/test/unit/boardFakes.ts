// Stand-ins for the page's storage, picture cache and network, for the board's unit tests.
import type { BoardEnv, BoardStorage } from '../../src/board/feed';

export class FakeStorage implements BoardStorage {
  readonly data = new Map<string, string>();
  // Total characters of keys and values the storage holds before it refuses a write.
  quota = Number.POSITIVE_INFINITY;
  failEverything = false;
  // Writes fail for another reason than a full storage, as in a storage locked by the browser.
  failWrites = false;
  // Keys whose reads fail, as for an entry the browser cannot decode.
  readonly unreadable = new Set<string>();

  get length(): number {
    if (this.failEverything) throw new Error('storage unavailable');
    return this.data.size;
  }

  key(index: number): string | null {
    if (this.failEverything) throw new Error('storage unavailable');
    return [...this.data.keys()][index] ?? null;
  }

  getItem(key: string): string | null {
    if (this.failEverything || this.unreadable.has(key)) throw new Error('storage unavailable');
    return this.data.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    if (this.failEverything || this.failWrites) throw new Error('storage unavailable');
    let used = key.length + value.length;
    for (const [other, text] of this.data) if (other !== key) used += other.length + text.length;
    if (used > this.quota) throw new DOMException('full', 'QuotaExceededError');
    this.data.set(key, value);
  }

  removeItem(key: string): void {
    if (this.failEverything) throw new Error('storage unavailable');
    this.data.delete(key);
  }
}

export class FakeCache {
  readonly entries = new Map<string, Response>();
  failPut = false;

  async match(url: string): Promise<Response | undefined> {
    return this.entries.get(url)?.clone();
  }

  async put(url: string, response: Response): Promise<void> {
    if (this.failPut) throw new DOMException('refused', 'QuotaExceededError');
    this.entries.set(url, response);
  }

  async keys(): Promise<{ url: string }[]> {
    return [...this.entries.keys()].map((url) => ({ url }));
  }

  async delete(request: { url: string }): Promise<boolean> {
    return this.entries.delete(request.url);
  }
}

export function fakeCaches(cache: FakeCache): CacheStorage {
  return { open: async () => cache } as unknown as CacheStorage;
}

export interface FetchCall {
  url: string;
  init: RequestInit;
}

export type FetchAnswer = (url: string, init: RequestInit) => Promise<Response> | Response;

// A fetch that records its calls and answers through the test's own function.
export function recordingFetch(answer: FetchAnswer): { fetch: typeof fetch; calls: FetchCall[] } {
  const calls: FetchCall[] = [];
  const fetchFn = (async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = String(input);
    calls.push({ url, init });
    return answer(url, init);
  }) as typeof fetch;
  return { fetch: fetchFn, calls };
}

export function jsonReply(body: unknown, status = 200, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json', ...headers } });
}

export function testBoardEnv(overrides: Partial<BoardEnv> = {}): BoardEnv & { revoked: string[]; created: number } {
  let created = 0;
  const revoked: string[] = [];
  const env = {
    fetch: null,
    storage: new FakeStorage(),
    caches: null,
    now: () => 1_700_000_000_000,
    createObjectURL: () => `blob:board/${(created += 1)}`,
    revokeObjectURL: (url: string) => void revoked.push(url),
    revoked,
    get created() {
      return created;
    },
    ...overrides,
  };
  return env;
}
