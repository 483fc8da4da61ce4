export type Platform = 'desktop' | 'android' | 'tizen' | 'webos' | 'web';

// The desktop host's invoke: a command name and an optional argument record; the promise
// rejects with the host's plain error text.
export type DesktopInvoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface AndroidBridge {
  secureGet(key: string): string | null | undefined;
  secureSet(key: string, value: string): void;
  secureRemove(key: string): void;
}

// The page's globals as this module reads them; tests hand in their own.
export type HostWindow = Partial<Pick<Window, 'location' | 'navigator'>> & {
  [name: string]: unknown;
};

function currentWindow(): HostWindow | undefined {
  return typeof window === 'undefined' ? undefined : (window as unknown as HostWindow);
}

function present(value: unknown): boolean {
  return value !== undefined && value !== null;
}

export function detectPlatform(win: HostWindow | undefined = currentWindow()): Platform {
  if (!win) return 'web';
  if (present(win.desktopHost)) return 'desktop';
  if (present(win.TessarynAndroid)) return 'android';
  if (present(win.tizen)) return 'tizen';
  const userAgent = win.navigator?.userAgent;
  if (present(win.webOS) || (typeof userAgent === 'string' && userAgent.includes('Web0S'))) {
    return 'webos';
  }
  return 'web';
}

export function readMonitorIndex(win: HostWindow | undefined = currentWindow()): number {
  try {
    const search = win?.location?.search;
    if (!search) return 0;
    const raw = new URLSearchParams(search).get('monitor');
    if (raw === null) return 0;
    const index = Number.parseInt(raw, 10);
    // "-0" parses as negative zero, which is no index of its own.
    return Number.isInteger(index) && index > 0 ? index : 0;
  } catch {
    return 0;
  }
}

function functionOf(owner: unknown, name: string): ((...args: unknown[]) => unknown) | null {
  if (typeof owner !== 'object' && typeof owner !== 'function') return null;
  if (owner === null) return null;
  const member = (owner as Record<string, unknown>)[name];
  return typeof member === 'function' ? (member as (...args: unknown[]) => unknown) : null;
}

export function getDesktopInvoke(win: HostWindow | undefined = currentWindow()): DesktopInvoke | null {
  if (!win) return null;
  const host = win.desktopHost;
  if (!host) return null;
  const core = (host as Record<string, unknown>).core;
  const coreInvoke = functionOf(core, 'invoke');
  if (coreInvoke) return coreInvoke.bind(core) as DesktopInvoke;
  const ownInvoke = functionOf(host, 'invoke');
  if (ownInvoke) return ownInvoke.bind(host) as DesktopInvoke;
  return null;
}

export function getAndroidBridge(win: HostWindow | undefined = currentWindow()): AndroidBridge | null {
  if (!win) return null;
  const bridge = win.TessarynAndroid;
  if (typeof bridge !== 'object' || bridge === null) return null;
  const complete = ['secureGet', 'secureSet', 'secureRemove'].every((name) => functionOf(bridge, name));
  return complete ? (bridge as AndroidBridge) : null;
}
