import { describe, expect, it } from 'vitest';
import { MAX_REFUSALS, REFUSAL_MS } from '../../src/playback/mediaCache';
import { oversizedItems } from '../../src/playing/oversizedItems';

const picture = (url: string) => ({ type: 'image', url });
const HUGE = picture('https://cdn.test/huge.jpg');

function memoryAt(start: number) {
  const clock = { now: start };
  return { clock, items: oversizedItems(() => clock.now) };
}

describe('oversizedItems', () => {
  // (what, time since it was remembered, whether it is held)
  it.each([
    ['at once', 0, true],
    ['until its time is up', REFUSAL_MS - 1, true],
    ['not once its time is up', REFUSAL_MS, false],
    ['not while the clock reads earlier than when it was remembered', -1, false],
  ])('holds an item %s', (_what, later, held) => {
    const { clock, items } = memoryAt(1_000_000_000);
    items.remember(HUGE);
    clock.now += later;
    expect(items.holds(HUGE)).toBe(held);
  });

  it('knows an item by its URL and kind', () => {
    const { items } = memoryAt(0);
    items.remember(HUGE);
    expect(items.holds({ ...HUGE })).toBe(true);
    expect(items.holds(picture('https://cdn.test/huge.jpg?v=2'))).toBe(false);
    expect(items.holds({ type: 'hls', url: HUGE.url })).toBe(false);
  });

  it('keeps the newest ones only, an item remembered again counting from then', () => {
    const { clock, items } = memoryAt(0);
    items.remember(HUGE);
    clock.now = 1;
    items.remember(picture('https://cdn.test/1.jpg'));
    clock.now = 2;
    items.remember(HUGE);
    for (let n = 2; n <= MAX_REFUSALS; n += 1) {
      clock.now = n + 1;
      items.remember(picture(`https://cdn.test/${n}.jpg`));
    }
    expect(items.holds(HUGE)).toBe(true);
    expect(items.holds(picture('https://cdn.test/1.jpg'))).toBe(false);
    expect(items.holds(picture('https://cdn.test/2.jpg'))).toBe(true);
    expect(items.holds(picture(`https://cdn.test/${MAX_REFUSALS}.jpg`))).toBe(true);
  });

  it('forgets the ones whose time is up when it remembers another', () => {
    const { clock, items } = memoryAt(0);
    items.remember(HUGE);
    clock.now = REFUSAL_MS;
    items.remember(picture('https://cdn.test/other.jpg'));
    // Set back to within the first one's time: it is no longer there to be held.
    clock.now = 1;
    expect(items.holds(HUGE)).toBe(false);
  });

  it('forgets everything when cleared', () => {
    const { items } = memoryAt(0);
    items.remember(HUGE);
    items.remember(picture('https://cdn.test/other.jpg'));
    items.clear();
    expect(items.holds(HUGE)).toBe(false);
    expect(items.holds(picture('https://cdn.test/other.jpg'))).toBe(false);
  });
});
