import { beforeEach, expect, it, vi } from 'vitest';

class StreamPlayer {}

beforeEach(() => {
  // A fresh page: nothing loaded yet.
  vi.resetModules();
});

it.each([
  ['a load that works', false],
  ['a failed load', true],
])('loads the stream player on first use only and keeps %s for the life of the page', async (_name, fails) => {
  let loads = 0;
  vi.doMock('hls.js', () => {
    loads += 1;
    if (fails) throw new Error('the stream player file is missing');
    return { default: StreamPlayer };
  });
  const { loadHls } = await import('../../src/playing/hlsLoader');
  expect(loads).toBe(0);
  const first = loadHls();
  expect(loadHls()).toBe(first);
  if (fails) await expect(first).rejects.toThrow();
  else await expect(first).resolves.toBe(StreamPlayer);
  expect(loadHls()).toBe(first);
  expect(loads).toBe(1);
});
