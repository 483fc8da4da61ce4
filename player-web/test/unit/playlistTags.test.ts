import { M3U8Parser, PlaylistLevelType } from 'hls.js';
import { describe, expect, it } from 'vitest';
import { keyTag, offsetDigits } from '../../src/playing/playlistTags';

// The stream player's own parser on two segments, the first read under the key tag `first`, the
// second under `second` given after it.
function keysOfTwoSegments(first: string, second: string) {
  const text = ['#EXTM3U', '#EXT-X-TARGETDURATION:4', first, '#EXTINF:4,', 's0.ts', second, '#EXTINF:4,', 's1.ts'].join('\n');
  const [one, two] = M3U8Parser.parseLevelPlaylist(
    text,
    'https://cdn.test/live.m3u8',
    0,
    PlaylistLevelType.MAIN,
    0,
    null,
  ).fragments;
  return [one.levelkeys, two.levelkeys];
}

const BASE_FORMAT = 'com.apple.streamingkeydelivery';
const BASE = `#EXT-X-KEY:METHOD=SAMPLE-AES,URI="base-key",KEYFORMAT="${BASE_FORMAT}"`;

describe('keyTag', () => {
  // After a usable key, what the player makes of each: no keys (NONE), the key of its format, or
  // nothing changed (a key it cannot use).
  it.each([
    'METHOD=AES-128,URI="key1"',
    'METHOD=AES-256,URI="key1"',
    'METHOD=AES-256-CTR,URI="key1"',
    'METHOD=AES-128,URI=key1',
    'METHOD="AES-128",URI="key1"',
    'METHOD=AES-128",URI="key1"',
    'METHOD=XAES-128",URI="key1"',
    'METHOD="AES-128X,URI="key1"',
    'URI="key1",METHOD="AES-128X',
    ' METHOD = AES-128 ,URI="key1"',
    'METHOD=SAMPLE-AES,URI="key1"',
    'METHOD=SAMPLE-AES,URI="key1",KEYFORMAT="identity"',
    'METHOD=SAMPLE-AES-CTR,URI="key1"',
    'METHOD=SAMPLE-AES-CTR,URI="key1",KEYFORMAT="urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed"',
    'METHOD=SAMPLE-AES-CTR,URI="key1", KEYFORMAT="urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed"',
    'METHOD=SAMPLE-AES,URI="key1",KEYFORMAT="com.microsoft.playready"',
    'METHOD=SAMPLE-AES-CENC,URI="key1",KEYFORMAT="org.w3.clearkey"',
    'METHOD=SAMPLE-AES,URI="key1",KEYFORMAT="com.apple.streamingkeydelivery"',
    'METHOD=AES-128,URI="key1",KEYFORMAT="com.example.other"',
    'METHOD=SAMPLE-AES,URI="key1",KEYFORMAT="com.example.other"',
    'METHOD=FANCY,URI="key1",KEYFORMAT="org.w3.clearkey"',
    'URI="key1"',
    'METHOD=NONE',
    'METHOD=NONE,KEYFORMAT="com.apple.streamingkeydelivery"',
    'METHOD=NONE"',
  ])('reads #EXT-X-KEY:%s as the stream player does', (value) => {
    const [, after] = keysOfTwoSegments(BASE, `#EXT-X-KEY:${value}`);
    const key = keyTag(value);
    const expected = new Map([[BASE_FORMAT, 'https://cdn.test/base-key']]);
    if (key.kind === 'key') expected.set(key.format, 'https://cdn.test/key1');
    expect(after && Object.entries(after).map(([format, held]) => [format, held?.uri])).toEqual(
      key.kind === 'none' ? undefined : [...expected],
    );
  });

  // Keys the player takes for the same key change nothing; any other key of the format replaces it.
  it.each([
    ['URI="a"', 'URI="a"'],
    ['URI="a"', ' URI="a"'],
    ['KEYFORMATVERSIONS="1"', 'URI=""'],
    ['URI="a,b"', 'URI="a,c"'],
    ['URI="a",KEYFORMATVERSIONS="12"', 'URI="a",KEYFORMATVERSIONS="1/2"'],
    ['URI="a",IV=0x000102030405060708090a0b0c0d0e0f', 'URI="a",IV=0x000102030405060708090a0b0c0d0eff'],
    ['URI="a",IV=0x000102030405060708090a0b0c0d0e0f', 'URI="a",IV=0x000102030405ff0708090a0b0c0d0e0f'],
    ['URI="a",KEYID=0xAB  ', 'URI="a",KEYID=0xAB'],
    ['URI="a",KEYID=0x0100', 'URI="a",KEYID=0x0356'],
    ['URI="a",KEYID=0xA BC', 'URI="a",KEYID=0xAB C'],
    ['URI="a"', 'URI="b"'],
    ['URI="a"', 'URI="a",IV=0x01'],
    ['URI="a",IV=0x01', 'URI="a",IV=0x1'],
    ['URI="a",IV=0x0001', 'URI="a",IV=0x1'],
    ['URI="a",IV=0x0A', 'URI="a",IV=0x0a'],
    ['URI="a",IV=0x10', 'URI="a",IV=0x01'],
    ['URI="a"', 'URI="a",KEYFORMATVERSIONS="1"'],
    ['URI="a"', 'URI="a",KEYFORMATVERSIONS="1/2"'],
    ['URI="a",KEYFORMATVERSIONS="1/x"', 'URI="a",KEYFORMATVERSIONS="1"'],
    ['URI="a",KEYID=0xAB', 'URI="a",KEYID=0xab'],
    ['URI="a",KEYID=0xAB', 'URI="a",KEYID=0xCD'],
    ['URI="a",KEYID=AB', 'URI="a",KEYID=CD'],
    ['URI="a"', 'URI="a",KEYID=0xAB'],
  ])('tells whether %s and %s are the same key, as the stream player does', (first, second) => {
    const [one, two] = [first, second].map((attributes) => `METHOD=AES-128,${attributes}`);
    const [before, after] = keysOfTwoSegments(`#EXT-X-KEY:${one}`, `#EXT-X-KEY:${two}`);
    const [a, b] = [keyTag(one), keyTag(two)];
    expect(a.kind === 'key' && b.kind === 'key' && a.same === b.same).toBe(after === before);
  });
});

describe('offsetDigits', () => {
  // The player reads a byte offset with parseInt, which stops at a decimal point or an exponent.
  it.each([0, 7, -7, 2 ** 53 + 2, 1e21, -1e22, 1.2345e25, 2 ** 80, 1e23, Number.MAX_VALUE, Infinity, -Infinity])(
    'writes %d so that the stream player reads it back',
    (offset) => {
      const written = offsetDigits(offset);
      expect(written).toMatch(/^-?\d+$/);
      expect(parseInt(written)).toBe(offset);
    },
  );
});
