import { describe, expect, it, vi } from 'vitest';
import { createUuidV7, fillRandom, MAX_DEVICE_ID_LENGTH, randomHex, usableDeviceId, uuidV7 } from '../../src/platform/ids';

// A random source whose first two bytes of every seed draw are fixed.
function fixedFill(seedHigh: number, seedLow: number) {
  return (bytes: Uint8Array) => {
    if (bytes.length === 2) {
      bytes[0] = seedHigh;
      bytes[1] = seedLow;
    } else {
      bytes.fill(0xff);
    }
  };
}

function parts(id: string) {
  const hex = id.replace(/-/g, '');
  return { ms: parseInt(hex.slice(0, 12), 16), seq: parseInt(hex.slice(13, 16), 16) };
}

describe('uuidV7', () => {
  it('has the version 7 layout', () => {
    for (let i = 0; i < 50; i += 1) {
      expect(uuidV7()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    }
  });

  it('writes the time and a sequence started in the low 11 bits of the seed', () => {
    const make = createUuidV7({ now: () => 0x0123456789ab, fill: fixedFill(0xff, 0xff) });
    const id = make();
    expect(id.startsWith('01234567-89ab-77ff-bfff-')).toBe(true);
    expect(parts(id)).toEqual({ ms: 0x0123456789ab, seq: 0x7ff });
  });

  it('continues the sequence in the same millisecond and when the clock goes back', () => {
    let now = 1_700_000_000_000;
    const make = createUuidV7({ now: () => now, fill: fixedFill(0, 5) });
    const first = make();
    const second = make();
    now -= 60_000;
    const third = make();
    expect(parts(first)).toEqual({ ms: 1_700_000_000_000, seq: 5 });
    expect(parts(second)).toEqual({ ms: 1_700_000_000_000, seq: 6 });
    expect(parts(third)).toEqual({ ms: 1_700_000_000_000, seq: 7 });
    expect(second.slice(0, 13)).toBe(first.slice(0, 13));
    expect([third, first, second].sort()).toEqual([first, second, third]);
  });

  it('moves the time one millisecond ahead when the sequence wraps', () => {
    const now = 1_000;
    const make = createUuidV7({ now: () => now, fill: fixedFill(0x07, 0xff) });
    const ids = [make()];
    for (let i = 0; i < 4096 - 0x7ff; i += 1) ids.push(make());
    expect(parts(ids[ids.length - 2])).toEqual({ ms: 1000, seq: 4095 });
    expect(parts(ids[ids.length - 1])).toEqual({ ms: 1001, seq: 0 });
    expect([...ids].sort()).toEqual(ids);
  });

  it('starts a new millisecond with a fresh sequence', () => {
    let now = 5_000;
    const make = createUuidV7({ now: () => now, fill: fixedFill(0xf8, 0x03) });
    make();
    make();
    now += 1;
    expect(parts(make())).toEqual({ ms: 5_001, seq: 3 });
  });
});

describe('randomHex and fillRandom', () => {
  it.each([
    [4, /^[0-9a-f]{8}$/],
    [0, /^$/],
    [16, /^[0-9a-f]{32}$/],
  ])('randomHex(%i)', (count, pattern) => {
    expect(randomHex(count)).toMatch(pattern);
  });

  it('falls back to the ordinary generator without a cryptographic source', () => {
    const random = vi.spyOn(Math, 'random').mockReturnValue(0.999);
    const bytes = new Uint8Array(3);
    fillRandom(bytes, null);
    expect([...bytes]).toEqual([255, 255, 255]);
    random.mockRestore();
  });

  it('makes ids and tags when the page has no cryptographic source', () => {
    vi.stubGlobal('crypto', undefined);
    try {
      expect(randomHex(2)).toMatch(/^[0-9a-f]{4}$/);
      expect(uuidV7()).toMatch(/^[0-9a-f-]{36}$/);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('usableDeviceId', () => {
  it.each([
    ['a made id', true, uuidV7()],
    ['Turkish, German and Greek letters', true, 'ekran-çağrı-İş-Straße-λ'],
    ['letters beyond the first plane', true, 'lobby-𝔸-😀'],
    ['a space, a tilde and a no-break space', true, 'a b~c\u00a0d'],
    ['the characters next to the noncharacters', true, 'a\ufdcf\ufdf0\ufffd'],
    [`${MAX_DEVICE_ID_LENGTH} characters`, true, 'k'.repeat(MAX_DEVICE_ID_LENGTH)],
    [`${MAX_DEVICE_ID_LENGTH + 1} characters`, false, 'k'.repeat(MAX_DEVICE_ID_LENGTH + 1)],
    ['70,000 characters', false, 'k'.repeat(70000)],
    ['empty', false, ''],
    ['a level separator', false, 'a/b'],
    ['a multi-level wildcard', false, 'a#'],
    ['a single-level wildcard', false, '+b'],
    ['a NUL', false, 'a\u0000b'],
    ['a line break', false, 'a\nb'],
    ['a unit separator', false, 'a\u001fb'],
    ['DEL', false, 'a\u007fb'],
    ['a C1 control at its start', false, 'a\u0080b'],
    ['a next-line control', false, 'a\u0085b'],
    ['a C1 control at its end', false, 'a\u009fb'],
    ['a noncharacter at the start of its block', false, 'a\ufdd0b'],
    ['a noncharacter at the end of its block', false, 'a\ufdefb'],
    ['U+FFFE', false, 'a\ufffeb'],
    ['U+FFFF', false, 'a\uffffb'],
    ['a noncharacter beyond the first plane', false, 'a\u{1fffe}b'],
    ['the last code point', false, 'a\u{10ffff}'],
    ['a lone high surrogate', false, 'a\ud800b'],
    ['a lone low surrogate at its end', false, 'ab\udfff'],
  ])('%s: usable %s', (_name, usable, id) => {
    expect(usableDeviceId(id)).toBe(usable);
  });
});
