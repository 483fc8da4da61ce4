import { DEV_API_URL } from '../platform/devEndpoints';
import type { Platform } from '../platform/host';
import type { MonitorInfo } from '../platform/hostFacts';
import { nestsTooDeep } from '../platform/json';
import { BodyTooLong } from '../platform/bodyLimit';
import { StallGuard } from '../platform/stallGuard';
import { pageTimers } from '../platform/timers';
import type { PlaybackStatus } from '../playback/engine';
import type { ContentBundle } from '../playback/bundle';

export const API_PREFIX = '/api/v1';
export const DEFAULT_TIMEOUT_MS = 15000;
// A whole call, head and body, ends after this many time-outs (60 s by default), however its bytes
// keep coming: a reply that trickles would otherwise hold one of the engine's six connections to the
// service for ever. A content bundle at its size limit still arrives in that time over a link of
// 560 kbit/s, and a PIN or poll reply is a few hundred bytes.
export const DEADLINE_TIMEOUTS = 4;
// Largest reply bodies read, by the kind of reply. The local storage that keeps the bundle for an
// offline start holds a few MiB for the whole page, so a larger bundle could not be kept anyway;
// the dashboard's lists share its limit.
export const CONTENT_REPLY_LIMIT_BYTES = 4 * 1024 * 1024;
// Configuration, pairing replies and the replies nobody reads hold a few short texts each.
export const SMALL_REPLY_LIMIT_BYTES = 64 * 1024;

export type AuthKind = 'none' | 'device' | 'jwt';
export type HttpMethod = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';
export type FetchLike = (input: string, init: RequestInit) => Promise<Response>;
// Any JSON value the service may answer with; the client never checks a reply's shape.
export type JsonValue = unknown;

export interface RestClientOptions {
  baseUrl?: string | null;
  deviceToken?: string | null;
  jwt?: string | null;
  fetchImpl?: FetchLike | null;
  timeoutMs?: number | null;
}

export class ApiError extends Error {
  readonly status: number;
  readonly code: string;
  readonly retryAfterSec: number | null;

  constructor(status: number, code: string, message: string, retryAfterSec: number | null = null) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
    this.retryAfterSec = retryAfterSec;
  }
}

export interface ServerError {
  error?: string;
  message?: string;
}

export interface ServerConfig {
  mqtt_url?: string;
}

export interface PairingRequest {
  device_id: string;
  platform: Platform;
  name: string;
  app_version: string;
  pairing_secret?: string | null;
}

export interface PairingResponse {
  pin: string;
  expires_at: unknown;
  expires_in_sec: number;
  pairing_secret: string;
  mqtt_url?: string;
}

export interface PairingPollRequest {
  device_id: string;
  pairing_secret: string;
}

export interface PairingPollResponse {
  status: string;
  device_token?: string;
  device_name?: string;
}

export interface RestHeartbeat {
  status: PlaybackStatus;
  current_media_id: string | null;
}

// The records of the dashboard's calls belong to the dashboard; the client passes them on.
export type DashboardRecord = Record<string, unknown>;

export function stripTrailingSlashes(text: string): string {
  let end = text.length;
  while (end > 0 && text[end - 1] === '/') end -= 1;
  return text.slice(0, end);
}

function segment(value: string): string {
  return encodeURIComponent(value);
}

function errorText(thrown: unknown): string {
  return thrown instanceof Error ? thrown.message : String(thrown);
}

// A value JSON cannot write (a cycle, a BigInt, a function) fails like every other request.
function encodeBody(body: JsonValue): string {
  let text: string | undefined;
  try {
    text = JSON.stringify(body) as string | undefined;
  } catch (thrown) {
    throw new ApiError(0, 'invalid_body', errorText(thrown));
  }
  if (text === undefined) throw new ApiError(0, 'invalid_body', 'Request body has no JSON form');
  return text;
}

// A reply nested deeper than any of ours reads as no JSON, as a command would.
function parseBody(text: string): JsonValue {
  if (text.length === 0 || nestsTooDeep(text)) return null;
  try {
    return JSON.parse(text) as JsonValue;
  } catch {
    return null;
  }
}

function parseRetryAfter(header: string | null): number | null {
  const seconds = Number(header ?? 0);
  return Number.isFinite(seconds) && seconds > 0 ? seconds : null;
}

function failureOf(response: Response, body: JsonValue): ApiError {
  const record = typeof body === 'object' && body !== null ? (body as ServerError) : {};
  const code = typeof record.error === 'string' ? record.error : 'http_error';
  const message =
    typeof record.message === 'string' ? record.message : `HTTP ${response.status} ${response.statusText}`;
  return new ApiError(response.status, code, message, parseRetryAfter(response.headers.get('Retry-After')));
}

function emptyOrNull(value: string | null | undefined): value is null | undefined | '' {
  return value === null || value === undefined || value === '';
}

export class RestClient {
  private baseUrl: string;
  private deviceToken: string | null;
  private jwt: string | null;
  private workspaceId: string | null = null;
  private readonly fetchImpl: FetchLike | null;
  private readonly timeoutMs: number;

  constructor(options: RestClientOptions = {}) {
    this.baseUrl = stripTrailingSlashes(options.baseUrl ?? DEV_API_URL);
    this.deviceToken = options.deviceToken ?? null;
    this.jwt = options.jwt ?? null;
    this.fetchImpl = options.fetchImpl ?? null;
    this.timeoutMs = options.timeoutMs ?? DEFAULT_TIMEOUT_MS;
  }

  setBaseUrl(url: string): void {
    this.baseUrl = stripTrailingSlashes(url);
  }

  get currentBaseUrl(): string {
    return this.baseUrl;
  }

  setDeviceToken(token: string | null): void {
    this.deviceToken = token;
  }

  get currentDeviceToken(): string | null {
    return this.deviceToken;
  }

  setJwt(token: string | null): void {
    this.jwt = token;
  }

  get currentJwt(): string | null {
    return this.jwt;
  }

  setWorkspace(id: string | null): void {
    this.workspaceId = id;
  }

  get currentWorkspace(): string | null {
    return this.workspaceId;
  }

  resolveFetch(): FetchLike | null {
    if (this.fetchImpl) return this.fetchImpl;
    if (typeof globalThis.fetch !== 'function') return null;
    const pageFetch = globalThis.fetch;
    return (input, init) => pageFetch(input, init);
  }

  request(method: HttpMethod, path: string, auth: AuthKind, body?: JsonValue): Promise<JsonValue> {
    return this.send(method, path, auth, body, CONTENT_REPLY_LIMIT_BYTES);
  }

  private async send(
    method: HttpMethod,
    path: string,
    auth: AuthKind,
    body: JsonValue,
    limitBytes: number,
  ): Promise<JsonValue> {
    const headers: Record<string, string> = { Accept: 'application/json' };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (auth === 'device') {
      if (emptyOrNull(this.deviceToken)) {
        throw new ApiError(0, 'no_device_token', 'Device token not set on RestClient');
      }
      headers.Authorization = `Bearer ${this.deviceToken}`;
    } else if (auth === 'jwt') {
      if (emptyOrNull(this.jwt)) throw new ApiError(0, 'no_jwt', 'JWT not set on RestClient (login first)');
      headers.Authorization = `Bearer ${this.jwt}`;
      if (!emptyOrNull(this.workspaceId)) headers['X-Tessaryn-Workspace'] = this.workspaceId;
    }
    const fetchFn = this.resolveFetch();
    if (!fetchFn) throw new ApiError(0, 'no_fetch', 'No fetch implementation available in this runtime');

    const init: RequestInit = { method, headers };
    if (body !== undefined) init.body = encodeBody(body);
    // The time-out watches the body as well as the head: a service that sends its head and then
    // stalls must not hold the pairing poll or the content refresh for ever, while a slow reply
    // that keeps moving is read to its end within the deadline. The guard is not raced: where the
    // page has no abort controller nothing can end the request, and it then has no time-out.
    const url = `${this.baseUrl}${API_PREFIX}${path}`;
    const deadlineMs = this.timeoutMs * DEADLINE_TIMEOUTS;
    const guard = new StallGuard(this.timeoutMs, url, pageTimers, { deadlineMs });
    if (guard.signal) init.signal = guard.signal;
    const timeoutError = (): ApiError => new ApiError(0, 'timeout', `Request timed out after ${this.timeoutMs} ms`);
    try {
      let response: Response;
      try {
        response = await fetchFn(url, init);
      } catch (thrown) {
        throw guard.aborted ? timeoutError() : new ApiError(0, 'network_error', errorText(thrown));
      }
      guard.progress();
      let text = '';
      try {
        text = await guard.readText(response, limitBytes);
      } catch (thrown) {
        if (thrown instanceof BodyTooLong) throw new ApiError(0, 'reply_too_large', thrown.message);
        // An unreadable body reads as empty, unless the guard ended it.
        if (guard.aborted) throw timeoutError();
      }
      const parsed = parseBody(text);
      if (response.status < 200 || response.status > 299) throw failureOf(response, parsed);
      return parsed;
    } finally {
      guard.stop();
    }
  }

  // The player's own calls.

  getConfig(): Promise<ServerConfig> {
    return this.send('GET', '/config', 'none', undefined, SMALL_REPLY_LIMIT_BYTES) as Promise<ServerConfig>;
  }

  requestPairing(request: PairingRequest): Promise<PairingResponse> {
    const record: Record<string, unknown> = {
      device_id: request.device_id,
      platform: request.platform,
      name: request.name,
      app_version: request.app_version,
    };
    if (!emptyOrNull(request.pairing_secret)) record.pairing_secret = request.pairing_secret;
    return this.send('POST', '/pairing/request', 'none', record, SMALL_REPLY_LIMIT_BYTES) as Promise<PairingResponse>;
  }

  pollPairing(request: PairingPollRequest): Promise<PairingPollResponse> {
    const record = { device_id: request.device_id, pairing_secret: request.pairing_secret };
    return this.send('POST', '/pairing/poll', 'none', record, SMALL_REPLY_LIMIT_BYTES) as Promise<PairingPollResponse>;
  }

  async registerMonitors(monitors: readonly MonitorInfo[]): Promise<void> {
    const list = monitors.map(({ index, resolution, is_primary }) => ({ index, resolution, is_primary }));
    await this.send('POST', '/devices/me/monitors', 'device', { monitors: list }, SMALL_REPLY_LIMIT_BYTES);
  }

  getContent(): Promise<ContentBundle> {
    return this.send('GET', '/devices/me/content', 'device', undefined, CONTENT_REPLY_LIMIT_BYTES) as Promise<ContentBundle>;
  }

  async sendHeartbeat(heartbeat: RestHeartbeat): Promise<void> {
    const record = { status: heartbeat.status, current_media_id: heartbeat.current_media_id };
    await this.send('POST', '/devices/me/heartbeat', 'device', record, SMALL_REPLY_LIMIT_BYTES);
  }

  // The dashboard's calls: the player never makes them, but the client is the one road to the API.

  createDemoRequest(record: DashboardRecord): Promise<JsonValue> {
    return this.request('POST', '/demo-requests', 'none', record);
  }

  async register(record: DashboardRecord): Promise<JsonValue> {
    return this.keepToken(await this.request('POST', '/auth/register', 'none', record));
  }

  async login(record: DashboardRecord): Promise<JsonValue> {
    return this.keepToken(await this.request('POST', '/auth/login', 'none', record));
  }

  private keepToken(reply: JsonValue): JsonValue {
    const token = typeof reply === 'object' && reply !== null ? (reply as { token?: unknown }).token : undefined;
    if (typeof token === 'string') this.jwt = token;
    return reply;
  }

  forgotPassword(email: string, locale?: string): Promise<JsonValue> {
    const record: Record<string, string> = { email };
    if (locale) record.locale = locale;
    return this.request('POST', '/auth/password/forgot', 'none', record);
  }

  resetPassword(token: string, password: string): Promise<JsonValue> {
    return this.request('POST', '/auth/password/reset', 'none', { token, password });
  }

  verifyEmail(token: string): Promise<JsonValue> {
    return this.request('POST', '/auth/verify', 'none', { token });
  }

  resendVerification(): Promise<JsonValue> {
    return this.request('POST', '/auth/verify/resend', 'jwt', {});
  }

  me(): Promise<JsonValue> {
    return this.request('GET', '/auth/me', 'jwt');
  }

  async logout(): Promise<JsonValue> {
    try {
      return await this.request('POST', '/auth/logout', 'jwt', {});
    } finally {
      this.jwt = null;
    }
  }

  listWorkspaces(): Promise<JsonValue> {
    return this.request('GET', '/workspaces', 'jwt');
  }

  renameWorkspace(name: string): Promise<JsonValue> {
    return this.request('PATCH', '/workspace', 'jwt', { name });
  }

  listMembers(): Promise<JsonValue> {
    return this.request('GET', '/workspace/members', 'jwt');
  }

  updateMember(memberId: string, role: string): Promise<JsonValue> {
    return this.request('PATCH', `/workspace/members/${segment(memberId)}`, 'jwt', { role });
  }

  removeMember(memberId: string): Promise<JsonValue> {
    return this.request('DELETE', `/workspace/members/${segment(memberId)}`, 'jwt');
  }

  listInvites(): Promise<JsonValue> {
    return this.request('GET', '/workspace/invites', 'jwt');
  }

  createInvite(role: string, email?: string): Promise<JsonValue> {
    const record: Record<string, string> = { role };
    if (email) record.email = email;
    return this.request('POST', '/workspace/invites', 'jwt', record);
  }

  revokeInvite(inviteId: string): Promise<JsonValue> {
    return this.request('DELETE', `/workspace/invites/${segment(inviteId)}`, 'jwt');
  }

  getInvite(inviteToken: string): Promise<JsonValue> {
    return this.request('GET', `/invites/${segment(inviteToken)}`, 'jwt');
  }

  acceptInvite(inviteToken: string): Promise<JsonValue> {
    return this.request('POST', `/invites/${segment(inviteToken)}/accept`, 'jwt', {});
  }

  claimPairing(record: DashboardRecord): Promise<JsonValue> {
    return this.request('POST', '/pairing/claim', 'jwt', record);
  }

  listDevices(): Promise<JsonValue> {
    return this.request('GET', '/devices', 'jwt');
  }

  getDevice(deviceId: string): Promise<JsonValue> {
    return this.request('GET', `/devices/${segment(deviceId)}`, 'jwt');
  }

  updateDevice(deviceId: string, record: DashboardRecord): Promise<JsonValue> {
    return this.request('PATCH', `/devices/${segment(deviceId)}`, 'jwt', record);
  }

  refreshDevice(deviceId: string): Promise<JsonValue> {
    return this.request('POST', `/devices/${segment(deviceId)}/refresh`, 'jwt', {});
  }

  deleteDevice(deviceId: string): Promise<JsonValue> {
    return this.request('DELETE', `/devices/${segment(deviceId)}`, 'jwt');
  }

  identifyDevice(deviceId: string): Promise<JsonValue> {
    return this.request('POST', `/devices/${segment(deviceId)}/identify`, 'jwt', {});
  }

  setAssignments(deviceId: string, record: DashboardRecord): Promise<JsonValue> {
    return this.request('POST', `/devices/${segment(deviceId)}/assignments`, 'jwt', record);
  }

  listMedia(): Promise<JsonValue> {
    return this.request('GET', '/media', 'jwt');
  }

  createMedia(record: DashboardRecord): Promise<JsonValue> {
    return this.request('POST', '/media', 'jwt', record);
  }

  createUpload(record: DashboardRecord): Promise<JsonValue> {
    return this.request('POST', '/media/uploads', 'jwt', record);
  }

  updateMedia(mediaId: string, record: DashboardRecord): Promise<JsonValue> {
    return this.request('PUT', `/media/${segment(mediaId)}`, 'jwt', record);
  }

  deleteMedia(mediaId: string): Promise<JsonValue> {
    return this.request('DELETE', `/media/${segment(mediaId)}`, 'jwt');
  }

  listPlaylists(): Promise<JsonValue> {
    return this.request('GET', '/playlists', 'jwt');
  }

  createPlaylist(record: DashboardRecord): Promise<JsonValue> {
    return this.request('POST', '/playlists', 'jwt', record);
  }

  updatePlaylist(playlistId: string, record: DashboardRecord): Promise<JsonValue> {
    return this.request('PUT', `/playlists/${segment(playlistId)}`, 'jwt', record);
  }

  deletePlaylist(playlistId: string): Promise<JsonValue> {
    return this.request('DELETE', `/playlists/${segment(playlistId)}`, 'jwt');
  }
}
