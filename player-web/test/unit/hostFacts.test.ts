import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import {
  APP_VERSION,
  isSingleDecoderPlatform,
  listMonitors,
  screenResolution,
} from '../../src/platform/hostFacts';

describe('APP_VERSION', () => {
  it('is the version of the host that carries the page', () => {
    const hostConfig = JSON.parse(
      readFileSync(resolve(__dirname, '../../../src/context/host-config.json'), 'utf8'),
    ) as { version: string };
    expect(APP_VERSION).toBe(hostConfig.version);
    expect(APP_VERSION).toBe('0.2.0');
  });
});

describe('screenResolution', () => {
  it.each([
    [{ width: 1280, height: 720 }, '1280x720'],
    [{ width: 1536.5, height: 864 }, '1536.5x864'],
    [null, '1920x1080'],
  ])('%j gives %s', (screen, expected) => {
    expect(screenResolution(screen)).toBe(expected);
  });
});

describe('listMonitors', () => {
  const screen = { width: 1280, height: 720 };
  const fallback = [{ index: 0, resolution: '1280x720', is_primary: true }];

  it('keeps the valid elements of the host reply, three fields each, in order', async () => {
    const invoke = vi.fn().mockResolvedValue([
      { index: 1, resolution: '1920x1080', is_primary: false, name: 'DUMMY1' },
      { index: '2', resolution: '1280x720', is_primary: false },
      null,
      { index: 0, resolution: '1280x720', is_primary: true },
      { index: 0, resolution: '1280x720', is_primary: true },
    ]);
    const monitors = await listMonitors('desktop', { invoke, screen });
    expect(monitors).toEqual([
      { index: 1, resolution: '1920x1080', is_primary: false },
      { index: 0, resolution: '1280x720', is_primary: true },
      { index: 0, resolution: '1280x720', is_primary: true },
    ]);
    expect(Object.keys(monitors[0])).toEqual(['index', 'resolution', 'is_primary']);
    expect(invoke).toHaveBeenCalledWith('get_monitors');
  });

  it.each([
    ['an empty list', () => Promise.resolve([])],
    ['elements whose index is a text', () => Promise.resolve([{ index: '0', resolution: '1x1', is_primary: true }])],
    ['a reply that is not a list', () => Promise.resolve({ monitors: [] })],
    ['a failing call', () => Promise.reject('refused')],
  ])('answers the one fallback entry for %s', async (_name, reply) => {
    await expect(listMonitors('desktop', { invoke: vi.fn(reply), screen })).resolves.toEqual(fallback);
  });

  it.each(['web', 'android', 'tizen', 'webos'] as const)('does not ask the host on %s', async (platform) => {
    const invoke = vi.fn().mockResolvedValue([]);
    await expect(listMonitors(platform, { invoke, screen })).resolves.toEqual(fallback);
    expect(invoke).not.toHaveBeenCalled();
  });

  it('gives the fallback on desktop without an invoke function', async () => {
    await expect(listMonitors('desktop', { invoke: null, screen: null })).resolves.toEqual([
      { index: 0, resolution: '1920x1080', is_primary: true },
    ]);
  });
});

describe('isSingleDecoderPlatform', () => {
  it.each([
    ['tizen', true],
    ['webos', true],
    ['android', true],
    ['desktop', false],
    ['web', false],
    ['other', false],
  ])('%s is %s', (platform, expected) => {
    expect(isSingleDecoderPlatform(platform)).toBe(expected);
  });
});
