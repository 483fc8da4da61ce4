// The menu board in a real browser: the board view built on a test page under a strict policy,
// its feed and pictures on a second loopback origin that the test controls.
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { buildHtmlTestPage, closeServer, hostPagePolicy, launchChromium, servePageWithPolicy } from './harness.mjs';
import { fitProblems, SCREEN_SIZES } from './screenFit.mjs';

const referenceDir = fileURLToPath(new URL('./board-screens', import.meta.url));
// Set to write the reference screenshots anew after a deliberate change of the board's look.
const UPDATE_SCREENS = process.env.UPDATE_BOARD_SCREENS === '1';
const SCREEN_WIDTH = 240;

let workDir;
let pageServer;
let feedServer;
let pageOrigin;
let feedOrigin;
let context;

// What the feed origin serves and what it was asked.
const feeds = new Map();
const requests = [];
let feedsDown = false;
// Feed paths that answer with a body that never ends, and the most such a body sends before the
// server gives up, so that a reader without a limit fails its test instead of eating the machine.
const endlessFeeds = new Set();
const ENDLESS_GIVE_UP_BYTES = 64 * 1024 * 1024;
// Pictures no board should take in, by name: how each is sent. A stream gives up at its length or
// far past the page's picture limit, so that a reader without a limit fails its test instead.
const HOSTILE_GIVE_UP_BYTES = 400 * 1024 * 1024;
const HOSTILE_PICTURES = {
  declared: { length: 300 * 1024 * 1024 },
  streamed: { giveUpBytes: 300 * 1024 * 1024 },
  endless: {},
  // 256 bytes a second: never a stall, far below any picture's floor.
  trickle: { everyMs: 1000, chunkBytes: 256 },
};

function picture(colour) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><rect width="64" height="64" fill="${colour}"/><circle cx="32" cy="32" r="18" fill="#ffffff" fill-opacity="0.5"/></svg>`;
}

const PICTURES = { logo: '#ff5b1f', latte: '#8b5a2b', mocha: '#4b2e1e', cake: '#e7b3c3', tart: '#f4c542', soup: '#c0392b' };

function menu(version, overrides = {}) {
  const img = (name) => `${feedOrigin}/img/${name}.svg`;
  const plain = (names, price) => names.map((name, index) => ({ id: name, name, price: price + index * 0.5 }));
  return {
    version,
    language: 'en',
    board: {
      name: 'Main board',
      settings: { page_seconds: 600, headline: 'Fresh every morning', footer_text: 'Prices include VAT' },
    },
    business: { name: 'Corner Cafe', currency: 'USD', logo_url: `${feedOrigin}/img/logo.svg` },
    categories: [
      {
        id: 'coffee',
        name: 'Coffee',
        products: [
          {
            id: 'latte',
            name: 'Caffe latte with a name long enough to need cutting on narrow screens',
            price: 4.5,
            compare_price: 5.25,
            description: 'Double shot, steamed milk',
            image_url: img('latte'),
            badges: ['Bestseller of the whole neighbourhood, truly the best', 'Organic and fairly traded beans only'],
            options: [
              { name: 'Size', items: [{ name: 'Small' }, { name: 'Large', price: 1.5 }] },
              { name: '', items: [{ name: 'Oat milk', price: 0.6 }] },
            ],
            is_featured: true,
          },
          { id: 'mocha', name: 'Mocha', price: 1234.5, image_url: img('mocha'), badges: ['Hot'], description: 'Dark chocolate' },
          { id: 'espresso', name: 'Espresso', price: 2, sold_out: true, badges: ['Classic'] },
          ...plain(['Americano', 'Flat white', 'Cortado', 'Macchiato', 'Ristretto', 'Lungo'], 3),
        ],
      },
      {
        id: 'tea',
        name: 'Tea',
        products: plain(['Black tea', 'Green tea', 'Mint tea', 'Chai', 'Earl grey', 'Rooibos', 'Oolong', 'Jasmine', 'Sencha', 'Matcha'], 2.5),
      },
      {
        id: 'sweet',
        name: 'Desserts',
        products: [
          { id: 'cake', name: 'Cheesecake', price: 6, description: 'Berry coulis', image_url: img('cake'), options: [{ name: 'Extra', items: [{ name: 'Cream', price: 0.8 }] }] },
          { id: 'tart', name: 'Lemon tart', price: 5.5, compare_price: 7, image_url: img('tart') },
          ...plain(['Brownie', 'Cookie', 'Muffin', 'Croissant', 'Baklava', 'Tiramisu'], 3.5),
        ],
      },
      {
        id: 'food',
        name: 'Kitchen',
        products: [
          { id: 'soup', name: 'Soup of the day', price: 7.25, description: 'Ask our staff', image_url: img('soup') },
          ...plain(['Toast', 'Bagel', 'Salad', 'Wrap', 'Quiche', 'Panini', 'Omelette', 'Granola'], 6),
        ],
      },
    ],
    ...overrides,
  };
}

// Every text of the board as long as the model lets it be, and badges longer than any real one.
function longMenu() {
  const words = (count, word) => Array.from({ length: count }, (_, index) => `${word}${index}`).join(' ');
  const base = menu('long');
  const longest = (product) => ({
    ...product,
    name: words(40, 'Name').slice(0, 200),
    description: words(80, 'described').slice(0, 400),
    badges: [words(12, 'Badge'), { name: words(12, 'Record') }],
    options: [{ name: words(8, 'Option').slice(0, 60), items: [{ name: words(8, 'Choice').slice(0, 60), price: 12345.5 }] }],
  });
  return {
    ...base,
    board: {
      name: 'Main board',
      settings: { page_seconds: 600, headline: words(12, 'Headline').slice(0, 80), footer_text: words(25, 'Footer').slice(0, 160) },
    },
    business: { ...base.business, name: words(20, 'Business').slice(0, 120) },
    categories: base.categories.map((category, index) => ({
      ...category,
      name: index === 0 ? words(30, 'Category').slice(0, 200) : category.name,
      products: category.products.map((product, position) => (position < 3 ? longest(product) : product)),
    })),
  };
}

const BOARD_FIT = {
  regions: ['.board-header', '.board-body', '.board-column', '.board-category', '.board-product', '.board-footer'],
  apart: ['.board-header', '.board-body', '.board-footer'],
  // The business name keeps at least a third of the header however long the headline is.
  visible: [{ selector: '.board-title', least: 1 / 3 }],
};

function allowCors(response) {
  response.setHeader('Access-Control-Allow-Origin', pageOrigin);
  response.setHeader('Access-Control-Allow-Headers', 'If-None-Match');
  response.setHeader('Access-Control-Expose-Headers', 'ETag');
}

// Blanks as fast as the page takes them, or a chunk every `everyMs`; `entry` counts what was sent
// and hears when the page let go.
function streamWithoutEnd(response, entry, { contentType = 'application/json', length, giveUpBytes = ENDLESS_GIVE_UP_BYTES, everyMs, chunkBytes = 64 * 1024 } = {}) {
  const chunk = Buffer.alloc(chunkBytes, 0x20);
  entry.streamed = 0;
  response.on('close', () => (entry.closed = true));
  response.writeHead(200, { 'Content-Type': contentType, ...(length === undefined ? {} : { 'Content-Length': String(length) }) });
  if (everyMs !== undefined) {
    const timer = setInterval(() => {
      entry.streamed += chunk.length;
      response.write(chunk);
    }, everyMs);
    response.on('close', () => clearInterval(timer));
    return;
  }
  const limit = Math.min(length ?? giveUpBytes, giveUpBytes);
  const pump = () => {
    while (!response.destroyed && entry.streamed < limit) {
      entry.streamed += chunk.length;
      if (!response.write(chunk)) return;
    }
    if (!response.destroyed) response.end();
  };
  response.on('drain', pump);
  pump();
}

function startFeedServer() {
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://x').pathname;
    const entry = { method: request.method, path, ifNoneMatch: request.headers['if-none-match'] ?? '', status: 0 };
    requests.push(entry);
    response.on('finish', () => (entry.status = response.statusCode));
    if (feedsDown) return void request.socket.destroy();
    allowCors(response);
    if (request.method === 'OPTIONS') return void response.writeHead(204).end();
    const pictureName = path.match(/^\/img\/(\w+)\.svg$/)?.[1];
    if (pictureName && PICTURES[pictureName]) {
      return void response.writeHead(200, { 'Content-Type': 'image/svg+xml' }).end(picture(PICTURES[pictureName]));
    }
    if (pictureName && HOSTILE_PICTURES[pictureName]) {
      const how = { giveUpBytes: HOSTILE_GIVE_UP_BYTES, ...HOSTILE_PICTURES[pictureName] };
      return void streamWithoutEnd(response, entry, { contentType: 'image/svg+xml', ...how });
    }
    if (endlessFeeds.has(path)) return void streamWithoutEnd(response, entry);
    const body = feeds.get(path);
    if (body === undefined) return void response.writeHead(404).end();
    const text = JSON.stringify(body);
    const etag = `"${Buffer.from(text).length}-${text.length % 997}-${body.version}"`;
    if (request.headers['if-none-match'] === etag) return void response.writeHead(304, { ETag: etag }).end();
    response.writeHead(200, { 'Content-Type': 'application/json', ETag: etag }).end(text);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const PAGE_PATH = 'test/browser/boardPage.html';
const STYLE_NONCE = 'Ym9hcmQtbm9uY2U';

// The player's page policy with the feed origin, a plain-http loopback one, let in for feeds and
// pictures. The nonce, carried by no element, keeps inline style elements out.
function pagePolicy(html) {
  return hostPagePolicy(html, STYLE_NONCE, { 'img-src': [feedOrigin], 'connect-src': [feedOrigin] });
}

async function openBoard(feedPath, { width = 1920, height = 1080, theme } = {}) {
  const page = await context.newPage();
  await page.setViewportSize({ width, height });
  const query = new URLSearchParams({ feed: `${feedOrigin}${feedPath}` });
  if (theme) query.set('theme', theme);
  const policyErrors = [];
  page.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text())) policyErrors.push(message.text());
  });
  await page.goto(`${pageOrigin}/${PAGE_PATH}?${query}`);
  page.policyErrors = policyErrors;
  return page;
}

async function visitOnce(feedPath) {
  feeds.set(feedPath, menu('v1'));
  const page = await openBoard(feedPath);
  await settled(page);
  await page.close();
}

// Ready, fonts in, and every picture box drawn from the picture cache.
async function settled(page) {
  await page.waitForFunction(() => window.boardReports?.ready.length === 1);
  await page.waitForFunction(() => {
    const images = [...document.querySelectorAll('.board img')];
    const thumbs = document.querySelectorAll('.board-thumb').length;
    const logo = document.querySelector('.board-logo');
    return (
      logo !== null &&
      images.length === thumbs + 1 &&
      images.every((img) => img.src.startsWith('blob:') && img.complete && img.naturalWidth > 0)
    );
  });
  await page.evaluate(() => document.fonts.ready);
}

function boxesOf(page) {
  return page.evaluate(() => {
    const box = (element) => {
      const r = element.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    };
    const vh = window.innerHeight / 100;
    const body = box(document.querySelector('.board-body'));
    const columns = [...document.querySelectorAll('.board-column')].map((column) => {
      const cells = [...column.children];
      return { top: box(column).top, contentBottom: Math.max(...cells.map((cell) => box(cell).bottom)), ...box(column) };
    });
    const prices = [...document.querySelectorAll('.board-price, .board-compare, .board-sold-out')].map((price) => ({
      text: price.textContent,
      price: box(price),
      row: box(price.closest('.board-product')),
      column: box(price.closest('.board-column')),
      overflows: price.scrollWidth > price.clientWidth + 0.5,
    }));
    // Each cell against the height the layout budgets for it.
    const cells = [...document.querySelectorAll('.board-category, .board-product')].map((cell) => {
      let budget = 6.4;
      if (cell.classList.contains('board-product')) {
        budget = 5.6;
        if (cell.querySelector('.board-description')) budget += 3;
        if (cell.querySelector('.board-options')) budget += 2.8;
        if (cell.querySelector('.board-thumb')) budget = Math.max(budget, 10);
      }
      return { text: cell.textContent, height: box(cell).bottom - box(cell).top, budget: budget * vh };
    });
    const footer = box(document.querySelector('.board-footer'));
    return { vh, body, columns, cells, prices, footer, height: window.innerHeight, pages: document.querySelectorAll('.board-page').length };
  });
}

// Both pictures drawn at the same small size on a blank page; the mean channel difference and the
// share of clearly different pixels must stay small.
async function compareScreens(actualPng, referencePng) {
  const page = await context.newPage();
  try {
    return await page.evaluate(
      async ([actual, reference, width]) => {
        const decode = async (base64) => createImageBitmap(await (await fetch(`data:image/png;base64,${base64}`)).blob());
        const pixels = (bitmap, w, h) => {
          const canvas = new OffscreenCanvas(w, h);
          const context2d = canvas.getContext('2d');
          context2d.drawImage(bitmap, 0, 0, w, h);
          return context2d.getImageData(0, 0, w, h).data;
        };
        const a = await decode(actual);
        const small = { w: width, h: Math.round((a.height * width) / a.width) };
        const canvas = new OffscreenCanvas(small.w, small.h);
        canvas.getContext('2d').drawImage(a, 0, 0, small.w, small.h);
        const png = await canvas.convertToBlob({ type: 'image/png' });
        const smallBase64 = btoa(String.fromCharCode(...new Uint8Array(await png.arrayBuffer())));
        if (!reference) return { smallBase64 };
        const r = await decode(reference);
        if (r.width !== small.w || r.height !== small.h) return { smallBase64, sizeMismatch: true };
        const pa = pixels(await createImageBitmap(png), small.w, small.h);
        const pr = pixels(r, small.w, small.h);
        let total = 0;
        let different = 0;
        for (let i = 0; i < pa.length; i += 4) {
          const d = Math.max(Math.abs(pa[i] - pr[i]), Math.abs(pa[i + 1] - pr[i + 1]), Math.abs(pa[i + 2] - pr[i + 2]));
          total += d;
          if (d > 48) different += 1;
        }
        return { smallBase64, mean: total / (pa.length / 4), differentShare: different / (pa.length / 4) };
      },
      [actualPng.toString('base64'), referencePng?.toString('base64') ?? null, SCREEN_WIDTH],
    );
  } finally {
    await page.close();
  }
}

// Proportional memory of the whole browser (every process started for this profile), in bytes.
async function browserMemory() {
  const parents = new Map();
  let browserPid = null;
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      const commandLine = await readFile(`/proc/${name}/cmdline`, 'utf8');
      if (commandLine.includes(`--user-data-dir=${join(workDir, 'profile')}`) && !commandLine.includes('--type=')) browserPid = Number(name);
    } catch {
      // a process that ended meanwhile
    }
  }
  const tree = new Set([browserPid]);
  for (let grown = true; grown; ) {
    grown = false;
    for (const [pid, parent] of parents) {
      if (!tree.has(parent) || tree.has(pid)) continue;
      tree.add(pid);
      grown = true;
    }
  }
  let total = 0;
  for (const pid of tree) {
    const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => '');
    total += Number(rollup.match(/^Pss:\s+(\d+) kB/m)?.[1] ?? 0) * 1024;
  }
  return total;
}

function storedPictures(page) {
  return page.evaluate(async () => (await (await caches.open('tessaryn-board-images-v1')).keys()).map((request) => request.url));
}

before(async () => {
  workDir = await mkdtemp(join(tmpdir(), 'tessaryn-board-browser-'));
  const www = join(workDir, 'www');
  feedServer = await startFeedServer();
  feedOrigin = `http://127.0.0.1:${feedServer.address().port}`;
  const html = await buildHtmlTestPage(www, PAGE_PATH, { build: { minify: false } });
  pageServer = await servePageWithPolicy(www, PAGE_PATH, html, pagePolicy(html));
  pageOrigin = `http://localhost:${pageServer.address().port}`;
  context = await launchChromium(join(workDir, 'profile'));
});

after(async () => {
  await context?.close();
  await closeServer(pageServer);
  await closeServer(feedServer);
  if (workDir) await rm(workDir, { recursive: true, force: true });
});

describe('menu board in a real browser', () => {
  const screens = [
    [1920, 1080, 3],
    [1080, 1920, 1],
    [1280, 1024, 2],
  ];

  for (const theme of ['night', 'paper']) {
    for (const [width, height, columnCount] of screens) {
      it(`lays out ${width}x${height} in the ${theme} theme within its columns, prices whole`, async () => {
        const feedPath = `/feeds/layout-${theme}-${width}`;
        feeds.set(feedPath, menu('v1'));
        const page = await openBoard(feedPath, { width, height, theme });
        await settled(page);
        const boxes = await boxesOf(page);
        assert.ok(boxes.pages >= 1);
        assert.equal(
          await page.evaluate(() => getComputedStyle(document.querySelector('.board-page')).gridTemplateColumns.split(' ').length),
          columnCount,
        );
        for (const column of boxes.columns) {
          assert.ok(column.contentBottom - column.top <= 78 * boxes.vh + 0.5, `column ${JSON.stringify(column)} taller than 78vh`);
          assert.ok(column.contentBottom <= boxes.body.bottom + 0.5);
        }
        for (const cell of boxes.cells) {
          assert.ok(cell.height <= cell.budget + 0.5, `${cell.text} is ${cell.height}px, over its ${cell.budget}px`);
        }
        assert.ok(boxes.footer.bottom <= boxes.height + 0.5);
        assert.ok(boxes.prices.length > 0);
        for (const { text, price, row, column, overflows } of boxes.prices) {
          assert.ok(!overflows, `${text} overflows its own box`);
          assert.ok(price.left >= row.left - 0.5 && price.right <= row.right + 0.5, `${text} leaves its row`);
          assert.ok(price.right <= column.right + 0.5, `${text} leaves its column`);
        }
        assert.deepEqual(page.policyErrors, []);

        const shot = await page.screenshot();
        const referenceFile = join(referenceDir, `board-${theme}-${width}x${height}.png`);
        const reference = UPDATE_SCREENS ? null : await readFile(referenceFile).catch(() => null);
        const result = await compareScreens(shot, reference);
        if (UPDATE_SCREENS) {
          await mkdir(referenceDir, { recursive: true });
          await writeFile(referenceFile, Buffer.from(result.smallBase64, 'base64'));
        } else {
          assert.ok(reference, `no reference screenshot ${referenceFile}: run with UPDATE_BOARD_SCREENS=1`);
          assert.ok(!result.sizeMismatch, 'screenshot size differs from its reference');
          assert.ok(result.mean < 6 && result.differentShare < 0.02, `screenshot differs: ${JSON.stringify({ mean: result.mean, share: result.differentShare })}`);
        }
        await page.close();
      });
    }
  }

  for (const [width, height] of SCREEN_SIZES) {
    it(`keeps a board of the longest texts inside its edges at ${width}x${height}`, async () => {
      const feedPath = `/feeds/long-${width}x${height}`;
      feeds.set(feedPath, longMenu());
      const page = await openBoard(feedPath, { width, height });
      await settled(page);
      assert.deepEqual(await fitProblems(page, BOARD_FIT), []);
      assert.deepEqual(page.policyErrors, []);
      await page.close();
    });
  }

  it('draws a feed of a hundred thousand products as its first thousand, inside its edges', async () => {
    const feedPath = '/feeds/hostile';
    const products = Array.from({ length: 100_000 }, (_, index) => ({ id: `p${index}`, name: `Item ${index}`, price: 1 }));
    feeds.set(feedPath, menu('huge', { categories: [{ id: 'all', name: 'All', products }] }));
    const page = await openBoard(feedPath, { width: 1080, height: 1920 });
    await page.waitForFunction(() => window.boardReports?.ready.length === 1);
    assert.equal(await page.locator('.board-product').count(), 1000);
    assert.deepEqual(await fitProblems(page, { regions: ['.board-footer'] }), []);
    await page.close();
  });

  it('shows the saved board with its pictures offline after one visit', async () => {
    const feedPath = '/feeds/offline';
    await visitOnce(feedPath);

    feedsDown = true;
    try {
      const page = await openBoard(feedPath);
      await settled(page);
      assert.deepEqual(await page.evaluate(() => window.boardReports), { ready: [1], errors: [] });
      assert.equal(await page.locator('.board-title').textContent(), 'Corner Cafe');
      await page.close();
    } finally {
      feedsDown = false;
    }
  });

  it('keeps the saved board on screen while its feed streams without end, and lets go of that transfer', async () => {
    const feedPath = '/feeds/endless';
    await visitOnce(feedPath);
    endlessFeeds.add(feedPath);
    try {
      const page = await openBoard(feedPath);
      await settled(page);
      const transfer = () => requests.find((entry) => entry.path === feedPath && entry.streamed !== undefined);
      for (let waited = 0; !transfer()?.closed && waited < 20000; waited += 100) await new Promise((r) => setTimeout(r, 100));
      assert.equal(transfer()?.closed, true);
      // The feed's limit and what the engine and the socket hold in flight beyond it.
      assert.ok(transfer().streamed < 32 * 1024 * 1024, `${transfer().streamed} bytes sent`);
      assert.deepEqual(await page.evaluate(() => window.boardReports), { ready: [1], errors: [] });
      assert.equal(await page.locator('.board-title').textContent(), 'Corner Cafe');
      await page.close();
    } finally {
      endlessFeeds.delete(feedPath);
    }
  });

  it('draws the board without pictures that are too large, endless or trickling, stores none and lets go of each', { timeout: 180000 }, async () => {
    const feedPath = '/feeds/hostile-pictures';
    const hostile = Object.keys(HOSTILE_PICTURES);
    const base = menu('hostile');
    const [coffee, ...rest] = base.categories;
    const products = hostile.map((name) => ({ id: name, name: `Hostile ${name}`, price: 1, image_url: `${feedOrigin}/img/${name}.svg` }));
    const hostileMenu = { ...base, categories: [{ ...coffee, products: [...products, ...coffee.products] }, ...rest] };
    const transfer = (name) => requests.find((entry) => entry.path === `/img/${name}.svg` && entry.streamed !== undefined);

    // The board first shows with its own pictures; its next version brings the hostile ones.
    feeds.set(feedPath, menu('plain'));
    const page = await openBoard(feedPath);
    await settled(page);
    const before = await browserMemory();
    let most = before;
    feeds.set(feedPath, hostileMenu);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('tessaryn:board-changed', { detail: '' })));
    // The floor ends the trickle a minute after its head; give it half as long again.
    for (let waited = 0; !hostile.every((name) => transfer(name)?.closed) && waited < 90000; waited += 500) {
      most = Math.max(most, await browserMemory());
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
    for (const name of hostile) assert.equal(transfer(name)?.closed, true, `${name} still open`);
    // Nothing near the 300 MiB offered: the picture limit, and what the engine and the socket
    // hold in flight beyond it.
    assert.ok(transfer('declared').streamed < 16 * 1024 * 1024, `declared: ${transfer('declared').streamed} bytes sent`);
    for (const name of ['streamed', 'endless']) {
      assert.ok(transfer(name).streamed < 48 * 1024 * 1024, `${name}: ${transfer(name).streamed} bytes sent`);
    }
    // About 45 MiB on a quiet machine and up to 180 MiB on a busy one, whose collector comes
    // round later, against 400 MiB when pictures had no limit.
    assert.ok(most - before < 256 * 1024 * 1024, `the browser grew by ${(most - before) / 1048576} MiB`);
    // Never handed to the engine to download once more.
    for (const name of hostile) assert.equal(requests.filter((entry) => entry.path === `/img/${name}.svg`).length, 1, name);

    // The rest of the board is drawn, each hostile product with its picture box empty.
    await page.waitForFunction((count) => document.querySelectorAll('.board img[src^="blob:"]').length === count, Object.keys(PICTURES).length);
    const thumbs = await page.evaluate(() =>
      [...document.querySelectorAll('.board-product')]
        .filter((row) => row.textContent.startsWith('Hostile'))
        .map((row) => [row.querySelector('.board-thumb') !== null, row.querySelector('img')]),
    );
    assert.deepEqual(thumbs, hostile.map(() => [true, null]));
    const stored = await storedPictures(page);
    assert.deepEqual(stored.filter((url) => hostile.some((name) => url.endsWith(`/img/${name}.svg`))), []);
    assert.equal(stored.length, Object.keys(PICTURES).length);
    assert.deepEqual(await page.evaluate(() => window.boardReports), { ready: [1], errors: [] });
    await page.close();
  });

  it('draws pictures but stores none while the storage is past its line', async () => {
    const feedPath = '/feeds/storage-full';
    feeds.set(feedPath, menu('v1', { business: { name: 'Corner Cafe', currency: 'USD', logo_url: `${feedOrigin}/img/logo.svg?full` } }));
    const page = await context.newPage();
    // The origin's use as the page reads it: 86 % of its quota.
    await page.addInitScript(() => {
      StorageManager.prototype.estimate = async () => ({ usage: 86, quota: 100 });
    });
    await page.goto(`${pageOrigin}/${PAGE_PATH}?${new URLSearchParams({ feed: `${feedOrigin}${feedPath}` })}`);
    await settled(page);
    assert.ok(!(await storedPictures(page)).includes(`${feedOrigin}/img/logo.svg?full`));
    await page.close();
  });

  it('refreshes within a second of the board-changed event without an empty frame', async () => {
    const feedPath = '/feeds/changing';
    feeds.set(feedPath, menu('v1'));
    const page = await openBoard(feedPath);
    await settled(page);
    await page.evaluate(() => {
      window.emptyFrames = 0;
      new MutationObserver(() => {
        if (document.querySelectorAll('.board-product').length === 0) window.emptyFrames += 1;
      }).observe(document.body, { childList: true, subtree: true });
    });
    feeds.set(feedPath, menu('v2', { business: { name: 'Corner Cafe & Bakery', currency: 'USD', logo_url: `${feedOrigin}/img/logo.svg` } }));
    const elapsed = await page.evaluate(async () => {
      const started = performance.now();
      window.dispatchEvent(new CustomEvent('tessaryn:board-changed', { detail: 'changing' }));
      while (document.querySelector('.board-title')?.textContent !== 'Corner Cafe & Bakery') {
        if (performance.now() - started > 5000) return Infinity;
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      return performance.now() - started;
    });
    assert.ok(elapsed < 1000, `took ${elapsed} ms`);
    assert.equal(await page.evaluate(() => window.emptyFrames), 0);
    await page.close();
  });

  it('asks again with the entity tag, gets 304 and downloads no picture again', async () => {
    const feedPath = '/feeds/unchanged';
    await visitOnce(feedPath);

    const before = requests.length;
    const page = await openBoard(feedPath);
    await settled(page);
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('tessaryn:board-changed', { detail: '' })));
    await page.waitForFunction(() => new Promise((resolve) => setTimeout(() => resolve(true), 300)));
    const later = requests.slice(before).filter((request) => request.method === 'GET');
    const feedRequests = later.filter((request) => request.path === feedPath);
    assert.ok(feedRequests.length >= 2);
    for (const request of feedRequests) assert.equal(request.status, 304);
    assert.deepEqual(later.filter((request) => request.path.startsWith('/img/')), []);
    assert.deepEqual(await page.evaluate(() => window.boardReports), { ready: [1], errors: [] });
    await page.close();
  });
});
