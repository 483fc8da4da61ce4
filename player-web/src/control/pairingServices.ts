import type { ConnectOptions } from '../channels/commandChannel';
import type { PairingPollRequest, PairingRequest } from '../channels/restClient';

// What the pairing machine needs of the REST client and of the MQTT command channel: only the
// calls, events and record members it uses, so that the real classes and the tests' doubles
// both fit. Reply members are read defensively, since they come from the wire unchecked.

// Requests and connect options are built here and sent as they are, so they are the clients' own
// records.
export type { ConnectOptions, PairingPollRequest, PairingRequest };

export interface ServerConfig {
  mqtt_url?: unknown;
}

export interface PairingPollResponse {
  status?: string | null;
  device_token?: unknown;
  device_name?: string | null;
}

export interface PairingRest {
  getConfig(): Promise<ServerConfig | null>;
  // Read through readPinOffer: a captive portal answers with a page, not a PIN.
  requestPairing(request: PairingRequest): Promise<unknown>;
  pollPairing(request: PairingPollRequest): Promise<PairingPollResponse | null>;
  // Only whether it answers 401 matters: the reply itself is not read.
  getContent(): Promise<unknown>;
  setDeviceToken(token: string | null): void;
}

// The one member of the REST client's error that decides what the machine does.
export interface ApiErrorShape {
  name: 'ApiError';
  status: number;
}

export function apiStatus(error: unknown): number | null {
  if (typeof error !== 'object' || error === null) return null;
  const candidate = error as Partial<ApiErrorShape>;
  return candidate.name === 'ApiError' && typeof candidate.status === 'number' ? candidate.status : null;
}

export interface PairingCommand {
  type: string;
}

export interface PairingChannel {
  readonly username: string | null;
  connect(url: string, deviceId: string, options: ConnectOptions): void;
  end(): void;
  subscribeCommands(listener: (command: PairingCommand) => void): () => void;
  on(event: 'unauthorized', listener: () => void): () => void;
}
