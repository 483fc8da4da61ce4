import { useMemo } from 'react';
import type { PlayerState } from './control/playerState';
import { detectPlatform, readMonitorIndex } from './platform/host';
import { APP_VERSION, screenResolution } from './platform/hostFacts';
import { IdentifyOverlay } from './screens/IdentifyOverlay';
import { PairingScreen } from './screens/PairingScreen';

const idle = () => undefined;

// Until the controller drives the page, it shows what the controller starts from: unpaired,
// with the window's own facts.
function useStartingPlayerState(): PlayerState {
  return useMemo(
    () => ({
      phase: 'UNPAIRED',
      pin: null,
      pinExpiresAt: null,
      pairingError: null,
      deviceId: null,
      deviceName: null,
      platform: detectPlatform(),
      monitorIndex: readMonitorIndex(),
      resolution: screenResolution(),
      online: false,
      dashboardUrl: null,
      bundle: null,
      overlayVisible: false,
      retryPairing: idle,
      resolveSrc: async (item) => item.url,
      fallbackSrc: async () => null,
      onPlayback: idle,
    }),
    [],
  );
}

export interface AppProps {
  /** The hook that gives the player's state on every render. */
  usePlayerState?: () => PlayerState;
}

export function App({ usePlayerState = useStartingPlayerState }: AppProps) {
  const state = usePlayerState();
  return (
    <div className="app">
      {state.phase === 'PAIRED' ? (
        <div className="phase-placeholder">{state.phase}</div>
      ) : (
        <PairingScreen
          phase={state.phase}
          pin={state.pin}
          pinExpiresAt={state.pinExpiresAt}
          errorMessage={state.pairingError}
          onRetry={state.retryPairing}
          platform={state.platform}
          appVersion={APP_VERSION}
          deviceId={state.deviceId}
          monitorIndex={state.monitorIndex}
          dashboardUrl={state.dashboardUrl}
        />
      )}
      <IdentifyOverlay
        visible={state.overlayVisible}
        monitorIndex={state.monitorIndex}
        resolution={state.resolution}
        deviceName={state.deviceName}
      />
    </div>
  );
}
