// The built page shell in a real browser under the host's policy: only its own files and the
// digests of its inline scripts may run, so an eval or a data: import in the output fails here.
import assert from 'node:assert/strict';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import {
  closeServer,
  hostPagePolicy,
  inlineScriptDigests,
  launchChromium,
  servePageWithPolicy,
  watchProblems,
} from './harness.mjs';

const playerWeb = fileURLToPath(new URL('../..', import.meta.url));
const STYLE_NONCE = 'c3R5bGUtbm9uY2U';

let workDir;
let dist;
let server;
let context;
let pageUrl;

before(async () => {
  workDir = await mkdtemp(join(tmpdir(), 'tessaryn-page-shell-'));
  dist = join(workDir, 'dist');
  await build({ root: playerWeb, logLevel: 'silent', build: { outDir: dist, emptyOutDir: true } });
  const html = await readFile(join(dist, 'index.html'), 'utf8');
  // The page now calls the service: it must do so under the host's own policy, not a tighter one.
  const policy = hostPagePolicy(html, STYLE_NONCE);
  // The host serves the page with its policy and the style nonce in place of the placeholder.
  server = await servePageWithPolicy(dist, 'index.html', html.replaceAll('__STYLE_NONCE__', STYLE_NONCE), policy);
  pageUrl = `http://127.0.0.1:${server.address().port}/index.html?monitor=1&platform=desktop`;
  context = await launchChromium(join(workDir, 'profile'));
});

after(async () => {
  await context?.close();
  await closeServer(server);
  if (workDir) await rm(workDir, { recursive: true, force: true });
});

describe('page shell', () => {
  it('has the document order of the shell with four inline scripts', async () => {
    const html = await readFile(join(dist, 'index.html'), 'utf8');
    const order = [
      /<script type="module" crossorigin src="\.\/assets\/polyfills-[\w-]+\.js">/,
      /<meta charset="UTF-8"/,
      /<meta name="viewport" content="width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no, viewport-fit=cover"/,
      /<meta name="color-scheme" content="dark"/,
      /<meta name="referrer" content="no-referrer"/,
      /<title>Tessaryn Player<\/title>/,
      /<style nonce="__STYLE_NONCE__">/,
      /<script type="module" crossorigin src="\.\/assets\/index-[\w-]+\.js">/,
      /<link rel="stylesheet" crossorigin href="\.\/assets\/style-[\w-]+\.css">/,
      /<script type="module">import\.meta\.url;[^<]*if\(location\.protocol!="file:"\)\{window\.__vite_is_modern_browser=true\}<\/script>/,
      /<script type="module">!function\(\)\{if\(window\.__vite_is_modern_browser\)/,
      /<div id="root"><\/div>/,
      /<script nomodule>/,
      /<script nomodule crossorigin id="vite-legacy-polyfill" src="\.\/assets\/polyfills-legacy-[\w-]+\.js">/,
      /<script nomodule crossorigin id="vite-legacy-entry" data-src="\.\/assets\/index-legacy-[\w-]+\.js">/,
    ];
    let from = 0;
    for (const pattern of order) {
      const found = html.slice(from).search(pattern);
      assert.ok(found >= 0, `${pattern} after position ${from}`);
      from += found + 1;
    }
    assert.equal(inlineScriptDigests(html).length, 4);
  });

  it('builds the stream player and both polyfill copies as files of their own', async () => {
    const assets = await readdir(join(dist, 'assets'));
    for (const name of ['hls-', 'hls-legacy-', 'polyfills-', 'polyfills-legacy-', 'index-legacy-']) {
      assert.ok(
        assets.some((file) => file.startsWith(name) && !file.slice(name.length).includes('legacy') && file.endsWith('.js')),
        `assets/${name}*.js`,
      );
    }
    assert.ok(assets.some((file) => file.startsWith('archivo-') && file.endsWith('.woff2')));
    const config = JSON.parse(await readFile(join(dist, 'config.json'), 'utf8'));
    assert.deepEqual(Object.keys(config), ['api_url', 'mqtt_url', 'dashboard_url']);
  });

  // Opens the served page and gathers every error, warning, failed request and policy violation.
  async function openShell({ legacy }) {
    const page = await context.newPage();
    const problems = await watchProblems(page, legacy ? ['vite: loading legacy chunks'] : []);
    if (legacy) {
      // An old engine fails the engine test and cannot parse the modern copy: the flag never
      // sticks and the modern entry never runs.
      await page.addInitScript(() => {
        Object.defineProperty(window, '__vite_is_modern_browser', { get: () => undefined, set: () => {} });
      });
      await page.route(/\/assets\/index-(?!legacy-)[\w-]+\.js$/, (route) => route.abort());
    }
    await page.goto(pageUrl);
    await page.waitForFunction(() => document.querySelector('#root .app .pairing-screen') !== null);
    await page.evaluate(() => document.fonts.ready);
    return { page, problems };
  }

  for (const legacy of [false, true]) {
    it(`paints dark and runs its ${legacy ? 'legacy' : 'modern'} copy under the policy without a violation`, async () => {
      const { page, problems } = await openShell({ legacy });
      const state = await page.evaluate(() => ({
        modern: window.__vite_is_modern_browser === true,
        legacyLoaded: typeof window.System !== 'undefined',
        background: getComputedStyle(document.body).backgroundColor,
        rootHeight: document.getElementById('root').getBoundingClientRect().height,
        screenLabel: document.querySelector('.pairing-header__screen')?.textContent,
        roots: document.querySelectorAll('#root .app').length,
      }));
      assert.deepEqual(problems, []);
      assert.equal(state.modern, !legacy);
      assert.equal(state.legacyLoaded, legacy);
      assert.equal(state.background, 'rgb(15, 15, 18)');
      assert.equal(state.rootHeight, await page.evaluate(() => window.innerHeight));
      // The window URL's monitor index reaches the screen in either copy.
      assert.equal(state.screenLabel, 'Screen #1');
      assert.equal(state.roots, 1);
      await page.close();
    });
  }
});
