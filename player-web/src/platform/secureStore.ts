import { toError } from './errors';
import {
  detectPlatform,
  getAndroidBridge,
  getDesktopInvoke,
  type AndroidBridge,
  type DesktopInvoke,
  type HostWindow,
} from './host';

export interface SecureStore {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
  remove(key: string): Promise<void>;
}

export const SecureKeys = {
  deviceId: 'tessaryn.device_id',
  deviceToken: 'tessaryn.device_token',
  serverUrl: 'tessaryn.server_url',
  mqttUrl: 'tessaryn.mqtt_url',
  serverMqttUrl: 'tessaryn.server_mqtt_url',
} as const;

export const SECURE_DB_NAME = 'tessaryn-secure';
export const SECURE_OBJECT_STORE = 'kv';
export const MASTER_KEY_RECORD = '__tessaryn_master_key__';
export const SEALED_KEY_PREFIX = 'v1:';

export interface SealedValue {
  iv: Uint8Array;
  data: ArrayBuffer;
}

export function idbRequest<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('IndexedDB request failed'));
  });
}

export class DesktopSecureStore implements SecureStore {
  constructor(private readonly invoke: DesktopInvoke) {}

  async get(key: string): Promise<string | null> {
    const reply = await this.invoke('secure_get', { key });
    return typeof reply === 'string' ? reply : null;
  }

  async set(key: string, value: string): Promise<void> {
    await this.invoke('secure_set', { key, value });
  }

  async remove(key: string): Promise<void> {
    await this.invoke('secure_delete', { key });
  }
}

// The bridge answers at once; what it throws becomes the rejection.
function fromBridge<T>(call: () => T): Promise<T> {
  try {
    return Promise.resolve(call());
  } catch (thrown) {
    return Promise.reject(toError(thrown));
  }
}

export class AndroidSecureStore implements SecureStore {
  constructor(readonly bridge: AndroidBridge) {}

  get(key: string): Promise<string | null> {
    return fromBridge(() => {
      const value: unknown = this.bridge.secureGet(key);
      return typeof value === 'string' ? value : null;
    });
  }

  set(key: string, value: string): Promise<void> {
    return fromBridge(() => this.bridge.secureSet(key, value));
  }

  remove(key: string): Promise<void> {
    return fromBridge(() => this.bridge.secureRemove(key));
  }
}

export class MemorySecureStore implements SecureStore {
  private readonly values = new Map<string, string>();

  get(key: string): Promise<string | null> {
    return Promise.resolve(this.values.get(key) ?? null);
  }

  set(key: string, value: string): Promise<void> {
    this.values.set(key, value);
    return Promise.resolve();
  }

  remove(key: string): Promise<void> {
    this.values.delete(key);
    return Promise.resolve();
  }
}

// Tags rather than instanceof: records read back from IndexedDB may come from another realm.
function hasTag(value: unknown, tag: string): boolean {
  return Object.prototype.toString.call(value) === `[object ${tag}]`;
}

export function isCryptoKey(value: unknown): value is CryptoKey {
  return hasTag(value, 'CryptoKey');
}

export function isSealedValue(value: unknown): value is SealedValue {
  if (typeof value !== 'object' || value === null) return false;
  const record = value as Record<string, unknown>;
  return hasTag(record.iv, 'Uint8Array') && hasTag(record.data, 'ArrayBuffer');
}

export interface BrowserStoreEnv {
  indexedDB: IDBFactory;
  crypto: Crypto;
}

function platformStoreEnv(): BrowserStoreEnv {
  return { indexedDB: globalThis.indexedDB, crypto: globalThis.crypto };
}

// One attempt shared by every caller; a failed attempt is forgotten, so the next call tries again.
class SharedAttempt<T> {
  private pending: Promise<T> | null = null;

  constructor(private readonly start: () => Promise<T>) {}

  run(): Promise<T> {
    if (this.pending) return this.pending;
    const attempt = this.start();
    this.pending = attempt;
    attempt.catch(() => {
      if (this.pending === attempt) this.pending = null;
    });
    return attempt;
  }
}

const AES_GCM_KEY = { name: 'AES-GCM', length: 256 } as const;

// Values sealed with AES-GCM in IndexedDB under a key the page can use but never read.
// Nothing here fails to the caller: whatever the database or Web Crypto refuses is kept in
// memory for the page's life, and the database is tried again on every operation.
export class BrowserSecureStore implements SecureStore {
  private readonly db = new SharedAttempt(() => this.openDbOnce());
  private readonly key = new SharedAttempt(() => this.fetchMasterKey());
  private readonly memFallback = new Map<string, string>();

  constructor(private readonly env: BrowserStoreEnv = platformStoreEnv()) {}

  protected openDb(): Promise<IDBDatabase> {
    return this.db.run();
  }

  private openDbOnce(): Promise<IDBDatabase> {
    return new Promise<IDBDatabase>((resolve, reject) => {
      const request = this.env.indexedDB.open(SECURE_DB_NAME, 1);
      request.onupgradeneeded = () => {
        const db = request.result;
        if (!db.objectStoreNames.contains(SECURE_OBJECT_STORE)) db.createObjectStore(SECURE_OBJECT_STORE);
      };
      request.onsuccess = () => resolve(request.result);
      request.onerror = () =>
        reject(request.error ?? new Error('Failed to open tessaryn-secure database'));
    });
  }

  protected async idbGet(recordKey: string): Promise<unknown> {
    const db = await this.openDb();
    const store = db.transaction(SECURE_OBJECT_STORE, 'readonly').objectStore(SECURE_OBJECT_STORE);
    return idbRequest(store.get(recordKey));
  }

  protected async idbWrite(change: (store: IDBObjectStore) => void): Promise<void> {
    const db = await this.openDb();
    await new Promise<void>((resolve, reject) => {
      const transaction = db.transaction(SECURE_OBJECT_STORE, 'readwrite');
      transaction.oncomplete = () => resolve();
      transaction.onerror = () => reject(transaction.error ?? new Error('IndexedDB write failed'));
      transaction.onabort = () => reject(transaction.error ?? new Error('IndexedDB write aborted'));
      change(transaction.objectStore(SECURE_OBJECT_STORE));
    });
  }

  protected masterKey(): Promise<CryptoKey> {
    return this.key.run();
  }

  // A read that fails is not an absent key: generating one then would overwrite the key that
  // earlier values are sealed under, so the failure stands and the caller falls back to memory.
  private async fetchMasterKey(): Promise<CryptoKey> {
    const stored = await this.idbGet(MASTER_KEY_RECORD);
    if (isCryptoKey(stored)) return stored;
    const fresh = await this.env.crypto.subtle.generateKey(AES_GCM_KEY, false, ['encrypt', 'decrypt']);
    return this.keepStoredKeyOr(fresh);
  }

  // Another page of the origin may have stored its key since the read above; had both written,
  // the values sealed under the losing key would be lost. The database runs read-write
  // transactions on the store one at a time, so looking again and writing inside one of them
  // leaves exactly one key, and every page uses whichever is stored.
  private async keepStoredKeyOr(fresh: CryptoKey): Promise<CryptoKey> {
    let chosen = fresh;
    await this.idbWrite((store) => {
      const request = store.get(MASTER_KEY_RECORD);
      request.onsuccess = () => {
        if (isCryptoKey(request.result)) chosen = request.result;
        else store.put(fresh, MASTER_KEY_RECORD);
      };
    });
    return chosen;
  }

  async get(key: string): Promise<string | null> {
    try {
      const record = await this.idbGet(SEALED_KEY_PREFIX + key);
      if (!isSealedValue(record)) return this.memFallback.get(key) ?? null;
      const sealingKey = await this.masterKey();
      const plain = await this.env.crypto.subtle.decrypt(
        { name: 'AES-GCM', iv: record.iv as Uint8Array<ArrayBuffer>, tagLength: 128 },
        sealingKey,
        record.data,
      );
      return new TextDecoder().decode(plain);
    } catch {
      return this.memFallback.get(key) ?? null;
    }
  }

  async set(key: string, value: string): Promise<void> {
    try {
      const sealingKey = await this.masterKey();
      const iv = new Uint8Array(12);
      this.env.crypto.getRandomValues(iv);
      const data = await this.env.crypto.subtle.encrypt(
        { name: 'AES-GCM', iv, tagLength: 128 },
        sealingKey,
        new TextEncoder().encode(value),
      );
      const sealed: SealedValue = { iv, data };
      await this.idbWrite((store) => store.put(sealed, SEALED_KEY_PREFIX + key));
      this.memFallback.delete(key);
    } catch {
      this.memFallback.set(key, value);
    }
  }

  async remove(key: string): Promise<void> {
    this.memFallback.delete(key);
    try {
      await this.idbWrite((store) => store.delete(SEALED_KEY_PREFIX + key));
    } catch {
      // A record that cannot be deleted now is no failure of the caller's.
    }
  }
}

export type StoreWindow = HostWindow & { indexedDB?: IDBFactory | null; crypto?: Crypto };

function hasIndexedDb(win: StoreWindow | undefined): boolean {
  try {
    return win?.indexedDB !== undefined && win?.indexedDB !== null;
  } catch {
    return false;
  }
}

function hasWebCrypto(win: StoreWindow | undefined): boolean {
  try {
    const webCrypto = win?.crypto;
    return (
      !!webCrypto?.subtle &&
      typeof webCrypto.subtle.encrypt === 'function' &&
      typeof webCrypto.getRandomValues === 'function'
    );
  } catch {
    return false;
  }
}

export function createSecureStore(
  win: StoreWindow | undefined = typeof window === 'undefined' ? undefined : (window as unknown as StoreWindow),
): SecureStore {
  const platform = detectPlatform(win);
  if (platform === 'desktop') {
    const invoke = getDesktopInvoke(win);
    if (invoke) return new DesktopSecureStore(invoke);
  }
  if (platform === 'android') {
    const bridge = getAndroidBridge(win);
    if (bridge) return new AndroidSecureStore(bridge);
  }
  if (win && hasIndexedDb(win) && hasWebCrypto(win)) {
    return new BrowserSecureStore({ indexedDB: win.indexedDB as IDBFactory, crypto: win.crypto as Crypto });
  }
  return new MemorySecureStore();
}
