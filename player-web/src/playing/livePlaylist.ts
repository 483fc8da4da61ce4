import type {
  HlsConfig,
  Loader,
  LoaderCallbacks,
  LoaderConfiguration,
  LoaderContext,
  PlaylistLoaderConstructor,
  PlaylistLoaderContext,
} from 'hls.js';

// How much of a live playlist the stream player is shown: far more than the 30 s it keeps behind
// the play position and the few segments it stays behind the live edge.
export const LIVE_PLAYLIST_WINDOW_SEC = 120;

// Tags of a dropped segment that still apply to the segments after it.
const CARRIED_TAGS = ['#EXT-X-KEY:', '#EXT-X-MAP:'];
// Tags that only mean something together with the whole history of the playlist; a playlist
// holding one of them is passed on untouched.
const UNTRIMMABLE_TAGS = ['#EXT-X-BYTERANGE', '#EXT-X-SKIP', '#EXT-X-PART', '#EXT-X-PRELOAD-HINT'];
const PLAYLIST_TAGS = [
  '#EXTM3U',
  '#EXT-X-VERSION',
  '#EXT-X-TARGETDURATION',
  '#EXT-X-INDEPENDENT-SEGMENTS',
  '#EXT-X-START',
  '#EXT-X-SERVER-CONTROL',
  '#EXT-X-DEFINE',
];

function startsWithAny(line: string, tags: readonly string[]): boolean {
  return tags.some((tag) => line.startsWith(tag));
}

// A key applies until the next key of its own format, so keys of several formats stay in force
// side by side; a map until the next map.
function carriedTagKind(line: string): string {
  const tag = line.slice(0, line.indexOf(':'));
  if (tag !== '#EXT-X-KEY') return tag;
  const format = /(?:^|[:,])KEYFORMAT="([^"]*)"/.exec(line);
  return `${tag} ${format ? format[1] : 'identity'}`;
}

function tagNumber(line: string): number {
  const value = Number(line.slice(line.indexOf(':') + 1));
  return Number.isFinite(value) ? value : 0;
}

// A live playlist that keeps growing (an event stream) lists every segment since the stream began,
// and the stream player parses and keeps all of them on every reload: its memory and work grow
// with the stream's age, not with its buffers. Only the newest `windowSec` seconds of segments are
// handed on, as a sliding window: the sequence numbers move up by what was dropped, and the last
// key of each key format and the last initialisation section of the dropped part stay in
// force. Master playlists, finished
// playlists and short ones come back unchanged.
export function trimLivePlaylist(text: string, windowSec = LIVE_PLAYLIST_WINDOW_SEC): string {
  if (text.includes('#EXT-X-ENDLIST') || !text.includes('#EXTINF')) return text;
  const lines = text.split(/\r?\n/);
  if (lines.some((line) => startsWithAny(line, UNTRIMMABLE_TAGS))) return text;

  // The index of each segment's URI line, and each segment's duration.
  const uris: number[] = [];
  const durations: number[] = [];
  let duration = 0;
  lines.forEach((line, index) => {
    if (line.startsWith('#EXTINF:')) duration = parseFloat(line.slice('#EXTINF:'.length)) || 0;
    else if (line.trim() !== '' && !line.startsWith('#')) {
      uris.push(index);
      durations.push(duration);
      duration = 0;
    }
  });
  let kept = 0;
  let keptSec = 0;
  while (kept < durations.length && keptSec < windowSec) {
    keptSec += durations[durations.length - 1 - kept];
    kept += 1;
  }
  const dropped = uris.length - kept;
  if (dropped <= 0) return text;

  const firstKept = uris[dropped - 1] + 1;
  const head: string[] = [];
  const carried = new Map<string, string>();
  let mediaSequence = 0;
  let discontinuitySequence = 0;
  let droppedDiscontinuities = 0;
  for (const line of lines.slice(0, firstKept)) {
    if (line.startsWith('#EXT-X-MEDIA-SEQUENCE:')) mediaSequence = tagNumber(line);
    else if (line.startsWith('#EXT-X-DISCONTINUITY-SEQUENCE:')) discontinuitySequence = tagNumber(line);
    else if (line === '#EXT-X-DISCONTINUITY') droppedDiscontinuities += 1;
    else if (startsWithAny(line, CARRIED_TAGS)) carried.set(carriedTagKind(line), line);
    else if (startsWithAny(line, PLAYLIST_TAGS)) head.push(line);
  }
  return [
    ...head,
    `#EXT-X-MEDIA-SEQUENCE:${mediaSequence + dropped}`,
    `#EXT-X-DISCONTINUITY-SEQUENCE:${discontinuitySequence + droppedDiscontinuities}`,
    ...carried.values(),
    ...lines.slice(firstKept),
  ].join('\n');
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
