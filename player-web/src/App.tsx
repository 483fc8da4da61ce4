import { useMemo } from 'react';
import { initialPlayerState, type PlayerState } from './control/playerState';
import { detectPlatform, readMonitorIndex } from './platform/host';
import { APP_VERSION, screenResolution } from './platform/hostFacts';
import { IdentifyOverlay } from './screens/IdentifyOverlay';
import { PairingScreen } from './screens/PairingScreen';

// Until the controller drives the page, it shows what the controller starts from.
function useStartingPlayerState(): PlayerState {
  return useMemo(
    () =>
      initialPlayerState({
        platform: detectPlatform(),
        monitorIndex: readMonitorIndex(),
        resolution: screenResolution(),
        deviceName: null,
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
