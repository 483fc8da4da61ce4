import { BOARD_CHANGED_EVENT } from '../board/BoardView';
import { CommandChannel, RestClient, startHeartbeat } from '../channels';
import { detectPlatform, readMonitorIndex } from '../platform/host';
import { APP_VERSION, listMonitors, screenResolution } from '../platform/hostFacts';
import { pageStorage } from '../platform/pageStorage';
import { resolveRuntimeConfig } from '../platform/runtimeConfig';
import { createSecureStore } from '../platform/secureStore';
import { pageTimers } from '../platform/timers';
import { MediaCache } from '../playback/mediaCache';
import { keepScreenAwake, scheduleNightlyReload } from './keepAwake';
import { PairingMachine } from './pairingMachine';
import type { PlayerFactory, PlayerServices } from './playerController';

function createPlayerServices(): PlayerServices {
  const storage = createSecureStore();
  const rest = new RestClient();
  const mqtt = new CommandChannel();
  return {
    storage,
    rest,
    mqtt,
    cache: new MediaCache(),
    createMachine: (setup) =>
      new PairingMachine({ storage, rest, mqtt, appVersion: APP_VERSION, ...setup }),
    startHeartbeat: (deviceId, status) => startHeartbeat(mqtt, deviceId, status),
  };
}

// The page's real facilities; the facts a page reads once are read when the factory is made.
export function createPlayerFactory(): PlayerFactory {
  const platform = detectPlatform();
  return {
    createServices: createPlayerServices,
    resolveConfig: (storage) => resolveRuntimeConfig(storage),
    listMonitors: (kind) => listMonitors(kind),
    requestPersistence: () => MediaCache.requestPersistence(),
    keepScreenAwake,
    scheduleNightlyReload: () => scheduleNightlyReload(),
    isOffline: () => typeof navigator !== 'undefined' && navigator.onLine === false,
    dispatchBoardChanged: (boardToken) =>
      window.dispatchEvent(new CustomEvent(BOARD_CHANGED_EVENT, { detail: boardToken })),
    timers: pageTimers,
    local: pageStorage(),
    platform,
    monitorIndex: readMonitorIndex(),
    resolution: screenResolution(),
    appVersion: APP_VERSION,
  };
}
