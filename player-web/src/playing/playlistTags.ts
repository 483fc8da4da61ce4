// Media playlist lines as the stream player (hls.js) reads them. The live-playlist trimmer must see
// exactly what the player sees: a tag the player ignores must change nothing, and a value must be
// read as the player reads it, or the trimmed playlist would play differently from the whole one.

// A tag the player acts on: its name and the value after the colon (empty for the tags that take
// none). The player matches these from the start of a line, by these names exactly: a value after a
// colon, digits after a colon, or, for the last group, the name alone (`#EXT-X-ENDLIST2` is an end
// tag to it); any other line beginning with `#` is a comment to it.
const PLAYER_TAG = new RegExp(
  [
    /^#EXT-X-(PROGRAM-DATE-TIME|BYTERANGE|DATERANGE|DEFINE|KEY|MAP|PART|PART-INF|PLAYLIST-TYPE|PRELOAD-HINT|RENDITION-REPORT|SERVER-CONTROL|SKIP|START):(.+)/
      .source,
    /^#EXT-X-(BITRATE|DISCONTINUITY-SEQUENCE|MEDIA-SEQUENCE|TARGETDURATION|VERSION): *(\d+)/.source,
    /^#EXT-X-(DISCONTINUITY|ENDLIST|GAP|INDEPENDENT-SEGMENTS|I-FRAMES-ONLY)/.source,
  ].join('|'),
);

export interface PlayerTag {
  name: string;
  value: string;
}

export function playerTag(line: string): PlayerTag | null {
  const match = PLAYER_TAG.exec(line);
  if (!match) return null;
  if (match[1] !== undefined) return { name: match[1], value: match[2] };
  if (match[3] !== undefined) return { name: match[3], value: match[4] };
  return { name: match[5], value: '' };
}

// An attribute list, with the player's own pattern: a quoted value loses its quotes, a later
// attribute of the same name wins.
const ATTRIBUTE = /(.+?)=(".*?"|.*?)(?:,|$)/g;

export interface Attribute {
  name: string;
  value: string;
  // The attribute as written, without the comma after it.
  text: string;
}

export function attributes(value: string): Attribute[] {
  const found: Attribute[] = [];
  const pattern = new RegExp(ATTRIBUTE.source, 'g');
  for (let match = pattern.exec(value); match; match = pattern.exec(value)) {
    const raw = match[2];
    const quoted = raw.indexOf('"') === 0 && raw.lastIndexOf('"') === raw.length - 1;
    found.push({ name: match[1].trim(), value: quoted ? raw.slice(1, -1) : raw, text: `${match[1]}=${raw}` });
  }
  return found;
}

export function attribute(value: string, name: string): string | undefined {
  let found: string | undefined;
  for (const each of attributes(value)) if (each.name === name) found = each.value;
  return found;
}

// The key formats the player can decrypt with sample encryption, besides its own.
const DRM_KEY_FORMATS = [
  'org.w3.clearkey',
  'com.apple.streamingkeydelivery',
  'com.microsoft.playready',
  'urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed',
];
const WHOLE_SEGMENT_METHODS = ['AES-128', 'AES-256', 'AES-256-CTR'];
const SAMPLE_METHODS = ['SAMPLE-AES', 'SAMPLE-AES-CENC', 'SAMPLE-AES-CTR'];

// What a key tag does to the keys in force, as the player takes it: a key it cannot use is passed
// over, `METHOD=NONE` (of any format) ends every key, and any other key is the one of its format
// from then on. `same` tells the keys the player takes for one and the same (a repeated key tag
// changes nothing to it).
export type KeyTag = { kind: 'ignored' } | { kind: 'none' } | { kind: 'key'; format: string; same: string };

export function keyTag(value: string): KeyTag {
  const method = attribute(value, 'METHOD') ?? '';
  const format = attribute(value, 'KEYFORMAT') ?? 'identity';
  if (method === 'NONE') return { kind: 'none' };
  if (!usableKey(method, format)) return { kind: 'ignored' };
  const versions = (attribute(value, 'KEYFORMATVERSIONS') || '1').split('/').map(Number).filter(Number.isFinite);
  const keyId = attribute(value, 'KEYID');
  const same = [method, attribute(value, 'URI') ?? '', format, versions, hexBytes(attribute(value, 'IV'))];
  if (keyId?.startsWith('0x')) same.push(hexPairs(keyId));
  return { kind: 'key', format, same: JSON.stringify(same) };
}

// An initialisation vector as the player reads it: the digits after the first two characters, two
// by two.
function hexBytes(value: string | undefined): number[] | null {
  if (!value) return null;
  const digits = value.slice(2);
  const even = (digits.length & 1 ? '0' : '') + digits;
  return Array.from(new Uint8Array(even.length / 2).map((_, at) => parseInt(even.slice(at * 2, at * 2 + 2), 16)));
}

// A key id as the player reads it.
function hexPairs(value: string): number[] {
  const numbers = value
    .replace(/^0x/, '')
    .replace(/([\da-fA-F]{2}) ?/g, '0x$1 ')
    .replace(/ +$/, '')
    .split(' ');
  return Array.from(Uint8Array.from(numbers.map(Number)));
}

function usableKey(method: string, format: string): boolean {
  if (WHOLE_SEGMENT_METHODS.includes(method)) return true;
  if (format === 'identity') return method === 'SAMPLE-AES';
  return DRM_KEY_FORMATS.includes(format) && SAMPLE_METHODS.includes(method);
}

// A byte range as the player works it out: `length[@offset]`, each read with parseInt (so an offset
// written `1e+23` is 1 to it, and `0x10` is 16); without an offset the range starts where the
// previous segment's ended.
export type ByteRange = [start: number, end: number];

export function byteRange(value: string, previousEnd: number | undefined): ByteRange {
  const [length, offset] = value.split('@', 2);
  const start = offset === undefined ? previousEnd || 0 : parseInt(offset);
  return [start, parseInt(length) + start];
}

// A byte offset written so that the player's parseInt reads back the same number: JavaScript writes
// numbers from 1e21 up with an exponent, which parseInt stops at.
export function offsetDigits(offset: number): string {
  if (offset === Infinity || offset === -Infinity) return `${offset < 0 ? '-' : ''}1${'0'.repeat(309)}`;
  const written = String(offset);
  const exponent = /^(-?)(\d)(?:\.(\d+))?e\+(\d+)$/.exec(written);
  if (!exponent) return written;
  const [, sign, first, rest = '', power] = exponent;
  return sign + first + rest + '0'.repeat(Number(power) - rest.length);
}
