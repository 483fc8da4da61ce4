import { describe, expect, it } from 'vitest';
import { chooseLocale, fillPlaceholders, TEXTS, translate, type TextKey } from '../../src/platform/texts';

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
