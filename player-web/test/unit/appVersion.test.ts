import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { APP_VERSION } from '../../src/platform/appVersion';

describe('APP_VERSION', () => {
  it('is the version of the host that carries the page', () => {
    const hostConfig = JSON.parse(
      readFileSync(resolve(__dirname, '../../../src/context/host-config.json'), 'utf8'),
    ) as { version: string };
    expect(APP_VERSION).toBe(hostConfig.version);
    expect(APP_VERSION).toBe('0.2.0');
  });
});
