// Real-browser test of the secure-store selection: Debian's Chromium, a page served from loopback.
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { buildTestPage, closeServer, launchChromium, serveDirectory } from './harness.mjs';

// A name that resolves to loopback but is no secure origin: the browser withholds Web Crypto there.
const INSECURE_HOST = 'insecure-origin.test';

let workDir;
let server;
let origin;
let context;

async function openStorePage(url) {
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => document.title === 'ready');
  return page;
}

const call = (page, name, ...args) =>
  page.evaluate(([fn, fnArgs]) => window.storeUnderTest[fn](...fnArgs), [name, args]);

before(async () => {
  workDir = await mkdtemp(join(tmpdir(), 'tessaryn-store-browser-'));
  const www = join(workDir, 'www');
  await buildTestPage(www, 'storePage.ts', 'store.js');
  server = await serveDirectory(www);
  const { port } = server.address();
  origin = `http://127.0.0.1:${port}`;
  context = await launchChromium(join(workDir, 'profile'), [`--host-resolver-rules=MAP ${INSECURE_HOST} 127.0.0.1`]);
});

after(async () => {
  await context?.close();
  await closeServer(server);
  if (workDir) await rm(workDir, { recursive: true, force: true });
});

describe('secure store in a real browser', () => {
  const values = {
    'tessaryn.device_id': '01890a5d-ac96-774b-bcce-b302099a8057',
    'tessaryn.device_token': 'Ekran ışığı · Şube 3 · 屏幕 · 🎬',
    'tessaryn.server_url': '',
  };

  it('seals values in IndexedDB on a secure origin and reads them back after a reload', async () => {
    const page = await openStorePage(`${origin}/index.html`);
    assert.equal(await call(page, 'variant'), 'BrowserSecureStore');
    for (const [key, value] of Object.entries(values)) await call(page, 'set', key, value);

    await page.reload();
    await page.waitForFunction(() => document.title === 'ready');
    for (const [key, value] of Object.entries(values)) assert.equal(await call(page, 'get', key), value);
    await call(page, 'remove', 'tessaryn.device_token');
    assert.equal(await call(page, 'get', 'tessaryn.device_token'), null);
    await page.close();
  });

  it('reads a record sealed under another key as null', async () => {
    const page = await openStorePage(`${origin}/index.html`);
    await call(page, 'set', 'tessaryn.device_id', 'own');
    await call(page, 'sealUnderForeignKey', 'tessaryn.mqtt_url', 'wss://elsewhere/mqtt');
    assert.equal(await call(page, 'get', 'tessaryn.mqtt_url'), null);
    assert.equal(await call(page, 'get', 'tessaryn.device_id'), 'own');
    await page.close();
  });

  it('keeps values in memory only where the browser offers no Web Crypto', async () => {
    const { port } = server.address();
    const page = await openStorePage(`http://${INSECURE_HOST}:${port}/index.html`);
    assert.equal(await page.evaluate(() => window.isSecureContext), false);
    assert.equal(await call(page, 'variant'), 'MemorySecureStore');
    await call(page, 'set', 'tessaryn.device_id', 'Şube ✓');
    await call(page, 'set', 'tessaryn.server_url', '');
    assert.equal(await call(page, 'get', 'tessaryn.device_id'), 'Şube ✓');
    assert.equal(await call(page, 'get', 'tessaryn.server_url'), '');

    await page.reload();
    await page.waitForFunction(() => document.title === 'ready');
    assert.equal(await call(page, 'get', 'tessaryn.device_id'), null);
    await page.close();
  });
});
