// A private mosquitto for one test file: its own temporary folder, free loopback ports, logins
// and access rules kept by the dynamic-security plugin (the pairing user's name holds a ":",
// which a password file cannot), started and stopped by its pid.
import { spawn, type ChildProcess } from 'node:child_process';
import { pbkdf2Sync, randomBytes } from 'node:crypto';
import { existsSync, readdirSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createConnection, createServer } from 'node:net';
import { tmpdir, userInfo } from 'node:os';
import { join } from 'node:path';
import mqtt, { type MqttClient } from 'mqtt';

export const MOSQUITTO = '/usr/sbin/mosquitto';

export interface AclRule {
  acltype: 'publishClientSend' | 'publishClientReceive' | 'subscribeLiteral' | 'subscribePattern';
  topic: string;
  allow: boolean;
}

export interface BrokerUser {
  username: string;
  password: string;
  acls: AclRule[];
}

function dynsecPlugin(): string {
  for (const dir of readdirSync('/usr/lib')) {
    const candidate = join('/usr/lib', dir, 'mosquitto_dynamic_security.so');
    if (existsSync(candidate)) return candidate;
  }
  throw new Error('mosquitto dynamic-security plugin not found under /usr/lib');
}

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

function accepts(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = createConnection({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

export const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export async function until(condition: () => boolean, what: string, timeoutMs = 10000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// Publishes as `client` at QoS 1, once the broker has taken the message.
export function publishAs(client: MqttClient, topic: string, payload: string | Buffer): Promise<void> {
  return new Promise((resolve, reject) =>
    client.publish(topic, payload, { qos: 1 }, (err) => (err ? reject(err) : resolve())),
  );
}

// Publishes `payload` again every 100 ms until `heard()`: a device subscribes only once its
// connection is reported, so a first message may find no subscriber.
export async function publishUntilHeard(
  client: MqttClient,
  topic: string,
  payload: string,
  heard: () => boolean,
  what: string,
): Promise<void> {
  const deadline = Date.now() + 10000;
  while (!heard()) {
    if (Date.now() > deadline) throw new Error(`${what} was never heard`);
    await publishAs(client, topic, payload);
    await sleep(100);
  }
}

// The plugin's own record of a login: PBKDF2-SHA512 over a random salt, as its tool writes it.
function dynsecClient(user: BrokerUser, index: number) {
  const salt = randomBytes(12);
  const iterations = 101;
  return {
    username: user.username,
    password: pbkdf2Sync(user.password, salt, iterations, 64, 'sha512').toString('base64'),
    salt: salt.toString('base64'),
    iterations,
    roles: [{ rolename: `role-${index}` }],
  };
}

export class Mosquitto {
  plainPort = 0;
  wsPort = 0;
  private dir = '';
  private process: ChildProcess | null = null;
  private log = '';

  get wsUrl(): string {
    return `ws://127.0.0.1:${this.wsPort}/mqtt`;
  }

  get plainUrl(): string {
    return `mqtt://127.0.0.1:${this.plainPort}`;
  }

  async setUp(users: BrokerUser[]): Promise<void> {
    this.dir = await mkdtemp(join(tmpdir(), 'tessaryn-mosquitto-'));
    this.plainPort = await freePort();
    this.wsPort = await freePort();
    const dynsec = {
      clients: users.map(dynsecClient),
      roles: users.map((user, index) => ({ rolename: `role-${index}`, acls: user.acls })),
      defaultACLAccess: { publishClientSend: false, publishClientReceive: true, subscribe: false, unsubscribe: true },
    };
    const dynsecFile = join(this.dir, 'dynamic-security.json');
    await writeFile(dynsecFile, JSON.stringify(dynsec, null, 1));
    // Run as the current user: as root mosquitto would otherwise switch to its own user, which
    // cannot read this private folder.
    const config = [
      `user ${userInfo().username}`,
      'per_listener_settings false',
      'allow_anonymous false',
      'persistence false',
      'log_dest stderr',
      'log_type error',
      'log_type warning',
      `plugin ${dynsecPlugin()}`,
      `plugin_opt_config_file ${dynsecFile}`,
      `listener ${this.plainPort} 127.0.0.1`,
      `listener ${this.wsPort} lo`,
      'protocol websockets',
      '',
    ].join('\n');
    await writeFile(join(this.dir, 'mosquitto.conf'), config);
    await this.start();
  }

  // The service's own client, on the plain listener.
  connectPlain(login: { username: string; password: string }): Promise<MqttClient> {
    return new Promise((resolve, reject) => {
      const client = mqtt.connect(this.plainUrl, { ...login, clientId: `service-${process.pid}`, reconnectPeriod: 500 });
      client.once('connect', () => resolve(client));
      client.once('error', reject);
    });
  }

  async start(): Promise<void> {
    const child = spawn(MOSQUITTO, ['-c', join(this.dir, 'mosquitto.conf')], { stdio: ['ignore', 'ignore', 'pipe'] });
    this.process = child;
    child.stderr?.on('data', (chunk: Buffer) => (this.log += chunk.toString()));
    const deadline = Date.now() + 10000;
    while (Date.now() < deadline) {
      if (child.exitCode !== null) throw new Error(`mosquitto exited with ${child.exitCode}: ${this.log}`);
      if ((await accepts(this.plainPort)) && (await accepts(this.wsPort))) return;
      await sleep(50);
    }
    throw new Error(`mosquitto did not open its listeners: ${this.log}`);
  }

  async stop(): Promise<void> {
    const child = this.process;
    this.process = null;
    if (!child || child.exitCode !== null || child.pid === undefined) return;
    const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
    process.kill(child.pid, 'SIGTERM');
    const killer = setTimeout(() => child.pid !== undefined && process.kill(child.pid, 'SIGKILL'), 5000);
    await exited;
    clearTimeout(killer);
  }

  async tearDown(): Promise<void> {
    await this.stop();
    if (this.dir) await rm(this.dir, { recursive: true, force: true });
  }
}
