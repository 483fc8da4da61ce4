// The app-shell service worker in a real browser: the built player served from http://localhost,
// with a server that can go away (connections cut) or answer errors, as after a power cut.
import assert from 'node:assert/strict';
import { cp, mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { closeServer, launchChromium, serveDirectory } from './harness.mjs';

const playerWeb = fileURLToPath(new URL('../..', import.meta.url));
const SHELL = 'tessaryn-shell-v1';

let workDir;
let dist;
let server;
let otherServers = [];
let context;
let page;
let origin;
let html;
// What the server does: 'up' serves the files, 'down' cuts every connection, 'error' answers 500.
let mode = 'up';
// A path the server answers with other bytes from now on, as after a new deployment.
let changedPath = null;
const POST_REPLY = '{"posted":true}';
let workerVersion = 0;
const requests = [];

// Polls an async check in the page (the browser's own wait takes a promise for a true value).
async function waitInPage(check, argument, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await page.evaluate(check, argument))) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${check}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function shellKeys(tab = page) {
  return tab.evaluate(async (name) => {
    const cache = await caches.open(name);
    return (await cache.keys()).map((request) => request.url);
  }, SHELL);
}

async function cachedText(key) {
  return page.evaluate(async ([name, url]) => (await (await caches.open(name)).match(url))?.text() ?? null, [SHELL, key]);
}

// The assets the page names, resolved against the page's address.
function namedAssets(pageUrl) {
  return [...html.matchAll(/(?:src|href)="(?:\/|\.\/|\.)?(assets\/[^"]*)"/g)].map((match) => new URL(match[1], pageUrl).href);
}

// Another server on a port, and so an origin, of its own; ended with the suite.
async function otherServer(root, answer) {
  const started = await serveDirectory(root, answer);
  otherServers.push(started);
  return `http://localhost:${started.address().port}`;
}

// A tab on a page of another origin, once the worker that page registers controls it.
async function openControlled(url) {
  const tab = await context.newPage();
  await tab.goto(url);
  await tab.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 15000 });
  return tab;
}

before(async () => {
  workDir = await mkdtemp(join(tmpdir(), 'tessaryn-service-worker-'));
  dist = join(workDir, 'dist');
  await build({ root: playerWeb, logLevel: 'silent', build: { outDir: dist, emptyOutDir: true } });
  html = await readFile(join(dist, 'index.html'), 'utf8');
  const worker = await readFile(join(dist, 'sw.js'), 'utf8');
  server = await serveDirectory(dist, async (path, request) => {
    requests.push(`${request.method} ${path}`);
    if (mode === 'down') return 'cut';
    if (mode === 'error' && path === 'index.html') return { status: 500, headers: {}, body: 'broken' };
    if (path === changedPath) return { status: 200, headers: { 'Content-Type': 'text/css' }, body: '/* changed */' };
    if (request.method === 'POST') return { status: 200, headers: { 'Content-Type': 'application/json' }, body: POST_REPLY };
    // A changed byte makes the browser install the worker anew.
    if (path === 'sw.js') {
      return {
        status: 200,
        headers: { 'Content-Type': 'text/javascript', 'Cache-Control': 'no-store' },
        body: `${worker}\n// ${workerVersion}\n`,
      };
    }
    return null;
  });
  origin = `http://localhost:${server.address().port}`;
  context = await launchChromium(join(workDir, 'profile'));
  page = await context.newPage();
  await page.goto(`${origin}/?monitor=0&platform=web`);
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 15000 });
});

after(async () => {
  await context?.close();
  await closeServer(server);
  for (const other of otherServers) await closeServer(other);
  if (workDir) await rm(workDir, { recursive: true, force: true });
});

describe('app-shell service worker', () => {
  it('stores the page and the assets it names at install', async () => {
    const named = namedAssets(`${origin}/`);
    assert.ok(named.length >= 3, `the page names its assets: ${named}`);
    const keys = await shellKeys();
    assert.ok(keys.includes(`${origin}/`));
    for (const asset of named) assert.ok(keys.includes(asset), `${asset} stored`);
    const hlsChunk = (await readdir(join(dist, 'assets'))).find((name) => /^hls.*\.js$/.test(name));
    assert.ok(hlsChunk, 'the build has a stream-player chunk');
    assert.ok(!keys.includes(`${origin}/assets/${hlsChunk}`), 'the stream player waits for its first use');
    await page.evaluate((url) => fetch(url).then((reply) => reply.text()), `${origin}/assets/${hlsChunk}`);
    await waitInPage(
      async ([name, url]) => (await (await caches.open(name)).match(url)) !== undefined,
      [SHELL, `${origin}/assets/${hlsChunk}`],
    );
  });

  it('starts without the server from the cached page, assets and last config.json', async () => {
    const config = await page.evaluate(() => fetch('./config.json').then((reply) => reply.text()));
    mode = 'down';
    try {
      const reply = await page.goto(`${origin}/?monitor=1&platform=web`);
      assert.equal(reply.status(), 200);
      assert.match(await reply.text(), /id="root"/);
      const loaded = await page.evaluate(() =>
        [...document.querySelectorAll('link[rel="stylesheet"]')].every((link) => link.sheet !== null),
      );
      assert.ok(loaded, 'the cached stylesheet applies');
      assert.equal(await page.evaluate(() => fetch('./config.json').then((r) => r.text())), config);
      const scripts = await page.evaluate(() => performance.getEntriesByType('resource').map((entry) => entry.name));
      assert.ok(scripts.some((name) => name.includes('/assets/')), 'the assets came from the worker');
    } finally {
      mode = 'up';
    }
  });

  it('keeps pages of every monitor query under one key', async () => {
    await page.goto(`${origin}/index.html?monitor=2&platform=web`);
    const keys = await shellKeys();
    assert.ok(!keys.some((key) => key.includes('monitor=')), `no key per query: ${keys}`);
  });

  it('hands an error page to the browser and keeps the cached page', async () => {
    const before = await page.evaluate(async (name) => (await (await caches.open(name)).match('./')).text(), SHELL);
    mode = 'error';
    try {
      const reply = await page.goto(`${origin}/?monitor=0&platform=web`);
      assert.equal(reply.status(), 500);
    } finally {
      mode = 'up';
    }
    await page.goto(`${origin}/?monitor=0&platform=web`);
    const afterError = await page.evaluate(async (name) => (await (await caches.open(name)).match('./')).text(), SHELL);
    assert.equal(afterError, before);
  });

  it('keeps the page as it was when config.json is opened as a page', async () => {
    const before = await cachedText(`${origin}/`);
    await page.goto(`${origin}/config.json`);
    try {
      assert.equal(await cachedText(`${origin}/`), before);
      assert.match(before, /id="root"/);
    } finally {
      await page.goto(`${origin}/?monitor=0&platform=web`);
    }
  });

  it('serves a stored asset without asking the network', async () => {
    const stylesheet = namedAssets(`${origin}/`).find((url) => url.endsWith('.css'));
    const stored = await cachedText(stylesheet);
    changedPath = new URL(stylesheet).pathname.slice(1);
    requests.length = 0;
    try {
      assert.equal(await page.evaluate((url) => fetch(url).then((reply) => reply.text()), stylesheet), stored);
    } finally {
      changedPath = null;
    }
    assert.ok(!requests.includes(`GET ${new URL(stylesheet).pathname.slice(1)}`), `the network was not asked: ${requests}`);
  });

  it('lets a POST pass to the network untouched and keeps its reply out of the cache', async () => {
    requests.length = 0;
    const reply = await page.evaluate(() =>
      fetch('./config.json', { method: 'POST', body: '{}' }).then((answer) => answer.text()),
    );
    assert.equal(reply, POST_REPLY);
    assert.ok(requests.includes('POST config.json'), 'the POST went to the network');
    assert.notEqual(await cachedText(`${origin}/config.json`), POST_REPLY);
  });

  it('never stores a reply of another origin, even one it may read', async () => {
    const crossOrigin = await otherServer(dist, async () => ({
      status: 200,
      headers: { 'Content-Type': 'text/javascript', 'Access-Control-Allow-Origin': '*' },
      body: '// cross-origin',
    }));
    const urls = [`${crossOrigin}/assets/probe.js`, `${crossOrigin}/config.json`];
    const replies = await page.evaluate((list) => Promise.all(list.map((url) => fetch(url).then((r) => r.text()))), urls);
    assert.deepEqual(replies, ['// cross-origin', '// cross-origin']);
    const keys = await shellKeys();
    assert.ok(!keys.some((key) => key.startsWith(crossOrigin)), `nothing of another origin: ${keys}`);
  });

  it('installs without storing anything when the page does not answer successfully', async () => {
    // The browser's own navigation gets the page; only the worker's install asks for it in vain.
    const brokenOrigin = await otherServer(dist, async (path, request) =>
      path === 'index.html' && request.headers['sec-fetch-mode'] !== 'navigate'
        ? { status: 404, headers: { 'Content-Type': 'text/html' }, body: 'gone' }
        : null,
    );
    const tab = await openControlled(`${brokenOrigin}/?monitor=0&platform=web`);
    try {
      const keys = await shellKeys(tab);
      assert.ok(!keys.includes(`${brokenOrigin}/`), `no page stored: ${keys}`);
    } finally {
      await tab.close();
    }
  });

  it('starts under a sub-path and stores the page and the assets it asks for there', async () => {
    const site = join(workDir, 'site');
    await cp(dist, join(site, 'player'), { recursive: true });
    const subOrigin = await otherServer(site, async (path) =>
      path === 'player/' ? { status: 200, headers: { 'Content-Type': 'text/html' }, body: html } : null,
    );
    const tab = await openControlled(`${subOrigin}/player/?monitor=0&platform=web`);
    try {
      await tab.waitForFunction(() => document.getElementById('root').childElementCount > 0, null, { timeout: 15000 });
      const keys = await shellKeys(tab);
      for (const url of [`${subOrigin}/player/`, ...namedAssets(`${subOrigin}/player/`)]) {
        assert.ok(keys.includes(url), `${url} stored: ${keys}`);
      }
    } finally {
      await tab.close();
    }
  });

  it('deletes older shell caches on activation and leaves the media and board caches', async () => {
    await page.evaluate(async () => {
      for (const name of ['tessaryn-shell-v0', 'tessaryn-shell-old', 'tessaryn-media-v1', 'tessaryn-board-images-v1']) {
        await caches.open(name);
      }
    });
    workerVersion += 1;
    await page.evaluate(async () => {
      const registration = await navigator.serviceWorker.getRegistration();
      await registration.update();
    });
    await waitInPage(
      async (shell) => (await caches.keys()).every((name) => !name.startsWith('tessaryn-shell-') || name === shell),
      SHELL,
    );
    const names = (await page.evaluate(() => caches.keys())).sort();
    assert.deepEqual(names, ['tessaryn-board-images-v1', 'tessaryn-media-v1', SHELL].sort());
  });
});
