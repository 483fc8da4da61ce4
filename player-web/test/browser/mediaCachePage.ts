// The media cache as a page uses it, driven from a test through `window.cacheUnderTest`: loaded
// as a module by the browser test's page, and evaluated into the desktop host's own page by its
// integration test.
import { MEDIA_CACHE_NAME, MediaCache, type CacheReport } from '../../src/playback/mediaCache';

const cache = new MediaCache();
// Limits small enough for a test to pass them in seconds; the same origin storage as `cache`.
const limited = new MediaCache({}, { undeclaredBytes: 1024 * 1024, floorWindowMs: 1000, floorBytes: 16 * 1024 });
const batches = new Map<string, Promise<CacheReport>>();

function decodeImage(src: string): Promise<{ width: number; height: number }> {
  const image = new Image();
  image.src = src;
  return image.decode().then(() => ({ width: image.naturalWidth, height: image.naturalHeight }));
}

// Plays a muted video from `src` to its end; rejects with what the element reports otherwise.
function playVideo(src: string, timeoutMs = 20000): Promise<{ duration: number; currentTime: number }> {
  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  document.body.appendChild(video);
  return new Promise<{ duration: number; currentTime: number }>((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error(`no end after ${timeoutMs} ms: readyState ${video.readyState}, time ${video.currentTime}`)),
      timeoutMs,
    );
    video.onended = () => {
      clearTimeout(timer);
      resolve({ duration: video.duration, currentTime: video.currentTime });
    };
    video.onerror = () => {
      clearTimeout(timer);
      reject(new Error(`media error ${video.error?.code}: ${video.error?.message}`));
    };
    video.src = src;
    video.play().catch((thrown: unknown) => {
      clearTimeout(timer);
      reject(thrown instanceof Error ? thrown : new Error(String(thrown)));
    });
  }).finally(() => video.remove());
}

async function storedUrls(): Promise<string[]> {
  if (!(await caches.has(MEDIA_CACHE_NAME))) return [];
  const requests = await (await caches.open(MEDIA_CACHE_NAME)).keys();
  return requests.map((request) => request.url);
}

// Whether the blob behind an object URL can still be read: a revoked one cannot.
async function readable(objectUrl: string): Promise<boolean> {
  try {
    await (await fetch(objectUrl)).arrayBuffer();
    return true;
  } catch {
    return false;
  }
}

const api = {
  cacheAll: (urls: string[]) => cache.cacheAll(urls),
  startBatch: (name: string, urls: string[]) => void batches.set(name, cache.cacheAll(urls)),
  limitedCacheAll: (urls: string[]) => limited.cacheAll(urls),
  startLimitedBatch: (name: string, urls: string[]) => void batches.set(name, limited.cacheAll(urls)),
  batch: (name: string) => batches.get(name) ?? null,
  getCachedUrl: (url: string) => cache.getCachedUrl(url),
  prune: (keep: string[]) => cache.prune(keep),
  clear: () => cache.clear(),
  entries: () => cache.entries(),
  storedUrls,
  decodeImage,
  playVideo,
  readable,
};

(window as unknown as { cacheUnderTest: typeof api }).cacheUnderTest = api;
