import { LONGEST_TIMER_MS, pageTimers, type PageTimers } from '../platform/timers';
import type { MediaItem, PlayItem } from './bundle';

export type PlaybackStatus = 'idle' | 'playing' | 'error';
export type SlotName = 'a' | 'b';
export type SlotPhase = 'resolving' | 'loading' | 'ready' | 'failed';

export interface EngineOptions {
  items: PlayItem[];
  resolveSrc: (media: MediaItem) => Promise<string | null>;
  fallbackSrc: (media: MediaItem, currentSrc: string) => Promise<string | null>;
  onPlayback: (status: PlaybackStatus, mediaId: string | null) => void;
  singleDecoder: boolean;
}

export interface EngineSlot {
  seq: number;
  itemIndex: number;
  item: PlayItem;
  src: string | null;
  phase: SlotPhase;
  triedFallback: boolean;
  flipWhenReady: boolean;
  release: boolean;
  // The list the slot was loaded for: content of an earlier list holds no position of this one.
  generation: number;
}

export interface SlotView {
  seq: number;
  item: PlayItem;
  src: string;
  release: boolean;
}

export interface PlaybackView {
  slotA: SlotView | null;
  slotB: SlotView | null;
  front: SlotName;
  transitionMs: number;
  loopVideo: boolean;
  allFailed: boolean;
}

// Every wait of the engine is a single one: it has no use for intervals.
export type EngineTimers = Pick<PageTimers, 'setTimeout' | 'clearTimeout'>;

export const CROSSFADE_MS = 800;
export const VIDEO_CROSSFADE_MS = 300;
export const FLIP_WATCHDOG_MS = 20000;
export const FIRST_ITEM_WATCHDOG_MS = 30000;
export const SKIP_DELAY_MS = 500;
export const ALL_FAILED_RETRY_MS = 15000;
const PRELOAD_AFTER_CROSSFADE_MS = 150;

export const EMPTY_PLAYBACK_VIEW: PlaybackView = {
  slotA: null,
  slotB: null,
  front: 'a',
  transitionMs: CROSSFADE_MS,
  loopVideo: false,
  allFailed: false,
};

type TimerName = 'displayTimer' | 'frontTimer' | 'watchdogTimer' | 'standbyTimer' | 'retryTimer';
const TIMER_NAMES: readonly TimerName[] = [
  'displayTimer',
  'frontTimer',
  'watchdogTimer',
  'standbyTimer',
  'retryTimer',
];

export function otherSlot(slot: SlotName): SlotName {
  return slot === 'a' ? 'b' : 'a';
}

export function isVideo(item: PlayItem | undefined): boolean {
  const type = item?.media.type;
  return type === 'video' || type === 'hls';
}

function toSlotView(slot: EngineSlot | null): SlotView | null {
  if (!slot || !slot.src || (slot.phase !== 'loading' && slot.phase !== 'ready')) return null;
  return { seq: slot.seq, item: slot.item, src: slot.src, release: slot.release };
}

// Plays one monitor's list in a loop on two slots that crossfade. Stale work is recognised by
// two tokens: the generation (every new list) and the seq of each load of a slot.
export class PlaybackEngine {
  private items: PlayItem[] = [];
  private slots: Record<SlotName, EngineSlot | null> = { a: null, b: null };
  private front: SlotName = 'a';
  private frontIndex = -1;
  private transitionMs = CROSSFADE_MS;
  private allFailed = false;
  private generation = 0;
  private seqCounter = 0;
  private skipCount = 0;
  private pendingFlip = false;
  private readonly timers: Record<TimerName, unknown> = {
    displayTimer: null,
    frontTimer: null,
    watchdogTimer: null,
    standbyTimer: null,
    retryTimer: null,
  };
  private lastReported: string | null = null;
  private destroyed = false;

  constructor(
    private readonly publishView: (view: PlaybackView) => void,
    private readonly opts: () => EngineOptions,
    private readonly clock: EngineTimers = pageTimers,
  ) {}

  setItems(list: PlayItem[]): void {
    if (this.destroyed) return;
    this.generation += 1;
    this.clearTimers();
    this.items = list;
    this.pendingFlip = false;
    this.skipCount = 0;
    this.allFailed = false;
    if (list.length === 0) {
      this.slots = { a: null, b: null };
      this.front = 'a';
      this.frontIndex = -1;
      this.publish();
      this.report('idle', null);
      return;
    }
    if (this.slots[this.front]?.phase === 'ready') {
      // The new list crossfades in over whatever is showing; the old content no longer counts.
      this.frontIndex = -1;
      this.releaseFrontIfNeeded(0);
      this.loadSlot(this.back(), 0, true);
      this.startWatchdog();
    } else {
      this.frontIndex = 0;
      this.slots[this.back()] = null;
      this.loadSlot(this.front, 0, false);
      this.startFrontWatchdog();
    }
    this.publish();
  }

  handleReady(seq: number): void {
    const name = this.findBySeq(seq);
    if (!name) return;
    const slot = this.slots[name] as EngineSlot;
    slot.phase = 'ready';
    this.skipCount = 0;
    this.publish();
    if (this.isOnScreen(name)) {
      this.clearTimer('frontTimer');
      this.onFrontPresented();
    } else if (slot.flipWhenReady) {
      this.flip(name);
    }
  }

  handleEnded(seq: number): void {
    const name = this.findBySeq(seq);
    if (name && this.isOnScreen(name)) this.advance();
  }

  handleError(seq: number): void {
    const name = this.findBySeq(seq);
    if (!name) return;
    const slot = this.slots[name] as EngineSlot;
    if (slot.triedFallback || !slot.src) {
      this.slotFailed(name);
      return;
    }
    slot.triedFallback = true;
    const generation = this.generation;
    const currentSrc = slot.src;
    this.callAsync(() => this.opts().fallbackSrc(slot.item.media, currentSrc)).then((answer) => {
      if (!this.stillAwaited(name, seq, generation)) return;
      if (answer && answer !== currentSrc) {
        this.seqCounter += 1;
        this.slots[name] = { ...slot, seq: this.seqCounter, src: answer, phase: 'loading' };
        this.publish();
      } else {
        this.slotFailed(name);
      }
    });
  }

  destroy(): void {
    this.destroyed = true;
    this.clearTimers();
  }

  private back(): SlotName {
    return otherSlot(this.front);
  }

  private nextAfter(position: number): number {
    return (position + 1) % this.items.length;
  }

  private holds(slot: EngineSlot | null, position: number): slot is EngineSlot {
    return !!slot && slot.generation === this.generation && slot.itemIndex === position;
  }

  private isOnScreen(name: SlotName): boolean {
    return name === this.front && this.holds(this.slots[name], this.frontIndex);
  }

  private findBySeq(seq: number): SlotName | null {
    if (this.destroyed) return null;
    if (this.slots.a?.seq === seq) return 'a';
    if (this.slots.b?.seq === seq) return 'b';
    return null;
  }

  // An answer counts only for the load that asked and only while that load has not failed: a
  // watchdog may fail a slot whose resolve is still out, and reviving it then would present it
  // (and report "playing") under the all-failed cover or behind a skip already under way.
  private stillAwaited(name: SlotName, seq: number, generation: number): boolean {
    const slot = this.slots[name];
    return !this.destroyed && generation === this.generation && slot?.seq === seq && slot.phase !== 'failed';
  }

  // The host's functions may throw or reject; either counts as no answer.
  private callAsync(call: () => Promise<string | null>): Promise<string | null> {
    try {
      return Promise.resolve(call()).catch(() => null);
    } catch {
      return Promise.resolve(null);
    }
  }

  private loadSlot(name: SlotName, position: number, flipWhenReady: boolean): void {
    const item = this.items[position];
    if (!item) return;
    const generation = this.generation;
    this.seqCounter += 1;
    const seq = this.seqCounter;
    this.slots[name] = {
      seq,
      itemIndex: position,
      item,
      src: null,
      phase: 'resolving',
      triedFallback: false,
      flipWhenReady,
      release: false,
      generation,
    };
    if (flipWhenReady) this.pendingFlip = true;
    this.publish();
    this.callAsync(() => this.opts().resolveSrc(item.media)).then((src) => {
      const slot = this.slots[name];
      if (!this.stillAwaited(name, seq, generation) || !slot) return;
      if (!src) {
        this.slotFailed(name);
        return;
      }
      slot.src = src;
      slot.phase = 'loading';
      this.publish();
    });
  }

  private onFrontPresented(): void {
    const slot = this.slots[this.front];
    if (!slot) return;
    this.report('playing', slot.item.media.id);
    this.clearTimer('displayTimer');
    const many = this.items.length > 1;
    if (!isVideo(slot.item) || (slot.item.durationSec > 0 && many)) {
      this.arm('displayTimer', slot.item.durationSec * 1000, () => this.advance());
    }
    if (!many) return;
    const from = this.frontIndex;
    const next = this.nextAfter(from);
    if (this.opts().singleDecoder && isVideo(slot.item) && isVideo(this.items[next])) return;
    const generation = this.generation;
    this.arm('standbyTimer', this.transitionMs + PRELOAD_AFTER_CROSSFADE_MS, () => {
      if (this.destroyed || generation !== this.generation || this.pendingFlip) return;
      const position = this.nextAfter(from);
      const back = this.slots[this.back()];
      if (this.holds(back, position) && back.phase !== 'failed' && !back.release) return;
      this.loadSlot(this.back(), position, false);
    });
  }

  private advance(): void {
    if (this.destroyed || this.items.length < 2) return;
    const next = this.nextAfter(this.frontIndex);
    const back = this.slots[this.back()];
    if (this.holds(back, next) && !back.release) {
      if (back.phase === 'ready') {
        this.flip(this.back());
      } else if (back.phase === 'failed') {
        this.skipFrom(next);
      } else {
        back.flipWhenReady = true;
        this.pendingFlip = true;
        this.startWatchdog();
      }
      return;
    }
    this.releaseFrontIfNeeded(next);
    this.loadSlot(this.back(), next, true);
    this.startWatchdog();
  }

  private releaseFrontIfNeeded(position: number): void {
    if (!this.opts().singleDecoder) return;
    const front = this.slots[this.front];
    if (!front || front.release || !isVideo(front.item) || !isVideo(this.items[position])) return;
    front.release = true;
    this.publish();
  }

  private flip(name: SlotName): void {
    const slot = this.slots[name];
    if (!slot || slot.phase !== 'ready' || slot.release) return;
    this.clearTimer('watchdogTimer');
    this.clearTimer('displayTimer');
    // The first-item watchdog guards the load that started the list; after a flip the front is
    // another load, which must not be failed by it (a cached-copy reload of it, for one).
    this.clearTimer('frontTimer');
    this.pendingFlip = false;
    slot.flipWhenReady = false;
    this.transitionMs = isVideo(slot.item) ? VIDEO_CROSSFADE_MS : CROSSFADE_MS;
    this.front = name;
    this.frontIndex = slot.itemIndex;
    this.allFailed = false;
    this.publish();
    this.onFrontPresented();
  }

  private slotFailed(name: SlotName): void {
    const slot = this.slots[name];
    if (!slot) return;
    const onScreen = this.isOnScreen(name);
    slot.phase = 'failed';
    const hadFlip = slot.flipWhenReady;
    slot.flipWhenReady = false;
    this.publish();
    // Content of an earlier list that fails while the new one comes in simply leaves the screen.
    if (slot.generation !== this.generation) return;
    if (onScreen) {
      this.report('error', null);
      this.clearTimer('displayTimer');
      if (this.items.length <= 1) {
        this.enterAllFailed();
      } else {
        const position = slot.itemIndex;
        this.arm('displayTimer', SKIP_DELAY_MS, () => this.skipFrom(position));
      }
    } else if (hadFlip || this.pendingFlip) {
      this.clearTimer('watchdogTimer');
      this.pendingFlip = false;
      this.skipFrom(slot.itemIndex);
    }
  }

  private skipFrom(position: number): void {
    this.skipCount += 1;
    if (this.skipCount >= this.items.length) {
      this.enterAllFailed();
      return;
    }
    const next = this.nextAfter(position);
    const front = this.slots[this.front];
    // Landing on the item on screen proves that the list still plays: the failures before it do
    // not count towards the all-failed cover, which is only for a list where every item failed.
    // A video there may have played to its end, so it is loaded afresh rather than kept.
    if (next === this.frontIndex && this.holds(front, next) && front.phase === 'ready' && !front.release) {
      this.skipCount = 0;
      if (!isVideo(front.item)) {
        this.onFrontPresented();
        return;
      }
    }
    this.releaseFrontIfNeeded(next);
    this.loadSlot(this.back(), next, true);
    this.startWatchdog();
  }

  private enterAllFailed(): void {
    this.allFailed = true;
    this.pendingFlip = false;
    this.publish();
    this.report('error', null);
    const generation = this.generation;
    this.arm('retryTimer', ALL_FAILED_RETRY_MS, () => {
      if (this.destroyed || generation !== this.generation) return;
      this.slots = { a: null, b: null };
      this.setItems(this.items);
    });
  }

  private startFrontWatchdog(): void {
    const generation = this.generation;
    this.arm('frontTimer', FIRST_ITEM_WATCHDOG_MS, () => {
      if (this.destroyed || generation !== this.generation) return;
      const front = this.slots[this.front];
      if (this.holds(front, this.frontIndex) && front.phase !== 'ready' && front.phase !== 'failed') {
        this.slotFailed(this.front);
      }
    });
  }

  private startWatchdog(): void {
    const generation = this.generation;
    this.arm('watchdogTimer', FLIP_WATCHDOG_MS, () => {
      if (this.destroyed || generation !== this.generation || !this.pendingFlip) return;
      const back = this.slots[this.back()];
      if (back && back.phase !== 'ready') this.slotFailed(this.back());
    });
  }

  private report(status: PlaybackStatus, mediaId: string | null): void {
    const text = `${status}:${mediaId ?? ''}`;
    if (text === this.lastReported) return;
    this.lastReported = text;
    try {
      this.opts().onPlayback(status, mediaId);
    } catch {
      // A listener's failure must not stop playback.
    }
  }

  private publish(): void {
    if (this.destroyed) return;
    this.publishView({
      slotA: toSlotView(this.slots.a),
      slotB: toSlotView(this.slots.b),
      front: this.front,
      transitionMs: this.transitionMs,
      loopVideo: this.items.length === 1,
      allFailed: this.allFailed,
    });
  }

  // A display time longer than a page timer can hold runs out in several stretches.
  private arm(name: TimerName, ms: number, callback: () => void): void {
    this.clearTimer(name);
    const stretch = Math.min(ms, LONGEST_TIMER_MS);
    const handle = this.clock.setTimeout(() => {
      if (this.timers[name] === handle) this.timers[name] = null;
      if (ms > stretch) this.arm(name, ms - stretch, callback);
      else callback();
    }, stretch);
    this.timers[name] = handle;
  }

  private clearTimer(name: TimerName): void {
    const handle = this.timers[name];
    if (handle !== null) this.clock.clearTimeout(handle);
    this.timers[name] = null;
  }

  private clearTimers(): void {
    for (const name of TIMER_NAMES) this.clearTimer(name);
  }
}
