import { afterEach, describe, expect, it, vi } from 'vitest';
import { keepScreenAwake, scheduleNightlyReload, type AwakePage, type ScreenLock } from '../../src/control/keepAwake';
import type { Platform } from '../../src/platform/host';

// Nightly reloads follow the device's wall clock. ctest runs this file under two zones, one without
// and one with daylight saving; the clock-change rows are worked out for those two and are skipped
// in any other zone (a plain `npx vitest run`), where the rest holds as well.
const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
const ZONES_WITH_CLOCK_CHANGE_EXPECTATIONS = ['Europe/Istanbul', 'America/New_York'];

it('runs in the zone that TZ asks for when it names one of the zones worked out below', () => {
  const asked = process.env.TZ ?? '';
  if (ZONES_WITH_CLOCK_CHANGE_EXPECTATIONS.includes(asked)) expect(zone).toBe(asked);
});

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

describe('scheduleNightlyReload', () => {
  afterEach(() => void vi.useRealTimers());

  // Starts the schedule at the local wall-clock time `start` with `minute` drawn, and checks that
  // the reload comes after exactly `delay` ms, at the local wall clock `wallClock`.
  function expectReloadAfter(start: string, minute: number, wallClock: string, delay: number): void {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(start));
    const reload = vi.fn();
    const random = vi.fn(() => (minute + 0.5) / 60);
    scheduleNightlyReload(new Date(), { random, reload, navigator: () => ({ onLine: true }) });

    vi.advanceTimersByTime(delay - 1);
    expect(reload).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(reload).toHaveBeenCalledOnce();
    expect(new Date().getTime()).toBe(new Date(wallClock).getTime());
    expect(random).toHaveBeenCalledOnce();
  }

  // Local wall-clock start, the minute drawn, the local wall clock it must fire at, and the delay.
  it.each([
    ['just before the hour: the same night', '2026-06-02T02:59:59', 7, '2026-06-02T03:07', 7 * MINUTE + 1000],
    ['inside the hour, a later minute: the same day', '2026-06-02T03:10:00', 25, '2026-06-02T03:25', 15 * MINUTE],
    ['inside the hour, an earlier minute: the next day', '2026-06-02T03:10:00', 5, '2026-06-03T03:05', 23 * HOUR + 55 * MINUTE],
    ['exactly at the drawn minute: the next day', '2026-06-02T03:30:00.000', 30, '2026-06-03T03:30', 24 * HOUR],
    ['a millisecond before the drawn minute: the same day', '2026-06-02T03:29:59.999', 30, '2026-06-02T03:30', 1],
  ])('%s', (_name, start, minute, wallClock, delay) => expectReloadAfter(start, minute, wallClock, delay));

  // The delay in each zone: New York changes its clocks on 8 March and 1 November 2026.
  describe.runIf(ZONES_WITH_CLOCK_CHANGE_EXPECTATIONS.includes(zone))('across a daylight-saving change', () => {
    it.each([
      ['the night the clocks go forward', '2026-03-07T22:00:00', 15, '2026-03-08T03:15', 5 * HOUR + 15 * MINUTE, 4 * HOUR + 15 * MINUTE],
      ['the night the clocks go back', '2026-10-31T23:00:00', 45, '2026-11-01T03:45', 4 * HOUR + 45 * MINUTE, 5 * HOUR + 45 * MINUTE],
      ['a day on across the clocks going forward', '2026-03-07T03:40:00', 20, '2026-03-08T03:20', 23 * HOUR + 40 * MINUTE, 22 * HOUR + 40 * MINUTE],
      ['started in the hour that repeats', '2026-11-01T01:30:00', 0, '2026-11-01T03:00', 1 * HOUR + 30 * MINUTE, 2 * HOUR + 30 * MINUTE],
    ])('%s', (_name, start, minute, wallClock, istanbulDelay, newYorkDelay) =>
      expectReloadAfter(start, minute, wallClock, zone === 'Europe/Istanbul' ? istanbulDelay : newYorkDelay),
    );
  });

  it.each([
    ['offline', { onLine: false }, 0],
    ['online', { onLine: true }, 1],
    ['without a navigator', undefined, 1],
  ])('when the moment comes %s: reloads %i times and arms nothing more', (_name, navigatorNow, reloads) => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-06-02T12:00:00'));
    const reload = vi.fn();
    scheduleNightlyReload(new Date(), { random: () => 0, reload, navigator: () => navigatorNow });

    vi.advanceTimersByTime(15 * HOUR);
    expect(reload).toHaveBeenCalledTimes(reloads);
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(72 * HOUR);
    expect(reload).toHaveBeenCalledTimes(reloads);
  });

  it('is cancelled through the timer it returns', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-06-02T12:00:00'));
    const reload = vi.fn();
    clearTimeout(scheduleNightlyReload(new Date(), { random: () => 0, reload, navigator: () => ({ onLine: true }) }));
    vi.advanceTimersByTime(48 * HOUR);
    expect(reload).not.toHaveBeenCalled();
  });
});

// A page whose wake lock, visibility and Tizen objects write what is done to them into `log`.
interface PageShape {
  visible?: boolean;
  wakeLock?: boolean;
  refuse?: boolean;
  tizenPower?: boolean;
  appcommon?: 'table' | 'bare' | 'none';
  tizenThrows?: boolean;
}

function fakePage(shape: PageShape) {
  const log: string[] = [];
  const pending: Array<() => void> = [];
  let listener: (() => void) | null = null;
  let locks = 0;
  const doc = {
    visibilityState: shape.visible === false ? 'hidden' : 'visible',
    addEventListener: (_type: string, l: () => void) => void (listener = l),
    removeEventListener: (_type: string, l: () => void) => {
      if (listener === l) listener = null;
    },
  };
  const wakeLock = {
    request: (type: string): Promise<ScreenLock> => {
      log.push(`request ${type}`);
      return new Promise((resolve, reject) => {
        pending.push(() => {
          if (shape.refuse) return reject(new DOMException('refused', 'NotAllowedError'));
          const id = ++locks;
          resolve({ release: async () => void log.push(`release lock ${id}`) });
        });
      });
    },
  };
  const maybeThrow = () => {
    if (shape.tizenThrows) throw new Error('not on this set');
  };
  const page: AwakePage = {
    document: doc,
    navigator: shape.wakeLock === false ? {} : { wakeLock },
    tizen: shape.tizenPower
      ? {
          power: {
            request: (resource: string, state: string) => (log.push(`power request ${resource} ${state}`), maybeThrow()),
            release: (resource: string) => (log.push(`power release ${resource}`), maybeThrow()),
          },
        }
      : {},
    webapis:
      shape.appcommon === 'none'
        ? undefined
        : {
            appcommon: {
              setScreenSaver: (state: number) => (log.push(`screen saver ${state}`), maybeThrow()),
              ...(shape.appcommon === 'table'
                ? { AppCommonScreenSaverState: { SCREEN_SAVER_ON: 11, SCREEN_SAVER_OFF: 10 } }
                : {}),
            },
          },
  };
  const show = (visible: boolean) => {
    doc.visibilityState = visible ? 'visible' : 'hidden';
    listener?.();
  };
  return { page, log, grant: () => pending.splice(0).forEach((settle) => settle()), show };
}

const settled = async () => {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
};

type Step = 'grant' | 'hide' | 'show' | 'release';

describe('keepScreenAwake', () => {
  it.each<[string, Platform, PageShape, Step[], string[]]>([
    ['holds a lock while visible and lets it go on release', 'desktop', {}, ['grant', 'release'], ['request screen', 'release lock 1']],
    [
      'asks again when shown after being hidden, never while hidden',
      'desktop',
      {},
      ['grant', 'hide', 'hide', 'show', 'grant', 'release'],
      ['request screen', 'request screen', 'release lock 2'],
    ],
    ['starts hidden: no lock until shown', 'web', { visible: false }, ['grant', 'show', 'grant', 'release'], ['request screen', 'release lock 1']],
    ['a lock granted after the release is released at once', 'desktop', {}, ['release', 'grant'], ['request screen', 'release lock 1']],
    ['showing after the release asks for nothing', 'desktop', {}, ['grant', 'release', 'hide', 'show', 'grant'], ['request screen', 'release lock 1']],
    ['a refused lock is dropped without a trace', 'desktop', { refuse: true }, ['grant', 'release'], ['request screen']],
    ['no wake-lock facility: nothing is asked', 'desktop', { wakeLock: false }, ['show', 'release'], []],
    [
      'another platform leaves Tizen objects present alone',
      'web',
      { tizenPower: true, appcommon: 'table' },
      ['grant', 'release'],
      ['request screen', 'release lock 1'],
    ],
    [
      'Tizen with power and the screen-saver table',
      'tizen',
      { tizenPower: true, appcommon: 'table' },
      ['grant', 'release'],
      ['power request SCREEN SCREEN_NORMAL', 'screen saver 10', 'request screen', 'release lock 1', 'power release SCREEN', 'screen saver 11'],
    ],
    [
      'Tizen without power: the screen saver by its numbers and the wake lock',
      'tizen',
      { appcommon: 'bare' },
      ['grant', 'release'],
      ['screen saver 0', 'request screen', 'release lock 1', 'screen saver 1'],
    ],
    ['Tizen without either object: only the wake lock', 'tizen', { appcommon: 'none' }, ['grant', 'release'], ['request screen', 'release lock 1']],
    [
      'Tizen calls that throw stop nothing else',
      'tizen',
      { tizenPower: true, appcommon: 'bare', tizenThrows: true },
      ['grant', 'release'],
      ['power request SCREEN SCREEN_NORMAL', 'screen saver 0', 'request screen', 'release lock 1', 'power release SCREEN', 'screen saver 1'],
    ],
  ])('%s', async (_name, platform, shape, steps, expected) => {
    const { page, log, grant, show } = fakePage(shape);
    const release = keepScreenAwake(platform, page);
    for (const step of steps) {
      if (step === 'grant') grant();
      else if (step === 'hide') show(false);
      else if (step === 'show') show(true);
      else release();
      await settled();
    }
    expect(log).toEqual(expected);
  });
});
