import { EventEmitter } from 'node:events';
import type { IClientOptions, ISubscriptionGrant, MqttClient } from 'mqtt';
import type { MqttConnect } from '../../src/channels/commandChannel';

type SubscribeCallback = (err: Error | null, granted?: ISubscriptionGrant[]) => void;

// Stands in for an MQTT.js client, following the order in which MQTT.js itself acts: on a lost
// connection it arms its next attempt with the reconnect period in force before any listener
// hears "close", and after a refused login it arms it only once "error" has been emitted.
export class FakeMqttClient extends EventEmitter {
  readonly options: IClientOptions;
  connected = false;
  ended = false;
  endedForced: boolean | undefined;
  readonly attemptTimes: number[] = [];
  readonly subscriptions: { topic: string; qos: number | undefined; callback: SubscribeCallback }[] = [];
  readonly published: { topic: string; message: string; qos: number | undefined; retain: boolean | undefined }[] = [];
  readonly stream = { destroy: (): void => this.loseConnection() };
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private reconnecting = false;

  constructor(
    readonly url: string,
    options: IClientOptions,
  ) {
    super();
    this.options = { ...options };
    this.attemptTimes.push(Date.now());
  }

  accept(): void {
    this.reconnecting = false;
    this.connected = true;
    this.emit('connect', { cmd: 'connack', returnCode: 0 });
  }

  // The attempt failed or the connection went away.
  loseConnection(): void {
    this.connected = false;
    this.armReconnect();
    this.emit('close');
  }

  refuse(code: number): void {
    this.emit('error', Object.assign(new Error(`Connection refused: ${code}`), { code }));
    this.armReconnect();
    this.connected = false;
    this.emit('close');
  }

  deliver(topic: string, payload: string | Uint8Array): void {
    this.emit('message', topic, typeof payload === 'string' ? Buffer.from(payload) : payload, {});
  }

  subscribe(topic: string, opts: { qos?: number }, callback: SubscribeCallback): this {
    this.subscriptions.push({ topic, qos: opts.qos, callback });
    return this;
  }

  publish(topic: string, message: string, opts: { qos?: number; retain?: boolean }): this {
    this.published.push({ topic, message, qos: opts.qos, retain: opts.retain });
    return this;
  }

  // Like MQTT.js, the client still reads as connected until its dropped socket reports the close,
  // which comes on a later turn.
  end(force?: boolean): this {
    this.ended = true;
    this.endedForced = force;
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    queueMicrotask(() => {
      this.connected = false;
      this.emit('close');
      this.emit('end');
    });
    return this;
  }

  private armReconnect(): void {
    if (this.ended || this.reconnectTimer) return;
    if (!this.reconnecting) {
      this.reconnecting = true;
      this.emit('offline');
    }
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.attemptTimes.push(Date.now());
      this.emit('reconnect');
    }, this.options.reconnectPeriod);
  }
}

export function fakeMqtt() {
  const clients: FakeMqttClient[] = [];
  const connectClient: MqttConnect = (url, options) => {
    const client = new FakeMqttClient(url, options);
    clients.push(client);
    return client as unknown as MqttClient;
  };
  return {
    clients,
    connectClient,
    last: (): FakeMqttClient => clients[clients.length - 1],
  };
}
