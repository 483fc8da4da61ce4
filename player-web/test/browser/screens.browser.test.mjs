// The player's screens in a real browser, drawn from fixed states under the host's policy with a
// frozen clock, no motion and the real typeface: still pictures compared with small references,
// the QR code read back by a scanner, the retry button answering the remote's Enter.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import {
  buildHtmlTestPage,
  closeServer,
  hostPagePolicy,
  launchChromium,
  servePageWithPolicy,
  watchProblems,
} from './harness.mjs';
import { hideNames, nameBoxes, pixelsChangedOutside, readingOrderProblems } from './nameChecks.mjs';
import { decodePng, difference, downscale, encodePng } from './png.mjs';
import { fitProblems, SCREEN_SIZES } from './screenFit.mjs';

const run = promisify(execFile);
const referenceDir = fileURLToPath(new URL('./reference/', import.meta.url));
// Set to write the references anew from this run; the full-size pictures go to SCREEN_SHOTS_DIR
// when that is set, to be looked at before the references are committed.
const updating = process.env.UPDATE_SCREEN_REFERENCES === '1';
const shotsDir = process.env.SCREEN_SHOTS_DIR;
const PAGE = 'test/browser/screens/screens.html';
const STYLE_NONCE = 'c2NyZWVucy1ub25jZQ';
const FROZEN_AT = new Date('2025-03-14T09:30:00Z');
const SCALE = 8;
// Small differences in glyph edges pass; a moved block, a missing element or a colour change fails
// (the retry button alone, missing, is about half a percent of the picture).
const MEAN_TOLERANCE = 1;
const FAR_SHARE_TOLERANCE = 0.002;

const SIZES = [
  { name: 'landscape', width: 1920, height: 1080 },
  { name: 'portrait', width: 1080, height: 1920 },
];
const PICTURES = [
  'pairing-requesting',
  'pairing-pin',
  'pairing-error',
  'pairing-secondary',
  'idle-online',
  'idle-offline',
  'identify',
  'crash',
];

let workDir;
let server;
let context;
let origin;

before(async () => {
  workDir = await mkdtemp(join(tmpdir(), 'tessaryn-screens-'));
  const www = join(workDir, 'www');
  const html = await buildHtmlTestPage(www, PAGE, { define: { __APP_VERSION__: JSON.stringify('0.2.0') } });
  server = await servePageWithPolicy(www, PAGE, html, hostPagePolicy(html, STYLE_NONCE));
  origin = `http://127.0.0.1:${server.address().port}`;
  context = await launchChromium(join(workDir, 'profile'), ['--font-render-hinting=none', '--force-color-profile=srgb']);
});

after(async () => {
  await context?.close();
  await closeServer(server);
  if (workDir) await rm(workDir, { recursive: true, force: true });
});

// Opens one scenario at one size; `problems` gathers console errors, page errors and violations.
async function openScenario(scenario, size, { locale = 'en', state, expectedErrors = [] } = {}) {
  const page = await context.newPage();
  const problems = await watchProblems(page, expectedErrors);
  await page.addInitScript(
    ([chosenLocale, scenarioState]) => {
      localStorage.setItem('tessaryn.locale', chosenLocale);
      if (scenarioState) window.scenarioState = scenarioState;
    },
    [locale, state ?? null],
  );
  await page.clock.install({ time: FROZEN_AT });
  await page.clock.pauseAt(FROZEN_AT);
  await page.setViewportSize({ width: size.width, height: size.height });
  await page.goto(`${origin}/${PAGE}?scenario=${scenario}`);
  await page.waitForFunction(() => document.querySelector('#root > *') !== null);
  await page.evaluate(() => document.fonts.ready);
  const fontLoaded = await page.evaluate(() => document.fonts.check('800 40px "Archivo Variable"'));
  assert.ok(fontLoaded, 'the Archivo face is loaded');
  return { page, problems };
}

async function compareWithReference(shot, name) {
  if (shotsDir) await writeFile(join(shotsDir, `${name}.png`), shot);
  const small = downscale(decodePng(shot), SCALE);
  const file = join(referenceDir, `${name}.png`);
  if (updating) {
    await mkdir(referenceDir, { recursive: true });
    await writeFile(file, encodePng(small));
    return;
  }
  const reference = decodePng(await readFile(file));
  const { mean, farShare } = difference(small, reference);
  assert.ok(
    mean <= MEAN_TOLERANCE && farShare <= FAR_SHARE_TOLERANCE,
    `${name}: mean difference ${mean.toFixed(2)}, ${(farShare * 100).toFixed(2)} % of pixels far off`,
  );
}

async function readQrCode(page) {
  const file = join(workDir, `qr-${Date.now()}.png`);
  await writeFile(file, await page.screenshot());
  // The scanner's raw bytes, read as UTF-8 here: left to itself it guesses the character set.
  const { stdout } = await run('zbarimg', ['--quiet', '--raw', '-Sdisable', '-Sqrcode.enable', '-Sbinary', file], {
    encoding: 'buffer',
  });
  return new TextDecoder('utf-8', { fatal: true }).decode(stdout).replace(/\n$/, '');
}

// Names and messages far longer than a real one, with a word too long for any line.
const LONG_NAME = `Ground floor lobby by the north entrance, left of the lifts ${'Speisekartenbildschirm'.repeat(4)}`;
const LONG_ERROR = `The service answered 503: ${'upstream connect error or disconnect/reset before headers. '.repeat(8)}`;
const LONG_DEVICE_ID = `device-${'0123456789abcdef'.repeat(16)}`;
const LONG_DASHBOARD_URL = `https://${'signagedashboardeucentral'.repeat(2)}.${'customers'.repeat(6)}.tessaryn.com/`;
const LONG_PAIRING_TEXTS = { deviceId: LONG_DEVICE_ID, dashboardUrl: LONG_DASHBOARD_URL };

const PAIRING_FIT = {
  regions: ['.pairing-screen', '.pairing-header', '.pairing-main', '.pairing-footer'],
  apart: ['.pairing-header', '.pairing-pin', '.pairing-qr', '.pairing-secondary', '.pairing-retry .focus-button', '.pairing-footer'],
};
const IDLE_FIT = {
  regions: ['.idle-screen', '.idle-screen__label'],
  apart: ['.idle-screen > .wordmark', '.idle-screen__text', '.idle-screen > .colour-bar'],
};
const IDENTIFY_FIT = {
  regions: ['.identify-overlay', '.identify-overlay__card', ...IDLE_FIT.regions],
  apart: ['.identify-overlay__number', '.identify-overlay__card'],
};

const FIT_CASES = [
  ['pairing-pin', LONG_PAIRING_TEXTS, PAIRING_FIT],
  ['pairing-requesting', LONG_PAIRING_TEXTS, PAIRING_FIT],
  ['pairing-error', { pairingError: LONG_ERROR }, PAIRING_FIT],
  ['pairing-secondary', { monitorIndex: 12 }, PAIRING_FIT],
  ['idle-online', { deviceName: LONG_NAME }, IDLE_FIT],
  ['idle-offline', { deviceName: LONG_NAME }, IDLE_FIT],
  ['identify', { deviceName: LONG_NAME }, IDENTIFY_FIT],
];

// A name that would turn the text after it around, with 99 marks that the typeface stacks one
// above the other on its last letter, a column as high as the screen's middle.
const STACKED_MARKS = [0x300, 0x301, 0x302, 0x303, 0x304, 0x306, 0x307, 0x308, 0x309, 0x30a, 0x30b, 0x30c];
const STACKED_NAME = `\u202eLobby${Array.from({ length: 99 }, (_, i) => String.fromCodePoint(STACKED_MARKS[i % STACKED_MARKS.length])).join('')}`;
// The screens' own text, in reading order.
const OWN_TEXT = {
  'idle-online': ['.idle-screen__label', '.idle-screen__title', '.idle-screen__body'],
  'idle-offline': ['.idle-screen__label', '.idle-screen__title', '.idle-screen__body'],
  identify: ['.identify-overlay__card'],
};

describe('player screens in a real browser', () => {
  for (const size of SIZES) {
    for (const [scenario, ownText] of Object.entries(OWN_TEXT)) {
      it(`keeps ${scenario}'s own text in order and a hostile name inside its line at ${size.width}x${size.height}`, async () => {
        const { page, problems } = await openScenario(scenario, size, { state: { deviceName: STACKED_NAME } });
        for (const selector of ownText) assert.deepEqual(await readingOrderProblems(page, selector), []);
        const boxes = await nameBoxes(page);
        assert.equal(boxes.length, scenario === 'identify' ? 3 : 2, 'every name is drawn');
        for (const box of boxes) assert.ok(box.within && box.onOneLine, `${box.selector} stays within its line`);
        // Whatever the name draws outside its boxes goes when the name is drawn in no colour.
        const drawn = decodePng(await page.screenshot());
        await hideNames(page);
        assert.equal(pixelsChangedOutside(drawn, decodePng(await page.screenshot()), boxes), 0);
        assert.deepEqual(problems, []);
        await page.close();
      });
    }
  }

  for (const [width, height] of SCREEN_SIZES) {
    for (const [scenario, state, fit] of FIT_CASES) {
      it(`keeps ${scenario} with long texts inside its edges at ${width}x${height}`, async () => {
        const { page, problems } = await openScenario(scenario, { width, height }, { state });
        assert.deepEqual(await fitProblems(page, fit), []);
        assert.deepEqual(problems, []);
        await page.close();
      });
    }
  }

  for (const size of SIZES) {
    for (const scenario of PICTURES) {
      it(`draws ${scenario} at ${size.width}x${size.height} as its reference`, async () => {
        const crash = scenario === 'crash';
        const expectedErrors = crash ? ['tessaryn player crashed', 'broken screen'] : [];
        const { page, problems } = await openScenario(scenario, size, { expectedErrors });
        await compareWithReference(await page.screenshot(), `${scenario}-${size.name}`);
        assert.deepEqual(problems, []);
        await page.close();
      });
    }
  }

  for (const size of SIZES) {
    it(`shows a QR code that reads back as the pairing link at ${size.width}x${size.height}`, async () => {
      const { page, problems } = await openScenario('pairing-pin', size);
      assert.equal(await readQrCode(page), 'https://app.tessaryn.com/pair?pin=042917');
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  it('escapes the PIN and encodes the link as UTF-8 in the QR code', async () => {
    const state = { pin: '12&x=1#ş', dashboardUrl: 'https://panel.example.com/şube/' };
    const { page, problems } = await openScenario('pairing-pin', SIZES[0], { state });
    assert.equal(await readQrCode(page), 'https://panel.example.com/şube/pair?pin=12%26x%3D1%23%C5%9F');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('counts down from the frozen clock and follows the page language', async () => {
    const { page, problems } = await openScenario('pairing-pin', SIZES[0], { locale: 'tr' });
    assert.equal(await page.textContent('.pairing-countdown'), 'Kod 2:05 sonra yenilenir');
    await page.clock.runFor(3000);
    assert.equal(await page.textContent('.pairing-countdown__time'), '2:02');
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('focuses the retry button in ERROR and retries on the remote’s Enter', async () => {
    const { page, problems } = await openScenario('pairing-error', SIZES[0]);
    await page.waitForSelector('.focus-button--focused');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => window.retries), 1);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('reloads the page ten seconds after a crash', async () => {
    const expectedErrors = ['tessaryn player crashed', 'broken screen'];
    const { page, problems } = await openScenario('crash', SIZES[0], { expectedErrors });
    await page.waitForSelector('.crash-screen');
    await page.evaluate(() => sessionStorage.setItem('before-reload', 'yes'));
    const loads = [];
    page.on('load', () => loads.push(Date.now()));
    await page.clock.runFor(9999);
    assert.deepEqual(loads, []);
    await page.clock.runFor(1);
    await page.waitForEvent('load');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('before-reload')), 'yes');
    assert.deepEqual(problems, []);
    await page.close();
  });
});
