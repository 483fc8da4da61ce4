import { createPlayerFactory } from './control/defaultPlayerFactory';
import type { PlayerFactory } from './control/playerController';
import type { PlayerState } from './control/playerState';
import { usePlayerController } from './control/usePlayerController';
import { APP_VERSION } from './platform/hostFacts';
import { PlaylistView } from './playing/PlaylistView';
import { IdentifyOverlay } from './screens/IdentifyOverlay';
import { PairingScreen } from './screens/PairingScreen';

// The page's facilities are read once per page load, whatever happens to the screen tree.
let pageFactory: PlayerFactory | null = null;

function usePagePlayerController(): PlayerState {
  pageFactory ??= createPlayerFactory();
  return usePlayerController(pageFactory);
}

export interface AppProps {
  /** The hook that gives the player's state on every render; tests draw fixed states with it. */
  usePlayerState?: () => PlayerState;
}

export function App({ usePlayerState = usePagePlayerController }: AppProps) {
  const state = usePlayerState();
  return (
    <div className="app">
      {state.phase === 'PAIRED' ? (
        <PlaylistView
          bundle={state.bundle}
          monitorIndex={state.monitorIndex}
          deviceName={state.deviceName}
          online={state.online}
          resolveSrc={state.resolveSrc}
          fallbackSrc={state.fallbackSrc}
          onPlayback={state.onPlayback}
          platform={state.platform}
        />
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
