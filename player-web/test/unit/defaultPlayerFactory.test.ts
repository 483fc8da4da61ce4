import { afterEach, expect, it, vi } from 'vitest';
import { createPlayerFactory } from '../../src/control/defaultPlayerFactory';
import type { ControllerMachine } from '../../src/control/playerController';
import { APP_VERSION } from '../../src/platform/hostFacts';

let machine: ControllerMachine | null = null;

afterEach(() => {
  machine?.stop();
  machine = null;
  vi.unstubAllGlobals();
});

// The machine the page really builds, over the page's own REST client and store, with only the
// network answered here.
it('sends_the_player_version_with_the_pin_request_of_the_real_factory', async () => {
  const bodies = new Map<string, unknown>();
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init?: RequestInit) => {
      bodies.set(new URL(url).pathname, init?.body ? JSON.parse(String(init.body)) : null);
      return new Response('{}', { status: 503, statusText: 'Service Unavailable' });
    }),
  );
  const services = createPlayerFactory().createServices();
  services.rest.setBaseUrl('http://127.0.0.1:9');
  machine = services.createMachine({
    platform: 'desktop',
    defaultMqttUrl: 'ws://127.0.0.1:9/mqtt',
    clientSuffix: '0',
    identityOwner: true,
  });
  await machine.start();

  expect(machine.state).toBe('ERROR');
  expect(bodies.get('/api/v1/pairing/request')).toMatchObject({
    platform: 'desktop',
    app_version: APP_VERSION,
  });
});
