import { DEV_API_URL, DEV_MQTT_URL } from './devEndpoints';
import { pageStorage } from './pageStorage';
import { SecureKeys, type SecureStore } from './secureStore';

export interface RuntimeConfig {
  api_url?: string;
  mqtt_url?: string;
  dashboard_url?: string;
}

export interface ResolvedConfig {
  apiUrl: string;
  mqttUrl: string;
  dashboardUrl: string | null;
}

export const RUNTIME_CONFIG_KEY = 'tessaryn.runtime_config';
const CONFIG_JSON_URL = './config.json';
const CONFIG_JSON_TIMEOUT_MS = 4000;

// What the configuration code takes from the page; tests hand in their own.
export interface ConfigEnv {
  fetch?: typeof fetch;
  storage?: Pick<Storage, 'getItem' | 'setItem'> | null;
  AbortController?: typeof AbortController;
  setTimeout: (callback: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

function pageConfigEnv(): ConfigEnv {
  return {
    fetch: typeof fetch === 'function' ? fetch.bind(globalThis) : undefined,
    storage: pageStorage(),
    AbortController: typeof AbortController === 'function' ? AbortController : undefined,
    setTimeout: (callback, ms) => setTimeout(callback, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
}

export function cleanConfigUrl(value: unknown): string | undefined {
  if (typeof value !== 'string' || value.trim() === '') return undefined;
  return value.trim().replace(/\/+$/, '');
}

export function dropTrailingSlash(text: string): string {
  return text.endsWith('/') ? text.slice(0, -1) : text;
}

// Only this module writes the copy; anything that is not a record of optional texts counts as none.
function isRuntimeConfig(value: unknown): value is RuntimeConfig {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const record = value as Record<string, unknown>;
  return (['api_url', 'mqtt_url', 'dashboard_url'] as const).every(
    (field) => record[field] === undefined || typeof record[field] === 'string',
  );
}

export function readSavedRuntimeConfig(env: Pick<ConfigEnv, 'storage'> = pageConfigEnv()): RuntimeConfig {
  try {
    const text = env.storage?.getItem(RUNTIME_CONFIG_KEY);
    if (!text) return {};
    const saved: unknown = JSON.parse(text);
    return isRuntimeConfig(saved) ? saved : {};
  } catch {
    return {};
  }
}

export function saveRuntimeConfig(config: RuntimeConfig, env: Pick<ConfigEnv, 'storage'> = pageConfigEnv()): void {
  try {
    env.storage?.setItem(RUNTIME_CONFIG_KEY, JSON.stringify(config));
  } catch {
    // The saved copy only helps an offline start; losing it is no failure.
  }
}

// A field of nothing but "/" cleans to the empty text, which counts as absent like a missing one:
// neither goes into the record, so the saved copy holds only endpoints.
function withoutAbsent(config: RuntimeConfig): RuntimeConfig {
  const record: RuntimeConfig = {};
  if (config.api_url) record.api_url = config.api_url;
  if (config.mqtt_url) record.mqtt_url = config.mqtt_url;
  if (config.dashboard_url) record.dashboard_url = config.dashboard_url;
  return record;
}

// A file that was read is used as read; the saved copy answers only when the file cannot be had.
export async function loadConfigJson(
  url: string = CONFIG_JSON_URL,
  timeoutMs: number = CONFIG_JSON_TIMEOUT_MS,
  env: ConfigEnv = pageConfigEnv(),
): Promise<RuntimeConfig> {
  if (!env.fetch) return readSavedRuntimeConfig(env);
  const controller = env.AbortController ? new env.AbortController() : null;
  const timer = controller ? env.setTimeout(() => controller.abort(), timeoutMs) : null;
  try {
    const response = await env.fetch(url, { cache: 'no-store', signal: controller?.signal });
    if (!response.ok) return readSavedRuntimeConfig(env);
    const body = (await response.json()) as Record<string, unknown>;
    const config = withoutAbsent({
      api_url: cleanConfigUrl(body.api_url),
      mqtt_url: cleanConfigUrl(body.mqtt_url),
      dashboard_url: cleanConfigUrl(body.dashboard_url),
    });
    if (config.api_url || config.mqtt_url) saveRuntimeConfig(config, env);
    return config;
  } catch {
    return readSavedRuntimeConfig(env);
  } finally {
    if (timer !== null) env.clearTimeout(timer);
  }
}

async function readOverride(store: SecureStore, key: string): Promise<string> {
  try {
    return ((await store.get(key)) ?? '').trim();
  } catch {
    return '';
  }
}

export async function resolveRuntimeConfig(
  store: SecureStore,
  env: ConfigEnv = pageConfigEnv(),
): Promise<ResolvedConfig> {
  const apiOverride = await readOverride(store, SecureKeys.serverUrl);
  const mqttOverride = await readOverride(store, SecureKeys.mqttUrl);
  const config = await loadConfigJson(CONFIG_JSON_URL, CONFIG_JSON_TIMEOUT_MS, env);
  return {
    apiUrl: dropTrailingSlash(apiOverride || config.api_url || DEV_API_URL),
    mqttUrl: mqttOverride || config.mqtt_url || DEV_MQTT_URL,
    dashboardUrl: config.dashboard_url || null,
  };
}
