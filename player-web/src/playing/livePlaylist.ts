import type {
  HlsConfig,
  Loader,
  LoaderCallbacks,
  LoaderConfiguration,
  LoaderContext,
  PlaylistLoaderConstructor,
  PlaylistLoaderContext,
} from 'hls.js';
import { addToDecimal } from './decimal';

// How much of a live playlist the stream player is shown: far more than the 30 s it keeps behind
// the play position and the few segments it stays behind the live edge.
export const LIVE_PLAYLIST_WINDOW_SEC = 120;
// The window also holds at most this many segments: two minutes of quarter-second segments. Shorter
// segments are not real media (low-latency streams list their short pieces as parts), and a
// playlist that lists no usable durations is still bounded by it.
export const LIVE_PLAYLIST_MAX_SEGMENTS = 480;

// The stream player's own reading of a media playlist: a duration tag, a segment URI, or any other
// tag or comment, each running to the end of its line. The trimmer reads with the same pattern so
// that a tag counts only where the player sees one (at the start of a line, not inside a comment or
// a URI) and segments are counted exactly as the player counts them: a count that differs would
// move the sequence numbers every time the window slides.
const PLAYLIST_TOKENS = /#EXTINF:\s*(\d+(?:\.\d*)?|\.\d+)?(?:,(.*)\s+)?|(?!#) *(\S[^\r\n]*)|#.*/;
// A playlist the stream player reads as a media playlist rather than a master playlist.
const MEDIA_PLAYLIST = /^#EXT(?:INF|-X-TARGETDURATION):/m;
// Numbered tags as the stream player reads them: the digits after the colon.
const SEQUENCE_TAG = /^#EXT-X-(MEDIA-SEQUENCE|DISCONTINUITY-SEQUENCE|TARGETDURATION): *(\d+)/;

// Tags of a dropped segment that still apply to the segments after it.
const CARRIED_TAGS = ['#EXT-X-KEY:', '#EXT-X-MAP:'];
// Tags that only mean something together with the whole history of the playlist; a playlist
// holding one of them is passed on untouched.
const UNTRIMMABLE_TAGS = ['#EXT-X-SKIP', '#EXT-X-PART', '#EXT-X-PRELOAD-HINT'];
const PLAYLIST_TAGS = [
  '#EXTM3U',
  '#EXT-X-VERSION',
  '#EXT-X-TARGETDURATION',
  '#EXT-X-INDEPENDENT-SEGMENTS',
  '#EXT-X-START',
  '#EXT-X-SERVER-CONTROL',
  '#EXT-X-DEFINE',
];
const BYTERANGE_TAG = '#EXT-X-BYTERANGE:';

interface Tag {
  text: string;
  start: number;
  end: number;
}

// The sub-range of its resource that a segment names, as the stream player works it out.
interface ByteRange {
  tag: Tag;
  length: string;
  // The tag gives its offset; without one the range continues from the previous segment's.
  explicit: boolean;
  end: number;
}

interface Segment {
  // Where the segment's URI ends in the text: a cut there keeps every later segment whole.
  uriEnd: number;
  seconds: number;
  range: ByteRange | null;
}

interface MediaPlaylist {
  tags: Tag[];
  segments: Segment[];
}

function startsWithAny(line: string, tags: readonly string[]): boolean {
  return tags.some((tag) => line.startsWith(tag));
}

// A key applies until the next key of its own format, so keys of several formats stay in force
// side by side; a map until the next map.
function carriedTagKind(line: string): string {
  const tag = line.slice(0, line.indexOf(':'));
  if (tag !== '#EXT-X-KEY') return tag;
  const format = /[:,]KEYFORMAT="([^"]*)"/.exec(line);
  return `${tag} ${format ? format[1] : 'identity'}`;
}

function sequenceTag(tag: Tag): { name: string; digits: string } | null {
  const match = SEQUENCE_TAG.exec(tag.text);
  return match ? { name: match[1], digits: match[2] } : null;
}

function isDiscontinuity(tag: Tag): boolean {
  return tag.text.startsWith('#EXT-X-DISCONTINUITY') && !sequenceTag(tag);
}

function tagAt(token: RegExpExecArray): Tag {
  return { text: token[0], start: token.index, end: token.index + token[0].length };
}

function byteRange(tag: Tag, previous: Segment | undefined): ByteRange {
  const [length, offset] = tag.text.slice(BYTERANGE_TAG.length).split('@', 2);
  const start = offset === undefined ? previous?.range?.end || 0 : parseInt(offset, 10);
  return { tag, length, explicit: offset !== undefined, end: parseInt(length, 10) + start };
}

// Segments and tags with their places in the text, or null for what the player would not read as
// a media playlist.
function readMediaPlaylist(text: string): MediaPlaylist | null {
  const tokens = new RegExp(PLAYLIST_TOKENS.source, 'g');
  const first = tokens.exec(text);
  if (first?.[0] !== '#EXTM3U') return null;
  const tags: Tag[] = [tagAt(first)];
  const segments: Segment[] = [];
  let seconds = 0;
  let range: ByteRange | null = null;
  for (let token = tokens.exec(text); token; token = tokens.exec(text)) {
    if (token[0].startsWith('#EXTINF:')) {
      if (token[1]) seconds = parseFloat(token[1]);
    } else if (token[3] !== undefined) {
      // A URI after a duration the player cannot hold is no segment to it.
      if (!Number.isFinite(seconds)) continue;
      segments.push({ uriEnd: token.index + token[0].length, seconds, range });
      seconds = 0;
      range = null;
    } else {
      const tag = tagAt(token);
      tags.push(tag);
      if (tag.text.startsWith(BYTERANGE_TAG) && tag.text.length > BYTERANGE_TAG.length) {
        range = byteRange(tag, segments[segments.length - 1]);
      }
    }
  }
  return { tags, segments };
}

// A live playlist that keeps growing (an event stream) lists every segment since the stream began,
// and the stream player parses and keeps all of them on every reload: its memory and work grow
// with the stream's age, not with its buffers. Only the newest `windowSec` seconds of segments, and
// at most `LIVE_PLAYLIST_MAX_SEGMENTS` of them, are handed on, as a sliding window: the sequence
// numbers move up by what was dropped, the last key of each key format and the last
// initialisation section of the dropped part stay in force, and a byte range that continued from a
// dropped segment gets its offset written out. Master playlists, finished playlists and short ones
// come back unchanged.
export function trimLivePlaylist(text: string, windowSec = LIVE_PLAYLIST_WINDOW_SEC): string {
  if (!MEDIA_PLAYLIST.test(text)) return text;
  const playlist = readMediaPlaylist(text);
  if (!playlist) return text;
  const { tags, segments } = playlist;
  if (tags.some((tag) => tag.text.startsWith('#EXT-X-ENDLIST') || startsWithAny(tag.text, UNTRIMMABLE_TAGS))) {
    return text;
  }

  // A segment without a usable duration counts as long as the playlist says a segment may be (the
  // player takes a target duration below one second as one).
  const target = tags.map(sequenceTag).find((tag) => tag?.name === 'TARGETDURATION');
  const targetSec = Math.max(target ? parseInt(target.digits, 10) : 0, 1);
  let kept = 0;
  let keptSec = 0;
  while (kept < segments.length && kept < LIVE_PLAYLIST_MAX_SEGMENTS && keptSec < windowSec) {
    const seconds = segments[segments.length - 1 - kept].seconds;
    keptSec += seconds > 0 ? seconds : targetSec;
    kept += 1;
  }
  const dropped = segments.length - kept;
  if (dropped <= 0) return text;

  const cut = segments[dropped - 1].uriEnd;
  let rest = text.slice(cut);
  const range = segments[dropped].range;
  if (range && !range.explicit) {
    const offset = String(segments[dropped - 1].range?.end || 0);
    // An offset past what a double writes in plain digits cannot be written out for the player.
    if (!/^-?\d+$/.test(offset)) return text;
    const written = `${BYTERANGE_TAG}${range.length}@${offset}`;
    rest = text.slice(cut, range.tag.start) + written + text.slice(range.tag.end);
  }

  const head: string[] = [];
  const carried = new Map<string, string>();
  let mediaSequence = '0';
  let discontinuitySequence = '0';
  let droppedDiscontinuities = 0;
  for (const tag of tags) {
    if (tag.start >= cut) break;
    const numbered = sequenceTag(tag);
    if (numbered?.name === 'MEDIA-SEQUENCE') mediaSequence = numbered.digits;
    else if (numbered?.name === 'DISCONTINUITY-SEQUENCE') discontinuitySequence = numbered.digits;
    else if (isDiscontinuity(tag)) droppedDiscontinuities += 1;
    else if (startsWithAny(tag.text, CARRIED_TAGS)) carried.set(carriedTagKind(tag.text), tag.text);
    else if (startsWithAny(tag.text, PLAYLIST_TAGS)) head.push(tag.text);
  }
  return (
    [
      ...head,
      `#EXT-X-MEDIA-SEQUENCE:${addToDecimal(mediaSequence, dropped)}`,
      `#EXT-X-DISCONTINUITY-SEQUENCE:${addToDecimal(discontinuitySequence, droppedDiscontinuities)}`,
      ...carried.values(),
    ].join('\n') + rest
  );
}

type AnyLoader = new (config: HlsConfig) => Loader<LoaderContext>;

// The stream player's playlist loader, with every playlist it reads passed through
// trimLivePlaylist before the player parses it.
export function livePlaylistLoader(Base: AnyLoader): PlaylistLoaderConstructor {
  return class LivePlaylistLoader extends Base {
    override load(context: LoaderContext, config: LoaderConfiguration, callbacks: LoaderCallbacks<LoaderContext>): void {
      super.load(context, config, {
        ...callbacks,
        onSuccess: (response, stats, loaded, details) => {
          if (typeof response.data === 'string') response.data = trimLivePlaylist(response.data);
          callbacks.onSuccess(response, stats, loaded, details);
        },
      });
    }
  } as unknown as new (config: HlsConfig) => Loader<PlaylistLoaderContext>;
}
