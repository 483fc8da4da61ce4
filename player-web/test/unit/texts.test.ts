import { describe, expect, it } from 'vitest';
import {
  capitalizeFirst,
  chooseLocale,
  fillParts,
  fillPlaceholders,
  TEXTS,
  translate,
  translateParts,
  type TextKey,
} from '../../src/platform/texts';

function storageWith(value: string | null, fails = false) {
  return {
    getItem: (key: string) => {
      if (fails) throw new Error('refused');
      return key === 'tessaryn.locale' ? value : null;
    },
  };
}

describe('chooseLocale', () => {
  it.each([
    ['stored en wins over a Turkish browser', storageWith('en'), { languages: ['tr-TR'], language: 'tr-TR' }, 'en'],
    ['stored tr wins over an English browser', storageWith('tr'), { languages: ['en-US'], language: 'en-US' }, 'tr'],
    ['stored value in capitals is ignored', storageWith('TR'), { languages: ['en-US'], language: 'en-US' }, 'en'],
    ['stored other language is ignored', storageWith('de'), { languages: ['tr'], language: 'tr' }, 'tr'],
    ['refusing storage is ignored', storageWith('en', true), { languages: ['tr'], language: 'tr' }, 'tr'],
    ['German then capital Turkish gives Turkish', null, { languages: ['de-DE', 'TR-tr'], language: 'de-DE' }, 'tr'],
    ['own language alone counts', null, { languages: [], language: 'tr' }, 'tr'],
    ['missing language list', null, { language: 'TR' }, 'tr'],
    ['American English gives English', null, { languages: ['en-US'], language: 'en-US' }, 'en'],
    ['no navigator gives English', null, null, 'en'],
  ] as const)('%s', (_name, storage, navigator, expected) => {
    expect(chooseLocale({ storage, navigator })).toBe(expected);
  });
});

describe('TEXTS', () => {
  it('holds the same 23 keys in both languages', () => {
    const en = Object.keys(TEXTS.en).sort();
    expect(en).toHaveLength(23);
    expect(Object.keys(TEXTS.tr).sort()).toEqual(en);
  });

  it('keeps the typographic characters of the texts', () => {
    expect(TEXTS.en['pair.step2']).toBe('Screens → Add screen');
    expect(TEXTS.en['status.error']).toBe('Can’t reach the server, retrying');
    expect(TEXTS.tr['pair.refreshing']).toBe('Yeni kod alınıyor…');
  });
});

describe('translate', () => {
  it.each([
    ['en', 'screen.label', { index: 2 }, 'Screen #2'],
    ['tr', 'screen.label', { index: 2 }, 'Ekran #2'],
    ['en', 'idle.body', undefined, 'Choose a playlist for {name} in the dashboard and it starts playing here right away.'],
    ['en', 'screen.label', { index: 3, name: 'x' }, 'Screen #3'],
    ['en', 'idle.offline.body', { name: '{name}' }, 'There is no internet connection. {name} picks up where it left off once it’s back.'],
    ['tr', 'pair.step1', { dashboard: 'app.example' }, 'app.example adresine girin'],
    ['en', 'pair.refresh', { time: '0:59' }, 'Code refreshes in 0:59'],
  ] as const)('%s %s %j', (locale, key, values, expected) => {
    expect(translate(key as TextKey, values, locale)).toBe(expected);
  });

  it('does not fill a value again', () => {
    expect(fillPlaceholders('{a} and {b}', { a: '{b}', b: 'B' })).toBe('{b} and B');
  });

  it('leaves unknown placeholders with their braces', () => {
    expect(fillPlaceholders('{x_1} {} {a-b}', {})).toBe('{x_1} {} {a-b}');
  });
});

describe('translateParts', () => {
  it('cuts the offline sentence at the name and starts the sentence the name begins with a capital', () => {
    expect(translateParts('idle.offline.body', { name: 'this screen' }, 'en')).toEqual([
      { text: 'There is no internet connection. ', placeholder: null },
      { text: 'This screen', placeholder: 'name' },
      { text: ' picks up where it left off once it’s back.', placeholder: null },
    ]);
  });

  // The joined parts, with the inserted value marked by brackets.
  const drawn = (parts: { text: string; placeholder: string | null }[]) =>
    parts.map((part) => (part.placeholder ? `[${part.text}]` : part.text)).join('');

  it.each([
    ['en', 'idle.offline.body', 'this screen', 'There is no internet connection. [This screen] picks up where it left off once it’s back.'],
    ['en', 'idle.offline.body', 'istanbul lobby', 'There is no internet connection. [Istanbul lobby] picks up where it left off once it’s back.'],
    ['en', 'idle.body', 'this screen', 'Choose a playlist for [this screen] in the dashboard and it starts playing here right away.'],
    ['en', 'idle.body', 'lobby', 'Choose a playlist for [lobby] in the dashboard and it starts playing here right away.'],
    ['tr', 'idle.offline.body', 'bu ekran', 'İnternet bağlantısı yok. Bağlantı gelince [bu ekran] kaldığı yerden devam eder.'],
    ['tr', 'idle.body', 'ikinci kat', 'Panelden [ikinci kat] için bir oynatma listesi seçin; burada hemen oynamaya başlar.'],
  ] as const)('%s %s with %s', (locale, key, name, expected) => {
    expect(drawn(translateParts(key, { name }, locale))).toBe(expected);
  });

  it.each([
    ['at the start of the text, in Turkish', 'tr', '{name} açık.', 'istanbul', '[İstanbul] açık.'],
    ['at the start of the text, in English', 'en', '{name} is on.', 'istanbul', '[Istanbul] is on.'],
    ['after a full stop', 'en', 'Done. {name} is on.', 'lobby', 'Done. [Lobby] is on.'],
    ['after an exclamation mark', 'en', 'Done! {name} is on.', 'lobby', 'Done! [Lobby] is on.'],
    ['after a question mark', 'tr', 'Hazır mı? {name} açık.', 'ikinci kat', 'Hazır mı? [İkinci kat] açık.'],
    ['after a full stop without a space', 'en', 'v1.{name}', 'lobby', 'v1.[lobby]'],
    ['after a comma', 'en', 'Yes, {name} is on.', 'lobby', 'Yes, [lobby] is on.'],
    ['after a letter and a space', 'en', 'For {name}.', 'lobby', 'For [lobby].'],
    ['a name beginning with a digit', 'en', '{name} is on.', '2nd floor', '[2nd floor] is on.'],
    ['a name beginning beyond the first plane', 'en', '{name}', '𐐨𐐨', '[𐐀𐐨]'],
    // U+FFFF is the last code point of one code unit: the letter after it is not part of it.
    ['a name beginning with the last character of the first plane', 'en', '{name}', '\uffffa', '[\uffffa]'],
    ['a name already in capitals', 'en', '{name}', 'LOBBY', '[LOBBY]'],
    ['an empty name', 'en', 'Done. {name}', '', 'Done. []'],
  ] as const)('a name %s', (_where, locale, text, name, expected) => {
    expect(drawn(fillParts(text, { name }, locale))).toBe(expected);
  });

  it('keeps placeholders without a value and a value holding braces as they are, and adds no empty piece', () => {
    expect(fillParts('{other}. {name}', { name: '{other}' }, 'en')).toEqual([
      { text: '{other}. ', placeholder: null },
      { text: '{other}', placeholder: 'name' },
    ]);
    expect(fillParts('{other}', {}, 'en')).toEqual([{ text: '{other}', placeholder: null }]);
    expect(fillParts('{name} is on.', { name: 'hall' }, 'en')).toEqual([
      { text: 'Hall', placeholder: 'name' },
      { text: ' is on.', placeholder: null },
    ]);
  });
});

describe('capitalizeFirst', () => {
  // (what, locale, name, expected)
  it.each([
    ['a digraph takes its title form, not its capital', 'en', 'ǆemal', 'ǅemal'],
    ['a digraph in Turkish as well', 'tr', 'ǉubljana', 'ǈubljana'],
    ['a sharp s becomes S and s', 'en', 'ßtraße', 'Sstraße'],
    ['a ligature comes apart with only its first letter a capital', 'en', 'ﬁona', 'Fiona'],
    ['an Armenian ligature likewise', 'en', 'ﬓ', 'Մն'],
    ['a Greek letter keeps its ypogegrammeni small', 'en', 'ᾳδη', 'ᾼδη'],
    ['a letter whose capital is two code points', 'en', 'ŉ', 'ʼN'],
    ['a Georgian letter keeps its form', 'en', 'თბილისი', 'თბილისი'],
    ['a Turkish i becomes a dotted capital', 'tr', 'istanbul', 'İstanbul'],
    ['an English i becomes a plain capital', 'en', 'istanbul', 'Istanbul'],
    ['a plain letter', 'en', 'lobby', 'Lobby'],
    ['a letter beyond the first plane', 'en', '𐐨𐐨', '𐐀𐐨'],
    ['a letter with no case', 'en', '東京', '東京'],
  ] as const)('%s', (_what, locale, name, expected) => {
    expect(capitalizeFirst(name, locale)).toBe(expected);
  });

  const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => String.fromCharCode(from + i));
  // The capital's first letter, the rest small, compared letter by letter (ǅ reads as D, z, caron).
  const firstOfCapital = (letter: string) => {
    const capital = letter.normalize('NFKD').toUpperCase();
    return capital.slice(0, 1) + capital.slice(1).toLowerCase();
  };
  // The capital with its spelled-out iota (ΑΙ for ᾳ) written as a subscript again.
  const iotaKeptSmall = (letter: string) => letter.toUpperCase().normalize('NFD').replace(/\u0399$/, '\u0345');

  // Every letter of each set, picked out by the engine's own case data rather than by the table
  // that capitalizes them, so that a letter missing from the table or mistyped in it shows.
  // (what, the letters, the title form each should take, the form both are compared in)
  const SETS: [string, string[], (letter: string) => string, 'NFC' | 'NFD' | 'NFKD'][] = [
    ['Latin digraphs take a capital first half only', [...range(0x1c4, 0x1cc), ...range(0x1f1, 0x1f3)], firstOfCapital, 'NFKD'],
    [
      'ligatures come apart with only their first letter a capital',
      ['\u00df', '\u0587', ...range(0xfb00, 0xfb17).filter((letter) => letter.toUpperCase().length > 1)],
      firstOfCapital,
      'NFKD',
    ],
    [
      'Greek letters keep their iota subscript small',
      range(0x1f80, 0x1fff).filter((letter) => /.\u0399$/u.test(letter.toUpperCase())),
      iotaKeptSmall,
      'NFD',
    ],
    ['Georgian letters keep their form', range(0x10d0, 0x10ff).filter((letter) => letter.toUpperCase() !== letter), (letter) => letter, 'NFC'],
  ];

  it.each(SETS)('%s, every one of them', (_what, letters, titleOf, form) => {
    expect(letters).not.toHaveLength(0);
    expect(letters.map((letter) => capitalizeFirst(`${letter}ab`, 'en').normalize(form))).toEqual(
      letters.map((letter) => `${titleOf(letter)}ab`.normalize(form)),
    );
  });

  it('gives every other character of the first plane its capital', () => {
    const titled = new Set(SETS.flatMap(([, letters]) => letters));
    const others = range(0, 0xffff).filter((character) => !titled.has(character));
    expect(others.filter((character) => capitalizeFirst(character, 'en') !== character.toLocaleUpperCase('en'))).toEqual([]);
  });
});
