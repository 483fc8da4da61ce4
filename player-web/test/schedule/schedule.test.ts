import { describe, expect, it } from 'vitest';
import { buildPlayItems, resolveAssignment, scheduleMatches, type ContentBundle } from '../../src/playback/bundle';

// Schedules follow the device's wall clock. ctest runs this file under two zones, one without
// and one with daylight saving; the clock-change expectations are worked out for those two and
// are skipped in any other zone (a plain `npx vitest run`), where the rest holds as well.
const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
const ZONES_WITH_CLOCK_CHANGE_EXPECTATIONS = ['Europe/Istanbul', 'America/New_York'];

// Monday 1 June 2026 to Sunday 7 June 2026: a week without a clock change in either zone.
function at(isoWeekday: number, clock: string, seconds = 0): Date {
  const [hours, minutes] = clock.split(':').map(Number);
  return new Date(2026, 5, isoWeekday, hours, minutes, seconds);
}

function entry(start: unknown, end: unknown, days: unknown, monitor = -1, playlist = 'sched') {
  return { monitor_index: monitor, playlist_id: playlist, start, end, days };
}

it('runs in the zone that TZ asks for when it names one of the zones worked out below', () => {
  const asked = process.env.TZ ?? '';
  if (ZONES_WITH_CLOCK_CHANGE_EXPECTATIONS.includes(asked)) expect(zone).toBe(asked);
});

describe('scheduleMatches', () => {
  it.each([
    ['inside a day range', entry('08:00', '17:00', [3]), at(3, '08:00'), true],
    ['end is exclusive', entry('08:00', '17:00', [3]), at(3, '17:00'), false],
    ['seconds are ignored', entry('08:00', '17:00', [3]), at(3, '16:59', 59), true],
    ['another day', entry('08:00', '17:00', [3]), at(4, '09:00'), false],
    ['Friday night range at Friday 22:00', entry('22:00', '06:00', [5]), at(5, '22:00'), true],
    ['Friday night range on Saturday 05:59', entry('22:00', '06:00', [5]), at(6, '05:59'), true],
    ['Friday night range on Saturday 06:00', entry('22:00', '06:00', [5]), at(6, '06:00'), false],
    ['Friday night range on Friday 05:00', entry('22:00', '06:00', [5]), at(5, '05:00'), false],
    ['Sunday night range on Monday 01:59', entry('22:00', '02:00', [7]), at(1, '01:59'), true],
    ['Sunday night range on Sunday 01:00', entry('22:00', '02:00', [7]), at(7, '01:00'), false],
    ['with Saturday listed, Sunday 01:00', entry('22:00', '02:00', [6, 7]), at(7, '01:00'), true],
    ['equal start and end, Monday 08:00', entry('08:00', '08:00', [1]), at(1, '08:00'), true],
    ['equal start and end, Tuesday 07:59', entry('08:00', '08:00', [1]), at(2, '07:59'), true],
    ['equal start and end, Tuesday 08:00', entry('08:00', '08:00', [1]), at(2, '08:00'), false],
    ['equal start and end, Monday 07:59', entry('08:00', '08:00', [1]), at(1, '07:59'), false],
    ['all day every day', entry('00:00', '00:00', [1, 2, 3, 4, 5, 6, 7]), at(4, '13:37'), true],
    ['24:00 ends at midnight', entry('20:00', '24:00', [2]), at(2, '23:59'), true],
    ['24:00 is not past midnight', entry('20:00', '24:00', [2]), at(3, '00:00'), false],
    ['days as texts never match', entry('00:00', '23:59', ['1', '2', '3', '4', '5', '6', '7']), at(1, '12:00'), false],
    ['days out of range never match', entry('00:00', '23:59', [0, 8]), at(7, '12:00'), false],
    ['a start of 7:00', entry('7:00', '09:00', [1]), at(1, '08:00'), false],
    ['a start with seconds', entry('07:00:00', '09:00', [1]), at(1, '08:00'), false],
    ['a start of letters', entry('ab:cd', '09:00', [1]), at(1, '08:00'), false],
    ['a missing start', { monitor_index: -1, playlist_id: 'p', end: '09:00', days: [1] }, at(1, '08:00'), false],
    ['days that are not a list', entry('00:00', '23:59', 1), at(1, '12:00'), false],
  ])('%s', (_name, scheduleEntry, now, expected) => {
    expect(scheduleMatches(scheduleEntry, now)).toBe(expected);
  });
});

// Counts the real minutes of one local day (midnight to midnight) in which the entry is active.
function activeMinutesOn(scheduleEntry: unknown, year: number, month: number, day: number): number {
  const from = new Date(year, month, day).getTime();
  const to = new Date(year, month, day + 1).getTime();
  let minutes = 0;
  for (let t = from; t < to; t += 60_000) if (scheduleMatches(scheduleEntry, new Date(t))) minutes += 1;
  return minutes;
}

describe.runIf(ZONES_WITH_CLOCK_CHANGE_EXPECTATIONS.includes(zone))('schedules across a daylight-saving change follow the wall clock', () => {
  const expected: Record<string, { springGap: number; springDay: number; autumnRepeat: number; autumnDay: number }> = {
    // Istanbul keeps one offset all year.
    'Europe/Istanbul': { springGap: 60, springDay: 1440, autumnRepeat: 60, autumnDay: 1440 },
    // New York skips 02:00-02:59 on 8 March 2026 and lives 01:00-01:59 twice on 1 November 2026.
    'America/New_York': { springGap: 0, springDay: 1380, autumnRepeat: 120, autumnDay: 1500 },
  };

  it.each([
    ['an hour that the spring change skips', entry('02:00', '03:00', [7]), [2026, 2, 8], 'springGap'],
    ['the whole short day', entry('00:00', '00:00', [7]), [2026, 2, 8], 'springDay'],
    ['an hour that the autumn change repeats', entry('01:00', '02:00', [7]), [2026, 10, 1], 'autumnRepeat'],
    ['the whole long day', entry('00:00', '00:00', [7]), [2026, 10, 1], 'autumnDay'],
  ] as const)('%s', (_name, scheduleEntry, [year, month, day], field) => {
    expect(activeMinutesOn(scheduleEntry, year, month, day)).toBe(expected[zone][field]);
  });

  it('a night range crossing the spring change ends at the local end time', () => {
    const night = entry('22:00', '04:00', [6]);
    expect(scheduleMatches(night, new Date(2026, 2, 8, 1, 59))).toBe(true);
    expect(scheduleMatches(night, new Date(2026, 2, 8, 3, 59))).toBe(true);
    expect(scheduleMatches(night, new Date(2026, 2, 8, 4, 0))).toBe(false);
  });
});

describe('resolveAssignment and buildPlayItems with schedules', () => {
  const media = { m: { id: 'm', type: 'image', url: 'https://cdn/m.jpg' } };
  const playlists = {
    own: { id: 'own', items: [{ media_id: 'm' }] },
    all: { id: 'all', items: [{ media_id: 'm' }] },
    sched: { id: 'sched', items: [{ media_id: 'm' }] },
    first: { id: 'first', items: [{ media_id: 'm' }] },
  };
  const assignments = [
    { monitor_index: 1, playlist_id: 'own', mode: 'independent' },
    { monitor_index: 0, playlist_id: 'all', mode: 'unified' },
  ];
  const bundle = (schedule: unknown[], withAssignments = assignments): ContentBundle => ({
    assignments: withAssignments,
    schedule,
    playlists,
    media,
  });
  const morning = entry('08:00', '12:00', [1, 2, 3, 4, 5]);

  it.each([
    ['an active entry for every monitor wins over a unified assignment', [morning], at(2, '09:00'), 'sched'],
    ['an active entry for this monitor wins', [entry('08:00', '12:00', [2], 1)], at(2, '09:00'), 'sched'],
    ['an entry for another monitor is passed over', [entry('08:00', '12:00', [2], 0)], at(2, '09:00'), 'all'],
    ['the earlier of two active entries wins', [entry('08:00', '12:00', [2], 1, 'first'), morning], at(2, '09:00'), 'first'],
    ['an inactive entry leaves the assignments', [morning], at(2, '12:00'), 'all'],
  ])('%s', (_name, schedule, now, expected) => {
    const choice = resolveAssignment(bundle(schedule), 1, now);
    expect(choice).toEqual(
      expected === 'all' ? assignments[1] : { monitor_index: 1, playlist_id: expected, mode: 'independent' },
    );
  });

  it('plays nothing when the active entry names a missing playlist', () => {
    const items = buildPlayItems(bundle([entry('08:00', '12:00', [2], -1, 'gone')]), 1, at(2, '09:00'));
    expect(items).toEqual([]);
  });

  it('consults the schedule when there are no assignments', () => {
    expect(buildPlayItems(bundle([morning], []), 0, at(2, '09:00')).map((i) => i.key)).toEqual(['sched:0:m']);
    expect(buildPlayItems(bundle([morning], []), 0, at(2, '13:00'))).toEqual([]);
  });
});
