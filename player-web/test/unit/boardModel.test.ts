import { describe, expect, it } from 'vitest';
import {
  BOARD_METRICS,
  boardColumns,
  boardPictureUrls,
  formatPrice,
  layoutBoard,
  MAX_BOARD_PRODUCTS,
  normalizeBoard,
  productRowHeight,
  type BoardCell,
  type BoardModel,
} from '../../src/board/model';

const BASE = 'https://menu.example/feeds/board-1.json';

function feedWith(product: Record<string, unknown>, extra: Record<string, unknown> = {}): unknown {
  return { categories: [{ id: 'c', name: 'Drinks', products: [{ name: 'Tea', price: 3, ...product }] }], ...extra };
}

function onlyProduct(raw: unknown) {
  return normalizeBoard(raw, BASE)?.categories[0]?.products[0];
}

function model(raw: unknown): BoardModel {
  const result = normalizeBoard(raw, BASE);
  if (!result) throw new Error('feed refused');
  return result;
}

describe('normalizeBoard refuses only a feed without a list of categories', () => {
  it.each([
    ['null', null],
    ['a number', 7],
    ['a text', 'menu'],
    ['an array', [{ categories: [] }]],
    ['categories missing', {}],
    ['categories null', { categories: null }],
    ['categories a record', { categories: { a: 1 } }],
    ['categories a text', { categories: 'x' }],
  ])('%s gives null', (_name, raw) => {
    expect(normalizeBoard(raw, BASE)).toBeNull();
  });

  it('takes an empty list of categories as a board without pages', () => {
    const board = model({ categories: [] });
    expect(board.categories).toEqual([]);
    expect(layoutBoard(board, 3)).toEqual([]);
  });
});

describe('normalizeBoard defaults and caps of the board', () => {
  const defaults = model({ categories: [] });

  it('fills every field with its default', () => {
    expect(defaults).toEqual({
      name: '',
      showImages: true,
      showDescriptions: true,
      showOptions: true,
      pageSeconds: 12,
      headline: '',
      footerText: '',
      businessName: '',
      logoUrl: null,
      currency: 'TRY',
      currencySymbol: '₺',
      accent: null,
      language: 'tr',
      categories: [],
      version: '',
    });
  });

  const huge = 'x'.repeat(1_000_000);
  it.each<[string, unknown, keyof BoardModel, unknown]>([
    ['page_seconds 2', { board: { settings: { page_seconds: 2 } } }, 'pageSeconds', 5],
    ['page_seconds 7.5', { board: { settings: { page_seconds: 7.5 } } }, 'pageSeconds', 7.5],
    ['page_seconds as text', { board: { settings: { page_seconds: '20' } } }, 'pageSeconds', 12],
    ['page_seconds negative', { board: { settings: { page_seconds: -30 } } }, 'pageSeconds', 5],
    ['page_seconds NaN', { board: { settings: { page_seconds: NaN } } }, 'pageSeconds', 12],
    ['page_seconds infinite', { board: { settings: { page_seconds: Infinity } } }, 'pageSeconds', 12],
    ['show_images false', { board: { settings: { show_images: false } } }, 'showImages', false],
    ['show_images "false"', { board: { settings: { show_images: 'false' } } }, 'showImages', true],
    ['show_descriptions 0', { board: { settings: { show_descriptions: 0 } } }, 'showDescriptions', true],
    ['show_options false', { board: { settings: { show_options: false } } }, 'showOptions', false],
    ['settings an array', { board: { settings: [1, 2] } }, 'pageSeconds', 12],
    ['board name trimmed', { board: { name: '  Main  ' } }, 'name', 'Main'],
    ['huge board name', { board: { name: huge } }, 'name', 'x'.repeat(200)],
    ['huge headline', { board: { settings: { headline: huge } } }, 'headline', 'x'.repeat(80)],
    ['huge footer', { board: { settings: { footer_text: huge } } }, 'footerText', 'x'.repeat(160)],
    ['huge business name', { business: { name: huge } }, 'businessName', 'x'.repeat(120)],
    ['currency usd', { business: { currency: 'usd' } }, 'currency', 'USD'],
    ['currency EURO', { business: { currency: 'EURO' } }, 'currency', 'EUR'],
    ['currency blank', { business: { currency: '   ' } }, 'currency', 'TRY'],
    ['currency a number', { business: { currency: 978 } }, 'currency', 'TRY'],
    ['currency symbol cut', { business: { currency_symbol: ' Lira! ' } }, 'currencySymbol', 'Lira'],
    ['accent upper case', { business: { primary_color: '#FF5B1F' } }, 'accent', '#FF5B1F'],
    ['accent padded', { business: { primary_color: '  #ff5b1f ' } }, 'accent', '#ff5b1f'],
    ['accent without sign', { business: { primary_color: 'ff5b1f' } }, 'accent', null],
    ['accent eight digits', { business: { primary_color: '#ff5b1f80' } }, 'accent', null],
    ['accent three digits', { business: { primary_color: '#fff' } }, 'accent', null],
    ['accent not hex', { business: { primary_color: '#ggg000' } }, 'accent', null],
    ['language from settings', { board: { settings: { language: 'en' } } }, 'language', 'en'],
    ['top language first', { language: 'de', board: { settings: { language: 'en' } } }, 'language', 'de'],
    ['language keeps case', { language: 'EN' }, 'language', 'EN'],
    ['language cut', { language: 'en-GB-oxendict-x' }, 'language', 'en-GB-oxen'],
    ['version a number', { version: 3 }, 'version', ''],
    ['version trimmed', { version: ' v7 ' }, 'version', 'v7'],
    ['logo relative', { business: { logo_url: '/img/logo.png' } }, 'logoUrl', 'https://menu.example/img/logo.png'],
    ['logo data URL', { business: { logo_url: 'data:image/png;base64,AAAA' } }, 'logoUrl', null],
    ['logo javascript', { business: { logo_url: 'javascript:alert(1)' } }, 'logoUrl', null],
    ['logo blob', { business: { logo_url: 'blob:https://menu.example/1' } }, 'logoUrl', null],
    ['business null', { business: null }, 'currency', 'TRY'],
  ])('%s', (_name, extra, field, expected) => {
    expect(model({ categories: [], ...(extra as object) })[field]).toEqual(expected);
  });

  it('cuts a picture address to 2048 characters before it is read', () => {
    const long = `https://menu.example/${'a'.repeat(3000)}`;
    expect(model({ categories: [], business: { logo_url: long } }).logoUrl).toBe(long.slice(0, 2048));
  });
});

describe('normalizeBoard products', () => {
  it.each<[string, Record<string, unknown>, unknown]>([
    ['price as text dropped', { price: '12.50' }, undefined],
    ['price NaN dropped', { price: NaN }, undefined],
    ['price infinite dropped', { price: -Infinity }, undefined],
    ['price missing dropped', { price: undefined }, undefined],
    ['blank name dropped', { name: '   ' }, undefined],
    ['name a number dropped', { name: 5 }, undefined],
    ['inactive dropped', { is_active: false }, undefined],
  ])('%s', (_name, product, expected) => {
    expect(onlyProduct(feedWith(product))).toEqual(expected);
  });

  it.each<[string, Record<string, unknown>, string, unknown]>([
    ['zero price kept', { price: 0 }, 'price', 0],
    ['negative price kept', { price: -2.5 }, 'price', -2.5],
    ['active null kept', { is_active: null }, 'name', 'Tea'],
    ['compare above price', { compare_price: 4 }, 'comparePrice', 4],
    ['compare equal to price', { compare_price: 3 }, 'comparePrice', null],
    ['compare below price', { compare_price: 2 }, 'comparePrice', null],
    ['compare as text', { compare_price: '9' }, 'comparePrice', null],
    ['featured true', { is_featured: true }, 'featured', true],
    ['featured "true"', { is_featured: 'true' }, 'featured', false],
    ['sold out 1', { sold_out: 1 }, 'soldOut', false],
    ['sold out true', { sold_out: true }, 'soldOut', true],
    ['huge name', { name: 'n'.repeat(100_000) }, 'name', 'n'.repeat(200)],
    ['huge description', { description: ` ${'d'.repeat(100_000)}` }, 'description', 'd'.repeat(400)],
    ['huge id', { id: 'i'.repeat(500) }, 'id', 'i'.repeat(64)],
    ['numeric id gives a position', { id: 42 }, 'id', '0:0'],
    ['relative picture', { image_url: 'img/tea.png' }, 'imageUrl', 'https://menu.example/feeds/img/tea.png'],
    ['ftp picture', { image_url: 'ftp://menu.example/tea.png' }, 'imageUrl', null],
    ['http picture', { image_url: 'http://menu.example/tea.png' }, 'imageUrl', 'http://menu.example/tea.png'],
    [
      'badges from texts and records',
      { badges: ['New', { name: 'Hot' }, { label: 'Vegan' }] },
      'badges',
      ['New', 'Hot'],
    ],
    ['badge name a number hides its label', { badges: [{ name: 5, label: 'Vegan' }] }, 'badges', []],
    ['badge name null uses the label', { badges: [{ name: null, label: 'Vegan' }, 7, '', null] }, 'badges', ['Vegan']],
    ['text badge of 60 stays whole', { badges: [` ${'b'.repeat(59)}`] }, 'badges', [` ${'b'.repeat(59)}`]],
    ['huge text badge cut to 200', { badges: [` ${'b'.repeat(100_000)}`] }, 'badges', [` ${'b'.repeat(199)}`]],
    ['record badge cut to 40', { badges: [{ name: 'b'.repeat(60) }, { label: ` ${'l'.repeat(60)}` }] }, 'badges', ['b'.repeat(40), 'l'.repeat(40)]],
    ['badges not a list', { badges: 'New' }, 'badges', []],
    [
      'options drop nameless items and empty options',
      {
        options: [
          { name: 'Size', items: [{ name: 'Small' }, { name: 'Large', price: 1.5 }, { price: 2 }] },
          { name: 'Empty', items: [{ name: '  ' }] },
          { items: [{ name: 'Ice', price: 'free' }] },
          'junk',
        ],
      },
      'options',
      [
        { name: 'Size', items: [{ name: 'Small', price: 0 }, { name: 'Large', price: 1.5 }] },
        { name: '', items: [{ name: 'Ice', price: 0 }] },
      ],
    ],
  ])('%s', (_name, product, field, expected) => {
    const item = onlyProduct(feedWith(product));
    expect(item?.[field as keyof typeof item]).toEqual(expected);
  });

  it('numbers ids by position among kept entries only', () => {
    const board = model({
      categories: [
        { is_active: false, products: [{ name: 'Hidden', price: 1 }] },
        { products: [] },
        { products: [{ name: 'Bad', price: 'x' }, { name: 'A', price: 1 }, { id: ' ', name: 'B', price: 2 }] },
        { products: [{ name: 'C', price: 3 }] },
      ],
    });
    expect(board.categories.map((c) => c.id)).toEqual(['0', '1']);
    expect(board.categories.flatMap((c) => c.products.map((p) => p.id))).toEqual(['0:0', '0:1', '1:0']);
  });

  it('keeps thousands of products in feed order up to its cap, and drops the rest', () => {
    const products = Array.from({ length: 5000 }, (_, index) => ({ id: `p${index}`, name: `Item ${index}`, price: index }));
    const board = model({
      categories: [
        { id: 'few', products: [{ name: 'Bad', price: 'x' }, ...products.slice(0, 3)] },
        { id: 'all', products },
        'not a record',
        null,
        { id: 'after', products: products.slice(0, 2) },
      ],
    });
    expect(board.categories.map((category) => category.id)).toEqual(['few', 'all']);
    const kept = board.categories.flatMap((category) => category.products.map((product) => product.id));
    expect(kept).toHaveLength(MAX_BOARD_PRODUCTS);
    expect(kept.slice(0, 5)).toEqual(['p0', 'p1', 'p2', 'p0', 'p1']);
    expect(kept[MAX_BOARD_PRODUCTS - 1]).toBe(`p${MAX_BOARD_PRODUCTS - 4}`);
    const pages = layoutBoard(board, 3);
    expect(pages.flatMap((page) => page.columns.flat()).filter((cell) => cell.kind === 'product')).toHaveLength(MAX_BOARD_PRODUCTS);
  });
});

describe('boardPictureUrls', () => {
  it('lists the logo and each product picture once, skipping products without one', () => {
    const board = model({
      business: { logo_url: '/logo.png' },
      categories: [{ products: [{ name: 'A', price: 1, image_url: '/a.png' }, { name: 'B', price: 1 }, { name: 'C', price: 1, image_url: '/a.png' }] }],
    });
    expect(boardPictureUrls(board)).toEqual(['https://menu.example/logo.png', 'https://menu.example/a.png']);
  });
});

describe('formatPrice', () => {
  const usdEn = { language: 'en', currency: 'USD', currencySymbol: '$' };
  it.each<[string, number, { language: string; currency: string; currencySymbol: string }, string]>([
    ['dollars, whole', 12, usdEn, '$12'],
    ['dollars, fraction', 12.5, usdEn, '$12.50'],
    ['dollars, nearly whole', 12.004, usdEn, '$12'],
    ['dollars, cents', 12.01, usdEn, '$12.01'],
    ['dollars, grouping', 1234.5, usdEn, '$1,234.50'],
    ['dollars, negative', -2.5, usdEn, '-$2.50'],
    ['dollars in en-GB', 3, { language: 'en-GB', currency: 'USD', currencySymbol: '$' }, '$3'],
    ['pounds in EN', 7.25, { language: 'EN', currency: 'GBP', currencySymbol: '£' }, '£7.25'],
    ['lira in tr', 1234.5, { language: 'tr', currency: 'TRY', currencySymbol: '₺' }, '₺1.234,50'],
    ['lira whole in tr', 45, { language: 'tr', currency: 'TRY', currencySymbol: '₺' }, '₺45'],
    ['euros in de', 1234.5, { language: 'de', currency: 'EUR', currencySymbol: '€' }, '1.234,50\u00a0€'],
    ['empty language reads as tr', 45, { language: '', currency: 'TRY', currencySymbol: '₺' }, '₺45'],
    ['TL is no currency code', 45, { language: 'tr', currency: 'TL', currencySymbol: '₺' }, '₺45'],
    ['TL with a fraction', 7.5, { language: 'tr', currency: 'TL', currencySymbol: '₺' }, '₺7.50'],
    ['malformed language', 1234.5, { language: 'en_US!', currency: 'USD', currencySymbol: '$' }, '$1234.50'],
  ])('%s', (_name, amount, money, expected) => {
    expect(formatPrice(amount, money as BoardModel)).toBe(expected);
  });
});

describe('boardColumns', () => {
  it.each([
    [1920, 1080, 3],
    [1080, 1920, 1],
    [1280, 1024, 2],
    [1600, 1000, 3],
    [900, 1000, 2],
    [899, 1000, 1],
    [1000, 0, 3],
    [1000, -5, 3],
  ])('%i x %i gives %i', (width, height, columns) => {
    expect(boardColumns(width, height)).toBe(columns);
  });
});

describe('productRowHeight', () => {
  const withAll = { description: 'Fresh', options: [{ name: 'Size', items: [{ name: 'S' }] }], image_url: 'a.png' };
  it.each<[string, Record<string, unknown>, Record<string, unknown>, number]>([
    ['plain', {}, {}, 5.6],
    ['description', { description: 'Fresh' }, {}, 8.6],
    ['options', { options: withAll.options }, {}, 5.6 + 2.8],
    ['description and options', { description: 'x', options: withAll.options }, {}, 5.6 + 3 + 2.8],
    ['picture', { image_url: 'a.png' }, {}, 10],
    ['picture, description and options', withAll, {}, 5.6 + 3 + 2.8],
    ['pictures hidden', withAll, { show_images: false }, 5.6 + 3 + 2.8],
    ['all hidden', withAll, { show_images: false, show_descriptions: false, show_options: false }, 5.6],
  ])('%s', (_name, product, settings, height) => {
    const board = model(feedWith(product, { board: { settings } }));
    expect(productRowHeight(board.categories[0].products[0], board)).toBe(height);
  });
});

function plain(count: number, prefix: string): Record<string, unknown>[] {
  return Array.from({ length: count }, (_, index) => ({ id: `${prefix}${index}`, name: `${prefix}${index}`, price: 1 }));
}

function pictured(count: number, prefix: string): Record<string, unknown>[] {
  return Array.from({ length: count }, (_, index) => ({
    id: `${prefix}${index}`,
    name: `${prefix}${index}`,
    price: 1,
    description: 'With a picture',
    image_url: `/img/${prefix}${index}.png`,
  }));
}

function describeCells(cells: BoardCell[]): string[] {
  return cells.map((cell) => (cell.kind === 'category' ? `${cell.name}${cell.continued ? '+' : ''}` : cell.product.id));
}

function shape(raw: unknown, columns: number): string[][][] {
  return layoutBoard(model(raw), columns).map((page) => page.columns.map(describeCells));
}

describe('layoutBoard', () => {
  const d14 = { categories: [{ id: 'D', name: 'D', products: plain(14, 'd') }, { id: 'F', name: 'F', products: pictured(3, 'f') }] };

  it('fills two columns of one page in the worked example', () => {
    expect(shape(d14, 2)).toEqual([
      [
        ['D', ...plain(12, 'd').map((p) => p.id as string)],
        ['D+', 'd12', 'd13', 'F', 'f0', 'f1', 'f2'],
      ],
    ]);
  });

  it('makes one page per column when one column fits the screen', () => {
    const pages = shape(d14, 1);
    expect(pages).toHaveLength(2);
    expect(pages[1]).toEqual([['D+', 'd12', 'd13', 'F', 'f0', 'f1', 'f2']]);
  });

  it('moves a category header together with its first product', () => {
    const raw = { categories: [{ id: 'D', name: 'D', products: plain(12, 'd') }, { id: 'F', name: 'F', products: pictured(3, 'f') }] };
    expect(shape(raw, 2)).toEqual([[['D', ...plain(12, 'd').map((p) => p.id as string)], ['F', 'f0', 'f1', 'f2']]]);
    // A row that would still fit alone moves on when its header does not fit with it.
    const roomForTheRowOnly = { categories: [{ id: 'A', name: 'A', products: plain(11, 'a') }, { id: 'B', name: 'B', products: plain(1, 'b') }] };
    expect(shape(roomForTheRowOnly, 1)).toEqual([[['A', ...plain(11, 'a').map((p) => p.id as string)]], [['B', 'b0']]]);
  });

  it('keeps a product that fills its column to exactly its height', () => {
    // 6.4 + six rows of 8.6 + two picture rows of 10 is exactly 78 in double precision.
    const described = plain(6, 'a').map((product) => ({ ...product, description: 'Fresh' }));
    const raw = { categories: [{ id: 'A', name: 'A', products: [...described, ...pictured(3, 'p')] }] };
    expect(shape(raw, 1)).toEqual([[['A', 'a0', 'a1', 'a2', 'a3', 'a4', 'a5', 'p0', 'p1']], [['A+', 'p2']]]);
  });

  it('breaks a column that a picture row would take just past its height', () => {
    // 6.4 + eleven plain rows + 10 lands a hair above 78 in double precision.
    const raw = { categories: [{ id: 'A', name: 'A', products: [...plain(11, 'a'), ...pictured(1, 'p')] }] };
    expect(shape(raw, 1)).toEqual([[['A', ...plain(11, 'a').map((p) => p.id as string)]], [['A+', 'p0']]]);
  });

  it('splits 13 plain products into two single-column pages', () => {
    const raw = { categories: [{ id: 'A', name: 'A', products: plain(13, 'a') }] };
    const pages = shape(raw, 1);
    expect(pages.map((page) => page[0].length)).toEqual([13, 2]);
    expect(pages[1][0][0]).toBe('A+');
  });

  it('never overfills a column, leaves none empty and starts each with a header', () => {
    const products = Array.from({ length: 400 }, (_, index) => ({
      name: `p${index}`,
      price: 1,
      description: index % 3 === 0 ? 'desc' : '',
      options: index % 4 === 0 ? [{ items: [{ name: 'x' }] }] : [],
      image_url: index % 5 === 0 ? '/i.png' : null,
    }));
    const categories = Array.from({ length: 20 }, (_, index) => ({
      id: `c${index}`,
      name: `C${index}`,
      products: products.slice(index * 20, index * 20 + 20),
    }));
    const board = model({ categories });
    for (const columnCount of [1, 2, 3]) {
      const pages = layoutBoard(board, columnCount);
      pages.forEach((page, index) => {
        expect(page.columns.length).toBe(index === pages.length - 1 ? page.columns.length : columnCount);
        for (const cells of page.columns) {
          expect(cells[0].kind).toBe('category');
          expect(cells[cells.length - 1].kind).toBe('product');
          const height = cells.reduce(
            (sum, cell) => sum + (cell.kind === 'category' ? BOARD_METRICS.category : productRowHeight(cell.product, board)),
            0,
          );
          expect(height).toBeLessThanOrEqual(BOARD_METRICS.body + 1e-9);
        }
      });
    }
  });

  it('treats a column count below one as one', () => {
    expect(layoutBoard(model(d14), 0)).toHaveLength(2);
    expect(layoutBoard(model(d14), NaN)).toHaveLength(2);
  });
});
