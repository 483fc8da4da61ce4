import { init as initSpatialNavigation } from '@noriginmedia/norigin-spatial-navigation';
import { act, useEffect, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import { initialPlayerState, type PairingState, type PlayerState } from '../../src/control/playerState';
import { CRASH_RELOAD_MS, CrashGuard } from '../../src/screens/CrashGuard';
import { IdentifyOverlay } from '../../src/screens/IdentifyOverlay';
import { IdleScreen } from '../../src/screens/IdleScreen';
import { PairingScreen, type PairingScreenProps } from '../../src/screens/PairingScreen';
import { registerServiceWorker, type ServiceWorkerPage } from '../../src/screens/registerServiceWorker';

// The page starts spatial navigation before it draws anything; so do these tests.
beforeAll(() => initSpatialNavigation({ distanceCalculationMethod: 'center' }));

let container: HTMLDivElement;
let root: Root;

// Async, so that the focus work the spatial navigation schedules after a render lands inside act.
async function render(node: ReactNode): Promise<void> {
  await act(async () => root.render(node));
}

const text = (selector: string) => container.querySelector(selector)?.textContent ?? null;

beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function playerState(overrides: Partial<PlayerState> = {}): PlayerState {
  const facts = { platform: 'desktop', monitorIndex: 0, resolution: '1920x1080', deviceName: null } as const;
  return { ...initialPlayerState(facts), dashboardUrl: 'https://app.example.com', ...overrides };
}

describe('App', () => {
  it.each<[PairingState, string]>([
    ['UNPAIRED', '.pairing-screen'],
    ['REQUESTING_PIN', '.pairing-screen'],
    ['WAITING_FOR_PAIR', '.pairing-screen'],
    ['ERROR', '.pairing-screen'],
    ['PAIRED', '.idle-screen'],
  ])('in %s draws %s under the identify overlay', async (phase, screen) => {
    await render(<App usePlayerState={() => playerState({ phase, overlayVisible: true })} />);
    const children = [...container.querySelector('.app')!.children];
    expect(children).toHaveLength(2);
    expect(children[0]!.matches(screen)).toBe(true);
    expect(children[1]!.matches('.identify-overlay.identify-overlay--visible')).toBe(true);
  });

  // The record's types hold for the controller's own values; nothing checks them on the way to
  // the screens, so a value of another type must draw as absent, not take the page down.
  it.each<[string, Partial<Record<keyof PlayerState, unknown>>, string]>([
    ['a PIN given as a number', { phase: 'WAITING_FOR_PAIR', pin: 42917 }, '.pin-digit__missing'],
    ['a PIN given as an object', { phase: 'WAITING_FOR_PAIR', pin: { code: '042917' } }, '.pin-digit__missing'],
    ['a PIN given as a list', { phase: 'WAITING_FOR_PAIR', pin: ['0', '4', '2', '9', '1', '7'] }, '.pin-digit__missing'],
    ['an error given as an object', { phase: 'ERROR', pairingError: { message: 'x' }, deviceId: 42 }, '.pairing-retry'],
    ['a dashboard given as an object', { phase: 'WAITING_FOR_PAIR', pin: '042917', dashboardUrl: {} }, '.pin-row'],
    ['a device name given as an object', { phase: 'PAIRED', deviceName: { name: 'Lobby' } }, '.idle-screen'],
    ['a device name given as a number', { phase: 'PAIRED', deviceName: 7 }, '.idle-screen'],
  ])('draws its screens from %s', async (_name, values, drawn) => {
    const state = playerState({ overlayVisible: true, ...values } as Partial<PlayerState>);
    await render(<App usePlayerState={() => state} />);
    expect(container.querySelector(drawn)).not.toBeNull();
    expect(container.querySelector('.identify-overlay--visible')).not.toBeNull();
    expect(container.textContent).not.toMatch(/NaN|\[object /);
  });

  it('hands the pairing error and the retry to the pairing screen', async () => {
    const retryPairing = vi.fn();
    await render(<App usePlayerState={() => playerState({ phase: 'ERROR', pairingError: 'timeout', retryPairing })} />);
    expect(text('.pairing-footer__id')).toBe(' · timeout');
    act(() => container.querySelector<HTMLButtonElement>('.focus-button')!.click());
    expect(retryPairing).toHaveBeenCalledTimes(1);
  });
});

describe('PairingScreen', () => {
  const NOW = Date.UTC(2025, 0, 15, 12, 0, 0);

  function pairing(overrides: Partial<PairingScreenProps> = {}): PairingScreenProps {
    return {
      phase: 'WAITING_FOR_PAIR',
      pin: '042917',
      pinExpiresAt: NOW + 125000,
      errorMessage: null,
      onRetry: () => undefined,
      platform: 'desktop',
      appVersion: '0.2.0',
      deviceId: '01890a5d-ac96-774b-bcce-b302099a8057',
      monitorIndex: 0,
      dashboardUrl: 'https://app.example.com:8443/',
      ...overrides,
    };
  }

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
    vi.setSystemTime(NOW);
  });

  it('counts the PIN down once a second and then announces a new one', async () => {
    await render(<PairingScreen {...pairing()} />);
    expect(text('.pairing-countdown')).toBe('Code refreshes in 2:05');
    act(() => vi.advanceTimersByTime(1000));
    expect(text('.pairing-countdown__time')).toBe('2:04');
    act(() => vi.advanceTimersByTime(124000));
    expect(text('.pairing-countdown')).toBe('Getting a new code…');
  });

  it.each([
    ['a PIN without expiry', { pinExpiresAt: null }, 'Getting a new code…'],
    ['no PIN', { pin: null, phase: 'REQUESTING_PIN' as const }, ''],
  ])('shows %s in the countdown line', async (_name, overrides, line) => {
    await render(<PairingScreen {...pairing(overrides)} />);
    expect(text('.pairing-countdown')).toBe(line);
  });

  it('shows digits, steps, footer and a QR code for a six-digit PIN', async () => {
    await render(<PairingScreen {...pairing()} />);
    expect([...container.querySelectorAll('.pin-digit__value')].map((digit) => digit.textContent).join('')).toBe('042917');
    expect(text('.pin-row .visually-hidden')).toBe('Pairing code 0 4 2 9 1 7');
    expect(text('.pairing-steps')).toBe('1Go to app.example.com:84432Screens → Add screen3Enter this code');
    expect(container.querySelector('.pairing-qr svg[role="img"][aria-label="QR"]')).not.toBeNull();
    expect(text('.status-pill__label')).toBe('Connected, waiting to be paired');
    expect(text('.pairing-footer__id')).toBe('id …b302099a8057');
    expect(text('.pairing-footer__version')).toBe('tessaryn v0.2.0 · desktop');
    expect(container.querySelector('.focus-button')).toBeNull();
  });

  it('shows pulsing bars for a five-digit PIN yet still links it', async () => {
    await render(<PairingScreen {...pairing({ pin: '12345' })} />);
    expect(container.querySelectorAll('.pin-digit__missing.pulse-soft')).toHaveLength(6);
    expect(text('.pin-row .visually-hidden')).toBe('Pairing code 1 2 3 4 5');
    expect(container.querySelector('.pairing-qr')).not.toBeNull();
  });

  it.each([
    ['no dashboard address', { dashboardUrl: null }],
    ['a link too long for any QR code', { dashboardUrl: `https://app.example.com/${'x'.repeat(3000)}` }],
  ])('leaves the QR section out for %s', async (_name, overrides) => {
    await render(<PairingScreen {...pairing(overrides)} />);
    expect(container.querySelector('.pairing-qr')).toBeNull();
    expect(container.querySelector('.pin-row')).not.toBeNull();
  });

  it('names the default dashboard without an address', async () => {
    await render(<PairingScreen {...pairing({ dashboardUrl: null })} />);
    expect(text('.pairing-steps__step')).toBe('1Go to app.tessaryn.com');
  });

  it('tells a waiting follower window that the code is on the main screen', async () => {
    await render(<PairingScreen {...pairing({ monitorIndex: 2, pin: null, pinExpiresAt: null })} />);
    expect(container.querySelector('.pin-row')).toBeNull();
    expect(text('.pairing-secondary__title')).toBe('This is screen #2');
    expect(text('.pairing-header__screen')).toBe('Screen #2');
    expect(container.querySelector('.status-pill--ok')).not.toBeNull();
  });

  it('shows the error, the error tone and the retry button in ERROR', async () => {
    await render(<PairingScreen {...pairing({ phase: 'ERROR', pin: null, errorMessage: 'Network failure' })} />);
    expect(container.querySelector('.status-pill--error')).not.toBeNull();
    expect(text('.pairing-footer__id')).toBe('id …b302099a8057 · Network failure');
    expect(text('.pairing-retry .focus-button')).toBe('Try again now');
  });

  it('stops its clock when it leaves', async () => {
    await render(<PairingScreen {...pairing()} />);
    expect(vi.getTimerCount()).toBeGreaterThan(0);
    await render(<div />);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('IdleScreen', () => {
  it.each([
    ['a name', 'Lobby', false, 'Screen #1· Lobby', 'Choose a playlist for Lobby in the dashboard and it starts playing here right away.'],
    ['no name', null, false, 'Screen #1', 'Choose a playlist for this screen in the dashboard and it starts playing here right away.'],
    ['a blank name', '   ', true, 'Screen #1·    ', 'There is no internet connection. This screen picks up where it left off once it’s back.'],
    ['a lower-case name', 'lobby', true, 'Screen #1· lobby', 'There is no internet connection. Lobby picks up where it left off once it’s back.'],
  ])('with %s', async (_name, deviceName, offline, label, body) => {
    await render(<IdleScreen deviceName={deviceName} monitorIndex={1} offline={offline} />);
    expect(text('.idle-screen__label')).toBe(label);
    expect(text('.idle-screen__body')).toBe(body);
  });

  // Each name in an isolate of its own: what it holds cannot reorder the words around it.
  it('draws the name isolated on the label line and in the sentence', async () => {
    await render(<IdleScreen deviceName={'\u202eLobby'} monitorIndex={1} />);
    const names = [...container.querySelectorAll('bdi')].map((element) => [element.parentElement?.className, element.textContent]);
    expect(names).toEqual([
      ['idle-screen__name', '\u202eLobby'],
      ['idle-screen__body', '\u202eLobby'],
    ]);
  });

  it.each([
    [false, 'Nothing to show yet', false],
    [true, 'Reconnecting…', true],
  ])('offline %s reads %s', async (offline, title, marked) => {
    await render(<IdleScreen deviceName={null} monitorIndex={0} offline={offline} />);
    expect(text('.idle-screen__title')).toBe(title);
    expect(container.querySelector('.idle-screen--offline') !== null).toBe(marked);
  });
});

describe('IdentifyOverlay', () => {
  it('shows the number and a card of resolution and screen label without a name', async () => {
    await render(<IdentifyOverlay visible monitorIndex={0} resolution="1920x1080" deviceName={null} />);
    expect(text('.identify-overlay__number')).toBe('#0');
    const card = [...container.querySelector('.identify-overlay__card')!.children].map((child) => child.className);
    expect(card).toEqual(['identify-overlay__resolution', 'identify-overlay__divider', 'identify-overlay__screen']);
  });

  it('puts the name first and stays mounted, hidden from assistive technology, when not visible', async () => {
    await render(<IdentifyOverlay visible={false} monitorIndex={3} resolution="1080x1920" deviceName="Lobby" />);
    const overlay = container.querySelector('.identify-overlay')!;
    expect(overlay.classList.contains('identify-overlay--visible')).toBe(false);
    expect(overlay.getAttribute('aria-hidden')).toBe('true');
    expect(text('.identify-overlay__card')).toBe('Lobby1080x1920Screen #3');
    expect(container.querySelector('.identify-overlay__name')?.tagName).toBe('BDI');
  });
});

describe('CrashGuard', () => {
  function Broken(): ReactNode {
    throw new Error('broken screen');
  }

  // React reports a caught render failure to the window as well; the guard's own report is checked.
  const quiet = (event: ErrorEvent) => event.preventDefault();
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    window.addEventListener('error', quiet);
  });
  afterEach(() => window.removeEventListener('error', quiet));

  it('shows the crash screen, names the crash and reloads after ten seconds', async () => {
    const reload = vi.fn();
    await render(
      <CrashGuard reload={reload}>
        <Broken />
      </CrashGuard>,
    );
    expect(text('.crash-screen__title')).toBe('Restarting the screen');
    expect(console.error).toHaveBeenCalledWith('tessaryn player crashed', expect.objectContaining({ message: 'broken screen' }));
    act(() => vi.advanceTimersByTime(CRASH_RELOAD_MS - 1));
    expect(reload).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('takes the tree below down, so its clean-up runs', async () => {
    const cleanUp = vi.fn();
    function Controller({ fail }: { fail: boolean }): ReactNode {
      useEffect(() => cleanUp, []);
      if (fail) throw new Error('late failure');
      return <p className="alive" />;
    }
    await render(
      <CrashGuard reload={() => undefined}>
        <Controller fail={false} />
      </CrashGuard>,
    );
    expect(container.querySelector('.alive')).not.toBeNull();
    await render(
      <CrashGuard reload={() => undefined}>
        <Controller fail />
      </CrashGuard>,
    );
    expect(cleanUp).toHaveBeenCalledTimes(1);
    expect(container.querySelector('.crash-screen')).not.toBeNull();
  });

  it('cancels the reload when it is removed', async () => {
    const reload = vi.fn();
    await render(
      <CrashGuard reload={reload}>
        <Broken />
      </CrashGuard>,
    );
    await render(<div />);
    act(() => vi.advanceTimersByTime(CRASH_RELOAD_MS));
    expect(reload).not.toHaveBeenCalled();
  });

  it('draws its children while they work', async () => {
    await render(
      <CrashGuard reload={() => undefined}>
        <p className="fine">fine</p>
      </CrashGuard>,
    );
    expect(text('.fine')).toBe('fine');
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('registerServiceWorker', () => {
  function page(protocol: string, hostname: string, withWorkers = true) {
    const register = vi.fn(async () => ({}) as ServiceWorkerRegistration);
    const loads: (() => void)[] = [];
    const target: ServiceWorkerPage = {
      navigator: withWorkers ? { serviceWorker: { register } } : {},
      location: { protocol, hostname },
      addEventListener: (_type, listener) => loads.push(listener),
    };
    return { target, register, load: () => loads.forEach((listener) => listener()) };
  }

  it.each([
    ['https:', 'player.example.com', true],
    ['http:', 'localhost', true],
    ['https:', 'localhost', true],
    ['http:', 'player.example.com', false],
    ['http:', 'sub.localhost', false],
    ['http:', '127.0.0.1', false],
    ['tessaryn:', 'player', false],
    ['file:', '', false],
  ])('%s//%s registers: %s', async (protocol, hostname, registers) => {
    const { target, register, load } = page(protocol, hostname);
    registerServiceWorker(target);
    expect(register).not.toHaveBeenCalled();
    load();
    await Promise.resolve();
    if (registers) expect(register).toHaveBeenCalledWith('./sw.js', { scope: './' });
    else expect(register).not.toHaveBeenCalled();
  });

  it('does nothing without service workers and ignores a refused registration', async () => {
    registerServiceWorker(page('https:', 'x', false).target);
    const refusing = page('https:', 'x');
    refusing.register.mockImplementation(() => {
      throw new Error('refused');
    });
    registerServiceWorker(refusing.target);
    refusing.load();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(refusing.register).toHaveBeenCalledTimes(1);
  });
});
