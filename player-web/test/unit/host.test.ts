import { describe, expect, it, vi } from 'vitest';
import {
  detectPlatform,
  getAndroidBridge,
  getDesktopInvoke,
  readMonitorIndex,
  type HostWindow,
} from '../../src/platform/host';

const bridge = () => ({ secureGet: () => null, secureSet: () => undefined, secureRemove: () => undefined });

function page(globals: Record<string, unknown> = {}, userAgent = 'Mozilla/5.0', search = ''): HostWindow {
  return { navigator: { userAgent } as Navigator, location: { search } as Location, ...globals };
}

describe('detectPlatform', () => {
  it.each([
    ['desktop wins over android', page({ desktopHost: {}, TessarynAndroid: bridge() }), 'desktop'],
    ['desktopHost of any type', page({ desktopHost: 0 }), 'desktop'],
    ['android bridge', page({ TessarynAndroid: {} }), 'android'],
    ['tizen object', page({ tizen: {} }), 'tizen'],
    ['webOS object', page({ webOS: {} }), 'webos'],
    ['Web0S in the user agent', page({}, 'Mozilla/5.0 (Web0S; Linux/SmartTV)'), 'webos'],
    ['WebOS spelled with an O is not webOS', page({}, 'Mozilla/5.0 (WebOS)'), 'web'],
    ['null globals are absent', page({ desktopHost: null, TessarynAndroid: null }), 'web'],
    ['nothing recognised', page(), 'web'],
    ['no window', undefined, 'web'],
  ] as const)('%s', (_name, win, expected) => {
    expect(detectPlatform(win)).toBe(expected);
  });
});

describe('readMonitorIndex', () => {
  it.each([
    ['?monitor=2', 2],
    ['?monitor=3px', 3],
    ['?monitor=1.9', 1],
    ['?monitor=%20%204', 4],
    ['?monitor=-1', 0],
    ['?monitor=-0', 0],
    ['?monitor=abc', 0],
    ['?monitor=', 0],
    ['', 0],
    ['?platform=desktop', 0],
    ['?monitor=1&monitor=4', 1],
    ['?platform=desktop&monitor=5', 5],
  ])('%j gives %i', (search, expected) => {
    // toBe compares with Object.is, so a negative zero does not pass for 0.
    expect(readMonitorIndex(page({}, 'x', search))).toBe(expected);
  });

  it('gives 0 without a window or a location', () => {
    expect(readMonitorIndex(undefined)).toBe(0);
    expect(readMonitorIndex({})).toBe(0);
  });
});

describe('getDesktopInvoke', () => {
  it('binds the invoke of core to core', async () => {
    const core = {
      name: 'core',
      invoke(this: { name: string }, command: string) {
        return Promise.resolve(`${this.name}:${command}`);
      },
    };
    const invoke = getDesktopInvoke(page({ desktopHost: { core, invoke: () => 'own' } }));
    await expect(invoke?.('get_monitors')).resolves.toBe('core:get_monitors');
  });

  it('falls back to the invoke of desktopHost itself, bound to it', async () => {
    const host = {
      name: 'host',
      core: { invoke: 'not a function' },
      invoke(this: { name: string }) {
        return Promise.resolve(this.name);
      },
    };
    await expect(getDesktopInvoke(page({ desktopHost: host }))?.('x')).resolves.toBe('host');
  });

  it.each([
    ['absent', page()],
    ['false value', page({ desktopHost: '' })],
    ['no invoke anywhere', page({ desktopHost: { core: {} } })],
    ['no window', undefined],
  ])('is null when desktopHost is %s', (_name, win) => {
    expect(getDesktopInvoke(win)).toBeNull();
  });
});

describe('getAndroidBridge', () => {
  it('returns a complete bridge', () => {
    const complete = bridge();
    expect(getAndroidBridge(page({ TessarynAndroid: complete }))).toBe(complete);
  });

  it.each([
    ['without secureRemove', { secureGet: vi.fn(), secureSet: vi.fn() }],
    ['a function, not an object', () => undefined],
    ['null', null],
  ])('is null for a bridge %s', (_name, candidate) => {
    expect(getAndroidBridge(page({ TessarynAndroid: candidate }))).toBeNull();
  });
});
