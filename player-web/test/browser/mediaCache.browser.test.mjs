// The media cache in a real browser: Debian's Chromium on a page served from loopback, with the
// media on a second loopback server of its own origin that the test can hold back or stop.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { buildTestPage, closeServer, launchChromium, serveDirectory } from './harness.mjs';

const run = promisify(execFile);

let workDir;
let pageServer;
let mediaServer;
let context;
let pageUrl;
let media;
const files = new Map();
const requests = [];
const held = new Map();
// Paths whose connection closed before their endless body was sent.
const cutOff = [];

async function makeMedia(dir) {
  const image = join(dir, 'still.png');
  const video = join(dir, 'clip.webm');
  const ffmpeg = ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi'];
  await run('ffmpeg', [...ffmpeg, '-i', 'testsrc=size=64x48:rate=1', '-frames:v', '1', image]);
  await run('ffmpeg', [...ffmpeg, '-i', 'testsrc=duration=1:size=64x48:rate=10', '-c:v', 'libvpx', '-b:v', '200k', video]);
  return { png: await readFile(image), webm: await readFile(video) };
}

// A body without a length that never ends: 64 KiB at every tick, or one byte at every tick.
const ENDLESS = { '/live/endless.ts': 64 * 1024, '/trickle.mp4': 1 };

function sendEndless(path, response, headers) {
  const chunk = Buffer.alloc(ENDLESS[path], 0x47);
  response.writeHead(200, { ...headers, 'Content-Type': 'video/mp2t' });
  const timer = setInterval(() => response.write(chunk), ENDLESS[path] > 1 ? 5 : 200);
  response.on('close', () => {
    clearInterval(timer);
    cutOff.push(path);
  });
}

// Serves `files` by decoded path to any origin; a path in `held` waits until the test lets it go.
async function serveMedia() {
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    requests.push(path);
    if (path in ENDLESS) return sendEndless(path, response, { 'Access-Control-Allow-Origin': '*' });
    const gate = held.get(path);
    if (gate) await gate.promise;
    const file = files.get(path);
    const headers = { 'Access-Control-Allow-Origin': '*' };
    if (!file) return void response.writeHead(404, headers).end();
    response.writeHead(200, { ...headers, 'Content-Type': file.type, 'Content-Length': file.body.length });
    response.end(file.body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

function hold(path) {
  let release;
  const promise = new Promise((resolve) => (release = resolve));
  held.set(path, { promise, release });
}

// A fresh page, so a fresh MediaCache over the origin's shared copies; emptied first when asked.
async function openPage({ empty = true } = {}) {
  const page = await context.newPage();
  await page.goto(pageUrl);
  await page.waitForFunction(() => 'cacheUnderTest' in window);
  if (empty) await call(page, 'clear');
  return page;
}

const call = (page, name, ...args) => page.evaluate(([fn, fnArgs]) => window.cacheUnderTest[fn](...fnArgs), [name, args]);

before(async () => {
  workDir = await mkdtemp(join(tmpdir(), 'tessaryn-media-cache-browser-'));
  const { png, webm } = await makeMedia(workDir);
  files.set('/still.png', { body: png, type: 'image/png' });
  files.set('/clip.webm', { body: webm, type: 'video/webm' });
  files.set('/clips/Summer Sale.webm', { body: webm, type: 'video/webm' });
  files.set('/slow.png', { body: png, type: 'image/png' });
  mediaServer = await serveMedia();
  const base = `http://127.0.0.1:${mediaServer.address().port}`;
  media = {
    base,
    png,
    webm,
    still: `${base}/still.png`,
    clip: `${base}/clip.webm`,
    spaced: `${base}/clips/Summer Sale.webm`,
    spacedAsStored: `${base}/clips/Summer%20Sale.webm`,
    slow: `${base}/slow.png`,
    missing: `${base}/missing.jpg`,
    stream: `${base}/live/INDEX.M3U8?token=1`,
    endless: `${base}/live/endless.ts`,
    trickle: `${base}/trickle.mp4`,
  };

  const www = join(workDir, 'www');
  await buildTestPage(www, 'mediaCachePage.ts', 'cache.js');
  // Beside the page, for media that a bundle names relative to it.
  await mkdir(join(www, 'media'));
  await writeFile(join(www, 'media', 'still.png'), png);
  pageServer = await serveDirectory(www);
  pageUrl = `http://127.0.0.1:${pageServer.address().port}/index.html`;
  context = await launchChromium(join(workDir, 'profile'));
});

after(async () => {
  await context?.close();
  for (const gate of held.values()) gate.release();
  mediaServer?.closeAllConnections();
  await closeServer(mediaServer);
  await closeServer(pageServer);
  if (workDir) await rm(workDir, { recursive: true, force: true });
});

describe('media cache in a real browser', () => {
  it('stores a copy and a manifest record for each URL a batch fetches', async () => {
    const page = await openPage();
    const before = Date.now();
    const report = await call(page, 'cacheAll', [media.still, media.clip, media.stream, media.still, media.missing]);
    assert.deepEqual(report, { cached: [media.still, media.clip], skipped: [media.stream], failed: [media.missing] });
    assert.deepEqual(await call(page, 'storedUrls'), [media.still, media.clip]);

    const entries = await call(page, 'entries');
    assert.deepEqual(
      entries.map(({ url, size }) => [url, size]),
      [
        [media.clip, media.webm.length],
        [media.still, media.png.length],
      ],
    );
    for (const entry of entries) assert.ok(entry.cached_at >= before && entry.cached_at <= Date.now(), entry.cached_at);

    // Stored copies are never fetched again.
    const fetched = requests.length;
    assert.deepEqual(await call(page, 'cacheAll', [media.clip, media.still]), {
      cached: [media.clip, media.still],
      skipped: [],
      failed: [],
    });
    assert.equal(requests.length, fetched);
    await page.close();
  });

  it('prunes exactly what left the list, whatever spelling the list uses', async () => {
    const page = await openPage();
    await call(page, 'cacheAll', [media.still, media.clip, media.spaced]);
    assert.deepEqual(await call(page, 'storedUrls'), [media.still, media.clip, media.spacedAsStored]);

    // The same list again, spelled as a bundle may spell it: nothing goes.
    assert.equal(await call(page, 'prune', [media.spaced, `${media.clip}#t=0`, media.still.replace('http:', 'HTTP:')]), 0);
    assert.equal(await call(page, 'prune', [media.spaced]), 2);
    assert.deepEqual(await call(page, 'storedUrls'), [media.spacedAsStored]);
    assert.deepEqual(
      (await call(page, 'entries')).map((entry) => entry.url),
      [media.spacedAsStored],
    );
    assert.equal(await call(page, 'prune', []), 1);
    assert.deepEqual(await call(page, 'storedUrls'), []);
    await page.close();
  });

  it('keys a URL relative to the page by its absolute address, so a prune of the same list keeps it', async () => {
    const page = await openPage();
    const relative = 'media/still.png';
    const absolute = new URL(relative, pageUrl).href;
    assert.deepEqual(await call(page, 'cacheAll', [relative]), { cached: [relative], skipped: [], failed: [] });
    assert.equal(await call(page, 'prune', [relative]), 0);
    assert.deepEqual(await call(page, 'storedUrls'), [absolute]);
    assert.deepEqual(
      (await call(page, 'entries')).map((entry) => entry.url),
      [absolute],
    );
    assert.deepEqual(await call(page, 'decodeImage', await call(page, 'getCachedUrl', relative)), { width: 64, height: 48 });
    await page.close();
  });

  it('clear during a running batch leaves an empty cache', async () => {
    const page = await openPage();
    hold('/slow.png');
    await call(page, 'startBatch', 'running', [media.still, media.slow, media.clip]);
    while (!requests.includes('/slow.png')) await new Promise((resolve) => setTimeout(resolve, 20));
    await call(page, 'clear');
    held.get('/slow.png').release();
    held.delete('/slow.png');

    assert.deepEqual(await call(page, 'batch', 'running'), {
      cached: [media.still],
      skipped: [],
      failed: [media.slow, media.clip],
    });
    assert.deepEqual(await call(page, 'storedUrls'), []);
    assert.deepEqual(await call(page, 'entries'), []);
    assert.equal(await call(page, 'getCachedUrl', media.still), null);
    await page.close();
  });

  it('revokes the object URL handed out longest ago when the seventh is made', async () => {
    const page = await openPage();
    const urls = Array.from({ length: 7 }, (_, i) => `${media.still}?copy=${i}`);
    assert.equal((await call(page, 'cacheAll', urls)).cached.length, 7);
    const made = [];
    for (const url of urls.slice(0, 6)) made.push(await call(page, 'getCachedUrl', url));
    // Shown again (a list going round): it must outlive the ones handed out before it.
    assert.equal(await call(page, 'getCachedUrl', urls[0]), made[0]);

    made.push(await call(page, 'getCachedUrl', urls[6]));
    assert.equal(new Set(made).size, 7);
    assert.equal(await call(page, 'readable', made[1]), false);
    for (const objectUrl of [made[0], ...made.slice(2)]) assert.equal(await call(page, 'readable', objectUrl), true);
    const again = await call(page, 'getCachedUrl', urls[1]);
    assert.notEqual(again, made[1]);
    assert.deepEqual(await call(page, 'decodeImage', again), { width: 64, height: 48 });
    await page.close();
  });

  it('gives up a body without end at its limit, stores none of it, and leaves it alone after a reload', async () => {
    const page = await openPage();
    await call(page, 'cacheAll', [media.still]);
    assert.deepEqual(await call(page, 'limitedCacheAll', [media.endless, media.clip]), {
      cached: [media.clip],
      skipped: [],
      failed: [media.endless],
    });
    assert.deepEqual(await call(page, 'storedUrls'), [media.still, media.clip]);
    assert.deepEqual((await call(page, 'entries')).map((entry) => entry.url).sort(), [media.clip, media.still].sort());
    while (!cutOff.includes('/live/endless.ts')) await new Promise((resolve) => setTimeout(resolve, 20));
    await page.close();

    const reloaded = await openPage({ empty: false });
    assert.deepEqual(await call(reloaded, 'limitedCacheAll', [media.endless]), { cached: [], skipped: [], failed: [media.endless] });
    assert.equal(requests.filter((path) => path === '/live/endless.ts').length, 1);
    await reloaded.close();
  });

  it('gives up a copy that trickles, and a newer list does not wait behind a slow copy', { timeout: 30000 }, async () => {
    const page = await openPage();
    assert.deepEqual(await call(page, 'limitedCacheAll', [media.trickle, media.still]), {
      cached: [media.still],
      skipped: [],
      failed: [media.trickle],
    });
    while (!cutOff.includes('/trickle.mp4')) await new Promise((resolve) => setTimeout(resolve, 20));

    // The older list's copy gets no answer until the newer list is done.
    hold('/slow.png');
    const asked = requests.length;
    await call(page, 'startLimitedBatch', 'older', [media.slow]);
    while (!requests.slice(asked).includes('/slow.png')) await new Promise((resolve) => setTimeout(resolve, 20));
    assert.deepEqual(await call(page, 'limitedCacheAll', [media.clip]), { cached: [media.clip], skipped: [], failed: [] });
    assert.deepEqual(await call(page, 'batch', 'older'), { cached: [], skipped: [], failed: [media.slow] });
    held.get('/slow.png').release();
    held.delete('/slow.png');
    assert.deepEqual((await call(page, 'storedUrls')).sort(), [media.clip, media.still].sort());
    await page.close();
  });

  // Last: the media server is gone afterwards.
  it('plays stored copies from object URLs once the media server is gone', async () => {
    const setupPage = await openPage();
    await call(setupPage, 'cacheAll', [media.still, media.clip]);
    await setupPage.close();
    mediaServer.closeAllConnections();
    await closeServer(mediaServer);
    mediaServer = null;

    const page = await openPage({ empty: false });
    assert.deepEqual(await call(page, 'cacheAll', [media.missing]), { cached: [], skipped: [], failed: [media.missing] });
    const image = await call(page, 'getCachedUrl', media.still);
    assert.match(image, /^blob:/);
    assert.deepEqual(await call(page, 'decodeImage', image), { width: 64, height: 48 });
    const video = await call(page, 'getCachedUrl', media.clip);
    assert.match(video, /^blob:/);
    const played = await call(page, 'playVideo', video);
    assert.ok(Math.abs(played.duration - 1) < 0.2, `duration ${played.duration}`);
    assert.equal(played.currentTime, played.duration);
    assert.equal(await call(page, 'getCachedUrl', media.missing), null);
    await page.close();
  });
});
