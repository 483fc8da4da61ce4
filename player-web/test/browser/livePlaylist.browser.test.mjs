// The stream player in a real browser with the player's live-playlist loader: Debian's Chromium on
// a loopback page, playing live playlists from a second loopback origin that grow by a thousand
// segments at every reload. What the stream player holds must stay at the window, however long
// the playlist grows; a delta update that skips more segments than that must end the stream before
// the stream player reads it.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { buildTestPage, closeServer, launchChromium, serveDirectory } from './harness.mjs';

// One-second segments: the window holds the newest 120.
const WINDOW_SEGMENTS = 120;
const GROWTH = 1000;
const RELOADS = 8;

let workDir;
let pageServer;
let streamServer;
let context;
let pageUrl;
// Playlists served, by path.
const served = new Map();

// The playlist at `path` after `reload` reloads: `GROWTH` more one-second segments each time.
const KINDS = {
  // Tags the stream player does not know, however much they look like low-latency ones.
  '/part-x.m3u8': () => ({
    head: ['#EXT-X-SKIPPED-ADS'],
    segment: (n) => (n % 10 === 0 ? ['#EXT-X-PART-X:DURATION=1'] : []),
    tail: [],
  }),
  // A skip tag that skips nothing: the playlist is a full one to the stream player.
  '/skip-nothing.m3u8': () => ({ head: ['#EXT-X-SKIP:SKIPPED-SEGMENTS=0'], segment: () => [], tail: [] }),
  // A low-latency stream: parts of its newest segments, a hint, blocking reloads.
  '/low-latency.m3u8': (total) => ({
    head: ['#EXT-X-SERVER-CONTROL:CAN-BLOCK-RELOAD=YES,PART-HOLD-BACK=1.5', '#EXT-X-PART-INF:PART-TARGET=0.5'],
    segment: (n) =>
      n >= total - 3 ? [`#EXT-X-PART:DURATION=0.5,URI="p${n}a.ts"`, `#EXT-X-PART:DURATION=0.5,URI="p${n}b.ts"`] : [],
    tail: [`#EXT-X-PRELOAD-HINT:TYPE=PART,URI="p${total}a.ts"`],
  }),
};

// A short live playlist that offers delta updates, and the delta update its server then answers
// with: one that claims a hundred million skipped segments, for each of which the stream player
// would make a slot.
const DELTA_PATH = '/huge-skip.m3u8';
const OFFERED_SEGMENTS = 60;
const deltaHead = ['#EXTM3U', '#EXT-X-VERSION:9', '#EXT-X-TARGETDURATION:1', '#EXT-X-SERVER-CONTROL:CAN-SKIP-UNTIL=6'];
const oneSecond = (from, count) => Array.from({ length: count }, (_, n) => ['#EXTINF:1.0,', `s${from + n}.ts`]).flat();
const OFFERING_DELTAS = [...deltaHead, ...oneSecond(0, OFFERED_SEGMENTS)].join('\n') + '\n';
const HUGE_DELTA = [...deltaHead, '#EXT-X-SKIP:SKIPPED-SEGMENTS=100000000', ...oneSecond(100000000, 12)].join('\n') + '\n';

function playlist(path) {
  const reload = (served.get(path) ?? 0) + 1;
  served.set(path, reload);
  const total = GROWTH * reload;
  const { head, segment, tail } = KINDS[path](total);
  const lines = ['#EXTM3U', '#EXT-X-VERSION:9', '#EXT-X-TARGETDURATION:1', ...head, '#EXT-X-MEDIA-SEQUENCE:0'];
  for (let n = 0; n < total; n += 1) lines.push(...segment(n), '#EXTINF:1.0,', `s${n}.ts`);
  return [...lines, ...tail].join('\n') + '\n';
}

before(async () => {
  workDir = await mkdtemp(join(tmpdir(), 'tessaryn-live-'));
  await buildTestPage(join(workDir, 'page'), 'livePlaylistPage.ts', 'live-page.js');
  streamServer = createServer((request, response) => {
    const { pathname: path, searchParams } = new URL(request.url, 'http://x');
    const headers = { 'Access-Control-Allow-Origin': '*' };
    if (path === DELTA_PATH) {
      const text = searchParams.has('_HLS_skip') ? HUGE_DELTA : OFFERING_DELTAS;
      return void response.writeHead(200, { ...headers, 'Content-Type': 'application/vnd.apple.mpegurl' }).end(text);
    }
    // The stream ends its growth after a few reloads; its segments are never fetched without media.
    if (!(path in KINDS) || (served.get(path) ?? 0) >= RELOADS) return void response.writeHead(404, headers).end();
    response.writeHead(200, { ...headers, 'Content-Type': 'application/vnd.apple.mpegurl' }).end(playlist(path));
  });
  await new Promise((resolve) => streamServer.listen(0, '127.0.0.1', resolve));
  pageServer = await serveDirectory(join(workDir, 'page'));
  pageUrl = `http://127.0.0.1:${pageServer.address().port}/index.html`;
  context = await launchChromium(join(workDir, 'profile'));
});

after(async () => {
  await context?.close();
  await closeServer(pageServer);
  await closeServer(streamServer);
  if (workDir) await rm(workDir, { recursive: true, force: true });
});

describe('a live playlist that keeps growing', () => {
  for (const [path, name] of [
    ['/part-x.m3u8', 'with tags that only look like low-latency ones'],
    ['/low-latency.m3u8', 'of a low-latency stream'],
    ['/skip-nothing.m3u8', 'with a skip tag that skips nothing'],
  ]) {
    it(`keeps what the stream player holds at the window, ${name}`, async () => {
      const page = await context.newPage();
      try {
        await page.goto(pageUrl);
        await page.evaluate((url) => window.playStream(url), `http://127.0.0.1:${streamServer.address().port}${path}`);
        const held = [];
        // Every playlist the stream player reads, until the stream stops growing.
        while (held.length < RELOADS) {
          await page.waitForFunction((count) => window.stream.playlistsRead > count, held.length, { polling: 20 });
          held.push(await page.evaluate(() => window.stream.heldSegments));
        }
        assert.deepEqual(held, Array(RELOADS).fill(WINDOW_SEGMENTS), `held ${held} of ${RELOADS * GROWTH} segments`);
      } finally {
        await page.close();
      }
    });
  }
});

describe('a delta update that skips more segments than the window holds', () => {
  // Read, the delta update would stall the page: the limit only keeps the run from waiting on it.
  it('gives the stream up before the stream player reads it', { timeout: 30000 }, async () => {
    const page = await context.newPage();
    try {
      await page.goto(pageUrl);
      await page.evaluate((url) => window.playStream(url), `http://127.0.0.1:${streamServer.address().port}${DELTA_PATH}`);
      await page.waitForFunction(() => window.stream.refused !== null, null, { polling: 20 });
      const stream = await page.evaluate(() => window.stream);
      assert.match(stream.refused, /skips 100000000 segments/);
      // It holds the short playlist it read before.
      assert.deepEqual([stream.playlistsRead, stream.heldSegments], [1, OFFERED_SEGMENTS]);
    } finally {
      await page.close();
    }
  });
});
