import { Blob as NodeBlob } from 'node:buffer';
import { act, createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  BOARD_CHANGED_EVENT,
  boardLabels,
  BoardView,
  readableAccent,
  relativeLuminance,
} from '../../src/board/BoardView';
import { BoardEnvContext, type BoardViewEnv } from '../../src/board/env';
import type { SlotView } from '../../src/playback/engine';
import { FakeCache, fakeCaches, FakeStorage, jsonReply, testBoardEnv } from './boardFakes';

const FEED_URL = 'https://menu.example/feeds/board-7';
const SEQ = 7;

interface PendingFetch {
  url: string;
  init: RequestInit;
  resolve: (response: Response) => void;
  reject: (error: unknown) => void;
}

function product(id: string, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return { id, name: `Product ${id}`, price: 4.5, ...extra };
}

function feed(version: string, products: Record<string, unknown>[], extra: Record<string, unknown> = {}) {
  return { version, language: 'en', business: { name: 'Cafe', currency: 'USD' }, categories: [{ id: 'c', name: 'Menu', products }], ...extra };
}

class Screen {
  readonly container = document.createElement('div');
  readonly root: Root = createRoot(this.container);
  readonly storage = new FakeStorage();
  readonly cache = new FakeCache();
  readonly fetches: PendingFetch[] = [];
  readonly ready: number[] = [];
  readonly errors: number[] = [];
  readonly warnings: string[] = [];
  readonly timerDelays: number[] = [];
  readonly events = new EventTarget();
  viewport = { width: 1920, height: 1080 };
  readonly env: BoardViewEnv & { revoked: string[] };

  constructor(withCaches = false) {
    const base = testBoardEnv({
      storage: this.storage,
      caches: withCaches ? fakeCaches(this.cache) : null,
      fetch: ((input: RequestInfo | URL, init: RequestInit = {}) =>
        new Promise<Response>((resolve, reject) => {
          this.fetches.push({ url: String(input), init, resolve, reject });
        })) as typeof fetch,
    });
    this.env = Object.assign(base, {
      setTimeout: (callback: () => void, ms: number) => {
        this.timerDelays.push(ms);
        return setTimeout(callback, ms);
      },
      clearTimeout: (handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      random: () => 0,
      events: this.events,
      viewport: () => this.viewport,
      warn: (message: string) => void this.warnings.push(message),
    });
  }

  save(token: string, url: string, etag: string, raw: unknown): void {
    this.storage.data.set(`tessaryn.board.${token}`, JSON.stringify({ etag, savedAt: 1, url, raw }));
  }

  // Null options: a media item without an options member.
  slot(options: Record<string, unknown> | null = {}, src = FEED_URL): SlotView {
    const media = { id: 'm', type: 'vantrel_board', url: src, ...(options === null ? {} : { options }) };
    return { seq: SEQ, src, release: false, item: { key: 'k', durationSec: 30, media } };
  }

  async mount(active = true, options: Record<string, unknown> | null = {}, src = FEED_URL): Promise<void> {
    await this.render(active, options, src);
  }

  async render(active: boolean, options: Record<string, unknown> | null = {}, src = FEED_URL): Promise<void> {
    const view = createElement(BoardView, {
      slot: this.slot(options, src),
      active,
      onReady: (seq: number) => void this.ready.push(seq),
      onError: (seq: number) => void this.errors.push(seq),
    });
    await act(async () => this.root.render(createElement(BoardEnvContext.Provider, { value: this.env }, view)));
  }

  feedRequests(): PendingFetch[] {
    return this.fetches.filter((entry) => entry.url === FEED_URL);
  }

  lastFeedRequest(): PendingFetch {
    const requests = this.feedRequests();
    return requests[requests.length - 1];
  }

  async answer(response: Response | Error, request = this.lastFeedRequest()): Promise<void> {
    await act(async () => {
      if (response instanceof Error) request.reject(response);
      else request.resolve(response);
      await vi.advanceTimersByTimeAsync(0);
    });
  }

  async wait(ms: number): Promise<void> {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  }

  async raise(detail?: unknown): Promise<void> {
    await act(async () => {
      this.events.dispatchEvent(new CustomEvent(BOARD_CHANGED_EVENT, detail === undefined ? {} : { detail }));
      await vi.advanceTimersByTimeAsync(0);
    });
  }

  text(selector: string): string[] {
    return [...this.container.querySelectorAll(selector)].map((element) => element.textContent ?? '');
  }

  currentPage(): number {
    return [...this.container.querySelectorAll<HTMLElement>('.board-page')].findIndex((page) => page.style.opacity === '1');
  }

  // Which page is drawn, which dots are lit and which pages assistive technology may read.
  pageState(): { shown: number; lit: number[]; readable: number[] } {
    const indicesWhere = (elements: Element[], test: (element: Element) => boolean) =>
      elements.flatMap((element, index) => (test(element) ? [index] : []));
    const pages = [...this.container.querySelectorAll('.board-page')];
    return {
      shown: this.currentPage(),
      lit: indicesWhere([...this.container.querySelectorAll('.board-dots i')], (dot) => dot.className === 'on'),
      readable: indicesWhere(pages, (page) => page.getAttribute('aria-hidden') !== 'true'),
    };
  }

  async unmount(): Promise<void> {
    await act(async () => this.root.unmount());
  }
}

let screen: Screen;

beforeEach(() => {
  vi.useFakeTimers();
  // The picture cache stores a reply made from the picture's blob; Node's replies take only Node's
  // own blobs, as a page's replies take the page's.
  vi.stubGlobal('Blob', NodeBlob);
});

afterEach(async () => {
  await screen?.unmount();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('BoardView start and refresh', () => {
  it('shows the saved copy in the first frame, reports ready before the network answers, stays up offline', async () => {
    screen = new Screen();
    screen.save('board-7', FEED_URL, '"e1"', feed('v1', [product('a')]));
    await screen.mount();
    expect(screen.text('.board-product-name')).toEqual(['Product a']);
    expect(screen.ready).toEqual([SEQ]);
    expect(screen.lastFeedRequest().init.headers).toEqual({ 'If-None-Match': '"e1"' });
    await screen.answer(new TypeError('offline'));
    await screen.wait(65000);
    await screen.answer(new Response('down', { status: 503 }));
    expect(screen.errors).toEqual([]);
    expect(screen.text('.board-product-name')).toEqual(['Product a']);
  });

  it.each<[string, string, unknown]>([
    ['another feed under the same last segment', 'https://other.example/feeds/board-7', feed('v1', [product('a')])],
    ['a copy that does not normalise', FEED_URL, { categories: 'none' }],
  ])('ignores %s and sends no entity tag', async (_name, savedUrl, raw) => {
    screen = new Screen();
    screen.save('board-7', savedUrl, '"e1"', raw);
    await screen.mount();
    expect(screen.container.querySelector('.board-product')).toBeNull();
    expect(screen.lastFeedRequest().init.headers).toEqual({});
    await screen.answer(new Response(null, { status: 304 }));
    expect(screen.errors).toEqual([]);
    expect(screen.storage.data.has('tessaryn.board_sightings')).toBe(false);
  });

  it('counts a 304 to its tag as a sighting of its saved copy, leaving the copy as it was', async () => {
    screen = new Screen();
    screen.save('board-7', FEED_URL, '"e1"', feed('v1', [product('a')]));
    const copy = screen.storage.data.get('tessaryn.board.board-7');
    await screen.mount();
    await screen.answer(new Response(null, { status: 304 }));
    expect(JSON.parse(screen.storage.data.get('tessaryn.board_sightings') ?? '')).toEqual([['board-7', 1_700_000_000_000]]);
    expect(screen.storage.data.get('tessaryn.board.board-7')).toBe(copy);
  });

  it('reports an error at every failed attempt while it never had a board', async () => {
    screen = new Screen();
    await screen.mount();
    expect(screen.container.innerHTML).toBe('<div class="board board-theme-night"></div>');
    await screen.answer(new TypeError('offline'));
    expect(screen.errors).toEqual([SEQ]);
    await screen.wait(60000);
    await screen.answer(jsonReply({ categories: {} }));
    expect(screen.errors).toEqual([SEQ, SEQ]);
    expect(screen.feedRequests()).toHaveLength(2);
    expect(screen.ready).toEqual([]);
  });

  it('counts the version of the saved copy as shown, so an equal fresh version leaves the screen', async () => {
    screen = new Screen();
    screen.save('board-7', FEED_URL, '"e1"', feed('v1', [product('a')]));
    await screen.mount();
    await screen.answer(jsonReply(feed('v1', [product('b')]), 200, { ETag: '"e2"' }));
    expect(screen.text('.board-product-name')).toEqual(['Product a']);
  });

  it('ignores the answer to a request that a newer one replaced', async () => {
    screen = new Screen();
    await screen.mount();
    const first = screen.lastFeedRequest();
    await screen.raise('');
    await screen.answer(jsonReply(feed('v1', [product('old')])), first);
    expect(screen.container.querySelector('.board-product')).toBeNull();
    expect(screen.storage.data.has('tessaryn.board.board-7')).toBe(false);
    await screen.answer(jsonReply(feed('v2', [product('new')])));
    expect(screen.text('.board-product-name')).toEqual(['Product new']);
  });

  it('polls every minute plus its jitter', async () => {
    screen = new Screen();
    screen.env.random = () => 0.9999;
    await screen.mount();
    await screen.answer(new Response(null, { status: 304 }));
    await screen.wait(64998);
    expect(screen.feedRequests()).toHaveLength(1);
    await screen.wait(1);
    expect(screen.feedRequests()).toHaveLength(2);
  });

  it('saves a fresh feed of the same version with its new tag but leaves the screen as it is', async () => {
    screen = new Screen();
    await screen.mount();
    await screen.answer(jsonReply(feed('v1', [product('a')]), 200, { ETag: '"e1"' }));
    expect(screen.text('.board-product-name')).toEqual(['Product a']);
    await screen.raise('');
    expect(screen.lastFeedRequest().init.headers).toEqual({ 'If-None-Match': '"e1"' });
    await screen.answer(jsonReply(feed('v1', [product('b')]), 200, { ETag: '"e2"' }));
    expect(screen.text('.board-product-name')).toEqual(['Product a']);
    expect(JSON.parse(screen.storage.data.get('tessaryn.board.board-7') ?? '').etag).toBe('"e2"');
    await screen.raise('');
    await screen.answer(jsonReply(feed('', [product('c')])));
    expect(screen.text('.board-product-name')).toEqual(['Product c']);
    await screen.raise('');
    await screen.answer(jsonReply(feed('', [product('d')])));
    expect(screen.text('.board-product-name')).toEqual(['Product d']);
    expect(screen.ready).toEqual([SEQ]);
  });

  it('prunes the picture cache each time it shows a fresh feed, and not for an equal version', async () => {
    screen = new Screen(true);
    const stale = (name: string) => screen.cache.entries.set(`https://menu.example/old/${name}.png`, new Response('png'));
    const cached = () => [...screen.cache.entries.keys()];
    await screen.mount();
    stale('a');
    await screen.answer(jsonReply(feed('v1', [product('a')])));
    expect(cached()).toEqual([]);
    stale('b');
    await screen.raise('');
    await screen.answer(jsonReply(feed('v1', [product('b')])));
    expect(cached()).toEqual(['https://menu.example/old/b.png']);
    await screen.raise('');
    await screen.answer(jsonReply(feed('', [product('c')])));
    expect(cached()).toEqual([]);
  });

  it('clears the board on a 404 even after ready, and shows it again on a later fresh feed', async () => {
    screen = new Screen();
    screen.save('board-7', FEED_URL, '"e1"', feed('v1', [product('a')]));
    await screen.mount();
    await screen.answer(new Response('gone', { status: 404 }));
    expect(screen.warnings).toEqual(['[tessaryn] board boar… returned 404; dropping it']);
    expect(screen.storage.data.has('tessaryn.board.board-7')).toBe(false);
    expect(screen.container.querySelector('.board-header')).toBeNull();
    expect(screen.errors).toEqual([SEQ]);
    await screen.raise();
    expect(screen.lastFeedRequest().init.headers).toEqual({});
    await screen.answer(jsonReply(feed('v1', [product('a')])));
    expect(screen.text('.board-product-name')).toEqual(['Product a']);
    expect(screen.ready).toEqual([SEQ]);
  });

  it.each<[string, unknown, boolean]>([
    ['its own token', 'tok-9', true],
    ['the empty text', '', true],
    ['no detail', undefined, true],
    ['another token', 'tok-1', false],
    ['the last segment of its address', 'board-7', false],
  ])('refetches on the board-changed event with %s: %s', async (_name, detail, refetches) => {
    screen = new Screen();
    await screen.mount(true, { board_token: 'tok-9' });
    const first = screen.lastFeedRequest();
    await screen.raise(detail);
    expect(screen.feedRequests()).toHaveLength(refetches ? 2 : 1);
    expect(first.init.signal?.aborted).toBe(refetches);
  });

  it('takes its token from the address when the item names none', async () => {
    screen = new Screen();
    await screen.mount();
    await screen.raise('board-7');
    expect(screen.feedRequests()).toHaveLength(2);
  });

  it("takes its token from the item's own address over the one the slot loads", async () => {
    screen = new Screen();
    const slotOf = screen.slot.bind(screen);
    screen.slot = (options, src) => {
      const slot = slotOf(options, src);
      return { ...slot, item: { ...slot.item, media: { ...slot.item.media, url: 'https://menu.example/feeds/tok-x' } } };
    };
    await screen.mount();
    await screen.raise('tok-x');
    expect(screen.feedRequests()).toHaveLength(2);
  });

  it('stops polling and listening when it ends, and ignores a late answer', async () => {
    screen = new Screen();
    await screen.mount();
    const request = screen.lastFeedRequest();
    await screen.unmount();
    expect(request.init.signal?.aborted).toBe(true);
    request.resolve(new Response('x', { status: 404 }));
    await screen.raise('');
    await screen.wait(120000);
    expect(screen.feedRequests()).toHaveLength(1);
    expect(screen.errors).toEqual([]);
    const measured = vi.fn(() => screen.viewport);
    screen.env.viewport = measured;
    screen.events.dispatchEvent(new Event('resize'));
    expect(measured).not.toHaveBeenCalled();
  });
});

describe('BoardView drawing', () => {
  it('draws every product of a feed that repeats ids, once each', async () => {
    screen = new Screen();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await screen.mount();
    await screen.answer(
      jsonReply(feed('v1', [product('x', { name: 'One' }), product('x', { name: 'Two' }), product('x', { name: 'Three' })])),
    );
    await screen.raise('');
    await screen.answer(jsonReply(feed('v2', [product('x', { name: 'Two' }), product('x', { name: 'Three' })])));
    expect(screen.text('.board-product-name')).toEqual(['Two', 'Three']);
    expect(errors).not.toHaveBeenCalled();
    errors.mockRestore();
  });

  it('draws a row with badges, leader, compare price, price, description and options', async () => {
    screen = new Screen();
    await screen.mount();
    const options = [
      { name: 'Size', items: [{ name: 'Small', price: 0 }, { name: 'Large', price: 1.5 }] },
      { items: [{ name: 'Ice' }] },
    ];
    await screen.answer(
      jsonReply(
        feed('v1', [
          product('a', { compare_price: 6, badges: ['New', '<b>Hot</b>'], description: 'Fresh', options, is_featured: true }),
          product('b', { sold_out: true, compare_price: 9 }),
        ]),
      ),
    );
    const [row, soldOut] = screen.container.querySelectorAll('.board-product');
    expect(row.className).toBe('board-product featured');
    expect([...row.querySelectorAll('.board-product-line > *')].map((e) => `${e.tagName}.${e.className}:${e.textContent}`)).toEqual([
      'SPAN.board-product-name:Product a',
      'SPAN.board-badge:New',
      'SPAN.board-badge:<b>Hot</b>',
      'SPAN.board-leader:',
      'S.board-compare:$6',
      'SPAN.board-price:$4.50',
    ]);
    expect(row.querySelector('.board-description')?.textContent).toBe('Fresh');
    expect(row.querySelector('.board-options')?.textContent).toBe('Size: Small · Large +$1.50   Ice');
    expect(soldOut.className).toBe('board-product sold-out');
    expect(soldOut.querySelector('.board-sold-out')?.textContent).toBe('Sold out');
    expect(soldOut.querySelector('.board-price')).toBeNull();
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>, string, string[]]>([
    ['the business name and the headline', { name: 'Cafe' }, { name: 'Main', settings: { headline: 'Fresh daily' } }, 'Cafe', ['Fresh daily']],
    ['the board name without a business name', { name: '' }, { name: 'Main' }, 'Main', []],
  ])('heads the board with %s', async (_name, business, board, title, headlines) => {
    screen = new Screen();
    await screen.mount();
    await screen.answer(jsonReply(feed('v1', [product('a')], { business, board })));
    expect(screen.text('.board-title')).toEqual([title]);
    expect(screen.text('.board-headline')).toEqual(headlines);
  });

  const everyLine = { description: 'Fresh', options: [{ name: 'Size', items: [{ name: 'Large' }] }], image_url: '/a.png' };
  it.each<[string, Record<string, unknown>, Record<string, unknown>, string, string[]]>([
    ['every line', {}, everyLine, 'board-product with-image', ['board-product-line', 'board-description', 'board-options']],
    ['descriptions hidden', { show_descriptions: false }, everyLine, 'board-product with-image', ['board-product-line', 'board-options']],
    ['options hidden', { show_options: false }, everyLine, 'board-product with-image', ['board-product-line', 'board-description']],
    ['pictures hidden', { show_images: false }, everyLine, 'board-product', ['board-product-line', 'board-description', 'board-options']],
    ['an empty description and no options', {}, { description: '', options: [] }, 'board-product', ['board-product-line']],
  ])('draws a row with %s', async (_name, settings, extra, rowClass, lines) => {
    screen = new Screen();
    await screen.mount(true, null);
    await screen.answer(jsonReply(feed('v1', [product('a', extra)], { board: { settings } })));
    const row = screen.container.querySelector('.board-product');
    expect(row?.className).toBe(rowClass);
    expect(row?.querySelectorAll('.board-thumb')).toHaveLength(rowClass.includes('with-image') ? 1 : 0);
    expect([...(row?.querySelector('.board-product-text')?.children ?? [])].map((line) => line.className)).toEqual(lines);
    expect(row?.querySelector('.board-compare')).toBeNull();
    expect(screen.container.firstElementChild?.className).toBe('board board-theme-night');
  });

  it.each<[string, string, string]>([
    ['en-GB', 'continued', 'Sold out'],
    ['EN', 'continued', 'Sold out'],
    ['en', 'continued', 'Sold out'],
    ['de', 'devam', 'Tükendi'],
    ['tr', 'devam', 'Tükendi'],
    ['ENG', 'continued', 'Sold out'],
  ])('labels a board in %s', (language, continued, soldOut) => {
    expect(boardLabels(language)).toEqual({ continued, soldOut });
  });

  it.each<[string, unknown, string | null, string | null]>([
    ['night with the brand orange', undefined, '#ff5b1f', '#ff5b1f'],
    ['paper with the brand orange', 'paper', '#ff5b1f', null],
    ['night with blue', 'night', '#3352ff', null],
    ['paper with blue', 'paper', '#3352ff', '#3352ff'],
    ['an unknown theme is night', 'neon', '#ff5b1f', '#ff5b1f'],
    ['a theme that is not text is night', ['paper'], '#ff5b1f', '#ff5b1f'],
    ['no accent', 'paper', null, null],
    // Channels at or below 10 are on the straight part of the curve: near black reads on paper.
    ['paper with near black', 'paper', '#0a0a0a', '#0a0a0a'],
    // A zero channel weighs nothing, which leaves this blue at 4.4994, just short of the line.
    ['night with a blue just short of readable', 'night', '#0075fb', null],
  ])('accent: %s', async (_name, theme, accent, expected) => {
    screen = new Screen();
    await screen.mount(true, theme === undefined ? {} : { theme });
    await screen.answer(jsonReply(feed('v1', [product('a')], { business: { currency: 'USD', primary_color: accent } })));
    const root = screen.container.firstElementChild as HTMLElement;
    expect(root.className).toBe(`board ${theme === 'paper' ? 'board-theme-paper' : 'board-theme-night'}`);
    expect(root.style.getPropertyValue('--board-accent') || null).toBe(expected);
  });

  it('computes the contrast of the worked colours', () => {
    const ratio = (a: string, b: string) => {
      const [x, y] = [relativeLuminance(a), relativeLuminance(b)].sort((p, q) => q - p);
      return (x + 0.05) / (y + 0.05);
    };
    expect(ratio('#ff5b1f', '#0f0f12')).toBeCloseTo(6.17, 1);
    expect(ratio('#ff5b1f', '#f1f0ec')).toBeCloseTo(2.72, 1);
    expect(ratio('#3352ff', '#0f0f12')).toBeCloseTo(3.46, 1);
    expect(ratio('#3352ff', '#f1f0ec')).toBeCloseTo(4.86, 1);
    expect(readableAccent('#ffffff', '#0f0f12')).toBe('#ffffff');
  });
});

describe('BoardView pages', () => {
  // Thirteen plain rows fill more than one column.
  const longFeed = (pageSeconds: number, count = 30) =>
    feed('v1', Array.from({ length: count }, (_, index) => product(`p${index}`)), {
      board: { settings: { page_seconds: pageSeconds } },
    });

  it('turns three pages every page time while active and starts again at the first', async () => {
    screen = new Screen();
    screen.viewport = { width: 1080, height: 1920 };
    await screen.mount(false);
    await screen.answer(jsonReply(longFeed(5)));
    expect(screen.container.querySelectorAll('.board-page')).toHaveLength(3);
    expect(screen.container.querySelectorAll('.board-dots i')).toHaveLength(3);
    await screen.wait(20000);
    expect(screen.currentPage()).toBe(0);
    expect(screen.text('.board-category')).toEqual(['Menu', 'Menu(continued)', 'Menu(continued)']);
    await screen.render(true);
    const seen = [screen.pageState()];
    for (let step = 0; step < 3; step += 1) {
      await screen.wait(5000);
      seen.push(screen.pageState());
    }
    expect(seen).toEqual([0, 1, 2, 0].map((index) => ({ shown: index, lit: [index], readable: [index] })));
    await screen.wait(5000);
    await screen.render(false);
    expect(screen.currentPage()).toBe(0);
    await screen.wait(10000);
    expect(screen.currentPage()).toBe(0);
    await screen.render(true);
    await screen.wait(4999);
    expect(screen.currentPage()).toBe(0);
    expect(screen.container.querySelector('.board-dots i.on')).toBe(screen.container.querySelector('.board-dots i'));
  });

  it('shows a single page without dots and never turns it', async () => {
    screen = new Screen();
    await screen.mount(true);
    await screen.answer(jsonReply(longFeed(5, 3)));
    expect(screen.container.querySelector('.board-dots')).toBeNull();
    await screen.wait(30000);
    expect(screen.currentPage()).toBe(0);
  });

  it('waits a page time longer than a page timer holds in full before it turns', async () => {
    screen = new Screen();
    screen.viewport = { width: 1080, height: 1920 };
    await screen.mount(true);
    await screen.answer(jsonReply(longFeed(2.2e6)));
    await screen.wait(1000);
    expect(screen.currentPage()).toBe(0);
    expect(Math.max(...screen.timerDelays)).toBeLessThanOrEqual(2 ** 31 - 1);
    await screen.wait(2.2e9 - 1001);
    expect(screen.currentPage()).toBe(0);
    await screen.wait(1);
    expect(screen.currentPage()).toBe(1);
  });

  it('goes from three columns to one on a portrait resize and back to the first page', async () => {
    screen = new Screen();
    await screen.mount(true);
    await screen.answer(jsonReply(longFeed(5, 40)));
    const columns = () => (screen.container.querySelector('.board-page') as HTMLElement).style.gridTemplateColumns;
    expect(columns()).toBe('repeat(3, minmax(0, 1fr))');
    expect(screen.container.querySelectorAll('.board-dots i')).toHaveLength(2);
    await screen.wait(5000);
    expect(screen.currentPage()).toBe(1);
    screen.viewport = { width: 1080, height: 1920 };
    await act(async () => void screen.events.dispatchEvent(new Event('resize')));
    expect(columns()).toBe('repeat(1, minmax(0, 1fr))');
    expect(screen.container.querySelectorAll('.board-page')).toHaveLength(4);
    expect(screen.currentPage()).toBe(0);
  });
});

describe('BoardView pictures', () => {
  const LOGO = 'https://menu.example/logo.png';
  const picture = (name: string) => `https://menu.example/img/${name}.png`;
  const pictured = (version: string, names: string[]) =>
    feed(version, names.map((name) => product(name, { image_url: picture(name) })), {
      business: { name: 'Cafe', currency: 'USD', logo_url: LOGO },
    });

  function answerPictures(after: number): void {
    for (const entry of screen.fetches.filter((f) => f.url !== FEED_URL && !(f as { answered?: boolean }).answered)) {
      (entry as { answered?: boolean }).answered = true;
      setTimeout(() => entry.resolve(new Response('png')), after);
    }
  }

  // Answers the download of one picture `after` milliseconds from now.
  function answerPicture(url: string, after = 0): void {
    const entry = screen.fetches.find((f) => f.url === url)!;
    (entry as { answered?: boolean }).answered = true;
    setTimeout(() => entry.resolve(new Response('png')), after);
  }

  const imageSources = () => [...screen.container.querySelectorAll('img')].map((img) => img.getAttribute('src'));
  const pictureRequests = () => screen.fetches.filter((f) => f.url !== FEED_URL).map((f) => f.url);

  it('draws pictures from the cache once all are resolved, the logo first', async () => {
    screen = new Screen(true);
    await screen.mount();
    await screen.answer(jsonReply(pictured('v1', ['a', 'b'])));
    expect(screen.container.querySelector('.board-logo')).toBeNull();
    expect(screen.container.querySelectorAll('.board-thumb')).toHaveLength(2);
    for (let step = 0; step < 3; step += 1) {
      answerPictures(0);
      await screen.wait(0);
    }
    expect(screen.fetches.filter((f) => f.url !== FEED_URL).map((f) => f.url)).toEqual([LOGO, picture('a'), picture('b')]);
    expect(imageSources()).toEqual(['blob:board/1', 'blob:board/2', 'blob:board/3']);
  });

  it('draws the board without a picture that does not load in time, and adds it once it has come', async () => {
    screen = new Screen(true);
    await screen.mount();
    await screen.answer(jsonReply(feed('v1', ['a', 'b'].map((name) => product(name, { image_url: picture(name) })))));
    answerPicture(picture('a'));
    await screen.wait(9999);
    expect(imageSources()).toEqual([]);
    // Ten seconds into b's download: a is drawn, b's slot as for a picture that failed to load.
    await screen.wait(1);
    expect(imageSources()).toEqual(['blob:board/1']);
    expect(screen.container.querySelectorAll('.board-thumb')).toHaveLength(2);
    answerPictures(0);
    await screen.wait(0);
    expect(imageSources()).toEqual(['blob:board/1', 'blob:board/2']);
    // The first map's object URLs live on in the second.
    await screen.wait(20000);
    expect(screen.env.revoked).toEqual([]);
  });

  it('draws the board early once, however many pictures are slow, then adds each as it comes', async () => {
    screen = new Screen(true);
    await screen.mount();
    await screen.answer(jsonReply(feed('v1', ['a', 'b', 'c'].map((name) => product(name, { image_url: picture(name) })))));
    answerPicture(picture('a'));
    answerPicture(picture('b'), 15000);
    answerPicture(picture('c'), 25000);
    await screen.wait(10000);
    expect(imageSources()).toEqual(['blob:board/1']);
    await screen.wait(5000);
    expect(imageSources()).toEqual(['blob:board/1', 'blob:board/2']);
    await screen.wait(10000);
    expect(imageSources()).toEqual(['blob:board/1', 'blob:board/2', 'blob:board/3']);
    // Each map drawn hands its object URLs on to the next.
    await screen.wait(20000);
    expect(screen.env.revoked).toEqual([]);
  });

  it('downloads three pictures at once, so a slow one holds back none of the rest', async () => {
    screen = new Screen(true);
    await screen.mount();
    const names = ['a', 'b', 'c', 'd', 'e', 'f'];
    await screen.answer(jsonReply(feed('v1', names.map((name) => product(name, { image_url: picture(name) })))));
    // a never comes; the others take four seconds each, and one starts as another ends.
    expect(pictureRequests()).toEqual(names.slice(0, 3).map(picture));
    answerPicture(picture('b'), 4000);
    answerPicture(picture('c'), 4000);
    await screen.wait(3999);
    expect(pictureRequests()).toEqual(names.slice(0, 3).map(picture));
    await screen.wait(1);
    expect(pictureRequests()).toEqual(names.slice(0, 5).map(picture));
    answerPicture(picture('d'), 4000);
    answerPicture(picture('e'), 4000);
    await screen.wait(4000);
    // Ten seconds in, while a is still under way, the pictures that came are drawn.
    await screen.wait(2000);
    const stalled = screen.fetches.find((entry) => entry.url === picture('a'))!;
    expect(stalled.init.signal?.aborted).toBe(false);
    expect(imageSources()).toEqual(['blob:board/1', 'blob:board/2', 'blob:board/3', 'blob:board/4']);
    expect(pictureRequests()).toEqual(names.map(picture));
    answerPicture(picture('f'), 1000);
    await screen.wait(1000);
    expect(imageSources()).toEqual(['blob:board/1', 'blob:board/2', 'blob:board/3', 'blob:board/4', 'blob:board/5']);
    expect(stalled.init.signal?.aborted).toBe(false);
  });

  it('withdraws the pictures of a board drawn early only once it is off the screen', async () => {
    screen = new Screen(true);
    await screen.mount();
    await screen.answer(jsonReply(feed('v1', ['a', 'b'].map((name) => product(name, { image_url: picture(name) })))));
    answerPicture(picture('a'));
    await screen.wait(10000);
    expect(imageSources()).toEqual(['blob:board/1']);
    await screen.raise('');
    await screen.answer(jsonReply(feed('v2', [product('c')])));
    expect(screen.env.revoked).toEqual([]);
    await screen.wait(10000);
    expect(screen.env.revoked).toEqual(['blob:board/1']);
  });

  it('never hands a picture given up to the engine: its slot stays empty and the rest are drawn', async () => {
    screen = new Screen(true);
    await screen.mount();
    await screen.answer(jsonReply(feed('v1', ['a', 'b'].map((name) => product(name, { image_url: picture(name) })))));
    const huge = screen.fetches.find((entry) => entry.url === picture('a'))!;
    await act(async () => {
      huge.resolve(new Response('x', { headers: { 'Content-Length': String(300 * 1024 * 1024) } }));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(huge.init.signal?.aborted).toBe(true);
    answerPictures(0);
    await screen.wait(0);
    expect(imageSources()).toEqual(['blob:board/1']);
    expect(screen.container.querySelectorAll('.board-product')[1].querySelector('img')?.getAttribute('src')).toBe('blob:board/1');
    expect([...screen.cache.entries.keys()]).toEqual([picture('b')]);
  });

  it('ends a picture download that stalls, drawing the board without it', async () => {
    screen = new Screen(true);
    await screen.mount();
    await screen.answer(jsonReply(feed('v1', [product('a', { image_url: picture('a') })])));
    await screen.wait(10000);
    expect(screen.ready).toEqual([SEQ]);
    const stalled = screen.fetches.find((entry) => entry.url === picture('a'))!;
    expect(stalled.init.signal?.aborted).toBe(false);
    await screen.wait(20000);
    expect(stalled.init.signal?.aborted).toBe(true);
    expect(imageSources()).toEqual([]);
    expect(screen.container.querySelector('.board-product-name')?.textContent).toBe('Product a');
  });

  it.each<[string, () => Promise<void>]>([
    // The new board names the picture that came, and one still to come that holds its own map back.
    ['a new board replaces it', async () => {
      await screen.raise('');
      await screen.answer(jsonReply(feed('v2', [product('c', { image_url: picture('a') }), product('d', { image_url: picture('d') })])));
    }],
    ['the view ends', () => screen.unmount()],
  ])('withdraws the pictures of an unfinished load at once when %s', async (_name, interrupt) => {
    screen = new Screen(true);
    await screen.mount();
    await screen.answer(jsonReply(feed('v1', ['a', 'b', 'c'].map((name) => product(name, { image_url: picture(name) })))));
    const answerPicture = async (name: string) => {
      const request = screen.fetches.find((entry) => entry.url === picture(name));
      await act(async () => {
        request?.resolve(new Response('png'));
        await vi.advanceTimersByTimeAsync(0);
      });
    };
    await answerPicture('a');
    await interrupt();
    // The downloads under way are ended, and the picture that came before them withdrawn, once.
    for (const name of ['b', 'c']) expect(screen.fetches.find((entry) => entry.url === picture(name))?.init.signal?.aborted).toBe(true);
    expect(screen.env.revoked).toEqual(['blob:board/1']);
    // A late answer makes no object URL, which nothing would draw.
    await answerPicture('b');
    await answerPicture('c');
    expect(screen.env.revoked).toEqual(['blob:board/1']);
    expect(imageSources()).not.toContain('blob:board/1');
  });

  it('lets go of the sources of its pictures as the view ends, not when the elements are collected', async () => {
    screen = new Screen(true);
    await screen.mount();
    await screen.answer(jsonReply(pictured('v1', ['a'])));
    for (let step = 0; step < 2; step += 1) {
      answerPictures(0);
      await screen.wait(0);
    }
    const images = [...screen.container.querySelectorAll('img')];
    expect(images.map((image) => image.getAttribute('src'))).toEqual(['blob:board/1', 'blob:board/2']);
    await screen.unmount();
    expect(images.map((image) => image.getAttribute('src'))).toEqual([null, null]);
  });

  it('withdraws the pictures of a replaced board only once they are off the screen', async () => {
    screen = new Screen(true);
    await screen.mount();
    await screen.answer(jsonReply(pictured('v1', ['a'])));
    answerPictures(0);
    await screen.wait(0);
    answerPictures(0);
    await screen.wait(0);
    expect(imageSources()).toEqual(['blob:board/1', 'blob:board/2']);

    // The new version's two new pictures take six and nine seconds; the logo comes from the cache.
    await screen.raise('');
    await screen.answer(jsonReply(pictured('v2', ['c', 'd'])));
    answerPicture(picture('c'), 6000);
    answerPicture(picture('d'), 9000);
    await screen.wait(8500);
    // Eight and a half seconds after the board changed, the old pictures are still the ones drawn.
    expect(screen.env.revoked).toEqual([]);
    expect(imageSources()).toEqual(['blob:board/1']);
    await screen.wait(500);
    expect(imageSources()).toEqual(['blob:board/3', 'blob:board/4', 'blob:board/5']);
    await screen.wait(9999);
    expect(screen.env.revoked).toEqual([]);
    await screen.wait(1);
    expect(screen.env.revoked).toEqual(['blob:board/1', 'blob:board/2']);

    await screen.unmount();
    await screen.wait(10000);
    expect(screen.env.revoked).toEqual(['blob:board/1', 'blob:board/2', 'blob:board/3', 'blob:board/4', 'blob:board/5']);
  });

  it('fetches no product picture when the feed hides them, but still the logo', async () => {
    screen = new Screen(true);
    await screen.mount();
    await screen.answer(jsonReply({ ...pictured('v1', ['a']), board: { settings: { show_images: false } } }));
    answerPictures(0);
    await screen.wait(0);
    expect(screen.fetches.filter((f) => f.url !== FEED_URL).map((f) => f.url)).toEqual([LOGO]);
    expect(screen.container.querySelector('.board-thumb')).toBeNull();
    expect(imageSources()).toEqual(['blob:board/1']);
  });
});
