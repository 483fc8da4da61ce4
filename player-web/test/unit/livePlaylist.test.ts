import { M3U8Parser, PlaylistLevelType } from 'hls.js';
import type { HlsConfig, LoaderCallbacks, LoaderConfiguration, LoaderContext, LoaderResponse } from 'hls.js';
import { describe, expect, it, vi } from 'vitest';
import { BodyTooLong } from '../../src/platform/bodyLimit';
import {
  LIVE_PLAYLIST_MAX_SEGMENTS,
  LIVE_PLAYLIST_WINDOW_SEC,
  livePlaylistLoader,
  trimLivePlaylist,
} from '../../src/playing/livePlaylist';

// A media playlist of `count` segments after `head`, each written by `segment` (its lines, the
// URI last).
function mediaPlaylist(count: number, head: string[], segment: (n: number) => string[], tail: string[] = []): string {
  const lines = ['#EXTM3U', '#EXT-X-VERSION:3', ...head];
  for (let n = 0; n < count; n += 1) lines.push(...segment(n));
  return [...lines, ...tail].join('\n');
}

// A media playlist of `count` one-second segments s0.ts, s1.ts, ... after `head`, with `extra`
// lines (keyed by segment number) written just before that segment.
function playlist(count: number, head: string[], extra: Record<number, string[]> = {}, tail: string[] = []): string {
  const segment = (n: number) => [...(extra[n] ?? []), '#EXTINF:1.000000,', `s${n}.ts`];
  return mediaPlaylist(count, ['#EXT-X-TARGETDURATION:1', ...head], segment, tail);
}

function segments(text: string): string[] {
  return text.split('\n').filter((line) => line.endsWith('.ts'));
}

const LONG = 1000;
const WINDOW = LIVE_PLAYLIST_WINDOW_SEC;

describe('trimLivePlaylist', () => {
  it.each([
    ['a finished playlist', playlist(LONG, ['#EXT-X-PLAYLIST-TYPE:VOD'], {}, ['#EXT-X-ENDLIST'])],
    ['a master playlist', '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nlow/index.m3u8'],
    ['a live playlist within the window', playlist(WINDOW, ['#EXT-X-PLAYLIST-TYPE:EVENT'])],
    ['a live playlist shorter than the window', playlist(10, [])],
    [
      'a master playlist of many variants that names a segment tag in a comment',
      mediaPlaylist(LONG, ['# variants only, no #EXTINF: here'], (n) => [`#EXT-X-STREAM-INF:BANDWIDTH=${n + 1}`, `v${n}.m3u8`]),
    ],
    ['a delta update of a playlist', playlist(LONG, ['#EXT-X-SKIP:SKIPPED-SEGMENTS=100'])],
    [
      'a delta update of a playlist no longer than the window',
      playlist(40, ['#EXT-X-SERVER-CONTROL:CAN-SKIP-UNTIL=12', '#EXT-X-SKIP:SKIPPED-SEGMENTS=80']),
    ],
    ['a playlist that is no media playlist to the stream player', playlist(LONG, []).replace('#EXTM3U', '#EXTM3U8')],
    ['an empty answer', ''],
    ['a short live playlist that offers delta updates', playlist(10, ['#EXT-X-SERVER-CONTROL:CAN-SKIP-UNTIL=6'])],
  ])('leaves %s as it is', (_name, text) => {
    expect(trimLivePlaylist(text)).toBe(text);
  });

  it('hands on only the newest segments of a long event playlist, as a sliding window', () => {
    const text = playlist(LONG, ['#EXT-X-PLAYLIST-TYPE:EVENT', '#EXT-X-MEDIA-SEQUENCE:7']);
    const trimmed = trimLivePlaylist(text);
    expect(segments(trimmed)).toEqual(segments(text).slice(LONG - WINDOW));
    expect(trimmed).toContain(`#EXT-X-MEDIA-SEQUENCE:${7 + LONG - WINDOW}`);
    expect(trimmed).not.toContain('#EXT-X-PLAYLIST-TYPE');
    expect(trimmed.startsWith('#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n')).toBe(true);
  });

  it('keeps the numbering of discontinuities and the key and map that the kept segments still use', () => {
    const text = playlist(LONG, ['#EXT-X-DISCONTINUITY-SEQUENCE:2', '#EXT-X-MAP:URI="init0.mp4"'], {
      10: ['#EXT-X-DISCONTINUITY', '#EXT-X-KEY:METHOD=AES-128,URI="k1"'],
      20: ['#EXT-X-DISCONTINUITY', '#EXT-X-KEY:METHOD=AES-128,URI="k2"', '#EXT-X-MAP:URI="init2.mp4"'],
      [LONG - 5]: ['#EXT-X-DISCONTINUITY'],
    });
    const trimmed = trimLivePlaylist(text);
    const firstSegment = trimmed.indexOf('#EXTINF');
    const before = trimmed.slice(0, firstSegment);
    expect(before).toContain('#EXT-X-DISCONTINUITY-SEQUENCE:4');
    expect(before).toContain('#EXT-X-KEY:METHOD=AES-128,URI="k2"');
    expect(before).toContain('#EXT-X-MAP:URI="init2.mp4"');
    expect(before).not.toContain('k1');
    expect(before).not.toContain('init0');
    // The discontinuity inside the window stays where it was.
    expect(trimmed).toContain(`#EXT-X-DISCONTINUITY\n#EXTINF:1.000000,\ns${LONG - 5}.ts`);
  });

  it('keeps the last key of each key format that the kept segments still use', () => {
    const widevine = (uri: string) =>
      `#EXT-X-KEY:METHOD=SAMPLE-AES,URI="${uri}",KEYFORMAT="urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed"`;
    const text = playlist(LONG, [], {
      10: ['#EXT-X-KEY:METHOD=AES-128,URI="k1"', widevine('w1')],
      20: [widevine('w2')],
    });
    const before = trimLivePlaylist(text).split('#EXTINF')[0];
    expect(before).toContain('#EXT-X-KEY:METHOD=AES-128,URI="k1"');
    expect(before).toContain(widevine('w2'));
    expect(before).not.toContain('w1');
  });

  // The numbers are moved exactly, however large: the playlist allows up to 2^64 - 1.
  it.each([
    ['9007199254740991', '0'],
    ['18446744073709551000', '9007199254740993'],
    ['0099', '999999999999999999'],
  ])('moves media sequence %s and discontinuity sequence %s up by exactly what was dropped', (media, discontinuity) => {
    const text = playlist(LONG, [`#EXT-X-MEDIA-SEQUENCE:${media}`, `#EXT-X-DISCONTINUITY-SEQUENCE:${discontinuity}`], {
      1: ['#EXT-X-DISCONTINUITY'],
      2: ['#EXT-X-DISCONTINUITY'],
    });
    const before = trimLivePlaylist(text).split('#EXTINF')[0];
    expect(before).toContain(`#EXT-X-MEDIA-SEQUENCE:${BigInt(media) + BigInt(LONG - WINDOW)}\n`);
    expect(before).toContain(`#EXT-X-DISCONTINUITY-SEQUENCE:${BigInt(discontinuity) + 2n}\n`);
  });

  it('measures the window in seconds, not in segments', () => {
    const text = playlist(LONG, []).replace(/#EXTINF:1\.000000,/g, '#EXTINF:6.000000,');
    expect(segments(trimLivePlaylist(text))).toHaveLength(WINDOW / 6);
  });

  // The lines written before the first kept segment for what the player carries into it, from the
  // tags of the first segment (all dropped), in the order the player applies them.
  const aes = (uri: string) => `#EXT-X-KEY:METHOD=AES-128,URI="${uri}"`;
  const widevine = (uri: string) =>
    `#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI="${uri}",KEYFORMAT="urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed"`;
  const MAP = '#EXT-X-MAP:URI="init.mp4"';
  const NONE = '#EXT-X-KEY:METHOD=NONE';
  it.each<[string, string[], string[]]>([
    ['a key, the section, a new key', [aes('k0'), MAP, aes('k1')], [aes('k0'), MAP, aes('k1')]],
    ['the section, then a key it does not take', [MAP, aes('k0')], [MAP, aes('k0')]],
    ['keys ended after the section', [aes('k0'), MAP, NONE], [aes('k0'), MAP, NONE]],
    ['keys ended before the section', [aes('k0'), NONE, MAP, aes('k1')], [MAP, aes('k1')]],
    // The section shares the player's keys until one of them changes.
    [
      'a key of a new format, then a change',
      [aes('k0'), MAP, widevine('w0'), aes('k1')],
      [aes('k0'), widevine('w0'), MAP, aes('k1')],
    ],
    [
      'a change, then a key of a new format',
      [aes('k0'), MAP, aes('k1'), widevine('w0')],
      [aes('k0'), MAP, NONE, aes('k1'), widevine('w0')],
    ],
    [
      'the same key again, then a key of a new format',
      [aes('k0'), MAP, aes('k0'), widevine('w0')],
      [aes('k0'), widevine('w0'), MAP],
    ],
    // Changed and changed back: the player holds a copy the section does not share.
    ['a change and a change back', [aes('k0'), MAP, aes('k1'), aes('k0')], [aes('k0'), MAP, NONE, aes('k0')]],
    ['keys without a section', [NONE, aes('k1'), widevine('w0'), aes('k2')], [aes('k2'), widevine('w0')]],
    ['keys the player passes over', [aes('k0'), '#EXT-X-KEY:METHOD=FANCY,URI="x"', '#EXT-X-KEY:'], [aes('k0')]],
    ['bitrates', ['#EXT-X-BITRATE:800', '#EXT-X-BITRATE:900'], ['#EXT-X-BITRATE:900']],
  ])('writes what the kept segments take from %s', (_name, first, written) => {
    const text = playlist(LONG, [], { 0: first });
    const head = trimLivePlaylist(text).split('\n');
    expect(head.slice(head.indexOf('#EXT-X-DISCONTINUITY-SEQUENCE:0') + 1, head.indexOf('#EXTINF:1.000000,'))).toEqual(written);
  });

  it.each<[string, Record<number, string[]>, number]>([
    [
      'its own date',
      {
        [LONG - WINDOW - 1]: ['#EXT-X-PROGRAM-DATE-TIME:2026-12-13T06:00:00Z'],
        [LONG - WINDOW]: ['#EXT-X-PROGRAM-DATE-TIME:2026-12-13T07:00:00Z'],
      },
      1,
    ],
    ['no date in the dropped part', { [LONG - 2]: ['#EXT-X-PROGRAM-DATE-TIME:2026-12-13T06:00:00Z'] }, 0],
  ])('writes no date for a first kept segment with %s', (_name, extra, ownDates) => {
    const before = trimLivePlaylist(playlist(LONG, [], extra)).split('#EXTINF')[0];
    expect(before.match(/PROGRAM-DATE-TIME/g) ?? []).toHaveLength(ownDates);
  });
});

describe('livePlaylistLoader', () => {
  // A stand-in for the library's own loader: answers every load at once with `data`.
  function answering(data: LoaderResponse['data']) {
    return class {
      load(context: LoaderContext, _config: LoaderConfiguration, callbacks: LoaderCallbacks<LoaderContext>): void {
        callbacks.onSuccess({ url: context.url, data }, {} as never, context, null);
      }
      abort(): void {}
      destroy(): void {}
    };
  }

  // Loads `data` through the trimming loader: what the library hears of it, and who gave up.
  function loading(data: LoaderResponse['data'], onTooLarge: (error: Error) => void = vi.fn()) {
    const Loader = livePlaylistLoader(answering(data) as never, onTooLarge);
    const loader = new Loader({} as HlsConfig);
    const heard: unknown[] = [];
    const start = () =>
      loader.load(
        { url: 'https://cdn.test/live.m3u8', responseType: 'text' } as never,
        {} as LoaderConfiguration,
        {
          onSuccess: (response) => void heard.push(response.data),
          onError: (error) => void heard.push(`error ${error.code}: ${error.text}`),
          onTimeout: () => void heard.push('timeout'),
        },
      );
    return { loader, heard, start };
  }

  it.each<[string, LoaderResponse['data'], (data: unknown) => void]>([
    ['trims a long live playlist', playlist(LONG, []), (data) => expect(segments(data as string)).toHaveLength(WINDOW)],
    ['passes a binary answer on untouched', new ArrayBuffer(4), (data) => expect(data).toBeInstanceOf(ArrayBuffer)],
  ])('%s before the stream player reads it', (_name, data, check) => {
    const onTooLarge = vi.fn();
    const { heard, start } = loading(data, onTooLarge);
    start();
    expect(heard).toHaveLength(1);
    check(heard[0]);
    expect(onTooLarge).not.toHaveBeenCalled();
  });

  const tooManySkipped = playlist(12, ['#EXT-X-SKIP:SKIPPED-SEGMENTS=100000000']);

  it('gives the stream up on a playlist that skips more segments than the player holds, and reports a failed load', () => {
    const onTooLarge = vi.fn();
    const { heard, start } = loading(tooManySkipped, onTooLarge);
    start();
    expect(onTooLarge).toHaveBeenCalledExactlyOnceWith(expect.any(BodyTooLong));
    expect(heard).toEqual([`error 0: ${onTooLarge.mock.calls[0][0].message}`]);
    expect(heard[0]).toContain('100000000');
  });

  it('tells a library that was destroyed by giving the stream up nothing more', () => {
    const made = loading(tooManySkipped, () => made.loader.destroy());
    made.start();
    expect(made.heard).toEqual([]);
  });
});

describe('a trimmed playlist as the stream player reads it', () => {
  // The library's own parser: the window must be the tail of the whole playlist, segment for
  // segment, with the same sequence and discontinuity numbers.
  const parse = (text: string) =>
    M3U8Parser.parseLevelPlaylist(text, 'https://cdn.test/live.m3u8', 0, PlaylistLevelType.MAIN, 0, null);
  type Fragment = ReturnType<typeof parse>['fragments'][number];
  // The keys in force, in the order the player offers them.
  const keys = (fragment: Pick<Fragment, 'levelkeys'> | null) =>
    fragment?.levelkeys &&
    Object.entries(fragment.levelkeys).map(([format, key]) => [format, key?.method, key?.uri, key?.iv?.join(' ')]);
  // What the player reads of each segment: a date only to the millisecond, the precision of a date
  // tag (compared separately).
  const record = (fragment: Fragment) => [
    fragment.sn,
    fragment.cc,
    fragment.relurl,
    fragment.duration,
    fragment.byteRange,
    keys(fragment),
    fragment.initSegment && [fragment.initSegment.relurl, fragment.initSegment.byteRange, keys(fragment.initSegment)],
    fragment.bitrate,
    fragment.programDateTime === null,
  ];
  const records = (text: string) => parse(text).fragments.map(record);
  // The trimmed playlist reads as the newest `kept` segments of the whole one, as the player should
  // read the whole.
  function expectNewestSegments(text: string, kept: number, readAs = text): void {
    const trimmed = parse(trimLivePlaylist(text));
    const whole = parse(readAs);
    const tail = whole.fragments.slice(whole.fragments.length - kept);
    expect(trimmed.live).toBe(true);
    if (!whole.playlistParsingError) expect(trimmed.playlistParsingError).toBeNull();
    expect(trimmed.fragments.map(record)).toEqual(tail.map(record));
    const dateGaps = trimmed.fragments.map((fragment, index) =>
      Math.abs((fragment.programDateTime ?? 0) - (tail[index].programDateTime ?? 0)),
    );
    expect(Math.max(0, ...dateGaps)).toBeLessThan(1);
  }

  it('keeps the newest segments with their numbers, as a live window', () => {
    const text = playlist(LONG, ['#EXT-X-PLAYLIST-TYPE:EVENT', '#EXT-X-MEDIA-SEQUENCE:3'], {
      100: ['#EXT-X-DISCONTINUITY'],
      [LONG - 50]: ['#EXT-X-DISCONTINUITY'],
    });
    const trimmed = parse(trimLivePlaylist(text));
    expect(trimmed.live).toBe(true);
    expect(records(trimLivePlaylist(text))).toEqual(records(text).slice(LONG - WINDOW));
    expect(trimmed.startSN).toBe(3 + LONG - WINDOW);
  });

  const fourSecond = (lines: (n: number) => string[]) =>
    mediaPlaylist(LONG, ['#EXT-X-TARGETDURATION:4', '#EXT-X-MEDIA-SEQUENCE:3'], lines);
  // The segments of several files, each read on from where the previous segment ended.
  const byteRanges = (n: number) => [
    '#EXTINF:4,',
    n % 7 === 0 ? '#EXT-X-BYTERANGE:1000@0' : `#EXT-X-BYTERANGE:${1000 + n}`,
    `part${Math.floor(n / 7)}.ts`,
  ];

  // Each playlist is trimmed to the newest `kept` segments as the stream player counts them.
  it.each<[string, string, number]>([
    [
      'tags named in comments',
      playlist(LONG, [
        '#EXT-X-MEDIA-SEQUENCE:3',
        '# a finished stream ends with #EXT-X-ENDLIST',
        '  #EXT-X-ENDLIST',
        '# a restarted stream counts from #EXT-X-MEDIA-SEQUENCE:0',
      ]),
      WINDOW,
    ],
    [
      'tags written with trailing blanks',
      fourSecond((n) => [...(n % 100 === 50 ? ['#EXT-X-DISCONTINUITY  '] : []), '#EXTINF:4, ', `s${n}.ts `]),
      WINDOW / 4,
    ],
    ['the end tag named in a URI', playlist(LONG, []).replace('s500.ts', 's500.ts?after=#EXT-X-ENDLIST'), WINDOW],
    [
      'blank lines between segments',
      fourSecond((n) => ['', '#EXTINF:4,', '   ', '  # an indented note', `s${n}.ts`, '']),
      WINDOW / 4,
    ],
    [
      'ten-second segments',
      mediaPlaylist(LONG, ['#EXT-X-TARGETDURATION:10'], (n) => ['#EXTINF:10.000,', `s${n}.ts`]),
      WINDOW / 10,
    ],
    ['durations without a leading zero', fourSecond((n) => ['#EXTINF:.75,', `s${n}.ts`]), WINDOW / 0.75],
    [
      // The player skips a segment whose duration it cannot hold.
      'a duration too long for a number',
      fourSecond((n) => [n === 500 ? `#EXTINF:1${'0'.repeat(400)},` : '#EXTINF:4,', `s${n}.ts`]),
      WINDOW / 4,
    ],
    [
      'a date on every segment',
      fourSecond((n) => ['#EXTINF:4,', `#EXT-X-PROGRAM-DATE-TIME:${new Date(n * 4000).toISOString()}`, `s${n}.ts`]),
      WINDOW / 4,
    ],
    ['segments of no duration, by the target duration', fourSecond((n) => ['#EXTINF:0,', `s${n}.ts`]), WINDOW / 4],
    // The player reads the rest of such a line as a segment of its own.
    [
      'durations the stream player cannot read, by the target duration',
      fourSecond((n) => [n % 2 ? '#EXTINF:NaN,' : '#EXTINF:-2.5,', `s${n}.ts`]),
      WINDOW / 4,
    ],
    [
      'segments of a moment each, by their number',
      playlist(LONG, []).replace(/#EXTINF:1\.000000/g, '#EXTINF:0.001'),
      LIVE_PLAYLIST_MAX_SEGMENTS,
    ],
    ['byte ranges that go on from the previous segment', fourSecond(byteRanges), WINDOW / 4],
    [
      'byte ranges from given offsets',
      fourSecond((n) => ['#EXTINF:4,', `#EXT-X-BYTERANGE:1000${n % 10 === 0 ? `@${n}` : ''}`, 'all.ts']),
      WINDOW / 4,
    ],
    [
      // A range without an offset after a whole file starts that file's own bytes.
      'byte ranges after whole files',
      fourSecond((n) => ['#EXTINF:4,', ...(n % 10 === 9 ? [] : ['#EXT-X-BYTERANGE:1000']), `f${Math.floor(n / 10)}.ts`]),
      WINDOW / 4,
    ],
    [
      'no target duration, by a second a segment',
      mediaPlaylist(LONG, [], (n) => [n % 2 ? '#EXTINF:0,' : '#EXTINF:2,', `s${n}.ts`]),
      WINDOW / 1.5,
    ],
    [
      'an empty byte range, which the player ignores',
      fourSecond((n) => ['#EXTINF:4,', '#EXT-X-BYTERANGE:', `s${n}.ts`]),
      WINDOW / 4,
    ],
  ])('keeps the newest segments of a live playlist with %s', (_name, text, kept) => {
    expectNewestSegments(text, kept);
  });

  const WIDEVINE = 'urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed';
  const FAIRPLAY = 'com.apple.streamingkeydelivery';
  const key = (uri: string, more = '') => `#EXT-X-KEY:METHOD=AES-128,URI="${uri}"${more}`;
  const drmKey = (format: string, uri: string) => `#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI="${uri}",KEYFORMAT="${format}"`;
  // Four-second segments with `lines(n)` before each one's duration.
  const withTags = (head: string[], lines: (n: number) => string[]) =>
    fourSecond((n) => [...(n === 0 ? head : []), ...lines(n), '#EXTINF:4,', `s${n}.ts`]);
  const every = (period: number, lines: (n: number) => string[]) => (n: number) => (n % period === 0 ? lines(n) : []);

  // What the player takes from tags in the dropped part is the same for every kept segment.
  it.each<[string, string]>([
    [
      'keys that change every 16 segments, the first before the section',
      withTags(
        [key('k0'), '#EXT-X-MAP:URI="init.mp4"'],
        every(16, (n) => (n ? [key(`k${n}`)] : [])),
      ),
    ],
    [
      'keys that change every 16 segments, the first after the section',
      withTags(['#EXT-X-MAP:URI="init0.mp4"', key('k0')], (n) => [
        ...(n % 16 === 0 && n ? [key(`k${n}`)] : []),
        ...(n % 100 === 50 ? [`#EXT-X-MAP:URI="init${n}.mp4"`] : []),
      ]),
    ],
    [
      'keys ended between keys',
      withTags([key('k0', ',IV=0x0123456789abcdef0123456789abcdef'), '#EXT-X-MAP:URI="init.mp4"'], (n) =>
        n % 16 === 8 ? ['#EXT-X-KEY:METHOD=NONE'] : n % 16 === 0 && n ? [key(`k${n}`)] : [],
      ),
    ],
    [
      'keys ended after the section, and a section with no key',
      withTags([], (n) =>
        n === 3 ? [key('k3')] : n === 5 ? ['#EXT-X-MAP:URI="init.mp4"'] : n === 7 ? ['#EXT-X-KEY:METHOD=NONE'] : [],
      ),
    ],
    [
      'keys of several formats, each changing on its own',
      withTags([key('k0'), drmKey(WIDEVINE, 'w0'), '#EXT-X-MAP:URI="init.mp4"'], (n) => [
        ...(n % 16 === 0 && n ? [key(`k${n}`)] : []),
        ...(n % 20 === 10 ? [drmKey(WIDEVINE, `w${n}`), drmKey(FAIRPLAY, `f${n}`)] : []),
        ...(n === 300 ? ['#EXT-X-KEY:METHOD=NONE,KEYFORMAT="com.apple.streamingkeydelivery"', drmKey(FAIRPLAY, 'f300')] : []),
      ]),
    ],
    [
      // The section shares the player's keys until one changes, so it takes a key of a new format
      // given after it.
      'a key of a new format after the section, then a change of key',
      withTags([key('k0'), '#EXT-X-MAP:URI="init.mp4"'], (n) =>
        n === 5 ? [drmKey(WIDEVINE, 'w5')] : n === 9 ? [key('k9')] : n === 12 ? [drmKey(FAIRPLAY, 'f12')] : [],
      ),
    ],
    [
      'a key changed and changed back after the section, then a key of a new format',
      withTags([key('k0'), '#EXT-X-MAP:URI="init.mp4"'], (n) =>
        n === 3 ? [key('k1')] : n === 4 ? [key('k0')] : n === LONG - 5 ? [drmKey(WIDEVINE, 'w')] : [],
      ),
    ],
    [
      // The player passes over a key it cannot use; the one before it stays in force.
      'keys the player cannot use after the ones it can',
      withTags(
        [key('k0'), '#EXT-X-MAP:URI="init.mp4"'],
        every(100, (n) => [
          '#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI="x"',
          `#EXT-X-KEY:METHOD=FANCY,URI="y${n}",KEYFORMAT="${WIDEVINE}"`,
          '#EXT-X-KEY:',
        ]),
      ),
    ],
    [
      'sections that change with their keys after each discontinuity, with byte ranges',
      withTags(
        [],
        every(50, (n) => ['#EXT-X-DISCONTINUITY', key(`k${n}`), `#EXT-X-MAP:URI="init${n}.mp4",BYTERANGE="${n + 700}@${n}"`]),
      ),
    ],
    [
      'a section written after the segment duration',
      fourSecond((n) => ['#EXTINF:4,', ...(n % 100 === 3 ? [key(`k${n}`), `#EXT-X-MAP:URI="init${n}.mp4"`] : []), `s${n}.ts`]),
    ],
    [
      // The player gives a section written after a byte range that range.
      'a section written after a byte range',
      fourSecond((n) => [
        ...(n === 2 ? ['#EXT-X-BYTERANGE:500@100', '#EXT-X-MAP:URI="all.mp4"'] : [`#EXT-X-BYTERANGE:1000`]),
        '#EXTINF:4,',
        'all.mp4',
      ]),
    ],
    ['a date only in the dropped part', withTags(['#EXT-X-PROGRAM-DATE-TIME:2026-12-13T06:00:00.000Z'], () => [])],
    [
      'dates only in the dropped part, of segments of uneven length',
      mediaPlaylist(LONG, ['#EXT-X-TARGETDURATION:5'], (n) => [
        ...(n % 300 === 7 ? [`#EXT-X-PROGRAM-DATE-TIME:2026-12-13T06:${String(n % 60).padStart(2, '0')}:00.125+01:00`] : []),
        `#EXTINF:${(3.9 + (n % 7) * 0.0373).toFixed(4)},`,
        `s${n}.ts`,
      ]),
    ],
    [
      // A date the player cannot read leaves the segments after it without one, even those before
      // the next date.
      'a date the player cannot read as the last of the dropped part',
      withTags(['#EXT-X-PROGRAM-DATE-TIME:2026-12-13T06:00:00Z'], (n) =>
        n === 500
          ? ['#EXT-X-PROGRAM-DATE-TIME:yesterday']
          : n === LONG - 5
            ? ['#EXT-X-PROGRAM-DATE-TIME:2026-12-13T08:00:00Z']
            : [],
      ),
    ],
    ['a bitrate only in the dropped part', withTags(['#EXT-X-BITRATE:2400'], () => [])],
    [
      'bitrates that change',
      withTags(
        [],
        every(100, (n) => [`#EXT-X-BITRATE:${1000 + n}`]),
      ),
    ],
    [
      // Offsets past 10^21 are written with an exponent in JavaScript, which the player would read as 1.
      'byte ranges past the range of a double',
      fourSecond((n) => [
        '#EXTINF:4,',
        n === 0 ? '#EXT-X-BYTERANGE:1000@1000000000000000000000' : '#EXT-X-BYTERANGE:1000',
        'all.ts',
      ]),
    ],
    [
      'byte ranges from the end of all a double holds',
      fourSecond((n) => [
        '#EXTINF:4,',
        n === 0 ? `#EXT-X-BYTERANGE:1000@1${'0'.repeat(400)}` : '#EXT-X-BYTERANGE:1000',
        'all.ts',
      ]),
    ],
    [
      // The player reads offsets with parseInt: hexadecimal counts, an exponent does not.
      'byte offsets in other notations',
      fourSecond((n) => [
        '#EXTINF:4,',
        n % 10 === 1 ? `#EXT-X-BYTERANGE:1000@${n % 20 === 1 ? '1e+23' : '0x10'}` : '#EXT-X-BYTERANGE:1000',
        'all.ts',
      ]),
    ],
    [
      'a discontinuity before the discontinuity sequence',
      withTags(
        ['#EXT-X-DISCONTINUITY', '#EXT-X-DISCONTINUITY-SEQUENCE:7'],
        every(100, () => ['#EXT-X-DISCONTINUITY']),
      ),
    ],
    [
      // A part after the duration lengthens the segment; one of no duration makes it one the
      // player cannot hold, and skips.
      'parts in the dropped part',
      fourSecond((n) => [
        '#EXTINF:4,',
        ...(n % 50 === 0 ? ['#EXT-X-PART:DURATION=1.5,URI="x.mp4"'] : n % 50 === 25 ? ['#EXT-X-PART:URI="y.mp4"'] : []),
        ...(n === 499 ? ['#EXT-X-PROGRAM-DATE-TIME:2026-12-13T06:00:00Z'] : []),
        `s${n}.ts`,
      ]),
    ],
    [
      'a section with its own byte range after a byte range',
      fourSecond((n) => [
        ...(n === 2 ? ['#EXT-X-BYTERANGE:500@100', '#EXT-X-MAP:URI="all.mp4",BYTERANGE="300@0"'] : ['#EXT-X-BYTERANGE:1000']),
        '#EXTINF:4,',
        'all.mp4',
      ]),
    ],
    [
      // The player works dates backwards from the first date tag, only as far as the playlist goes.
      'a date only in the kept part, after its first segment',
      withTags([], (n) => (n === LONG - 10 ? ['#EXT-X-PROGRAM-DATE-TIME:2026-12-13T06:00:00Z'] : [])),
    ],
    [
      'dates at the end of what a date holds',
      withTags([], (n) => (n === LONG - WINDOW / 4 - 1 ? ['#EXT-X-PROGRAM-DATE-TIME:+275760-09-12T23:59:56.000Z'] : [])),
    ],
  ])('carries what the kept segments take from the dropped part: %s', (_name, text) => {
    expectNewestSegments(text, WINDOW / 4);
  });

  // Playlists written at random from the tags above, in orders and values a table would not think
  // of, each compared with the whole as the player reads both.
  it('carries the same to the kept segments of random playlists', () => {
    let seed = 20261213;
    const random = () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed / 2147483648;
    };
    const pick = <T>(choices: T[]): T => choices[Math.floor(random() * choices.length)];
    const sometimes = (chance: number, lines: () => string[]) => (random() < chance ? lines() : []);
    const offset = () => pick(['', '@0', '@4096', '@0x10', '@1e+23', `@1${'0'.repeat(22)}`, '@-5']);
    const tags = (n: number) => [
      ...sometimes(0.05, () => [
        pick([
          key(`k${n}`),
          key('k'),
          key('k', ',IV=0x01'),
          key('k', ',IV=0x1'),
          '#EXT-X-KEY:METHOD=NONE',
          drmKey(WIDEVINE, `w${n}`),
          drmKey(FAIRPLAY, `f${n}`),
          '#EXT-X-KEY:METHOD=SAMPLE-AES,URI="s"',
          '#EXT-X-KEY:METHOD=RAW,URI="r"',
        ]),
      ]),
      ...sometimes(0.03, () => [
        pick([
          `#EXT-X-MAP:URI="i${n}.mp4"`,
          `#EXT-X-MAP:URI="i${n}.mp4",BYTERANGE="${n}@${n * 2}"`,
          '#EXT-X-MAP:URI="i.mp4",BYTERANGE=""',
        ]),
      ]),
      ...sometimes(0.05, () => [`#EXT-X-BYTERANGE:${pick(['1000', '0', '12', 'x'])}${offset()}`]),
      ...sometimes(0.03, () => [
        `#EXT-X-PROGRAM-DATE-TIME:${pick(['2026-12-13T06:00:00.5Z', '1970-01-01T00:00:00Z', 'soon', '2026-12-13T07:00:00+05:30'])}`,
      ]),
      ...sometimes(0.03, () => [pick(['#EXT-X-BITRATE:800', `#EXT-X-BITRATE:${'9'.repeat(400)}`, '#EXT-X-BITRATE: 12'])]),
      ...sometimes(0.03, () => [
        pick([
          '#EXT-X-DISCONTINUITY',
          '#EXT-X-GAP',
          '# #EXT-X-KEY:METHOD=NONE',
          '',
          '#EXT-X-PART-X:DURATION=1',
          '#EXT-X-SKIP:SKIPPED-SEGMENTS=0',
        ]),
      ]),
    ];
    for (let round = 0; round < 60; round += 1) {
      const target = pick([1, 2, 4, 6]);
      const header = [
        `#EXT-X-TARGETDURATION:${target}`,
        ...sometimes(0.5, () => [`#EXT-X-MEDIA-SEQUENCE:${Math.floor(random() * 1e6)}`]),
        ...sometimes(0.3, () => ['#EXT-X-DISCONTINUITY-SEQUENCE:4']),
      ];
      const text = mediaPlaylist(300 + Math.floor(random() * 900), header, (n) => {
        const before = tags(n);
        const duration = `#EXTINF:${pick([String(target), '0', '0.5', '3.96', '.75', `${target},title`])},`;
        const after = random() < 0.5 ? before.splice(Math.floor(random() * before.length)) : [];
        return [...before, duration, ...after, pick([`s${n}.ts`, 'all.ts', `s${n}.ts?a=1`])];
      });
      const eol = random() < 0.2 ? text.replace(/\n/g, '\r\n') : text;
      const whole = parse(eol).fragments.length;
      const kept = parse(trimLivePlaylist(eol)).fragments.length;
      expect(kept).toBeLessThanOrEqual(Math.min(whole, LIVE_PLAYLIST_MAX_SEGMENTS));
      expectNewestSegments(eol, kept);
    }
  });

  // Tags the player does not know, however much they look like low-latency ones, change nothing.
  it('trims a playlist with tags that only begin like low-latency ones', () => {
    const text = withTags(['#EXT-X-PART-INF:', '#EXT-X-SKIPPED-ADS'], (n) =>
      n % 10 === 0 ? ['#EXT-X-PART-X:DURATION=1', '#EXT-X-PART:', '#EXT-X-SKIP:', '#EXT-X-PRELOAD-HINTS:TYPE=PART'] : [],
    );
    expectNewestSegments(text, WINDOW / 4);
  });

  // A low-latency playlist: parts of the newest segments and of the one under way, a hint and a
  // report, the hold-backs, and blocking reloads.
  const lowLatency = (control: string) =>
    mediaPlaylist(
      LONG,
      ['#EXT-X-TARGETDURATION:1', `#EXT-X-SERVER-CONTROL:${control}`, '#EXT-X-PART-INF:PART-TARGET=0.5'],
      (n) => [
        ...(n >= LONG - 3
          ? [`#EXT-X-PART:DURATION=0.5,URI="p${n}a.mp4",INDEPENDENT=YES`, `#EXT-X-PART:DURATION=0.5,URI="p${n}b.mp4"`]
          : []),
        '#EXTINF:1.0,',
        `s${n}.mp4`,
      ],
      [
        `#EXT-X-PART:DURATION=0.5,URI="p${LONG}a.mp4"`,
        `#EXT-X-PRELOAD-HINT:TYPE=PART,URI="p${LONG}b.mp4"`,
        `#EXT-X-RENDITION-REPORT:URI="other.m3u8",LAST-MSN=${LONG},LAST-PART=0`,
      ],
    );
  const lowLatencyReading = (text: string) => {
    const details = parse(text);
    return {
      parts: details.partList?.map((part) => [part.fragment.sn, part.relurl, part.duration, part.index, part.independent]),
      hint: details.fragmentHint && [details.fragmentHint.sn, details.fragmentHint.duration],
      preloadHint: details.preloadHint,
      reports: details.renditionReports,
      control: [details.canBlockReload, details.partHoldBack, details.holdBack, details.partTarget],
      deltaUpdates: details.canSkipUntil,
    };
  };

  it('keeps what a long low-latency playlist says of its newest segments', () => {
    const text = lowLatency('CAN-BLOCK-RELOAD=YES,PART-HOLD-BACK=1.5');
    expectNewestSegments(text, WINDOW);
    expect(lowLatencyReading(trimLivePlaylist(text))).toEqual(lowLatencyReading(text));
  });

  // The player holds only the window, so it must not ask for delta updates, which skip segments it
  // no longer holds; once it reads whole playlists, they are trimmed.
  it.each<[string, (text: string) => string]>([
    ['in its head', (text) => text],
    [
      'among its newest segments',
      (text) => {
        const control = /#EXT-X-SERVER-CONTROL:.*\n/.exec(text)![0];
        return text.replace(control, '').replace(`s${LONG - 1}.mp4`, `${control}s${LONG - 1}.mp4`);
      },
    ],
  ])('keeps a long playlist that offers delta updates %s from offering them', (_name, place) => {
    const text = place(lowLatency('CAN-BLOCK-RELOAD=YES,CAN-SKIP-UNTIL=6.0,PART-HOLD-BACK=1.5,CAN-SKIP-DATERANGES=YES'));
    expectNewestSegments(text, WINDOW);
    const trimmed = lowLatencyReading(trimLivePlaylist(text));
    expect(trimmed).toEqual({ ...lowLatencyReading(text), deltaUpdates: 0 });
  });

  it('passes a delta update on whole, and once it stands for more than the window, no longer offering delta updates', () => {
    // Skipped segments count as long as a segment may be.
    const control = '#EXT-X-SERVER-CONTROL:CAN-BLOCK-RELOAD=YES,CAN-SKIP-UNTIL=24';
    const delta = (skipped: number) =>
      mediaPlaylist(
        12,
        ['#EXT-X-TARGETDURATION:4', control, '#EXT-X-MEDIA-SEQUENCE:5', `#EXT-X-SKIP:SKIPPED-SEGMENTS=${skipped}`],
        (n) => ['#EXTINF:1,', `s${n}.ts`],
      );
    const withinWindow = delta((WINDOW - 12) / 4);
    expect(trimLivePlaylist(withinWindow)).toBe(withinWindow);
    const long = trimLivePlaylist(delta((WINDOW - 12) / 4 + 1));
    expect(long).toBe(delta((WINDOW - 12) / 4 + 1).replace(control, '#EXT-X-SERVER-CONTROL:CAN-BLOCK-RELOAD=YES'));
    expect(parse(long)).toMatchObject({ skippedSegments: (WINDOW - 12) / 4 + 1, canBlockReload: true, canSkipUntil: 0 });
  });

  // Skip tags as the player counts them, in a live playlist of `listed` one-second segments.
  const skipping = (skip: string[], listed = LONG, tail: string[] = []) =>
    mediaPlaylist(
      listed,
      ['#EXT-X-TARGETDURATION:1', '#EXT-X-MEDIA-SEQUENCE:5', ...skip],
      (n) => ['#EXTINF:1,', `s${n}.ts`],
      tail,
    );
  const withoutSkips = (text: string) =>
    text
      .split('\n')
      .filter((line) => !line.startsWith('#EXT-X-SKIP:'))
      .join('\n');

  // A skip tag that skips nothing leaves a full playlist to the player, trimmed as one; the tag goes,
  // as the player would otherwise add empty slots without end for a negative count.
  it.each<[string, string]>([
    ['a count of none', skipping(['#EXT-X-SKIP:SKIPPED-SEGMENTS=0'])],
    ['no count', skipping(['#EXT-X-SKIP:RECENTLY-REMOVED-DATERANGES="one"'])],
    ['a negative count', skipping(['#EXT-X-SKIP:SKIPPED-SEGMENTS=-1'])],
    ['counts below one', skipping(['#EXT-X-SKIP:SKIPPED-SEGMENTS=0.9', '#EXT-X-SKIP:SKIPPED-SEGMENTS=-0.5'])],
    ['counts that are no number', skipping(['#EXT-X-SKIP:SKIPPED-SEGMENTS=many', '#EXT-X-SKIP:SKIPPED-SEGMENTS='])],
    ['a count past the largest safe integer', skipping(['#EXT-X-SKIP:SKIPPED-SEGMENTS=9007199254740992'])],
    [
      // The player would read a hundred million.
      'a count that names a variable',
      skipping(['#EXT-X-DEFINE:NAME="zeros",VALUE="00000000"', '#EXT-X-SKIP:SKIPPED-SEGMENTS="1{$zeros}"']),
    ],
    [
      'a negative count among the newest segments',
      skipping([], LONG, ['#EXT-X-SKIP:SKIPPED-SEGMENTS=-1', '#EXTINF:1,', 'last.ts']),
    ],
  ])('trims a live playlist with a skip tag of %s as a full playlist, without the tag', (_name, text) => {
    const trimmed = trimLivePlaylist(text);
    expect(trimmed).not.toContain('#EXT-X-SKIP');
    expectNewestSegments(text, WINDOW, withoutSkips(text));
  });

  // The player reads every playlist it loads for a media playlist as one, trimmed or not.
  it.each<[string, string]>([
    ['a short live playlist', skipping(['#EXT-X-SKIP:SKIPPED-SEGMENTS=-1'], 10)],
    ['a finished playlist', skipping(['#EXT-X-SKIP:SKIPPED-SEGMENTS=-1'], LONG, ['#EXT-X-ENDLIST'])],
    ['a text without durations', '#EXTM3U\n#EXT-X-SKIP:SKIPPED-SEGMENTS=-1\ns0.ts'],
    ['a delta update', skipping(['#EXT-X-SKIP:SKIPPED-SEGMENTS=5', '#EXT-X-SKIP:SKIPPED-SEGMENTS=-1'], 10)],
  ])('passes %s on without the skip tags that skip nothing', (_name, text) => {
    const trimmed = trimLivePlaylist(text);
    expect(trimmed).toBe(text.replace('#EXT-X-SKIP:SKIPPED-SEGMENTS=-1', ''));
    expect(parse(trimmed).fragments.length).toBe(parse(withoutSkips(text)).fragments.length + parse(trimmed).skippedSegments);
  });

  // A delta update within the window goes to the player as it is: the player gives each skipped
  // segment a slot to fill in from those it holds.
  it.each<[string, string[], number]>([
    ['one segment', ['#EXT-X-SKIP:SKIPPED-SEGMENTS=1'], 1],
    ['as many segments as the window holds', [`#EXT-X-SKIP:SKIPPED-SEGMENTS=${LIVE_PLAYLIST_MAX_SEGMENTS}`], 480],
    ['them in two tags', ['#EXT-X-SKIP:SKIPPED-SEGMENTS=240', '#EXT-X-SKIP:SKIPPED-SEGMENTS=240'], 480],
    [
      'a count written in quotes, or with more after its digits',
      ['#EXT-X-SKIP:SKIPPED-SEGMENTS="7"', '#EXT-X-SKIP:SKIPPED-SEGMENTS=3.9'],
      10,
    ],
  ])('passes on a delta update that skips %s', (_name, skip, skipped) => {
    const text = skipping(skip, 12);
    const trimmed = trimLivePlaylist(text);
    expect(trimmed).toBe(text);
    expect(parse(trimmed)).toMatchObject({ skippedSegments: skipped, startSN: 5, endSN: 5 + skipped + 11 });
    expect(parse(trimmed).fragments.filter((fragment) => !fragment)).toHaveLength(skipped);
  });

  // The player never holds more than the window for a delta update to skip, and would make a slot for
  // every segment skipped.
  it.each<[string, string]>([
    ['one segment more than the window holds', skipping([`#EXT-X-SKIP:SKIPPED-SEGMENTS=${LIVE_PLAYLIST_MAX_SEGMENTS + 1}`], 12)],
    ['a hundred million segments', skipping(['#EXT-X-SKIP:SKIPPED-SEGMENTS=100000000'], 12)],
    ['the largest safe integer of segments', skipping(['#EXT-X-SKIP:SKIPPED-SEGMENTS=9007199254740991'], 12)],
    ['more than the window in two tags', skipping(['#EXT-X-SKIP:SKIPPED-SEGMENTS=240', '#EXT-X-SKIP:SKIPPED-SEGMENTS=241'], 12)],
    [
      'more than the window, in a finished playlist',
      skipping(['#EXT-X-SKIP:SKIPPED-SEGMENTS="100000000"'], 12, ['#EXT-X-ENDLIST']),
    ],
    ['more than the window, in a text without durations', '#EXTM3U\n#EXT-X-SKIP:SKIPPED-SEGMENTS=100000000\ns0.ts'],
  ])('refuses a playlist that skips %s', (_name, text) => {
    expect(() => trimLivePlaylist(text)).toThrow(BodyTooLong);
  });
});
