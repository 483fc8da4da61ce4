// A live menu board in a playback slot: the saved copy at once, then the feed, polled every
// minute and refetched when the service announces a change; pages turn while the slot is on screen.
import { memo, useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import type { SlotView } from '../playback/engine';
import { LONGEST_TIMER_MS } from '../platform/timers';
import { useBoardEnv, type BoardViewEnv } from './env';
import {
  boardTokenOf,
  dropSavedBoard,
  fetchBoardFeed,
  loadSavedBoard,
  markBoardSeen,
  pruneBoardImages,
  saveBoard,
} from './feed';
import { useBoardImages } from './images';
import {
  boardColumns,
  formatPrice,
  layoutBoard,
  normalizeBoard,
  type BoardCell,
  type BoardItem,
  type BoardModel,
  type BoardOption,
} from './model';
import './board.css';

export const BOARD_POLL_MS = 60000;
const POLL_JITTER_SPAN_MS = 5000;
export const BOARD_CHANGED_EVENT = 'tessaryn:board-changed';

export interface BoardTheme {
  className: string;
  bg: string;
}

const NIGHT: BoardTheme = { className: 'board-theme-night', bg: '#0f0f12' };
const PAPER: BoardTheme = { className: 'board-theme-paper', bg: '#f1f0ec' };

export const BOARD_THEMES: Readonly<Record<string, BoardTheme>> = { default: NIGHT, night: NIGHT, paper: PAPER };

export function boardThemeOf(theme: unknown): BoardTheme {
  return typeof theme === 'string' && Object.prototype.hasOwnProperty.call(BOARD_THEMES, theme)
    ? BOARD_THEMES[theme]
    : NIGHT;
}

export interface BoardLabels {
  continued: string;
  soldOut: string;
}

// The board speaks the feed's language, not the player's.
export function boardLabels(language: string): BoardLabels {
  return language.toLowerCase().startsWith('en')
    ? { continued: 'continued', soldOut: 'Sold out' }
    : { continued: 'devam', soldOut: 'Tükendi' };
}

function channel(hex: string): number {
  const c = parseInt(hex, 16) / 255;
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

export function relativeLuminance(colour: string): number {
  const r = channel(colour.slice(1, 3));
  const g = channel(colour.slice(3, 5));
  const b = channel(colour.slice(5, 7));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// The feed's colour only where it stays readable on the theme's background.
export function readableAccent(accent: string | null, background: string): string | null {
  if (accent === null) return null;
  const a = relativeLuminance(accent);
  const b = relativeLuminance(background);
  const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  return ratio >= 4.5 ? accent : null;
}

// A feed may repeat ids; each repeat gets its occurrence so no row is dropped or drawn twice.
export function distinctKeys(keys: readonly string[]): string[] {
  const seen = new Map<string, number>();
  return keys.map((key) => {
    const count = seen.get(key) ?? 0;
    seen.set(key, count + 1);
    return count === 0 ? key : `${key}#${count}`;
  });
}

// A wait longer than a page timer can hold runs out in several stretches instead of at once.
function waitAtLeast(env: BoardViewEnv, ms: number, callback: () => void): () => void {
  let handle: unknown = null;
  const arm = (left: number): void => {
    const stretch = Math.min(left, LONGEST_TIMER_MS);
    handle = env.setTimeout(() => (left > stretch ? arm(left - stretch) : callback()), stretch);
  };
  arm(ms);
  return () => env.clearTimeout(handle);
}

export function optionsText(options: readonly BoardOption[], feed: BoardModel): string {
  return options
    .map((option) => {
      const items = option.items
        .map((item) => (item.price > 0 ? `${item.name} +${formatPrice(item.price, feed)}` : item.name))
        .join(' · ');
      return option.name === '' ? items : `${option.name}: ${items}`;
    })
    .join('   ');
}

export interface BoardProductRowProps {
  product: BoardItem;
  feed: BoardModel;
  soldOutLabel: string;
  image?: string;
}

// Rows keep their output while pages turn: only a new board or picture map draws them again.
export const BoardProductRow = memo(function BoardProductRow({ product, feed, soldOutLabel, image }: BoardProductRowProps) {
  const withImage = feed.showImages && product.imageUrl !== null;
  const classes = ['board-product'];
  if (product.featured) classes.push('featured');
  if (product.soldOut) classes.push('sold-out');
  if (withImage) classes.push('with-image');
  return (
    <div className={classes.join(' ')}>
      {withImage && <div className="board-thumb">{image !== undefined && <img src={image} alt="" />}</div>}
      <div className="board-product-text">
        <div className="board-product-line">
          <span className="board-product-name">{product.name}</span>
          {product.badges.map((badge, index) => (
            <span key={index} className="board-badge">
              {badge}
            </span>
          ))}
          <span className="board-leader" />
          {product.soldOut ? (
            <span className="board-sold-out">{soldOutLabel}</span>
          ) : (
            <>
              {product.comparePrice !== null && (
                <s className="board-compare">{formatPrice(product.comparePrice, feed)}</s>
              )}
              <span className="board-price">{formatPrice(product.price, feed)}</span>
            </>
          )}
        </div>
        {feed.showDescriptions && product.description !== '' && (
          <div className="board-description">{product.description}</div>
        )}
        {feed.showOptions && product.options.length > 0 && (
          <div className="board-options">{optionsText(product.options, feed)}</div>
        )}
      </div>
    </div>
  );
});

export interface BoardViewProps {
  slot: SlotView;
  active: boolean;
  onReady: (seq: number) => void;
  onError: (seq: number) => void;
}

interface BoardStart {
  token: string;
  theme: BoardTheme;
  board: BoardModel | null;
  etag: string;
}

// A saved copy counts only for the very feed address it came from (two feeds can share the last
// piece of their address), and its entity tag only when it still gives a board to show.
function startBoard(slot: SlotView, env: BoardViewEnv): BoardStart {
  const media = slot.item.media;
  const token = boardTokenOf(typeof media.url === 'string' ? media.url : slot.src, media.options);
  const theme = boardThemeOf(media.options?.theme);
  const saved = loadSavedBoard(token, env);
  const board = saved && saved.url === slot.src ? normalizeBoard(saved.raw, saved.url) : null;
  return { token, theme, board, etag: board && saved ? saved.etag : '' };
}

function cellKeys(cells: readonly BoardCell[]): string[] {
  return distinctKeys(cells.map((cell) => cell.key));
}

export function BoardView({ slot, active, onReady, onError }: BoardViewProps) {
  const env = useBoardEnv();
  const [start] = useState(() => startBoard(slot, env));
  const [board, setBoard] = useState<BoardModel | null>(start.board);
  const [viewport, setViewport] = useState(() => env.viewport());
  const [page, setPage] = useState(0);

  const { seq, src } = slot;
  const { token, theme } = start;
  const callbacks = useRef({ onReady, onError });
  callbacks.current = { onReady, onError };
  const reported = useRef(false);
  const root = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    if (board && !reported.current) {
      reported.current = true;
      callbacks.current.onReady(seq);
    }
  }, [board, seq]);

  useEffect(() => {
    let ended = false;
    let etag = start.etag;
    let version = start.board?.version ?? '';
    let inFlight: AbortController | null = null;
    let pollTimer: unknown = null;

    const failed = (): void => {
      if (!reported.current) callbacks.current.onError(seq);
    };

    const refresh = async (): Promise<void> => {
      inFlight?.abort();
      const request = new AbortController();
      inFlight = request;
      const result = await fetchBoardFeed(src, etag, request.signal, env);
      if (ended || request.signal.aborted) return;
      inFlight = null;
      switch (result.kind) {
        case 'fresh': {
          const model = normalizeBoard(result.raw, src);
          if (!model) return failed();
          etag = result.etag;
          saveBoard(token, src, result.etag, result.raw, env);
          if (model.version === '' || model.version !== version) {
            version = model.version;
            setBoard(model);
            void pruneBoardImages(env);
          }
          return;
        }
        case 'gone':
          env.warn(`[tessaryn] board ${token.slice(0, 4)}… returned 404; dropping it`);
          dropSavedBoard(token, env);
          etag = '';
          version = '';
          setBoard(null);
          callbacks.current.onError(seq);
          return;
        case 'failed':
          return failed();
        case 'unchanged':
          // An entity tag is only ever held together with a board on screen, which stays, and
          // whose saved copy is as good as fresh.
          if (etag !== '') markBoardSeen(token, env);
          return;
      }
    };

    const period = BOARD_POLL_MS + Math.min(POLL_JITTER_SPAN_MS - 1, Math.floor(env.random() * POLL_JITTER_SPAN_MS));
    const poll = (): void => {
      pollTimer = env.setTimeout(() => {
        void refresh();
        poll();
      }, period);
    };
    const onChanged = (event: Event): void => {
      const detail: unknown = (event as CustomEvent<unknown>).detail;
      const wanted = detail === undefined || detail === null ? '' : detail;
      if (wanted === '' || wanted === token) void refresh();
    };

    void refresh();
    poll();
    env.events.addEventListener(BOARD_CHANGED_EVENT, onChanged);
    return () => {
      ended = true;
      env.clearTimeout(pollTimer);
      env.events.removeEventListener(BOARD_CHANGED_EVENT, onChanged);
      inFlight?.abort();
    };
    // One cycle per view: the slot layer mounts a new view for every load.
  }, []);

  // A picture that left the page keeps its decoded copy in the engine until the collector finds its
  // element, which can take many board loads: let go of them as the view ends. The root is one
  // element for the view's life (with or without a board), taken here because React has cleared
  // the ref by the time an ending view's clean-ups run.
  useEffect(() => {
    const element = root.current;
    return () => element?.querySelectorAll('img').forEach((image) => image.removeAttribute('src'));
  }, []);

  useEffect(() => {
    const events = env.events;
    const onResize = (): void => setViewport(env.viewport());
    events.addEventListener('resize', onResize);
    return () => events.removeEventListener('resize', onResize);
  }, [env]);

  const columns = boardColumns(viewport.width, viewport.height);
  const pages = useMemo(() => (board ? layoutBoard(board, columns) : []), [board, columns]);
  const images = useBoardImages(board);

  useEffect(() => setPage(0), [active, board, pages.length]);

  useEffect(() => {
    if (!active || !board || pages.length < 2) return undefined;
    return waitAtLeast(env, board.pageSeconds * 1000, () => setPage((current) => (current + 1) % pages.length));
  }, [active, board, pages.length, page, env]);

  if (!board) return <div ref={root} className={`board ${theme.className}`} />;

  const accent = readableAccent(board.accent, theme.bg);
  const rootStyle = accent ? ({ '--board-accent': accent } as CSSProperties) : undefined;
  const labels = boardLabels(board.language);
  const title = board.businessName || board.name;
  const logo = board.logoUrl ? images.get(board.logoUrl) : undefined;
  const current = Math.min(page, Math.max(0, pages.length - 1));

  return (
    <div ref={root} className={`board ${theme.className}`} lang={board.language} style={rootStyle}>
      <header className="board-header">
        {logo !== undefined && <img className="board-logo" src={logo} alt="" />}
        <div className="board-title">{title}</div>
        {board.headline !== '' && <div className="board-headline">{board.headline}</div>}
      </header>
      <main className="board-body">
        {pages.map((boardPage, index) => (
          <div
            key={index}
            className="board-page"
            aria-hidden={index === current ? undefined : true}
            style={{ opacity: index === current ? 1 : 0, gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}
          >
            {boardPage.columns.map((cells, columnIndex) => {
              const keys = cellKeys(cells);
              return (
                <div key={columnIndex} className="board-column">
                  {cells.map((cell, cellIndex) =>
                    cell.kind === 'category' ? (
                      <h2 key={keys[cellIndex]} className="board-category">
                        {cell.name}
                        {cell.continued && <span className="board-continued">({labels.continued})</span>}
                      </h2>
                    ) : (
                      <BoardProductRow
                        key={keys[cellIndex]}
                        product={cell.product}
                        feed={board}
                        soldOutLabel={labels.soldOut}
                        image={cell.product.imageUrl ? images.get(cell.product.imageUrl) : undefined}
                      />
                    ),
                  )}
                </div>
              );
            })}
          </div>
        ))}
      </main>
      <footer className="board-footer">
        <span className="board-footer-text">{board.footerText}</span>
        {pages.length >= 2 && (
          <span className="board-dots" aria-hidden="true">
            {pages.map((_, index) => (
              <i key={index} className={index === current ? 'on' : undefined} />
            ))}
          </span>
        )}
      </footer>
    </div>
  );
}
