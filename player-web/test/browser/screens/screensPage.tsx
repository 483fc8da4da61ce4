// The screens drawn from fixed states, one scenario per page load (?scenario=NAME), for the
// screenshot test. The clock is frozen by the test, so times are taken from it.
import { init as initSpatialNavigation } from '@noriginmedia/norigin-spatial-navigation';
import type { ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from '../../../src/App';
import { initialPlayerState, type PlayerState } from '../../../src/control/playerState';
import { CrashGuard } from '../../../src/screens/CrashGuard';
import { IdentifyOverlay } from '../../../src/screens/IdentifyOverlay';
import { IdleScreen } from '../../../src/screens/IdleScreen';
import '../../../src/styles.css';
import './noMotion.css';

const DEVICE_ID = '01890a5d-ac96-774b-bcce-b302099a8057';

declare global {
  interface Window {
    retries: number;
    scenarioState?: Partial<PlayerState>;
  }
}

window.retries = 0;

function state(overrides: Partial<PlayerState>): PlayerState {
  const facts = { platform: 'desktop', monitorIndex: 0, resolution: `${screen.width}x${screen.height}`, deviceName: null } as const;
  return {
    ...initialPlayerState(facts),
    retryPairing: () => {
      window.retries += 1;
    },
    phase: 'WAITING_FOR_PAIR',
    deviceId: DEVICE_ID,
    online: true,
    dashboardUrl: 'https://app.tessaryn.com/',
    ...overrides,
  };
}

function app(overrides: Partial<PlayerState>): ReactNode {
  const fixed = state({ ...overrides, ...window.scenarioState });
  return <App usePlayerState={() => fixed} />;
}

// The device name a test hands in, else the scenario's own.
function deviceName(fallback: string | null): string | null {
  return window.scenarioState?.deviceName ?? fallback;
}

function Broken(): ReactNode {
  throw new Error('broken screen');
}

const scenarios: Record<string, () => ReactNode> = {
  'pairing-requesting': () => app({ phase: 'REQUESTING_PIN', deviceId: null }),
  'pairing-pin': () => app({ pin: '042917', pinExpiresAt: Date.now() + 125000 }),
  'pairing-error': () => app({ phase: 'ERROR', pairingError: 'Network request failed' }),
  'pairing-secondary': () => app({ monitorIndex: 1 }),
  'idle-online': () => <IdleScreen deviceName={deviceName('Lobby')} monitorIndex={0} />,
  'idle-offline': () => <IdleScreen deviceName={deviceName(null)} monitorIndex={0} offline />,
  identify: () => (
    <div className="app">
      <IdleScreen deviceName={deviceName('Lobby')} monitorIndex={1} />
      <IdentifyOverlay visible monitorIndex={1} resolution="1920x1080" deviceName={deviceName('Lobby')} />
    </div>
  ),
  crash: () => (
    <CrashGuard>
      <Broken />
    </CrashGuard>
  ),
};

initSpatialNavigation({ distanceCalculationMethod: 'center' });
const name = new URLSearchParams(location.search).get('scenario') ?? '';
const scenario = scenarios[name];
if (!scenario) throw new Error(`no scenario ${name}`);
createRoot(document.getElementById('root')!).render(scenario());
