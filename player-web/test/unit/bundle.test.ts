import { describe, expect, it } from 'vitest';
import {
  buildPlayItems,
  parseBundle,
  parseClock,
  playItemsSignature,
  resolveAssignment,
  type ContentBundle,
} from '../../src/playback/bundle';

const NOW = new Date(2026, 5, 3, 12, 0);

describe('parseBundle', () => {
  it.each([
    ['a list', [{ assignments: [] }]],
    ['null', null],
    ['a text', 'bundle'],
    ['a number', 3],
    ['an object without assignments', { playlists: {} }],
    ['assignments as an object', { assignments: {} }],
    ['schedule as an object', { assignments: [], schedule: {} }],
    ['schedule as a text', { assignments: [], schedule: '[]' }],
    ['playlists as a text', { assignments: [], playlists: 'x' }],
    ['playlists as a number', { assignments: [], playlists: 0 }],
    ['media as a text', { assignments: [], media: 'm' }],
    ['media as a boolean', { assignments: [], media: false }],
  ])('rejects %s', (_name, value) => {
    expect(parseBundle(value)).toBeNull();
  });

  it('fills the absent or null parts with empty values', () => {
    expect(parseBundle({ assignments: [], schedule: null, media: null, extra: 1 })).toEqual({
      assignments: [],
      schedule: [],
      playlists: {},
      media: {},
    });
  });

  it('keeps lists in place of the objects, looked up by position', () => {
    const bundle = parseBundle({
      assignments: [{ monitor_index: 0, playlist_id: '0', mode: 'independent' }],
      playlists: [{ id: 'p', items: [{ media_id: '0' }] }],
      media: [{ id: 'm', type: 'image', url: 'https://x/m.png' }],
    });
    expect(buildPlayItems(bundle, 0, NOW).map((item) => item.key)).toEqual(['p:0:m']);
  });
});

describe('parseClock', () => {
  it.each([
    ['07:30', 450],
    ['00:00', 0],
    ['24:00', 1440],
    ['23:75', 1455],
    ['7:30', null],
    ['07:30:00', null],
    [' 07:30', null],
    ['ab:cd', null],
    ['', null],
    [730, null],
    [null, null],
  ])('%j gives %j', (text, expected) => {
    expect(parseClock(text)).toBe(expected);
  });
});

function bundleOf(parts: Partial<ContentBundle>): ContentBundle {
  return { assignments: [], schedule: [], playlists: {}, media: {}, ...parts };
}

describe('resolveAssignment without an active schedule', () => {
  it.each([
    [
      'a unified assignment later in the list wins over the own one',
      [
        { monitor_index: 1, playlist_id: 'own', mode: 'independent' },
        { monitor_index: 5, playlist_id: 'all', mode: 'unified' },
      ],
      'all',
    ],
    [
      'the first assignment for the monitor, whatever its mode',
      [
        { monitor_index: 0, playlist_id: 'other', mode: 'independent' },
        { monitor_index: 1, playlist_id: 'first', mode: 'mirror' },
        { monitor_index: 1, playlist_id: 'second', mode: 'independent' },
      ],
      'first',
    ],
    ['monitor indexes compared exactly', [{ monitor_index: '1', playlist_id: 'text', mode: 'independent' }], null],
    ['no assignments', [], null],
  ])('%s', (_name, assignments, expected) => {
    const choice = resolveAssignment(bundleOf({ assignments }), 1, NOW);
    expect(choice?.playlist_id ?? null).toBe(expected);
  });

  it('gives null without a bundle', () => {
    expect(resolveAssignment(null, 0, NOW)).toBeNull();
  });
});

const MEDIA = {
  m1: { id: 'm1', type: 'image', url: 'https://cdn/m1.jpg' },
  m2: { id: 'm2', type: 'video', url: 'https://cdn/m2.mp4', duration_sec: 12 },
  m3: { id: 'm3', type: 'hls', url: 'https://cdn/m3.m3u8' },
  m4: { id: 'm4', type: 'vantrel_board', url: 'https://feed/b', options: { theme: 'night', board_token: 't' } },
  m5: { id: 'm5', type: 'image', url: 'https://cdn/m5.jpg', duration_sec: 7.5 },
  x: { id: 'x', type: 'pdf', url: 'https://cdn/x.pdf' },
  nourl: { id: 'nourl', type: 'image', url: '' },
};

function bundleWithItems(items: unknown[], media: Record<string, unknown> = MEDIA): ContentBundle {
  return bundleOf({
    assignments: [{ monitor_index: 0, playlist_id: 'p', mode: 'independent' }],
    playlists: { p: { id: 'p', items } },
    media,
  });
}

describe('buildPlayItems', () => {
  it('keys items by playlist position and leaves out what cannot play', () => {
    const items = buildPlayItems(
      bundleWithItems([{ media_id: 'm1' }, { media_id: 'x' }, { media_id: 'm1' }, { media_id: 'gone' }, 'junk', { media_id: 'nourl' }]),
      0,
      NOW,
    );
    expect(items.map((item) => item.key)).toEqual(['p:0:m1', 'p:2:m1']);
    expect(items[0].media).toBe(MEDIA.m1);
  });

  it.each([
    ['image without duration', { media_id: 'm1' }, 10],
    ['image with its own duration', { media_id: 'm5' }, 7.5],
    ['item duration over the media one', { media_id: 'm5', duration_sec: 3 }, 3],
    ['item duration 0 falls back to the media', { media_id: 'm2', duration_sec: 0 }, 12],
    ['negative item duration falls back', { media_id: 'm2', duration_sec: -4 }, 12],
    ['video without duration plays to its end', { media_id: 'm3' }, 0],
    ['board without duration', { media_id: 'm4' }, 30],
    ['board with a duration', { media_id: 'm4', duration_sec: 45 }, 45],
  ])('%s', (_name, element, expected) => {
    expect(buildPlayItems(bundleWithItems([element]), 0, NOW)[0].durationSec).toBe(expected);
  });

  it.each([
    ['no bundle', null],
    ['no assignment for the monitor', bundleOf({ assignments: [{ monitor_index: 3, playlist_id: 'p', mode: 'independent' }] })],
    ['a missing playlist', bundleOf({ assignments: [{ monitor_index: 0, playlist_id: 'gone', mode: 'unified' }] })],
    [
      'items that are not a list',
      bundleOf({ assignments: [{ monitor_index: 0, playlist_id: 'p', mode: 'unified' }], playlists: { p: { id: 'p', items: {} } } }),
    ],
  ])('is empty for %s', (_name, bundle) => {
    expect(buildPlayItems(bundle, 0, NOW)).toEqual([]);
  });
});

describe('bundles that were never parsed', () => {
  const assignment = { monitor_index: 0, playlist_id: 'p', mode: 'independent' };
  const playlists = { p: { id: 'p', items: [{ media_id: 'm1' }] } };
  it.each([
    ['an empty object', {}, []],
    ['only assignments', { assignments: [assignment] }, []],
    ['no schedule', { assignments: [assignment], playlists, media: MEDIA }, ['p:0:m1']],
    ['no assignments, a schedule', { schedule: [], playlists, media: MEDIA }, []],
    ['no media', { assignments: [assignment], schedule: [], playlists }, []],
    ['playlists of null', { assignments: [assignment], playlists: null, media: MEDIA }, []],
    ['media of a text', { assignments: [assignment], playlists, media: 'm1' }, []],
    ['a numeric playlist id', { assignments: [{ ...assignment, playlist_id: 0 }], playlists: [playlists.p], media: MEDIA }, []],
    ['a numeric media id', { assignments: [assignment], playlists: { p: { id: 'p', items: [{ media_id: 0 }] } }, media: [MEDIA.m1] }, []],
  ])('plays what is there with %s', (_name, bundle, keys) => {
    const unparsed = bundle as unknown as ContentBundle;
    expect(() => resolveAssignment(unparsed, 0, NOW)).not.toThrow();
    expect(buildPlayItems(unparsed, 0, NOW).map((item) => item.key)).toEqual(keys);
  });
});

describe('playItemsSignature', () => {
  it('joins key, duration, type and URL of each item', () => {
    const items = buildPlayItems(bundleWithItems([{ media_id: 'm5' }, { media_id: 'm2' }]), 0, NOW);
    expect(playItemsSignature(items)).toBe('p:0:m5@7.5:image:https://cdn/m5.jpg|p:1:m2@12:video:https://cdn/m2.mp4');
    expect(playItemsSignature([])).toBe('');
  });

  it('ignores a board option change and sees a URL change', () => {
    const before = playItemsSignature(buildPlayItems(bundleWithItems([{ media_id: 'm4' }]), 0, NOW));
    const options = { ...MEDIA, m4: { ...MEDIA.m4, options: { theme: 'paper', board_token: 'u' } } };
    const url = { ...MEDIA, m4: { ...MEDIA.m4, url: 'https://feed/c' } };
    expect(playItemsSignature(buildPlayItems(bundleWithItems([{ media_id: 'm4' }], options), 0, NOW))).toBe(before);
    expect(playItemsSignature(buildPlayItems(bundleWithItems([{ media_id: 'm4' }], url), 0, NOW))).not.toBe(before);
  });
});
