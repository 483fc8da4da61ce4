// What the browser tests share: Debian's Chromium on a fresh profile, and a loopback file server.
import { createHash } from 'node:crypto';
import { createReadStream, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { readFile, writeFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { chromium } from 'playwright-core';
import { build, mergeConfig } from 'vite';

const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
const PLAYER_WEB = fileURLToPath(new URL('../..', import.meta.url));

const CONTENT_TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
};

// --no-sandbox: CI runs as root, where Chromium refuses its sandbox.
export function launchChromium(profileDir, extraArgs = []) {
  return chromium.launchPersistentContext(profileDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...extraArgs,
    ],
  });
}

// Serves the files under root; `page` may answer a path itself (status, headers, body), cut the
// connection as a vanished server would ('cut'), or return null.
export async function serveDirectory(root, page = async () => null) {
  const server = createServer(async (request, response) => {
    const path = normalize(new URL(request.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    if (path.includes('..')) return void response.writeHead(404).end();
    const own = await page(path, request);
    if (own === 'cut') return void request.socket.destroy();
    if (own) return void response.writeHead(own.status, own.headers).end(own.body);
    const stream = createReadStream(join(root, path));
    stream.on('error', () => response.writeHead(404).end());
    stream.on('open', () => {
      response.writeHead(200, { 'Content-Type': CONTENT_TYPES[extname(path)] ?? 'application/octet-stream' });
      stream.pipe(response);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

export function closeServer(server) {
  return new Promise((resolve) => (server ? server.close(resolve) : resolve()));
}

// Bundles one test module of this folder with what it imports into outDir, behind an
// index.html that loads it.
export async function buildTestPage(outDir, moduleName, bundleName) {
  await build({
    configFile: false,
    root: PLAYER_WEB,
    logLevel: 'silent',
    build: {
      outDir,
      emptyOutDir: true,
      minify: false,
      lib: { entry: join(PLAYER_WEB, 'test/browser', moduleName), formats: ['es'], fileName: () => bundleName },
    },
  });
  await writeFile(join(outDir, 'index.html'), `<!doctype html><body><script type="module" src="./${bundleName}"></script></body>\n`);
}

// Builds an HTML page of this tree (not the player's own) into outDir as the player is built:
// React, every asset a file of its own, nothing inlined. Returns the built page's text.
export async function buildHtmlTestPage(outDir, pagePath, overrides = {}) {
  const config = {
    configFile: false,
    root: PLAYER_WEB,
    logLevel: 'silent',
    plugins: [react()],
    build: { outDir, emptyOutDir: true, assetsInlineLimit: 0, rollupOptions: { input: join(PLAYER_WEB, pagePath) } },
  };
  await build(mergeConfig(config, overrides));
  return readFile(join(outDir, pagePath), 'utf8');
}

// Serves the files under root, and at pagePath the given page text under the given policy, as the
// host sends a page.
export function servePageWithPolicy(root, pagePath, html, policy) {
  const headers = { 'Content-Type': 'text/html', 'Content-Security-Policy': policy };
  return serveDirectory(root, async (path) => (path === pagePath ? { status: 200, headers, body: html } : null));
}

export function inlineScriptDigests(html) {
  const digests = [];
  for (const match of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)) {
    const [, attributes, text] = match;
    if (/(^|\s)src=/.test(attributes) || text.length === 0) continue;
    digests.push(`'sha256-${createHash('sha256').update(text).digest('base64')}'`);
  }
  return digests;
}

// The policy the desktop host sends with a page: its configured directives, the digests of the
// page's inline scripts in script-src and the page's style nonce in style-src. `extraSources`
// adds sources to directives by name, such as a test's own loopback origin.
export function hostPagePolicy(html, styleNonce, extraSources = {}) {
  const hostConfig = JSON.parse(readFileSync(new URL('../../../src/context/host-config.json', import.meta.url), 'utf8'));
  const directives = Object.entries(hostConfig.security.csp).map(([name, sources]) => [name, sources.split(/\s+/)]);
  for (const [name, sources] of directives) {
    if (name === 'script-src') sources.push(...inlineScriptDigests(html));
    if (name === 'style-src') sources.push(`'nonce-${styleNonce}'`);
    sources.push(...(extraSources[name] ?? []));
  }
  return directives.map(([name, sources]) => [name, ...sources].join(' ')).join('; ');
}

// Gathers a page's errors, console errors and warnings, failed responses and policy violations,
// except those whose text contains one of `ignored`. The browser asks for a favicon by itself;
// the pages name none.
export async function watchProblems(page, ignored = []) {
  const problems = [];
  const isIgnored = (text) => ignored.some((part) => text.includes(part));
  page.on('pageerror', (error) => {
    if (!isIgnored(error.message)) problems.push(`error: ${error.message}`);
  });
  page.on('console', (message) => {
    if (message.type() !== 'error' && message.type() !== 'warning') return;
    if (isIgnored(message.text())) return;
    // A failed request is caught by its response below, where the favicon request is told apart.
    if (message.text().startsWith('Failed to load resource')) return;
    problems.push(`${message.type()}: ${message.text()}`);
  });
  page.on('response', (response) => {
    if (response.status() >= 400 && !response.url().endsWith('/favicon.ico')) problems.push(`${response.status()}: ${response.url()}`);
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`violation ${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  return problems;
}
