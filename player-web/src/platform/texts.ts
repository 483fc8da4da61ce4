import { pageStorage } from './pageStorage';
import { TITLE_CASE } from './titleCase';

export type Locale = 'tr' | 'en';

const LOCALE_STORAGE_KEY = 'tessaryn.locale';

const EN = {
  'pair.label': 'Pairing code',
  'pair.step1': 'Go to {dashboard}',
  'pair.step2': 'Screens → Add screen',
  'pair.step3': 'Enter this code',
  'pair.qr': 'or scan with your phone',
  'pair.refresh': 'Code refreshes in {time}',
  'pair.refreshing': 'Getting a new code…',
  'pair.requesting': 'Requesting a code',
  'pair.secondary.title': 'This is screen #{index}',
  'pair.secondary.body':
    'The pairing code is shown on the main screen (#0). Once it is entered, this screen connects by itself.',
  'status.starting': 'Starting…',
  'status.requesting': 'Connecting to the server…',
  'status.waiting': 'Connected, waiting to be paired',
  'status.error': 'Can’t reach the server, retrying',
  'action.retry': 'Try again now',
  'idle.title': 'Nothing to show yet',
  'idle.body':
    'Choose a playlist for {name} in the dashboard and it starts playing here right away.',
  'idle.offline.title': 'Reconnecting…',
  'idle.offline.body':
    'There is no internet connection. {name} picks up where it left off once it’s back.',
  'idle.thisScreen': 'this screen',
  'screen.label': 'Screen #{index}',
  'crash.title': 'Restarting the screen',
  'crash.body': 'Something unexpected happened. It will recover by itself in a few seconds.',
} as const;

export type TextKey = keyof typeof EN;

const TR: Record<TextKey, string> = {
  'pair.label': 'Eşleştirme kodu',
  'pair.step1': '{dashboard} adresine girin',
  'pair.step2': 'Ekranlar → Ekran ekle',
  'pair.step3': 'Bu kodu yazın',
  'pair.qr': 'ya da telefonunuzla okutun',
  'pair.refresh': 'Kod {time} sonra yenilenir',
  'pair.refreshing': 'Yeni kod alınıyor…',
  'pair.requesting': 'Kod isteniyor',
  'pair.secondary.title': 'Bu ekran #{index}',
  'pair.secondary.body':
    'Eşleştirme kodu ana ekranda (#0) görünüyor. Kod girilince bu ekran da kendiliğinden bağlanır.',
  'status.starting': 'Başlatılıyor…',
  'status.requesting': 'Sunucuya bağlanılıyor…',
  'status.waiting': 'Bağlı, eşleştirme bekleniyor',
  'status.error': 'Sunucuya ulaşılamıyor, yeniden deneniyor',
  'action.retry': 'Şimdi tekrar dene',
  'idle.title': 'Henüz içerik yok',
  'idle.body': 'Panelden {name} için bir oynatma listesi seçin; burada hemen oynamaya başlar.',
  'idle.offline.title': 'Yeniden bağlanılıyor…',
  'idle.offline.body': 'İnternet bağlantısı yok. Bağlantı gelince {name} kaldığı yerden devam eder.',
  'idle.thisScreen': 'bu ekran',
  'screen.label': 'Ekran #{index}',
  'crash.title': 'Ekran yeniden başlatılıyor',
  'crash.body': 'Beklenmeyen bir hata oldu. Birkaç saniye içinde kendiliğinden düzelecek.',
};

export const TEXTS: Readonly<Record<Locale, Readonly<Partial<Record<TextKey, string>>>>> = {
  en: EN,
  tr: TR,
};

export type TextValues = Readonly<Record<string, string | number>>;

interface LocaleSources {
  storage?: Pick<Storage, 'getItem'> | null;
  navigator?: { languages?: readonly string[]; language?: string } | null;
}

function defaultLocaleSources(): LocaleSources {
  return { storage: pageStorage(), navigator: typeof navigator === 'undefined' ? null : navigator };
}

// The device's preparer may pin the language in local storage; otherwise the browser decides.
export function chooseLocale(sources: LocaleSources = defaultLocaleSources()): Locale {
  try {
    const stored = sources.storage?.getItem(LOCALE_STORAGE_KEY);
    if (stored === 'tr' || stored === 'en') return stored;
  } catch {
    // A refused storage leaves the choice to the browser.
  }
  const nav = sources.navigator;
  if (nav) {
    const candidates: unknown[] = [...(nav.languages ?? []), nav.language];
    if (candidates.some((tag) => typeof tag === 'string' && tag.toLowerCase().startsWith('tr'))) {
      return 'tr';
    }
  }
  return 'en';
}

export const uiLocale: Locale = chooseLocale();

const PLACEHOLDER = /\{(\w+)\}/g;
// What ends a sentence in both languages, with the space before the next one.
const SENTENCE_END = /[.!?] $/;

// A piece of a text: its own words, or the value that fills one of its placeholders.
export interface TextPart {
  text: string;
  placeholder: string | null;
}

function splitAtPlaceholders(text: string, values: TextValues, atSentenceStart: (value: string) => string): TextPart[] {
  const parts: TextPart[] = [];
  let from = 0;
  for (const match of text.matchAll(PLACEHOLDER)) {
    const word = match[1];
    if (!Object.prototype.hasOwnProperty.call(values, word)) continue;
    const before = text.slice(0, match.index);
    if (match.index > from) parts.push({ text: text.slice(from, match.index), placeholder: null });
    const value = String(values[word]);
    const startsSentence = before === '' || SENTENCE_END.test(before);
    parts.push({ text: startsSentence ? atSentenceStart(value) : value, placeholder: word });
    from = match.index + match[0].length;
  }
  if (from < text.length) parts.push({ text: text.slice(from), placeholder: null });
  return parts;
}

export function fillPlaceholders(text: string, values: TextValues = {}): string {
  return splitAtPlaceholders(text, values, (value) => value)
    .map((part) => part.text)
    .join('');
}

function textOf(key: TextKey, locale: Locale): string {
  return TEXTS[locale][key] ?? TEXTS.en[key] ?? key;
}

export function translate(key: TextKey, values: TextValues = {}, locale: Locale = uiLocale): string {
  return fillPlaceholders(textOf(key, locale), values);
}

// The first letter only, in its title case (ǆ → ǅ, ﬁ → Fi), else by the rules of the language (a
// Turkish i becomes İ); the rest of a name stays as its owner wrote it.
export function capitalizeFirst(value: string, locale: Locale): string {
  const size = (value.codePointAt(0) ?? 0) > 0xffff ? 2 : 1;
  const first = value.slice(0, size);
  return (TITLE_CASE.get(first) ?? first.toLocaleUpperCase(locale)) + value.slice(size);
}

// A text cut at the values it inserts, so that a screen can draw a name apart from the words of
// the sentence around it. A value that begins a sentence begins with a capital, as a name there
// does; the texts themselves are never changed.
export function fillParts(text: string, values: TextValues, locale: Locale): TextPart[] {
  return splitAtPlaceholders(text, values, (value) => capitalizeFirst(value, locale));
}

export function translateParts(key: TextKey, values: TextValues = {}, locale: Locale = uiLocale): TextPart[] {
  return fillParts(textOf(key, locale), values, locale);
}
