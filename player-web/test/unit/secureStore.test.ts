import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it, vi } from 'vitest';
import {
  AndroidSecureStore,
  BrowserSecureStore,
  createSecureStore,
  DesktopSecureStore,
  MASTER_KEY_RECORD,
  MemorySecureStore,
  type StoreWindow,
} from '../../src/platform/secureStore';

describe('DesktopSecureStore', () => {
  it.each([
    ['a text', 'tok', 'tok'],
    ['the empty text', '', ''],
    ['null', null, null],
    ['nothing', undefined, null],
    ['a number', 42, null],
    ['an object', { value: 'x' }, null],
  ])('get reads a reply of %s', async (_name, reply, expected) => {
    const invoke = vi.fn().mockResolvedValue(reply);
    await expect(new DesktopSecureStore(invoke).get('tessaryn.device_token')).resolves.toBe(expected);
    expect(invoke).toHaveBeenCalledWith('secure_get', { key: 'tessaryn.device_token' });
  });

  it('sends set and remove as the host commands and ignores their replies', async () => {
    const invoke = vi.fn().mockResolvedValue('ignored');
    const store = new DesktopSecureStore(invoke);
    await expect(store.set('k', 'v')).resolves.toBeUndefined();
    await expect(store.remove('k')).resolves.toBeUndefined();
    expect(invoke.mock.calls).toEqual([
      ['secure_set', { key: 'k', value: 'v' }],
      ['secure_delete', { key: 'k' }],
    ]);
  });

  it.each(['get', 'set', 'remove'] as const)('%s fails with the host error text unchanged', async (operation) => {
    const invoke = vi.fn().mockRejectedValue('secure store unavailable');
    const store = new DesktopSecureStore(invoke);
    const call = operation === 'set' ? store.set('k', 'v') : store[operation]('k');
    await expect(call).rejects.toBe('secure store unavailable');
  });
});

describe('AndroidSecureStore', () => {
  function bridge(overrides: Partial<Record<'secureGet' | 'secureSet' | 'secureRemove', () => unknown>> = {}) {
    return {
      secureGet: vi.fn(() => 'stored' as string | null),
      secureSet: vi.fn(),
      secureRemove: vi.fn(),
      ...overrides,
    } as unknown as ConstructorParameters<typeof AndroidSecureStore>[0];
  }

  it.each([
    ['a text', 'v', 'v'],
    ['null', null, null],
    ['nothing', undefined, null],
  ])('get reads a bridge answer of %s', async (_name, answer, expected) => {
    await expect(new AndroidSecureStore(bridge({ secureGet: () => answer })).get('k')).resolves.toBe(expected);
  });

  it('calls the bridge as methods of the bridge object', async () => {
    const calls: unknown[] = [];
    const target = {
      secureGet(this: unknown, key: string) {
        calls.push([this, key]);
        return null;
      },
      secureSet(this: unknown, key: string, value: string) {
        calls.push([this, key, value]);
      },
      secureRemove(this: unknown, key: string) {
        calls.push([this, key]);
      },
    };
    const store = new AndroidSecureStore(target);
    await store.get('a');
    await store.set('b', 'c');
    await store.remove('d');
    expect(calls).toEqual([[target, 'a'], [target, 'b', 'c'], [target, 'd']]);
  });

  it.each(['secureGet', 'secureSet', 'secureRemove'] as const)(
    'a %s that throws a text fails with an error of that message',
    async (name) => {
      const store = new AndroidSecureStore(
        bridge({
          [name]: () => {
            throw 'x';
          },
        }),
      );
      const call = name === 'secureGet' ? store.get('k') : name === 'secureSet' ? store.set('k', 'v') : store.remove('k');
      const error = await call.then(
        () => null,
        (e: unknown) => e,
      );
      expect(error).toBeInstanceOf(Error);
      expect((error as Error).message).toBe('x');
    },
  );

  it('passes an error object through unchanged', async () => {
    const failure = new Error('bridge gone');
    const store = new AndroidSecureStore(
      bridge({
        secureGet: () => {
          throw failure;
        },
      }),
    );
    await expect(store.get('k')).rejects.toBe(failure);
  });
});

describe('MemorySecureStore', () => {
  it('keeps, overwrites and removes values', async () => {
    const store = new MemorySecureStore();
    await expect(store.get('k')).resolves.toBeNull();
    await store.set('k', 'a');
    await store.set('k', 'b');
    await expect(store.get('k')).resolves.toBe('b');
    await store.remove('k');
    await store.remove('never');
    await expect(store.get('k')).resolves.toBeNull();
  });
});

// A store whose database steps can be made to fail on demand, as a browser may.
class FlakyBrowserStore extends BrowserSecureStore {
  failMasterKeyRead = false;
  failWrites = false;
  readonly writes: string[] = [];

  protected override idbGet(recordKey: string): Promise<unknown> {
    if (this.failMasterKeyRead && recordKey === MASTER_KEY_RECORD) {
      return Promise.reject(new Error('read failed'));
    }
    return super.idbGet(recordKey);
  }

  protected override idbWrite(change: (store: IDBObjectStore) => void): Promise<void> {
    if (this.failWrites) return Promise.reject(new Error('IndexedDB write failed'));
    return super.idbWrite((store) => {
      const put = store.put.bind(store);
      store.put = (value: unknown, key?: IDBValidKey) => {
        this.writes.push(String(key));
        return put(value, key);
      };
      change(store);
    });
  }
}

async function rawRecord(factory: IDBFactory, key: string): Promise<unknown> {
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const request = factory.open('tessaryn-secure', 1);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  const value = await new Promise((resolve, reject) => {
    const request = db.transaction('kv', 'readonly').objectStore('kv').get(key);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  db.close();
  return value;
}

async function putRaw(factory: IDBFactory, key: string, value: unknown): Promise<void> {
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const request = factory.open('tessaryn-secure', 1);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  await new Promise<void>((resolve, reject) => {
    const transaction = db.transaction('kv', 'readwrite');
    transaction.objectStore('kv').put(value, key);
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error);
  });
  db.close();
}

describe('BrowserSecureStore', () => {
  const env = (indexedDB: IDBFactory) => ({ indexedDB, crypto: globalThis.crypto });

  it.each([
    ['plain ASCII', 'device-token-123'],
    ['non-ASCII', 'Şirket ekranı · 屏幕 · 🎬'],
    ['the empty text', ''],
  ])('round-trips %s, also in a new store over the same database', async (_name, value) => {
    const factory = new IDBFactory();
    await new BrowserSecureStore(env(factory)).set('tessaryn.device_token', value);
    const reloaded = new BrowserSecureStore(env(factory));
    await expect(reloaded.get('tessaryn.device_token')).resolves.toBe(value);
  });

  it('seals every write with a fresh IV', async () => {
    const factory = new IDBFactory();
    const store = new BrowserSecureStore(env(factory));
    await store.set('k', 'same');
    const first = (await rawRecord(factory, 'v1:k')) as { iv: Uint8Array; data: ArrayBuffer };
    await store.set('k', 'same');
    const second = (await rawRecord(factory, 'v1:k')) as { iv: Uint8Array; data: ArrayBuffer };
    expect(first.iv).toHaveLength(12);
    expect(first.data.byteLength).toBe(4 + 16);
    expect(Buffer.from(second.iv).equals(Buffer.from(first.iv))).toBe(false);
    expect(Buffer.from(second.data).equals(Buffer.from(first.data))).toBe(false);
    expect(new TextDecoder().decode(first.data)).not.toContain('same');
  });

  it.each([
    ['not a sealed value', { iv: 'x', data: 'y' }],
    ['a plain text', 'secret'],
  ])('reads a record that is %s as null', async (_name, record) => {
    const factory = new IDBFactory();
    const store = new BrowserSecureStore(env(factory));
    await store.set('other', 'x');
    await putRaw(factory, 'v1:k', record);
    await expect(store.get('k')).resolves.toBeNull();
  });

  it('reads a value sealed under another key, or altered, as null', async () => {
    const factory = new IDBFactory();
    const elsewhere = new IDBFactory();
    await new BrowserSecureStore(env(elsewhere)).set('k', 'foreign');
    const foreign = await rawRecord(elsewhere, 'v1:k');
    const store = new BrowserSecureStore(env(factory));
    await store.set('own', 'value');
    await putRaw(factory, 'v1:k', foreign);
    await expect(store.get('k')).resolves.toBeNull();

    const own = (await rawRecord(factory, 'v1:own')) as { iv: Uint8Array; data: ArrayBuffer };
    const altered = new Uint8Array(own.data.slice(0));
    altered[0] ^= 1;
    await putRaw(factory, 'v1:own', { iv: own.iv, data: altered.buffer });
    await expect(store.get('own')).resolves.toBeNull();
  });

  it('keeps values in memory when the database cannot be opened, until the page goes', async () => {
    const broken = {
      open: () => {
        throw new Error('no database');
      },
    } as unknown as IDBFactory;
    const store = new BrowserSecureStore(env(broken));
    await expect(store.set('k', 'v')).resolves.toBeUndefined();
    await expect(store.get('k')).resolves.toBe('v');
    await store.remove('k');
    await expect(store.get('k')).resolves.toBeNull();
    await store.set('k', 'v');
    await expect(new BrowserSecureStore(env(broken)).get('k')).resolves.toBeNull();
  });

  it('opens the database again on the next operation after an opening failed', async () => {
    const factory = new IDBFactory();
    let refuse = true;
    const flaky = {
      open: (name: string, version?: number) => {
        if (!refuse) return factory.open(name, version);
        const request = { error: null } as unknown as IDBOpenDBRequest;
        queueMicrotask(() => request.onerror?.(new Event('error')));
        return request;
      },
    } as unknown as IDBFactory;
    const store = new BrowserSecureStore(env(flaky));
    await store.set('k', 'kept in memory');
    refuse = false;
    await store.set('k', 'sealed');
    await expect(new BrowserSecureStore(env(factory)).get('k')).resolves.toBe('sealed');
  });

  it('answers from the database before the memory copy of a failed write', async () => {
    const store = new FlakyBrowserStore(env(new IDBFactory()));
    await store.set('k', 'older');
    store.failWrites = true;
    await store.set('k', 'newer');
    await expect(store.get('k')).resolves.toBe('older');
    await expect(store.get('fresh')).resolves.toBeNull();
    await store.set('fresh', 'only in memory');
    await expect(store.get('fresh')).resolves.toBe('only in memory');
  });

  it('removes keys that were never stored without failing', async () => {
    const store = new BrowserSecureStore(env(new IDBFactory()));
    await expect(store.remove('never')).resolves.toBeUndefined();
    await store.set('k', 'v');
    await store.remove('k');
    await expect(store.get('k')).resolves.toBeNull();
  });

  it('never replaces the sealing key when reading it fails', async () => {
    const factory = new IDBFactory();
    await new BrowserSecureStore(env(factory)).set('tessaryn.device_id', 'id-1');

    const store = new FlakyBrowserStore(env(factory));
    store.failMasterKeyRead = true;
    await store.set('tessaryn.device_token', 'tok');
    await expect(store.get('tessaryn.device_id')).resolves.toBeNull();
    expect(store.writes).not.toContain(MASTER_KEY_RECORD);
    await expect(store.get('tessaryn.device_token')).resolves.toBe('tok');

    store.failMasterKeyRead = false;
    await expect(store.get('tessaryn.device_id')).resolves.toBe('id-1');
    await expect(new BrowserSecureStore(env(factory)).get('tessaryn.device_id')).resolves.toBe('id-1');
  });

  it('makes a sealing key when none is stored and shares one fetch between first callers', async () => {
    const factory = new IDBFactory();
    const store = new FlakyBrowserStore(env(factory));
    await Promise.all([store.set('a', '1'), store.set('b', '2'), store.get('c')]);
    expect(store.writes.filter((key) => key === MASTER_KEY_RECORD)).toHaveLength(1);
    await expect(new BrowserSecureStore(env(factory)).get('b')).resolves.toBe('2');
  });

  it('ends with one sealing key when two pages of the origin start at once', async () => {
    const factory = new IDBFactory();
    const pages = [new FlakyBrowserStore(env(factory)), new FlakyBrowserStore(env(factory))];
    await Promise.all([pages[0].set('a', '1'), pages[1].set('b', '2')]);
    const keyWrites = pages.flatMap((page) => page.writes).filter((key) => key === MASTER_KEY_RECORD);
    expect(keyWrites).toHaveLength(1);
    const later = new BrowserSecureStore(env(factory));
    await expect(Promise.all([later.get('a'), later.get('b')])).resolves.toEqual(['1', '2']);
  });
});

describe('createSecureStore', () => {
  const invoke = () => Promise.resolve(null);
  const bridge = { secureGet: () => null, secureSet: () => undefined, secureRemove: () => undefined };
  const indexedDB = new IDBFactory();

  const cases: Array<[string, Record<string, unknown>, abstract new (...args: never[]) => unknown]> = [
    ['desktop with invoke', { desktopHost: { core: { invoke } } }, DesktopSecureStore],
    ['desktop without invoke', { desktopHost: {}, indexedDB, crypto }, BrowserSecureStore],
    ['desktop without invoke nor storage', { desktopHost: {} }, MemorySecureStore],
    ['android with a bridge', { TessarynAndroid: bridge }, AndroidSecureStore],
    ['android bridge without secureRemove', { TessarynAndroid: { secureGet: (): null => null, secureSet: (): void => undefined }, indexedDB, crypto }, BrowserSecureStore],
    ['browser', { indexedDB, crypto }, BrowserSecureStore],
    ['tizen', { tizen: {}, indexedDB, crypto }, BrowserSecureStore],
    ['browser without IndexedDB', { indexedDB: null, crypto }, MemorySecureStore],
    ['browser without crypto.subtle', { indexedDB, crypto: { getRandomValues: crypto.getRandomValues.bind(crypto) } }, MemorySecureStore],
  ];
  it.each(cases)('%s', (_name, win, variant) => {
    expect(createSecureStore(win as StoreWindow)).toBeInstanceOf(variant);
  });
});
