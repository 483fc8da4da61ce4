// The bundle arrives from the service as JSON; fields are read where they are used, and a field
// that is missing or of the wrong kind counts as absent there.

import { isObject, isRecord, listOf } from '../platform/json';

export type MediaType = 'image' | 'video' | 'hls' | 'vantrel_board';

export interface MediaItem {
  id: string;
  type: MediaType | string;
  url: string;
  duration_sec?: number | null;
  options?: { theme?: string; board_token?: string };
}

export interface Assignment {
  monitor_index: number;
  playlist_id: string;
  mode: 'unified' | 'independent' | string;
}

export interface ScheduleEntry {
  monitor_index: number;
  playlist_id: string;
  start: string;
  end: string;
  days: number[];
}

export interface PlaylistItem {
  media_id: string;
  duration_sec?: number | null;
}

export interface Playlist {
  id: string;
  items: PlaylistItem[];
}

export interface ContentBundle {
  assignments: unknown[];
  schedule: unknown[];
  playlists: Record<string, unknown> | unknown[];
  media: Record<string, unknown> | unknown[];
}

export interface PlayItem {
  key: string;
  media: MediaItem;
  durationSec: number;
}

export const IMAGE_DEFAULT_SEC = 10;
export const BOARD_DEFAULT_SEC = 30;
export const PLAYABLE_TYPES: readonly string[] = ['image', 'video', 'hls', 'vantrel_board'];

// Null is taken for absent: a service's serialiser may well write an empty part that way.
const absent = (value: unknown): boolean => value === undefined || value === null;

// A part of the wrong kind refuses the whole bundle: taken as empty, it would put every monitor
// on the idle screen and overwrite the saved bundle with nothing to play.
export function parseBundle(value: unknown): ContentBundle | null {
  if (!isRecord(value)) return null;
  const { assignments, schedule, playlists, media } = value;
  if (!Array.isArray(assignments)) return null;
  if (!absent(schedule) && !Array.isArray(schedule)) return null;
  if (!absent(playlists) && !isObject(playlists)) return null;
  if (!absent(media) && !isObject(media)) return null;
  return {
    assignments,
    schedule: Array.isArray(schedule) ? schedule : [],
    playlists: isObject(playlists) ? playlists : {},
    media: isObject(media) ? media : {},
  };
}

const CLOCK = /^(\d{2}):(\d{2})$/;

export function parseClock(text: unknown): number | null {
  if (typeof text !== 'string') return null;
  const match = CLOCK.exec(text);
  if (!match) return null;
  return Number(match[1]) * 60 + Number(match[2]);
}

function isoWeekday(date: Date): number {
  const day = date.getDay();
  return day === 0 ? 7 : day;
}

// Local wall-clock time of the device, to the minute; a range whose end is not later than its
// start runs past midnight, and the day named is the day the range starts.
export function scheduleMatches(entry: unknown, now: Date): boolean {
  if (!isObject(entry)) return false;
  const start = parseClock(entry.start);
  const end = parseClock(entry.end);
  const days = entry.days;
  if (start === null || end === null || !Array.isArray(days)) return false;
  const today = isoWeekday(now);
  const yesterday = today === 1 ? 7 : today - 1;
  const minute = now.getHours() * 60 + now.getMinutes();
  if (start < end) return days.includes(today) && start <= minute && minute < end;
  return (days.includes(today) && minute >= start) || (days.includes(yesterday) && minute < end);
}

// A bundle that never went through parseBundle (an old saved copy, a caller's own object) may
// lack any part: a missing list or table reads as empty. Ids are texts; a number is no id.
function lookup(table: unknown, id: unknown): unknown {
  if (typeof id !== 'string' || !isObject(table)) return undefined;
  return Object.prototype.hasOwnProperty.call(table, id) ? table[id] : undefined;
}

export function resolveAssignment(
  bundle: ContentBundle | null,
  monitorIndex: number,
  now: Date = new Date(),
): Assignment | null {
  if (!bundle) return null;
  for (const entry of listOf(bundle.schedule)) {
    if (!isObject(entry)) continue;
    const target = entry.monitor_index;
    if ((target === -1 || target === monitorIndex) && scheduleMatches(entry, now)) {
      return { monitor_index: monitorIndex, playlist_id: entry.playlist_id as string, mode: 'independent' };
    }
  }
  const assignments = listOf(bundle.assignments);
  if (assignments.length === 0) return null;
  const unified = assignments.find((a) => isObject(a) && a.mode === 'unified');
  if (unified) return unified as Assignment;
  const own = assignments.find((a) => isObject(a) && a.monitor_index === monitorIndex);
  return own ? (own as Assignment) : null;
}

function positive(value: unknown): number {
  return typeof value === 'number' && value > 0 ? value : 0;
}

function playDuration(type: string, seconds: number): number {
  if (type === 'image') return seconds || IMAGE_DEFAULT_SEC;
  if (type === 'vantrel_board') return seconds || BOARD_DEFAULT_SEC;
  return seconds;
}

export function buildPlayItems(
  bundle: ContentBundle | null,
  monitorIndex: number,
  now: Date = new Date(),
): PlayItem[] {
  const choice = resolveAssignment(bundle, monitorIndex, now);
  if (!bundle || !choice) return [];
  const playlist = lookup(bundle.playlists, choice.playlist_id);
  if (!isObject(playlist) || !Array.isArray(playlist.items)) return [];
  const items: PlayItem[] = [];
  playlist.items.forEach((element: unknown, position: number) => {
    if (!isObject(element)) return;
    const media = lookup(bundle.media, element.media_id);
    if (!isObject(media)) return;
    if (typeof media.url !== 'string' || media.url === '') return;
    if (typeof media.type !== 'string' || !PLAYABLE_TYPES.includes(media.type)) return;
    const seconds = positive(element.duration_sec) || positive(media.duration_sec);
    items.push({
      key: `${String(playlist.id)}:${position}:${String(media.id)}`,
      media: media as unknown as MediaItem,
      durationSec: playDuration(media.type, seconds),
    });
  });
  return items;
}

export function playItemsSignature(items: readonly PlayItem[]): string {
  return items
    .map((item) => `${item.key}@${item.durationSec}:${item.media.type}:${item.media.url}`)
    .join('|');
}
