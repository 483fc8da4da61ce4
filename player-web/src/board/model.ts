// The pure side of a menu board: any JSON value in, a bounded model and its pages out. Nothing
// here measures text or touches the page: the layout budgets the same heights, in vh, that
// board.css gives the header, rows and lines, so pages are known before anything is drawn.

import { isRecord, listOf, type Fields } from '../platform/json';

export interface BoardOptionItem {
  name: string;
  price: number;
}

export interface BoardOption {
  name: string;
  items: BoardOptionItem[];
}

export interface BoardItem {
  id: string;
  name: string;
  description: string;
  price: number;
  comparePrice: number | null;
  imageUrl: string | null;
  badges: string[];
  options: BoardOption[];
  featured: boolean;
  soldOut: boolean;
}

export interface BoardCategory {
  id: string;
  name: string;
  products: BoardItem[];
}

export interface BoardModel {
  name: string;
  showImages: boolean;
  showDescriptions: boolean;
  showOptions: boolean;
  pageSeconds: number;
  headline: string;
  footerText: string;
  businessName: string;
  logoUrl: string | null;
  currency: string;
  currencySymbol: string;
  accent: string | null;
  language: string;
  categories: BoardCategory[];
  version: string;
}

export type BoardCell =
  | { kind: 'category'; key: string; name: string; continued: boolean }
  | { kind: 'product'; key: string; product: BoardItem };

export interface BoardPage {
  columns: BoardCell[][];
}

// The feed as the service publishes it; every part may be missing or of the wrong kind.
export type BoardFeed = unknown;

// Must change together with the heights in board.css.
export const BOARD_METRICS = {
  body: 78,
  category: 6.4,
  row: 5.6,
  description: 3,
  options: 2.8,
  imageRow: 10,
} as const;

const DEFAULT_PAGE_SECONDS = 12;
const MIN_PAGE_SECONDS = 5;
const DEFAULT_CURRENCY = 'TRY';
const DEFAULT_CURRENCY_SYMBOL = '₺';
const DEFAULT_LANGUAGE = 'tr';
const MAX_URL_LENGTH = 2048;
const MAX_BADGE_LENGTH = 40;
// As long as a product's name may be: far above any badge a menu carries, yet a feed of a thousand
// products with huge badges no longer costs seconds of drawing at every page.
const MAX_TEXT_BADGE_LENGTH = 200;
const MAX_BADGES = 2;
// Every product of a board is drawn at once, one page over the other: a hostile feed of a hundred
// thousand products would cost gigabytes. Real menus stay far below this.
export const MAX_BOARD_PRODUCTS = 1000;

function clipText(value: unknown, limit = 200): string {
  return typeof value === 'string' ? value.trim().slice(0, limit) : '';
}

function finiteOrNull(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function asRecord(value: unknown): Fields {
  return isRecord(value) ? value : {};
}

// Only web addresses: a data:, blob: or javascript: URL in a feed is never drawn.
function resolveFeedUrl(value: unknown, baseUrl: string): string | null {
  const text = clipText(value, MAX_URL_LENGTH);
  if (text === '') return null;
  try {
    const url = new URL(text, baseUrl);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

// A text badge is the feed's own and is not trimmed; the row lets it shrink before the price does.
function badgeText(element: unknown): string {
  if (typeof element === 'string') return element.slice(0, MAX_TEXT_BADGE_LENGTH);
  if (!isRecord(element)) return '';
  const name = element.name;
  return clipText(name !== undefined && name !== null ? name : element.label, MAX_BADGE_LENGTH);
}

function normalizeOptions(value: unknown): BoardOption[] {
  const options: BoardOption[] = [];
  for (const entry of listOf(value)) {
    const option = asRecord(entry);
    const items: BoardOptionItem[] = [];
    for (const itemEntry of listOf(option.items)) {
      const item = asRecord(itemEntry);
      const name = clipText(item.name, 60);
      if (name !== '') items.push({ name, price: finiteOrNull(item.price) ?? 0 });
    }
    if (items.length > 0) options.push({ name: clipText(option.name, 60), items });
  }
  return options;
}

function normalizeProduct(
  product: Fields,
  price: number,
  name: string,
  categoryIndex: number,
  productIndex: number,
  baseUrl: string,
): BoardItem {
  const compare = finiteOrNull(product.compare_price);
  return {
    id: clipText(product.id, 64) || `${categoryIndex}:${productIndex}`,
    name,
    description: clipText(product.description, 400),
    price,
    comparePrice: compare !== null && compare > price ? compare : null,
    imageUrl: resolveFeedUrl(product.image_url, baseUrl),
    badges: listOf(product.badges)
      .map(badgeText)
      .filter((badge) => badge !== '')
      .slice(0, MAX_BADGES),
    options: normalizeOptions(product.options),
    featured: product.is_featured === true,
    soldOut: product.sold_out === true,
  };
}

function normalizeCategories(value: unknown[], baseUrl: string): BoardCategory[] {
  const categories: BoardCategory[] = [];
  let room = MAX_BOARD_PRODUCTS;
  for (const entry of value) {
    if (room === 0) break;
    const category = asRecord(entry);
    if (category.is_active === false) continue;
    const products: BoardItem[] = [];
    for (const productEntry of listOf(category.products)) {
      if (products.length === room) break;
      const product = asRecord(productEntry);
      if (product.is_active === false) continue;
      const price = finiteOrNull(product.price);
      const name = clipText(product.name);
      if (price === null || name === '') continue;
      products.push(normalizeProduct(product, price, name, categories.length, products.length, baseUrl));
    }
    if (products.length === 0) continue;
    room -= products.length;
    categories.push({
      id: clipText(category.id, 64) || String(categories.length),
      name: clipText(category.name),
      products,
    });
  }
  return categories;
}

// The board's picture addresses, each once: the logo, and the products' pictures unless the
// board hides them (onlyShown).
export function boardPictureUrls(board: BoardModel, onlyShown = true): string[] {
  const urls = new Set<string>();
  if (board.logoUrl) urls.add(board.logoUrl);
  if (board.showImages || !onlyShown) {
    for (const category of board.categories) {
      for (const product of category.products) if (product.imageUrl) urls.add(product.imageUrl);
    }
  }
  return [...urls];
}

export function normalizeBoard(raw: unknown, baseUrl: string): BoardModel | null {
  const root = asRecord(raw);
  if (!Array.isArray(root.categories)) return null;
  const board = asRecord(root.board);
  const settings = asRecord(board.settings);
  const business = asRecord(root.business);
  const accent = clipText(business.primary_color, 9);
  return {
    name: clipText(board.name, 200),
    showImages: settings.show_images !== false,
    showDescriptions: settings.show_descriptions !== false,
    showOptions: settings.show_options !== false,
    pageSeconds: Math.max(MIN_PAGE_SECONDS, finiteOrNull(settings.page_seconds) ?? DEFAULT_PAGE_SECONDS),
    headline: clipText(settings.headline, 80),
    footerText: clipText(settings.footer_text, 160),
    businessName: clipText(business.name, 120),
    logoUrl: resolveFeedUrl(business.logo_url, baseUrl),
    currency: clipText(business.currency, 3).toUpperCase() || DEFAULT_CURRENCY,
    currencySymbol: clipText(business.currency_symbol, 4) || DEFAULT_CURRENCY_SYMBOL,
    accent: /^#[0-9a-fA-F]{6}$/.test(accent) ? accent : null,
    language: clipText(root.language, 10) || clipText(settings.language, 10) || DEFAULT_LANGUAGE,
    categories: normalizeCategories(root.categories, baseUrl),
    version: clipText(root.version, 64),
  };
}

function isWholeAmount(amount: number): boolean {
  // Math.round rounds halves upwards, so 12.004 counts as whole and 12.005 does not.
  return Math.round(amount * 100) % 100 === 0;
}

// Building a formatter costs far more than using one, and a board formats every price it draws.
const formatters = new Map<string, Intl.NumberFormat | null>();
const MAX_FORMATTERS = 32;

function currencyFormatter(language: string, currency: string, whole: boolean): Intl.NumberFormat | null {
  const key = `${language}|${currency}|${whole}`;
  let formatter = formatters.get(key);
  if (formatter === undefined) {
    try {
      formatter = new Intl.NumberFormat(language, {
        style: 'currency',
        currency,
        currencyDisplay: 'narrowSymbol',
        maximumFractionDigits: 2,
        minimumFractionDigits: whole ? 0 : 2,
      });
    } catch {
      // A malformed language tag or a currency that is not three letters.
      formatter = null;
    }
    if (formatters.size >= MAX_FORMATTERS) formatters.clear();
    formatters.set(key, formatter);
  }
  return formatter;
}

export function formatPrice(amount: number, model: Pick<BoardModel, 'language' | 'currency' | 'currencySymbol'>): string {
  const whole = isWholeAmount(amount);
  const formatter = currencyFormatter(model.language || DEFAULT_LANGUAGE, model.currency, whole);
  if (formatter) {
    try {
      return formatter.format(amount);
    } catch {
      // Falls through to the plain form.
    }
  }
  return model.currencySymbol + amount.toFixed(whole ? 0 : 2);
}

export function productRowHeight(
  item: BoardItem,
  model: Pick<BoardModel, 'showDescriptions' | 'showOptions' | 'showImages'>,
): number {
  let height: number = BOARD_METRICS.row;
  if (model.showDescriptions && item.description !== '') height += BOARD_METRICS.description;
  if (model.showOptions && item.options.length > 0) height += BOARD_METRICS.options;
  if (model.showImages && item.imageUrl !== null) height = Math.max(height, BOARD_METRICS.imageRow);
  return height;
}

export function boardColumns(width: number, height: number): 1 | 2 | 3 {
  const aspect = height > 0 ? width / height : 16 / 9;
  if (aspect < 0.9) return 1;
  if (aspect >= 1.6) return 3;
  return 2;
}

// One greedy pass: a column breaks only between products, and a category header always travels
// with the product under it.
export function layoutBoard(model: BoardModel, columnCount: number): BoardPage[] {
  const perPage = Math.max(1, Math.floor(columnCount) || 1);
  const pages: BoardPage[] = [];
  let columns: BoardCell[][] = [];
  let cells: BoardCell[] = [];
  let used = 0;

  const closeColumn = (): void => {
    columns.push(cells);
    cells = [];
    used = 0;
    if (columns.length === perPage) {
      pages.push({ columns });
      columns = [];
    }
  };

  for (const category of model.categories) {
    let first = true;
    for (const product of category.products) {
      const height = productRowHeight(product, model);
      const need = height + (first || used === 0 ? BOARD_METRICS.category : 0);
      if (used > 0 && used + need > BOARD_METRICS.body) closeColumn();
      if (first || used === 0) {
        cells.push({ kind: 'category', key: `${category.id}:head`, name: category.name, continued: !first });
        used += BOARD_METRICS.category;
      }
      cells.push({ kind: 'product', key: `${category.id}:${product.id}`, product });
      used += height;
      first = false;
    }
  }
  if (cells.length > 0) closeColumn();
  if (columns.length > 0) pages.push({ columns });
  return pages;
}
