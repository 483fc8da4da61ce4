import type {
  HlsConfig,
  Loader,
  LoaderCallbacks,
  LoaderConfiguration,
  LoaderContext,
  PlaylistLoaderConstructor,
  PlaylistLoaderContext,
} from 'hls.js';
import { BodyTooLong } from '../platform/bodyLimit';
import { addToDecimal } from './decimal';
import { attribute, attributes, byteRange, keyTag, offsetDigits, playerTag } from './playlistTags';
import type { ByteRange, PlayerTag } from './playlistTags';

// How much of a live playlist the stream player is shown: far more than the 30 s it keeps behind
// the play position and the few segments it stays behind the live edge.
export const LIVE_PLAYLIST_WINDOW_SEC = 120;
// The window also holds at most this many segments: two minutes of quarter-second segments. Shorter
// segments are not real media (low-latency streams list their short pieces as parts), and a
// playlist that lists no usable durations is still bounded by it. The player so never holds more
// segments than this for a delta update to skip.
export const LIVE_PLAYLIST_MAX_SEGMENTS = 480;

// The stream player's own reading of a media playlist: a duration tag, a segment URI, or any other
// tag or comment, each running to the end of its line. The trimmer reads with the same pattern so
// that a tag counts only where the player sees one (at the start of a line, not inside a comment or
// a URI) and segments are counted exactly as the player counts them: a count that differs would
// move the sequence numbers every time the window slides.
const PLAYLIST_TOKENS = /#EXTINF:\s*(\d+(?:\.\d*)?|\.\d+)?(?:,(.*)\s+)?|(?!#) *(\S[^\r\n]*)|#.*/;
// A playlist the stream player reads as a media playlist rather than a master playlist.
const MEDIA_PLAYLIST = /^#EXT(?:INF|-X-TARGETDURATION):/m;

// Tags of the playlist itself, which the kept part needs as much as the whole did. A low-latency
// playlist's parts, hints and reports belong to its newest segments, which the window keeps.
const PLAYLIST_TAGS = [
  '#EXTM3U',
  '#EXT-X-VERSION',
  '#EXT-X-TARGETDURATION',
  '#EXT-X-INDEPENDENT-SEGMENTS',
  '#EXT-X-START',
  '#EXT-X-SERVER-CONTROL',
  '#EXT-X-PART-INF',
  '#EXT-X-DEFINE',
];
// The server-control attribute that has the player ask for delta updates: playlists that list only
// the newest segments, and stand for the older ones with a count the player fills in from the
// segments it holds.
const DELTA_UPDATES = 'CAN-SKIP-UNTIL';
// A reference to a variable, which the player fills in within a quoted value.
const VARIABLE = /\{\$[a-zA-Z0-9-_]+\}/;
const BYTERANGE_TAG = '#EXT-X-BYTERANGE:';
const DATE_TAG = '#EXT-X-PROGRAM-DATE-TIME:';
// The dates a JavaScript date can hold.
const LATEST_DATE_MS = 8.64e15;

interface Tag {
  text: string;
  start: number;
  end: number;
  player: PlayerTag | null;
  // How many segments come before it: the tag is read with the segment after them.
  segment: number;
  // For an initialisation section read before its segment's duration: the player makes the segment
  // being read into the section, which so takes that segment's byte range unless it names its own.
  initRange?: ByteRange | null;
}

interface Segment {
  // Where the segment's URI ends in the text: a cut there keeps every later segment whole.
  uriEnd: number;
  seconds: number;
  // Where its byte range ends, which a range without an offset in the next segment starts from.
  rangeEnd: number | undefined;
}

interface MediaPlaylist {
  tags: Tag[];
  segments: Segment[];
}

function startsWithAny(line: string, tags: readonly string[]): boolean {
  return tags.some((tag) => line.startsWith(tag));
}

function tagAt(token: RegExpExecArray, segment: number): Tag {
  const text = token[0];
  return { text, start: token.index, end: token.index + text.length, player: playerTag(text), segment };
}

function isTag(tag: Tag, name: string): tag is Tag & { player: PlayerTag } {
  return tag.player?.name === name;
}

// Segments and tags with their places in the text, or null for what the player would not read as
// a media playlist.
function readMediaPlaylist(text: string): MediaPlaylist | null {
  const tokens = new RegExp(PLAYLIST_TOKENS.source, 'g');
  const first = tokens.exec(text);
  if (first?.[0] !== '#EXTM3U') return null;
  const tags: Tag[] = [tagAt(first, 0)];
  const segments: Segment[] = [];
  let seconds = 0;
  let range: ByteRange | null = null;
  for (let token = tokens.exec(text); token; token = tokens.exec(text)) {
    if (token[0].startsWith('#EXTINF:')) {
      if (token[1]) seconds = parseFloat(token[1]);
    } else if (token[3] !== undefined) {
      // A URI after a duration the player cannot hold is no segment to it.
      if (!Number.isFinite(seconds)) continue;
      segments.push({ uriEnd: token.index + token[0].length, seconds, rangeEnd: range?.[1] });
      seconds = 0;
      range = null;
    } else {
      const tag = tagAt(token, segments.length);
      tags.push(tag);
      if (isTag(tag, 'BYTERANGE')) range = byteRange(tag.player.value, segments[segments.length - 1]?.rangeEnd);
      else if (isTag(tag, 'PART')) seconds += parseFloat(attribute(tag.player.value, 'DURATION') ?? '');
      else if (isTag(tag, 'MAP') && !seconds) {
        tag.initRange = attribute(tag.player.value, 'BYTERANGE') ? null : range;
        // The segment keeps the range, written out again with its offset.
        range = range?.[1] ? byteRange(`${range[1] - range[0]}@${range[0]}`, undefined) : null;
      }
    }
  }
  return { tags, segments };
}

// How many of the newest segments the window keeps, from the number of segments and the duration of
// each counted from the newest. A segment without a usable duration counts as long as the playlist
// says a segment may be.
function keptSegments(count: number, secondsFromNewest: (index: number) => number, targetSec: number, windowSec: number): number {
  let kept = 0;
  let keptSec = 0;
  while (kept < count && kept < LIVE_PLAYLIST_MAX_SEGMENTS && keptSec < windowSec) {
    const seconds = secondsFromNewest(kept);
    keptSec += seconds > 0 ? seconds : targetSec;
    kept += 1;
  }
  return kept;
}

// The keys in force as the player holds them: one object, which a key of a new format is added to
// in place, and which a changed key of a format it holds replaces with a changed copy. Every
// segment and initialisation section read meanwhile shares the object, so a section also takes
// the keys of new formats given after it, up to the next change.
interface Keys {
  tags: Map<string, Tag>;
  same: Map<string, string>;
}

function withKey(keys: Keys | null, format: string, same: string, tag: Tag): Keys {
  if (!keys) return { tags: new Map([[format, tag]]), same: new Map([[format, same]]) };
  const held = keys.same.get(format);
  if (held === same) return keys;
  const changed = held === undefined ? keys : { tags: new Map(keys.tags), same: new Map(keys.same) };
  changed.tags.set(format, tag);
  changed.same.set(format, same);
  return changed;
}

// What the player carries from the dropped part to the first kept segment, as lines to write before
// it: the keys in force, the initialisation section with its own keys, the bitrate, and the
// segment's date. The section's keys go before it, in the order the player took them (the order in
// which it offers their key systems); when the segments' keys are not those, a change of keys
// follows that the section does not share, as in the whole playlist.
function carriedLines(dropped: Tag[], firstKept: Tag[], segments: Segment[], firstKeptIndex: number): string[] {
  let keys: Keys | null = null;
  let map: { tag: Tag; keys: Keys | null } | null = null;
  // The last METHOD=NONE since the section.
  let keysEnded: Tag | null = null;
  let bitrate: Tag | null = null;
  const dates = new Map<number, Tag & { player: PlayerTag }>();
  for (const tag of dropped) {
    if (isTag(tag, 'KEY')) {
      const key = keyTag(tag.player.value);
      if (key.kind === 'none') {
        keys = null;
        keysEnded = tag;
      } else if (key.kind === 'key') keys = withKey(keys, key.format, key.same, tag);
    } else if (isTag(tag, 'MAP')) {
      map = { tag, keys };
      keysEnded = null;
    } else if (isTag(tag, 'BITRATE')) bitrate = tag;
    else if (isTag(tag, 'PROGRAM-DATE-TIME')) dates.set(tag.segment, tag);
  }

  const lines: string[] = [];
  if (!map) lines.push(...keyLines(keys));
  else {
    const section = map.keys;
    lines.push(...keyLines(section), mapLine(map.tag));
    if (!section) lines.push(...keyLines(keys));
    else if (keys !== section) lines.push(...keysAfterSection(section, keys, keysEnded));
  }
  if (bitrate) lines.push(bitrate.text);
  if (dates.size > 0 && !firstKept.some((tag) => isTag(tag, 'PROGRAM-DATE-TIME'))) {
    lines.push(carriedDate(dates, segments, firstKeptIndex));
  }
  return lines;
}

function keyLines(keys: Keys | null): string[] {
  return keys ? [...keys.tags.values()].map((tag) => tag.text) : [];
}

// The lines that take the player from the keys an initialisation section shares to the segments'
// keys, which the section no longer shares: the changed keys, if only keys of the section's formats
// changed (the first change parts the two); otherwise an end of keys, and the segments' keys anew.
function keysAfterSection(section: Keys, keys: Keys | null, keysEnded: Tag | null): string[] {
  if (keys && !keysEnded && [...keys.tags.keys()].every((format) => section.tags.has(format))) {
    const changed = [...keys.tags].filter(([format]) => keys.same.get(format) !== section.same.get(format));
    if (changed.length > 0) return changed.map(([, tag]) => tag.text);
  }
  return [keysEnded?.text ?? '#EXT-X-KEY:METHOD=NONE', ...keyLines(keys)];
}

function mapLine(tag: Tag): string {
  const range = tag.initRange;
  if (!range) return tag.text;
  return `${tag.text},BYTERANGE="${offsetDigits(range[1] - range[0])}@${offsetDigits(range[0])}"`;
}

// The first kept segment's date, as the player works it out from the date tags of the dropped part:
// each segment without a tag of its own starts where the one before it ended, as long as that one
// has a date the player can use (not one it cannot read, nor the very start of 1970). A date tag
// is only precise to the millisecond, as is the date written here. Where the player has no date
// for the segment, a date it cannot read is written, which still keeps it from working dates
// backwards from a later tag, as the tags of the dropped part did.
function carriedDate(dates: Map<number, Tag & { player: PlayerTag }>, segments: Segment[], firstKept: number): string {
  let date: number | null = null;
  for (let index = dates.keys().next().value ?? firstKept; index <= firstKept; index += 1) {
    const own = dates.get(index);
    const next: number = own ? Date.parse(own.player.value) : date ? date + segments[index - 1].seconds * 1000 : NaN;
    date = Number.isFinite(next) ? next : null;
  }
  const ms = date === null ? NaN : Math.round(date);
  return `${DATE_TAG}${Math.abs(ms) <= LATEST_DATE_MS ? new Date(ms).toISOString() : 'none'}`;
}

// The segments a skip tag stands for, as the player counts them: a count it reads as a positive
// whole number no larger than the largest safe integer, and none otherwise. A count that names a
// variable, which the player fills in from definitions that need not be in this text (the master
// playlist or the address can give them), is taken as none.
function skippedBy(tag: Tag & { player: PlayerTag }): number {
  const written = attribute(tag.player.value, 'SKIPPED-SEGMENTS') ?? '';
  const count = VARIABLE.test(written) ? NaN : parseInt(written, 10);
  return count > 0 && count <= Number.MAX_SAFE_INTEGER ? count : 0;
}

// The segments the playlist skips. The player gives each one a slot, which it fills in from the
// segments it holds, and it never holds more than the window: a count past it only costs the player
// that many empty slots (a hundred million of them would take gigabytes), so such a playlist fails
// as a body past its limit does.
function skippedSegments(tags: Tag[]): number {
  let skipped = 0;
  for (const tag of tags) if (isTag(tag, 'SKIP')) skipped += skippedBy(tag);
  if (skipped > LIVE_PLAYLIST_MAX_SEGMENTS) {
    throw new BodyTooLong(`The playlist skips ${skipped} segments, more than the ${LIVE_PLAYLIST_MAX_SEGMENTS} the player holds`);
  }
  return skipped;
}

// A tag as the player is given it. A skip tag that skips no segment makes no delta update to the
// player, which still acts on some such tags (for a negative count it adds empty slots without
// end): the tag goes, and what remains reads as the full playlist it is taken for. Without `deltaUpdates`, a
// server-control tag no longer offers delta updates: the player holds only the window, so a delta
// update, which counts on the player holding every segment it skips, would leave it short.
function passedTag(tag: Tag, deltaUpdates: boolean): string {
  if (isTag(tag, 'SKIP') && !skippedBy(tag)) return '';
  if (deltaUpdates || !isTag(tag, 'SERVER-CONTROL') || !attribute(tag.player.value, DELTA_UPDATES)) return tag.text;
  const kept = attributes(tag.player.value).filter((each) => each.name !== DELTA_UPDATES);
  return `#EXT-X-SERVER-CONTROL:${kept.map((each) => each.text).join(',')}`;
}

// The text from `from` on, with each of `tags` written as `rewrite` gives it.
function rewritten(text: string, from: number, tags: Tag[], rewrite: (tag: Tag) => string): string {
  let written = '';
  let at = from;
  for (const tag of tags) {
    written += text.slice(at, tag.start) + rewrite(tag);
    at = tag.end;
  }
  return written + text.slice(at);
}

// A delta update stands for the segments it skips, which the player fills in from those it holds:
// it goes to the player whole. Once the history it stands for is longer than the window, it no
// longer offers delta updates, so that the player's next reload asks for the whole playlist, which is
// then trimmed: the player's history stays bounded by the window however long the stream runs.
function deltaUpdate(
  text: string,
  tags: Tag[],
  segments: Segment[],
  skipped: number,
  targetSec: number,
  windowSec: number,
): string {
  const history = segments.length + skipped;
  const seconds = (index: number) => (index < segments.length ? segments[segments.length - 1 - index].seconds : 0);
  const offered = keptSegments(history, seconds, targetSec, windowSec) >= history;
  return rewritten(text, 0, tags, (tag) => passedTag(tag, offered));
}

// A live playlist that keeps growing (an event stream) lists every segment since the stream began,
// and the stream player parses and keeps all of them on every reload: its memory and work grow
// with the stream's age, not with its buffers. Only the newest `windowSec` seconds of segments, and
// at most `LIVE_PLAYLIST_MAX_SEGMENTS` of them, are handed on, as a sliding window: the sequence
// numbers move up by what was dropped, and what the player would carry from the dropped part to the
// kept segments (keys, initialisation section, bitrate, date, where a byte range goes on from) is
// written before them. Master playlists, finished playlists and short ones come back unchanged, and
// delta updates as `deltaUpdate` says, but for skip tags that skip nothing (see `passedTag`), which
// go from every playlist: the player reads whatever it loads for a media playlist as one, even a
// text that looks like a master playlist. A playlist that skips more segments than the window holds
// throws `BodyTooLong`.
export function trimLivePlaylist(text: string, windowSec = LIVE_PLAYLIST_WINDOW_SEC): string {
  const playlist = readMediaPlaylist(text);
  if (!playlist) return text;
  const { tags, segments } = playlist;
  const skipped = skippedSegments(tags);
  const whole = () => rewritten(text, 0, tags, (tag) => passedTag(tag, true));
  if (!MEDIA_PLAYLIST.test(text) || tags.some((tag) => isTag(tag, 'ENDLIST'))) return whole();

  // The player takes a target duration below one second as one.
  const target = tags.find((tag) => isTag(tag, 'TARGETDURATION'));
  const targetSec = Math.max(target?.player ? parseInt(target.player.value, 10) : 0, 1);
  if (skipped > 0) return deltaUpdate(text, tags, segments, skipped, targetSec, windowSec);
  const kept = keptSegments(segments.length, (index) => segments[segments.length - 1 - index].seconds, targetSec, windowSec);
  const dropped = segments.length - kept;
  if (dropped <= 0) return whole();

  const cut = segments[dropped - 1].uriEnd;
  const droppedTags = tags.filter((tag) => tag.start < cut);
  const keptTags = tags.filter((tag) => tag.start > cut);
  const firstKept = keptTags.filter((tag) => tag.segment === dropped);
  const head: string[] = [];
  let mediaSequence = '0';
  let discontinuitySequence = '0';
  let droppedDiscontinuities = 0;
  for (const tag of droppedTags) {
    if (isTag(tag, 'MEDIA-SEQUENCE')) mediaSequence = tag.player.value;
    else if (isTag(tag, 'DISCONTINUITY-SEQUENCE')) {
      // The player starts counting again from the number given.
      discontinuitySequence = tag.player.value;
      droppedDiscontinuities = 0;
    } else if (isTag(tag, 'DISCONTINUITY')) droppedDiscontinuities += 1;
    else if (startsWithAny(tag.text, PLAYLIST_TAGS)) head.push(passedTag(tag, false));
  }
  // The first kept segment's byte ranges that went on from the segment before it start where that
  // one ended.
  const previousEnd = offsetDigits(segments[dropped - 1].rangeEnd || 0);
  const keptLine = (tag: Tag) =>
    tag.segment === dropped && isTag(tag, 'BYTERANGE') && !tag.player.value.includes('@')
      ? `${BYTERANGE_TAG}${tag.player.value}@${previousEnd}`
      : passedTag(tag, false);
  return (
    [
      ...head,
      `#EXT-X-MEDIA-SEQUENCE:${addToDecimal(mediaSequence, dropped)}`,
      `#EXT-X-DISCONTINUITY-SEQUENCE:${addToDecimal(discontinuitySequence, droppedDiscontinuities)}`,
      ...carriedLines(droppedTags, firstKept, segments, dropped),
    ].join('\n') + rewritten(text, cut, keptTags, keptLine)
  );
}

type AnyLoader = new (config: HlsConfig) => Loader<LoaderContext>;

// The stream player's playlist loader, with every playlist it reads passed through
// trimLivePlaylist before the player parses it. A playlist the trimmer refuses fails as a body past
// its limit does: it would be the same on a retry, so the stream is given up through `onTooLarge`,
// and the library, unless that destroyed it, hears of a failed load.
export function livePlaylistLoader(Base: AnyLoader, onTooLarge: (error: Error) => void): PlaylistLoaderConstructor {
  return class LivePlaylistLoader extends Base {
    private gone = false;

    override load(context: LoaderContext, config: LoaderConfiguration, callbacks: LoaderCallbacks<LoaderContext>): void {
      super.load(context, config, {
        ...callbacks,
        onSuccess: (response, stats, loaded, details) => {
          if (typeof response.data === 'string') {
            try {
              response.data = trimLivePlaylist(response.data);
            } catch (error) {
              if (!(error instanceof BodyTooLong)) throw error;
              onTooLarge(error);
              if (!this.gone) callbacks.onError({ code: 0, text: error.message }, loaded, details, stats);
              return;
            }
          }
          callbacks.onSuccess(response, stats, loaded, details);
        },
      });
    }

    override destroy(): void {
      this.gone = true;
      super.destroy();
    }
  } as unknown as new (config: HlsConfig) => Loader<PlaylistLoaderContext>;
}
