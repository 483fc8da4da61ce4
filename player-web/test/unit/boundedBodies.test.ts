// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HlsConfig, LoaderCallbacks, LoaderConfiguration, LoaderContext } from 'hls.js';
import { BodyTooLong } from '../../src/platform/bodyLimit';
import {
  BodyTooSlow,
  IMAGE_BOUNDS,
  PLAYLIST_BOUNDS,
  SEGMENT_BOUNDS,
  type BodyBounds,
} from '../../src/playing/bodyBounds';
import { fetchBoundedBlob, NoReply } from '../../src/playing/boundedBlob';
import { boundedLoader } from '../../src/playing/boundedLoader';

const MIB = 1024 * 1024;
const { floorWindowMs } = IMAGE_BOUNDS;

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

// A body that the test shapes: `chunks` bytes each, every `everyMs` (0: as fast as it is read),
// ending after `count` chunks (Infinity: never). It notes whether its reader let it go.
function body(chunk: number, count: number, everyMs = 0) {
  const seen = { sent: 0, cancelled: false };
  const stream = new ReadableStream<Uint8Array>({
    async pull(controller) {
      if (seen.sent >= count) return controller.close();
      if (everyMs > 0) await new Promise((resolve) => setTimeout(resolve, everyMs));
      seen.sent += 1;
      controller.enqueue(new Uint8Array(chunk));
    },
    cancel() {
      seen.cancelled = true;
    },
  });
  return { stream, seen };
}

describe('fetchBoundedBlob', () => {
  // The request's signal, for each fetch the reader made.
  function serving(response: () => Response | Promise<Response>) {
    const signals: AbortSignal[] = [];
    const fetch = vi.fn((_url: string, init: RequestInit) => {
      signals.push(init.signal!);
      return Promise.resolve(response());
    });
    return { fetch, signals };
  }

  it('brings an honest picture whole, with its type', async () => {
    const picture = body(MIB, 24);
    const { fetch } = serving(() => new Response(picture.stream, { headers: { 'Content-Type': 'image/png' } }));
    const blob = await fetchBoundedBlob('https://cdn.test/4k.png', IMAGE_BOUNDS, { fetch });
    expect(blob.size).toBe(24 * MIB);
    expect(blob.type).toBe('image/png');
  });

  // (what, the reply, how many chunks of it are read at most)
  it.each<[string, () => { response: Response; seen: { sent: number; cancelled: boolean } }, number]>([
    [
      'a body without end',
      () => {
        const endless = body(MIB, Infinity);
        return { response: new Response(endless.stream), seen: endless.seen };
      },
      IMAGE_BOUNDS.limitBytes / MIB + 1,
    ],
    [
      'a body that declares more than the limit',
      () => {
        const declared = body(MIB, 65);
        return {
          response: new Response(declared.stream, { headers: { 'Content-Length': String(65 * MIB) } }),
          seen: declared.seen,
        };
      },
      0,
    ],
  ])('ends %s at the size limit and lets go of it', async (_name, make, chunksRead) => {
    const { response, seen } = make();
    const { fetch, signals } = serving(() => response);
    await expect(fetchBoundedBlob('https://cdn.test/x.png', IMAGE_BOUNDS, { fetch })).rejects.toThrow(BodyTooLong);
    expect(signals[0].aborted).toBe(true);
    expect(seen.cancelled).toBe(true);
    // Read ahead by at most the chunk the stream had queued.
    expect(seen.sent).toBeLessThanOrEqual(chunksRead + 1);
  });

  it.each<[string, number, number, boolean]>([
    // (what, bytes a chunk, one chunk every ms, ended by the floor)
    ['a body that trickles a byte a second', 1, 1000, true],
    ['a body just below the floor', 1024, 1000 / 7, true],
    ['a slow body above the floor', 1024, 1000 / 9, false],
  ])('%s: ended by the floor: %s', async (_name, chunk, everyMs, ended) => {
    const slow = body(chunk, Math.ceil((3 * floorWindowMs) / everyMs), everyMs);
    const { fetch, signals } = serving(() => new Response(slow.stream));
    const read = fetchBoundedBlob('https://cdn.test/slow.png', IMAGE_BOUNDS, { fetch });
    read.catch(() => {});
    await vi.advanceTimersByTimeAsync(3 * floorWindowMs + 1000);
    if (ended) {
      await expect(read).rejects.toThrow(BodyTooSlow);
      expect(signals[0].aborted).toBe(true);
    } else {
      await expect(read).resolves.toBeInstanceOf(Blob);
    }
  });

  it('ends a request whose head never comes after one window of the floor', async () => {
    const signals: AbortSignal[] = [];
    const fetch = (_url: string, init: RequestInit) =>
      new Promise<Response>((_resolve, reject) => {
        signals.push(init.signal!);
        init.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      });
    const read = fetchBoundedBlob('https://cdn.test/silent.png', IMAGE_BOUNDS, { fetch });
    read.catch(() => {});
    await vi.advanceTimersByTimeAsync(floorWindowMs - 1);
    expect(signals[0].aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(read).rejects.toThrow(BodyTooSlow);
    expect(signals[0].aborted).toBe(true);
  });

  it.each<[string, () => Promise<Response>, (error: unknown) => void]>([
    ['a reply outside 2xx fails as such', async () => new Response('gone', { status: 404 }), (e) => expect(String(e)).toContain('HTTP 404')],
    ['a request without a reply fails as having none', () => Promise.reject(new TypeError('Load failed')), (e) => expect(e).toBeInstanceOf(NoReply)],
  ])('%s', async (_name, reply, check) => {
    const failure = await fetchBoundedBlob('https://cdn.test/x.png', IMAGE_BOUNDS, { fetch: reply }).catch((e: unknown) => e);
    check(failure);
  });

  it('ends the transfer when its caller gives it up, and leaves no timer behind', async () => {
    const endless = body(1024, Infinity, 100);
    const { fetch, signals } = serving(() => new Response(endless.stream));
    const caller = new AbortController();
    const read = fetchBoundedBlob('https://cdn.test/x.png', IMAGE_BOUNDS, { fetch, signal: caller.signal });
    read.catch(() => {});
    await vi.advanceTimersByTimeAsync(1000);
    caller.abort();
    await expect(read).rejects.toThrow();
    expect(signals[0].aborted).toBe(true);
    expect(endless.seen.cancelled).toBe(true);
    await vi.advanceTimersByTimeAsync(200);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('boundedLoader', () => {
  // A stand-in for the library's request loader: it makes one request object per load, hands it
  // to the request hook of its configuration as the library's does, and lets the test report
  // progress and the end.
  class FakeRequest extends EventTarget {
    aborted = false;
    progress(loaded: number, total = 0): void {
      this.dispatchEvent(Object.assign(new Event('progress'), { loaded, total, lengthComputable: total > 0 }));
    }
  }
  class FakeXhrLoader {
    static last: FakeXhrLoader | null = null;
    request = new FakeRequest();
    callbacks: LoaderCallbacks<LoaderContext> | null = null;
    context: LoaderContext | null = null;
    stats = { aborted: false } as never;
    constructor(private readonly config: HlsConfig) {
      FakeXhrLoader.last = this;
    }
    load(context: LoaderContext, _config: LoaderConfiguration, callbacks: LoaderCallbacks<LoaderContext>): void {
      this.context = context;
      this.callbacks = callbacks;
      void this.config.xhrSetup?.(this.request as unknown as XMLHttpRequest, context.url, context);
    }
    abort(): void {
      this.request.aborted = true;
      this.request.dispatchEvent(new Event('loadend'));
      this.callbacks?.onAbort?.({} as never, this.context!, null);
    }
    destroy(): void {
      this.callbacks = null;
      this.abort();
    }
    finish(): void {
      this.request.dispatchEvent(new Event('loadend'));
      this.callbacks?.onSuccess({ url: this.context!.url, data: '' }, {} as never, this.context!, null);
    }
  }

  function loading(type: string, onTooLarge = vi.fn()) {
    const Loader = boundedLoader(FakeXhrLoader as never, onTooLarge);
    const loader = new Loader({} as HlsConfig);
    const heard: string[] = [];
    const note = (what: string) => () => void heard.push(what);
    loader.load({ url: 'https://cdn.test/x', type, responseType: 'arraybuffer' } as LoaderContext, {} as LoaderConfiguration, {
      onSuccess: note('success'),
      onError: (error) => void heard.push(`error ${error.code}`),
      onTimeout: note('timeout'),
      onAbort: note('abort'),
    });
    return { loader, request: FakeXhrLoader.last!.request, base: FakeXhrLoader.last!, heard, onTooLarge };
  }

  // (what, load type, its bounds)
  const kinds: [string, string, BodyBounds][] = [
    ['a segment', 'media-fragment', SEGMENT_BOUNDS],
    ['a playlist', 'level', PLAYLIST_BOUNDS],
    ['a multivariant playlist', 'manifest', PLAYLIST_BOUNDS],
    ['a key', 'key', PLAYLIST_BOUNDS],
  ];

  it.each(kinds)('ends %s past its size limit, gives the stream up and reports a failed load', (_name, type, bounds) => {
    const { request, heard, onTooLarge } = loading(type);
    request.progress(bounds.limitBytes);
    expect(request.aborted).toBe(false);
    request.progress(bounds.limitBytes + 1);
    expect(request.aborted).toBe(true);
    expect(onTooLarge).toHaveBeenCalledExactlyOnceWith(expect.any(BodyTooLong));
    expect(heard).toEqual(['error 0']);
  });

  it.each(kinds)('ends %s that declares more than its limit at its first progress', (_name, type, bounds) => {
    const { request, heard, onTooLarge } = loading(type);
    request.progress(1024, bounds.limitBytes + 1);
    expect(request.aborted).toBe(true);
    expect(onTooLarge).toHaveBeenCalledOnce();
    expect(heard).toEqual(['error 0']);
  });

  it('ends a transfer below the floor as a time-out, without giving the stream up', async () => {
    const { request, heard, onTooLarge } = loading('media-fragment');
    const { floorBytes, floorWindowMs: windowMs } = SEGMENT_BOUNDS;
    request.progress(floorBytes);
    await vi.advanceTimersByTimeAsync(windowMs);
    expect(request.aborted).toBe(false);
    request.progress(2 * floorBytes - 1);
    await vi.advanceTimersByTimeAsync(windowMs);
    expect(request.aborted).toBe(true);
    expect(heard).toEqual(['timeout']);
    expect(onTooLarge).not.toHaveBeenCalled();
  });

  it('passes an honest load through and stops watching it', async () => {
    const { request, base, heard } = loading('media-fragment');
    request.progress(40 * MIB, 40 * MIB);
    base.finish();
    await vi.advanceTimersByTimeAsync(10 * floorWindowMs);
    expect(heard).toEqual(['success']);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('tells a library that was destroyed by giving the stream up nothing more', () => {
    let loader: { destroy(): void } | null = null;
    const made = loading('media-fragment', vi.fn(() => loader!.destroy()));
    loader = made.loader;
    made.request.progress(SEGMENT_BOUNDS.limitBytes + 1);
    expect(made.onTooLarge).toHaveBeenCalledOnce();
    expect(made.heard).toEqual([]);
  });

  it('hands the library nothing of a refused transfer that still ends later', () => {
    const { request, base, heard } = loading('level');
    request.progress(PLAYLIST_BOUNDS.limitBytes + 1);
    base.finish();
    expect(heard).toEqual(['error 0']);
  });
});
