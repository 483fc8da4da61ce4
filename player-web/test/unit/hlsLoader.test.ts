import { expect, it, vi } from 'vitest';
import { loadHls } from '../../src/playing/hlsLoader';

const library = vi.hoisted(() => ({ loads: 0 }));
vi.mock('hls.js', () => {
  library.loads += 1;
  throw new Error('the stream player file is missing');
});

it('loads the stream player on first use only, and keeps a failed load for the life of the page', async () => {
  expect(library.loads).toBe(0);
  const first = loadHls();
  expect(loadHls()).toBe(first);
  await expect(first).rejects.toThrow();
  expect(loadHls()).toBe(first);
  expect(library.loads).toBe(1);
});
