// @vitest-environment node
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { StatusTone } from '../../src/screens/pairing';

const source = (path: string) => readFileSync(new URL(path, import.meta.url), 'utf8');
const marks = source('../../src/screens/marks.css');
const tokens = source('../../src/styles.css');

// The colour a tone's rule gives the pill's dot, followed through the token it names.
function dotColour(tone: StatusTone): string | null {
  const rule = new RegExp(`\\.status-pill--${tone}\\s*\\{[^}]*--dot-colour:\\s*var\\((--[\\w-]+)\\)`).exec(marks);
  if (!rule) return null;
  return new RegExp(`${rule[1]}:\\s*(#[0-9a-f]{6})`).exec(tokens)?.[1] ?? null;
}

describe('the status pill', () => {
  it.each([
    ['ok', '#34d399'],
    ['busy', '#ffc9b5'],
    ['warn', '#fbbf24'],
    ['error', '#ff5b1f'],
  ] as [StatusTone, string][])('draws the %s dot in %s', (tone, colour) => {
    expect(dotColour(tone)).toBe(colour);
  });
});
