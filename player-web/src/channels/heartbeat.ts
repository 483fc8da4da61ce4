import { usableDeviceId } from '../platform/ids';
import type { CommandChannel, HeartbeatPayload } from './commandChannel';

export const HEARTBEAT_MS = 30000;

export type HeartbeatStatus = Omit<HeartbeatPayload, 'device_id'>;
export type DeviceIdSource = () => string | null | undefined | Promise<string | null | undefined>;
export type StatusSource = () => HeartbeatStatus | Promise<HeartbeatStatus>;

export interface HeartbeatHandle {
  stop(): void;
  beatNow(): void;
}

// The channel as the beat uses it; the real one is the page's CommandChannel.
export type HeartbeatChannel = Pick<CommandChannel, 'on' | 'publishStatus'>;

export function startHeartbeat(
  channel: HeartbeatChannel,
  deviceIdSource: DeviceIdSource,
  statusSource: StatusSource,
  period: number = HEARTBEAT_MS,
): HeartbeatHandle {
  let stopped = false;

  // A beat that cannot be made is simply lost: the next period or connection tries again.
  const beat = async (): Promise<void> => {
    if (stopped) return;
    const deviceId = await deviceIdSource();
    // An id the broker cannot take must not reach the service in a payload either.
    if (!deviceId || !usableDeviceId(deviceId) || stopped) return;
    const status = await statusSource();
    if (stopped) return;
    const payload: HeartbeatPayload = {
      device_id: deviceId,
      status: status.status,
      current_media_id: status.current_media_id,
      app_version: status.app_version,
    };
    channel.publishStatus(payload);
  };
  const beatNow = (): void => {
    beat().catch(() => undefined);
  };

  const timer = setInterval(beatNow, period);
  const offConnect = channel.on('connect', beatNow);
  beatNow();

  return {
    stop(): void {
      if (stopped) return;
      stopped = true;
      clearInterval(timer);
      offConnect();
    },
    beatNow,
  };
}
