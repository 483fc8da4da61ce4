import { Emitter } from '../../src/platform/emitter';
import { usableDeviceId } from '../../src/platform/ids';
import type { SecureStore } from '../../src/platform/secureStore';
import type { PairingMachine } from '../../src/control/pairingMachine';
import type {
  ConnectOptions,
  PairingChannel,
  PairingCommand,
  PairingPollRequest,
  PairingPollResponse,
  PairingRequest,
  PairingRest,
  ServerConfig,
} from '../../src/control/pairingServices';

// The REST client's error as the machine meets it: status 0 for a failure without a reply.
export function apiError(status: number, message = status === 0 ? 'Failed to fetch' : `HTTP ${status}`): Error {
  const error = new Error(message) as Error & { status: number; code: string; retryAfterSec: null };
  error.name = 'ApiError';
  error.status = status;
  error.code = status === 0 ? 'network_error' : 'http_error';
  error.retryAfterSec = null;
  return error;
}

// One request the test answers when it chooses, so that replies can arrive in any order.
export class Pending<Req, Res> {
  settled = false;
  readonly promise: Promise<Res>;
  private resolveReply!: (value: Res) => void;
  private rejectReply!: (error: unknown) => void;

  constructor(readonly request: Req) {
    this.promise = new Promise<Res>((resolve, reject) => {
      this.resolveReply = resolve;
      this.rejectReply = reject;
    });
  }

  answer(value: Res): Promise<void> {
    this.settled = true;
    this.resolveReply(value);
    return flush();
  }

  fail(error: unknown): Promise<void> {
    this.settled = true;
    this.rejectReply(error);
    return flush();
  }
}

// Lets every promise chain that a settled reply started run to its next wait.
export async function flush(): Promise<void> {
  for (let i = 0; i < 50; i += 1) await Promise.resolve();
}

export class ScriptedService implements PairingRest {
  readonly pinRequests: Array<Pending<PairingRequest, unknown>> = [];
  readonly polls: Array<Pending<PairingPollRequest, PairingPollResponse>> = [];
  readonly tokenChecks: Array<Pending<null, unknown>> = [];
  deviceToken: string | null = null;
  // Without a script the service cannot be reached for its configuration.
  config: () => Promise<ServerConfig | null> = () => Promise.reject(apiError(0));
  // A poll reply given at once; null holds each poll until the test answers it.
  autoPoll: PairingPollResponse | null = { status: 'pending' };

  getConfig(): Promise<ServerConfig | null> {
    return this.config();
  }

  requestPairing(request: PairingRequest): Promise<unknown> {
    const pending = new Pending<PairingRequest, unknown>({ ...request });
    this.pinRequests.push(pending);
    return pending.promise;
  }

  pollPairing(request: PairingPollRequest): Promise<PairingPollResponse | null> {
    const pending = new Pending<PairingPollRequest, PairingPollResponse>({ ...request });
    this.polls.push(pending);
    if (this.autoPoll) void pending.answer(this.autoPoll);
    return pending.promise;
  }

  getContent(): Promise<unknown> {
    const pending = new Pending<null, unknown>(null);
    this.tokenChecks.push(pending);
    return pending.promise;
  }

  setDeviceToken(token: string | null): void {
    this.deviceToken = token;
  }

  get lastPin(): Pending<PairingRequest, unknown> {
    return this.pinRequests[this.pinRequests.length - 1];
  }

  get lastPoll(): Pending<PairingPollRequest, PairingPollResponse> {
    return this.polls[this.polls.length - 1];
  }
}

export interface Connection {
  url: string;
  deviceId: string;
  options: ConnectOptions;
}

export class FakeChannel extends Emitter implements PairingChannel {
  username: string | null = null;
  readonly connections: Connection[] = [];
  ends = 0;

  // Like the real channel, it opens no session under an id that cannot name the device's topics.
  connect(url: string, deviceId: string, options: ConnectOptions): void {
    if (!usableDeviceId(deviceId)) throw new Error('Device id cannot name the device to the broker');
    this.connections.push({ url, deviceId, options: { ...options } });
    this.username = options.username;
  }

  end(): void {
    this.ends += 1;
    this.username = null;
  }

  subscribeCommands(listener: (command: PairingCommand) => void): () => void {
    return this.on('command', listener);
  }

  command(type: string): Promise<void> {
    this.emit('command', { type, ts: Date.now(), payload: {} });
    return flush();
  }

  refuse(): Promise<void> {
    this.emit('unauthorized');
    return flush();
  }
}

type Operation = 'get' | 'set' | 'remove';

// The shared store of all windows, with failures chosen per operation and key.
export class TestStore implements SecureStore {
  readonly values = new Map<string, string>();
  readonly reads: string[] = [];
  readonly failing = new Set<string>();

  constructor(initial: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(initial)) this.values.set(key, value);
  }

  private readonly held = new Map<string, Promise<void>>();

  failOn(operation: Operation, key: string): void {
    this.failing.add(`${operation} ${key}`);
  }

  // A store that is slow to answer: every such call waits until the returned function is called.
  hold(operation: Operation, key: string): () => Promise<void> {
    let release = (): void => {};
    this.held.set(`${operation} ${key}`, new Promise<void>((resolve) => (release = resolve)));
    return () => {
      this.held.delete(`${operation} ${key}`);
      release();
      return flush();
    };
  }

  private async check(operation: Operation, key: string): Promise<void> {
    await this.held.get(`${operation} ${key}`);
    if (this.failing.has(`${operation} ${key}`)) throw new Error(`store refused ${operation} of ${key}`);
  }

  async get(key: string): Promise<string | null> {
    this.reads.push(key);
    await this.check('get', key);
    return this.values.get(key) ?? null;
  }

  async set(key: string, value: string): Promise<void> {
    await this.check('set', key);
    this.values.set(key, value);
  }

  async remove(key: string): Promise<void> {
    await this.check('remove', key);
    this.values.delete(key);
  }
}

// The machine's events as short texts, in the order they came.
export function recordEvents(machine: PairingMachine): string[] {
  const log: string[] = [];
  machine.on('state', (state: string) => log.push(`state ${state}`));
  machine.on('pin', (pin: { pin: unknown }) => log.push(`pin ${String(pin.pin)}`));
  machine.on('paired', (event: { device_token: string; device_name: string }) =>
    log.push(`paired ${event.device_token} "${event.device_name}"`),
  );
  machine.on('unpaired', () => log.push('unpaired'));
  machine.on('error', (error: Error) => log.push(`error ${error.message}`));
  return log;
}
