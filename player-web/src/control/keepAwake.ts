import type { Platform } from '../platform/host';

export interface ScreenLock {
  release(): Promise<void>;
}

export interface ScreenWakeLock {
  request(type: 'screen'): Promise<ScreenLock>;
}

export interface VisibilityDocument {
  readonly visibilityState: string;
  addEventListener(type: 'visibilitychange', listener: () => void): void;
  removeEventListener(type: 'visibilitychange', listener: () => void): void;
}

// The page's globals as keeping the screen awake reads them; tests hand in their own.
export interface AwakePage {
  document?: VisibilityDocument;
  navigator?: { wakeLock?: ScreenWakeLock };
  tizen?: unknown;
  webapis?: unknown;
}

interface TizenPower {
  request(resource: string, state: string): void;
  release(resource: string): void;
}

export interface TizenAppCommon {
  setScreenSaver(state: number): void;
  AppCommonScreenSaverState?: { SCREEN_SAVER_ON?: number; SCREEN_SAVER_OFF?: number };
}

function currentPage(): AwakePage {
  return typeof window === 'undefined' ? {} : (window as unknown as AwakePage);
}

function member(owner: unknown, name: string): unknown {
  if ((typeof owner !== 'object' && typeof owner !== 'function') || owner === null) return undefined;
  return (owner as Record<string, unknown>)[name];
}

function present(value: unknown): boolean {
  return value !== undefined && value !== null;
}

export function tizenAppCommon(page: AwakePage = currentPage()): TizenAppCommon | undefined {
  const appcommon = member(page.webapis, 'appcommon');
  return present(appcommon) ? (appcommon as TizenAppCommon) : undefined;
}

export function setTizenScreenSaver(on: boolean, page: AwakePage = currentPage()): void {
  const appcommon = tizenAppCommon(page);
  if (!appcommon) return;
  try {
    const states = appcommon.AppCommonScreenSaverState;
    appcommon.setScreenSaver(on ? (states?.SCREEN_SAVER_ON ?? 1) : (states?.SCREEN_SAVER_OFF ?? 0));
  } catch {
    // a television that refuses keeps its own setting
  }
}

// Keeps the display from dimming while the player runs; the result undoes it.
export function keepScreenAwake(platform: Platform, page: AwakePage = currentPage()): () => void {
  let released = false;
  let held: ScreenLock | null = null;
  const tizen = platform === 'tizen';
  const power = tizen ? member(page.tizen, 'power') : undefined;
  const hasPower = present(power);

  if (hasPower) {
    try {
      (power as TizenPower).request('SCREEN', 'SCREEN_NORMAL');
    } catch {
      // the wake lock and the screen saver still apply
    }
  }
  if (tizen) setTizenScreenSaver(false, page);

  const acquire = async (): Promise<void> => {
    const wakeLock = page.navigator?.wakeLock;
    if (!wakeLock || released || page.document?.visibilityState !== 'visible') return;
    try {
      const granted = await wakeLock.request('screen');
      // The release ran while the request was open: nobody would ever let this lock go.
      if (released) {
        await granted.release();
        return;
      }
      held = granted;
    } catch {
      // a refused lock lets the screen dim; nothing else to do
    }
  };
  // The browser drops the lock whenever the page is hidden.
  const onVisibilityChange = (): void => {
    if (page.document?.visibilityState === 'visible') void acquire();
  };

  void acquire();
  page.document?.addEventListener('visibilitychange', onVisibilityChange);

  return () => {
    released = true;
    page.document?.removeEventListener('visibilitychange', onVisibilityChange);
    const lock = held;
    held = null;
    if (lock) {
      try {
        lock.release().catch(() => undefined);
      } catch {
        // already gone
      }
    }
    if (hasPower) {
      try {
        (power as TizenPower).release('SCREEN');
      } catch {
        // nothing more to undo
      }
    }
    if (tizen) setTizenScreenSaver(true, page);
  };
}

export type ReloadTimer = ReturnType<typeof setTimeout>;

export interface ReloadEnv {
  random(): number;
  setTimeout(callback: () => void, ms: number): ReloadTimer;
  // Asked when the timer fires; undefined where the page has no navigator.
  navigator(): { onLine?: boolean } | undefined;
  reload(): void;
}

function pageReloadEnv(): ReloadEnv {
  return {
    random: () => Math.random(),
    setTimeout: (callback, ms) => setTimeout(callback, ms),
    navigator: () => (typeof navigator === 'undefined' ? undefined : navigator),
    reload: () => window.location.reload(),
  };
}

export const NIGHTLY_RELOAD_HOUR = 3;

// A fresh page once a night, at a minute of its own so a wall of screens does not reload at once.
export function scheduleNightlyReload(now: Date = new Date(), env: Partial<ReloadEnv> = {}): ReloadTimer {
  const { random, setTimeout: arm, navigator: currentNavigator, reload } = { ...pageReloadEnv(), ...env };
  const minute = Math.floor(random() * 60);
  const at = new Date(now.getTime());
  at.setHours(NIGHTLY_RELOAD_HOUR, minute, 0, 0);
  if (at.getTime() <= now.getTime()) {
    // A calendar day on, not 24 hours: a clock change in between moves the instant, not the hour.
    at.setDate(at.getDate() + 1);
    at.setHours(NIGHTLY_RELOAD_HOUR, minute, 0, 0);
  }
  return arm(() => {
    // Offline, the page it has is the best it can get; the next page load arms the next night.
    if (currentNavigator()?.onLine === false) return;
    reload();
  }, at.getTime() - now.getTime());
}
