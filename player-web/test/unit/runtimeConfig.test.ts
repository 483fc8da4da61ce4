import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEV_API_URL, DEV_MQTT_URL } from '../../src/platform/devEndpoints';
import {
  cleanConfigUrl,
  dropTrailingSlash,
  loadConfigJson,
  readSavedRuntimeConfig,
  resolveRuntimeConfig,
  RUNTIME_CONFIG_KEY,
  type ConfigEnv,
} from '../../src/platform/runtimeConfig';
import { MemorySecureStore, type SecureStore } from '../../src/platform/secureStore';

function memoryStorage(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  return {
    values,
    getItem: (key: string) => values.get(key) ?? null,
    setItem: (key: string, value: string) => void values.set(key, value),
  };
}

function jsonReply(body: unknown, status = 200): Response {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), { status });
}

function envWith(fetchImpl: ConfigEnv['fetch'], storage = memoryStorage()): ConfigEnv & { storage: ReturnType<typeof memoryStorage> } {
  return {
    fetch: fetchImpl,
    storage,
    AbortController,
    setTimeout: (callback, ms) => setTimeout(callback, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
}

const SAVED = JSON.stringify({ api_url: 'https://saved.example', mqtt_url: 'wss://saved.example/mqtt', dashboard_url: 'https://dash.saved' });

describe('cleanConfigUrl and dropTrailingSlash', () => {
  it.each([
    ['  https://api.example//  ', 'https://api.example'],
    ['https://api.example/v2/', 'https://api.example/v2'],
    ['   ', undefined],
    ['', undefined],
    [42, undefined],
    [null, undefined],
    ['///', ''],
  ])('cleanConfigUrl(%j) is %j', (value, expected) => {
    expect(cleanConfigUrl(value)).toBe(expected);
  });

  it.each([
    ['https://a//', 'https://a/'],
    ['https://a', 'https://a'],
  ])('dropTrailingSlash(%j) is %j', (text, expected) => {
    expect(dropTrailingSlash(text)).toBe(expected);
  });
});

describe('readSavedRuntimeConfig', () => {
  it.each([
    ['no copy', undefined, {}],
    ['a copy that is not JSON', '{oops', {}],
    ['a copy that is a list', '[1]', {}],
    ['a copy with a field that is not text', '{"api_url": 5}', {}],
    ['a copy as saved', SAVED, JSON.parse(SAVED)],
  ])('reads %s', (_name, text, expected) => {
    const storage = memoryStorage(text === undefined ? {} : { [RUNTIME_CONFIG_KEY]: text });
    expect(readSavedRuntimeConfig({ storage })).toEqual(expected);
  });

  it('reads a refusing storage as no copy', () => {
    const storage = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => undefined,
    };
    expect(readSavedRuntimeConfig({ storage })).toEqual({});
  });
});

describe('loadConfigJson', () => {
  it('cleans the fields, saves the record and asks past every cache', async () => {
    const fetchMock = vi.fn().mockResolvedValue(
      jsonReply({ api_url: ' https://api.example// ', mqtt_url: '   ', dashboard_url: 'https://dash.example/', extra: 1 }),
    );
    const env = envWith(fetchMock);
    await expect(loadConfigJson('./config.json', 4000, env)).resolves.toEqual({
      api_url: 'https://api.example',
      dashboard_url: 'https://dash.example',
    });
    expect(fetchMock.mock.calls[0][0]).toBe('./config.json');
    expect(fetchMock.mock.calls[0][1]).toMatchObject({ cache: 'no-store' });
    expect(JSON.parse(env.storage.values.get(RUNTIME_CONFIG_KEY) as string)).toEqual({
      api_url: 'https://api.example',
      dashboard_url: 'https://dash.example',
    });
  });

  it('leaves fields of nothing but "/" out of the record and the saved copy', async () => {
    const env = envWith(vi.fn().mockResolvedValue(jsonReply({ api_url: 'https://api.example', mqtt_url: '/', dashboard_url: ' // ' })));
    await expect(loadConfigJson(undefined, undefined, env)).resolves.toEqual({ api_url: 'https://api.example' });
    expect(env.storage.values.get(RUNTIME_CONFIG_KEY)).toBe('{"api_url":"https://api.example"}');
  });

  it('uses a file that names only the dashboard as read, without saving it', async () => {
    const env = envWith(vi.fn().mockResolvedValue(jsonReply({ dashboard_url: 'https://dash.example' })), memoryStorage({ [RUNTIME_CONFIG_KEY]: SAVED }));
    await expect(loadConfigJson(undefined, undefined, env)).resolves.toEqual({ dashboard_url: 'https://dash.example' });
    expect(env.storage.values.get(RUNTIME_CONFIG_KEY)).toBe(SAVED);
  });

  it.each([
    ['a network failure', () => Promise.reject(new TypeError('offline'))],
    ['a 404', () => Promise.resolve(jsonReply({ api_url: 'https://x' }, 404))],
    ['a body that is not JSON', () => Promise.resolve(jsonReply('<html>'))],
    ['a body of JSON null', () => Promise.resolve(jsonReply('null'))],
  ])('falls back to the saved copy on %s', async (_name, fetchImpl) => {
    const env = envWith(vi.fn(fetchImpl), memoryStorage({ [RUNTIME_CONFIG_KEY]: SAVED }));
    await expect(loadConfigJson('./config.json', 4000, env)).resolves.toEqual(JSON.parse(SAVED));
  });

  it('gives the saved copy without a fetch function', async () => {
    const env = envWith(undefined, memoryStorage({ [RUNTIME_CONFIG_KEY]: SAVED }));
    await expect(loadConfigJson('./config.json', 4000, env)).resolves.toEqual(JSON.parse(SAVED));
  });

  describe('with fake timers', () => {
    beforeEach(() => void vi.useFakeTimers());
    afterEach(() => void vi.useRealTimers());

    function hangingFetch(): ConfigEnv['fetch'] {
      return ((_url: string, init?: RequestInit) =>
        new Promise((_resolve, reject) => {
          init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
        })) as ConfigEnv['fetch'];
    }

    // Both by their own default time-out, which is what the page uses.
    it.each([
      ['loadConfigJson', (env: ConfigEnv) => loadConfigJson(undefined, undefined, env), JSON.parse(SAVED)],
      [
        'resolveRuntimeConfig',
        (env: ConfigEnv) => resolveRuntimeConfig(new MemorySecureStore(), env),
        { apiUrl: 'https://saved.example', mqttUrl: 'wss://saved.example/mqtt', dashboardUrl: 'https://dash.saved' },
      ],
    ])('%s gives up after 4000 ms and answers from the saved copy', async (_name, load, expected) => {
      const env = envWith(hangingFetch(), memoryStorage({ [RUNTIME_CONFIG_KEY]: SAVED }));
      let result: unknown = 'pending';
      void load(env).then((config) => (result = config));
      await vi.advanceTimersByTimeAsync(3999);
      expect(result).toBe('pending');
      await vi.advanceTimersByTimeAsync(1);
      expect(result).toEqual(expected);
    });

    it('clears its timer when the file arrives in time', async () => {
      const env = envWith(vi.fn().mockResolvedValue(jsonReply({ api_url: 'https://a' })));
      await loadConfigJson('./config.json', 4000, env);
      expect(vi.getTimerCount()).toBe(0);
    });
  });
});

describe('resolveRuntimeConfig', () => {
  async function storeWith(values: Record<string, string>): Promise<SecureStore> {
    const store = new MemorySecureStore();
    for (const [key, value] of Object.entries(values)) await store.set(key, value);
    return store;
  }

  const file = { api_url: 'https://api.example', mqtt_url: 'wss://api.example/mqtt', dashboard_url: 'https://dash.example' };

  it.each([
    [
      'overrides win, one slash dropped for the API only',
      { 'tessaryn.server_url': ' https://override.example// ', 'tessaryn.mqtt_url': 'wss://override.example/mqtt/' },
      file,
      { apiUrl: 'https://override.example/', mqttUrl: 'wss://override.example/mqtt/', dashboardUrl: 'https://dash.example' },
    ],
    [
      'blank overrides give way to the file',
      { 'tessaryn.server_url': '   ', 'tessaryn.mqtt_url': '' },
      file,
      { apiUrl: 'https://api.example', mqttUrl: 'wss://api.example/mqtt', dashboardUrl: 'https://dash.example' },
    ],
    [
      'a file naming only the dashboard gives the development endpoints',
      {},
      { dashboard_url: 'https://dash.example' },
      { apiUrl: DEV_API_URL, mqttUrl: DEV_MQTT_URL, dashboardUrl: 'https://dash.example' },
    ],
  ])('%s', async (_name, overrides, body, expected) => {
    const env = envWith(vi.fn().mockResolvedValue(jsonReply(body)), memoryStorage({ [RUNTIME_CONFIG_KEY]: SAVED }));
    await expect(resolveRuntimeConfig(await storeWith(overrides), env)).resolves.toEqual(expected);
  });

  it('starts offline from the saved copy, and from the development defaults without one', async () => {
    const offline = () => Promise.reject(new TypeError('offline'));
    const saved = envWith(vi.fn(offline), memoryStorage({ [RUNTIME_CONFIG_KEY]: SAVED }));
    await expect(resolveRuntimeConfig(new MemorySecureStore(), saved)).resolves.toEqual({
      apiUrl: 'https://saved.example',
      mqttUrl: 'wss://saved.example/mqtt',
      dashboardUrl: 'https://dash.saved',
    });
    const first = envWith(vi.fn(offline));
    await expect(resolveRuntimeConfig(new MemorySecureStore(), first)).resolves.toEqual({
      apiUrl: DEV_API_URL,
      mqttUrl: DEV_MQTT_URL,
      dashboardUrl: null,
    });
  });

  it('treats a store whose reads fail as one without overrides', async () => {
    const failing: SecureStore = {
      get: () => Promise.reject(new Error('host gone')),
      set: () => Promise.resolve(),
      remove: () => Promise.resolve(),
    };
    const env = envWith(vi.fn().mockResolvedValue(jsonReply(file)));
    await expect(resolveRuntimeConfig(failing, env)).resolves.toEqual({
      apiUrl: 'https://api.example',
      mqttUrl: 'wss://api.example/mqtt',
      dashboardUrl: 'https://dash.example',
    });
  });
});
