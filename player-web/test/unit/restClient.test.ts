// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  ApiError,
  CONTENT_REPLY_LIMIT_BYTES,
  RestClient,
  SMALL_REPLY_LIMIT_BYTES,
  stripTrailingSlashes,
  type FetchLike,
} from '../../src/channels/restClient';
import { DEV_API_URL } from '../../src/platform/devEndpoints';
import { ENDLESS_CHUNK_BYTES, endlessBody } from './endlessBody';

interface Sent {
  url: string;
  method: string | undefined;
  headers: Record<string, string>;
  body: string | undefined;
  signal: AbortSignal | undefined;
}

// A fetch that records what it was asked and answers with the reply the test gives.
function recordingFetch(reply: () => Response | Promise<Response> = () => new Response(null, { status: 204 })) {
  const sent: Sent[] = [];
  const fetchImpl = vi.fn<FetchLike>(async (input, init) => {
    sent.push({
      url: input,
      method: init.method,
      headers: { ...(init.headers as Record<string, string>) },
      body: init.body as string | undefined,
      signal: init.signal ?? undefined,
    });
    return reply();
  });
  return { fetchImpl, sent };
}

function abortError(): Error {
  return new DOMException('The operation was aborted.', 'AbortError');
}

// Like the page's fetch: the reply head comes after headMs, then the body in pieces, each after
// its gap (blanks, then the JSON text); the body ends after the last piece, or stalls there when
// `ends` is false. An abort ends every wait.
function slowFetch(headMs: number, gapsMs: readonly number[], ends = true): FetchLike {
  return (_input, init) =>
    new Promise<Response>((resolve, reject) => {
      const signal = init.signal!;
      const head = setTimeout(() => {
        const stream = new ReadableStream<Uint8Array>({
          start(controller) {
            signal.addEventListener('abort', () => controller.error(abortError()));
            let at = 0;
            gapsMs.forEach((gap, index) => {
              at += gap;
              const last = index === gapsMs.length - 1;
              setTimeout(() => {
                if (signal.aborted) return;
                controller.enqueue(new TextEncoder().encode(last && ends ? '{"ok":true}' : ' '));
                if (last && ends) controller.close();
              }, at);
            });
          },
        });
        resolve(new Response(stream, { status: 200 }));
      }, headMs);
      signal.addEventListener('abort', () => {
        clearTimeout(head);
        reject(abortError());
      });
    });
}

async function failureOf(promise: Promise<unknown>): Promise<ApiError> {
  const outcome = await promise.then(
    () => null,
    (error: unknown) => error,
  );
  expect(outcome).toBeInstanceOf(ApiError);
  return outcome as ApiError;
}

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const BASE = 'https://api.example.test';

describe('the player calls', () => {
  const monitors = [
    { index: 0, resolution: '1920x1080', is_primary: true },
    { index: 1, resolution: '1280x720', is_primary: false, name: 'extra' },
  ];
  it.each([
    ['getConfig', (c: RestClient) => c.getConfig(), 'GET', '/config', null, undefined],
    [
      'requestPairing with a secret',
      (c: RestClient) =>
        c.requestPairing({
          pairing_secret: 's3',
          app_version: '0.2.0',
          name: 'Tessaryn Player (desktop)',
          platform: 'desktop',
          device_id: 'dev-1',
        }),
      'POST',
      '/pairing/request',
      null,
      '{"device_id":"dev-1","platform":"desktop","name":"Tessaryn Player (desktop)","app_version":"0.2.0","pairing_secret":"s3"}',
    ],
    [
      'requestPairing without a secret',
      (c: RestClient) =>
        c.requestPairing({ device_id: 'dev-1', platform: 'desktop', name: 'n', app_version: '0.2.0', pairing_secret: null }),
      'POST',
      '/pairing/request',
      null,
      '{"device_id":"dev-1","platform":"desktop","name":"n","app_version":"0.2.0"}',
    ],
    [
      'pollPairing',
      (c: RestClient) => c.pollPairing({ pairing_secret: 's3', device_id: 'dev-1' }),
      'POST',
      '/pairing/poll',
      null,
      '{"device_id":"dev-1","pairing_secret":"s3"}',
    ],
    [
      'registerMonitors',
      (c: RestClient) => c.registerMonitors(monitors),
      'POST',
      '/devices/me/monitors',
      'Bearer dtok',
      '{"monitors":[{"index":0,"resolution":"1920x1080","is_primary":true},{"index":1,"resolution":"1280x720","is_primary":false}]}',
    ],
    ['getContent', (c: RestClient) => c.getContent(), 'GET', '/devices/me/content', 'Bearer dtok', undefined],
    [
      'sendHeartbeat',
      (c: RestClient) => c.sendHeartbeat({ current_media_id: null, status: 'idle' }),
      'POST',
      '/devices/me/heartbeat',
      'Bearer dtok',
      '{"status":"idle","current_media_id":null}',
    ],
  ] as const)('%s', async (_name, call, method, path, authorization, body) => {
    const { fetchImpl, sent } = recordingFetch();
    const client = new RestClient({ baseUrl: BASE, fetchImpl, deviceToken: 'dtok', jwt: 'user-jwt' });
    client.setWorkspace('ws-1');
    await call(client);
    expect(sent).toHaveLength(1);
    const [request] = sent;
    expect(request.url).toBe(`${BASE}/api/v1${path}`);
    expect(request.method).toBe(method);
    expect(request.body).toBe(body);
    const expectedHeaders: Record<string, string> = { Accept: 'application/json' };
    if (body !== undefined) expectedHeaders['Content-Type'] = 'application/json';
    if (authorization) expectedHeaders.Authorization = authorization;
    // Neither the user's token nor the workspace ever rides along on a device or open call.
    expect(request.headers).toEqual(expectedHeaders);
  });
});

describe('authorisation', () => {
  it('sends the JWT and the workspace on user calls, never the device token', async () => {
    const { fetchImpl, sent } = recordingFetch();
    const client = new RestClient({ baseUrl: BASE, fetchImpl, deviceToken: 'dtok', jwt: 'user-jwt' });
    await client.me();
    client.setWorkspace('ws-1');
    await client.listDevices();
    client.setWorkspace('');
    await client.listMedia();
    expect(sent.map((r) => [r.headers.Authorization, r.headers['X-Tessaryn-Workspace']])).toEqual([
      ['Bearer user-jwt', undefined],
      ['Bearer user-jwt', 'ws-1'],
      ['Bearer user-jwt', undefined],
    ]);
  });

  it.each([
    ['a device call without a device token', (c: RestClient) => c.getContent(), 'no_device_token', 'Device token not set on RestClient'],
    ['a device call with an empty device token', (c: RestClient) => (c.setDeviceToken(''), c.sendHeartbeat({ status: 'idle', current_media_id: null })), 'no_device_token', 'Device token not set on RestClient'],
    ['a user call without a JWT', (c: RestClient) => c.listPlaylists(), 'no_jwt', 'JWT not set on RestClient (login first)'],
  ])('%s fails before anything is sent', async (_name, call, code, message) => {
    const { fetchImpl, sent } = recordingFetch();
    const client = new RestClient({ baseUrl: BASE, fetchImpl });
    const error = await failureOf(call(client));
    expect([error.status, error.code, error.message, error.name]).toEqual([0, code, message, 'ApiError']);
    expect(sent).toHaveLength(0);
  });

  const looped: Record<string, unknown> = {};
  looped.self = looped;
  it.each([
    ['a cycle', looped],
    ['a BigInt', { count: 1n }],
    ['a function', () => 1],
  ])('a body with %s that JSON cannot write fails with invalid_body before anything is sent', async (_name, body) => {
    const { fetchImpl, sent } = recordingFetch();
    const error = await failureOf(new RestClient({ baseUrl: BASE, fetchImpl }).request('POST', '/demo-requests', 'none', body));
    expect([error.status, error.code]).toEqual([0, 'invalid_body']);
    expect(sent).toHaveLength(0);
  });

  it('reads back the tokens and the workspace it was given', () => {
    const client = new RestClient({ deviceToken: 'dtok', jwt: 'user-jwt' });
    client.setWorkspace('ws-1');
    expect([client.currentDeviceToken, client.currentJwt, client.currentWorkspace]).toEqual(['dtok', 'user-jwt', 'ws-1']);
    client.setDeviceToken(null);
    client.setJwt(null);
    client.setWorkspace(null);
    expect([client.currentDeviceToken, client.currentJwt, client.currentWorkspace]).toEqual([null, null, null]);
    expect([new RestClient().currentDeviceToken, new RestClient().currentWorkspace]).toEqual([null, null]);
  });

  it('fails with no_fetch when the runtime has no fetch', async () => {
    vi.stubGlobal('fetch', undefined);
    expect(new RestClient().resolveFetch()).toBeNull();
    const error = await failureOf(new RestClient().getConfig());
    expect([error.status, error.code, error.message]).toEqual([
      0,
      'no_fetch',
      'No fetch implementation available in this runtime',
    ]);
  });

  it("uses the page's fetch when none is given", async () => {
    const { fetchImpl, sent } = recordingFetch(() => Response.json({ mqtt_url: 'wss://b.example/mqtt' }));
    vi.stubGlobal('fetch', fetchImpl);
    const own = recordingFetch();
    expect(new RestClient({ fetchImpl: own.fetchImpl }).resolveFetch()).toBe(own.fetchImpl);
    await expect(new RestClient({ baseUrl: BASE }).getConfig()).resolves.toEqual({ mqtt_url: 'wss://b.example/mqtt' });
    expect(sent[0].url).toBe(`${BASE}/api/v1/config`);
  });
});

describe('replies', () => {
  function reply(body: string | null, init: ResponseInit) {
    return () => new Response(body, init);
  }

  it.each([
    ['a JSON body', reply('{"pin":"123456"}', { status: 200 }), { pin: '123456' }],
    ['204', reply(null, { status: 204 }), null],
    ['an empty 200', reply('', { status: 200 }), null],
    ['a 299', reply('{"pin":"123456"}', { status: 299 }), { pin: '123456' }],
    ['a 200 that is not JSON', reply('<html>', { status: 200 }), null],
    ['a 200 nested 65 deep', reply(`{"media":${'['.repeat(64)}${']'.repeat(64)}}`, { status: 200 }), null],
  ])('%s resolves with the parsed body or null', async (_name, answer, expected) => {
    const { fetchImpl } = recordingFetch(answer);
    await expect(new RestClient({ baseUrl: BASE, fetchImpl }).getConfig()).resolves.toEqual(expected);
  });

  it.each([
    ['a service error', reply('{"error":"boom","message":"It broke"}', { status: 500 }), [500, 'boom', 'It broke', null]],
    ['an HTML 404', reply('<h1>nope</h1>', { status: 404, statusText: 'Not Found' }), [404, 'http_error', 'HTTP 404 Not Found', null]],
    ['an empty status text', reply('', { status: 404 }), [404, 'http_error', 'HTTP 404 ', null]],
    ['a numeric error code', reply('{"error":7,"message":"m"}', { status: 400 }), [400, 'http_error', 'm', null]],
    ['a JSON list', reply('["error"]', { status: 502, statusText: 'Bad Gateway' }), [502, 'http_error', 'HTTP 502 Bad Gateway', null]],
    ['Retry-After 120', reply('', { status: 429, headers: { 'Retry-After': '120' } }), [429, 'http_error', 'HTTP 429 ', 120]],
    ['Retry-After 1.5', reply('', { status: 503, headers: { 'Retry-After': '1.5' } }), [503, 'http_error', 'HTTP 503 ', 1.5]],
    ['Retry-After 0', reply('', { status: 503, headers: { 'Retry-After': '0' } }), [503, 'http_error', 'HTTP 503 ', null]],
    ['Retry-After -5', reply('', { status: 503, headers: { 'Retry-After': '-5' } }), [503, 'http_error', 'HTTP 503 ', null]],
    [
      'Retry-After as a date',
      reply('', { status: 503, headers: { 'Retry-After': 'Wed, 21 Oct 2015 07:28:00 GMT' } }),
      [503, 'http_error', 'HTTP 503 ', null],
    ],
    ['a 409 on the pairing request', reply('{"error":"conflict"}', { status: 409, statusText: 'Conflict' }), [409, 'conflict', 'HTTP 409 Conflict', null]],
  ])('%s rejects with its status, code, message and delay', async (_name, answer, expected) => {
    const { fetchImpl } = recordingFetch(answer);
    const error = await failureOf(new RestClient({ baseUrl: BASE, fetchImpl }).getConfig());
    expect([error.status, error.code, error.message, error.retryAfterSec]).toEqual(expected);
  });

  // Pieces of a body end wherever the network cut them, inside a character as often as not.
  const NAME = 'Café € 😀';
  const prefix = new TextEncoder().encode('{"name":"Caf').length;
  it.each([
    ['a two-byte character', [prefix + 1]],
    ['a three-byte character after its first byte', [prefix + 4]],
    ['a three-byte character after its second byte', [prefix + 5]],
    ['a four-byte character over three pieces', [prefix + 8, prefix + 10]],
    ['every byte its own piece', Array.from({ length: 30 }, (_, index) => index + 1)],
  ])('keeps %s split across pieces whole', async (_name, cuts) => {
    const bytes = new TextEncoder().encode(JSON.stringify({ name: NAME }));
    const bounds = [0, ...cuts.filter((cut) => cut < bytes.length), bytes.length];
    const stream = new ReadableStream<Uint8Array>({
      start(controller) {
        for (let index = 1; index < bounds.length; index += 1) controller.enqueue(bytes.slice(bounds[index - 1], bounds[index]));
        controller.close();
      },
    });
    const { fetchImpl } = recordingFetch(() => new Response(stream, { status: 200 }));
    await expect(new RestClient({ baseUrl: BASE, fetchImpl }).getConfig()).resolves.toEqual({ name: NAME });
  });

  it('reads an unreadable body of a success as empty', async () => {
    const stream = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.error(new Error('connection reset'));
      },
    });
    const { fetchImpl } = recordingFetch(() => new Response(stream, { status: 200 }));
    await expect(new RestClient({ baseUrl: BASE, fetchImpl }).getConfig()).resolves.toBeNull();
  });

  it.each([
    ['an error object', new TypeError('Failed to fetch'), 'Failed to fetch'],
    ['a thrown text', 'socket hang up', 'socket hang up'],
  ])('a network failure with %s is network_error with its message', async (_name, thrown, message) => {
    const fetchImpl: FetchLike = () => Promise.reject(thrown);
    const error = await failureOf(new RestClient({ baseUrl: BASE, fetchImpl }).getConfig());
    expect([error.status, error.code, error.message]).toEqual([0, 'network_error', message]);
  });
});

describe('reply size', () => {
  const CHUNK = ENDLESS_CHUNK_BYTES;

  const content = (c: RestClient) => c.getContent();
  const small = [
    ['getConfig', (c: RestClient) => c.getConfig()],
    ['requestPairing', (c: RestClient) => c.requestPairing({ device_id: 'd', platform: 'desktop', name: 'n', app_version: '0.2.0' })],
    ['pollPairing', (c: RestClient) => c.pollPairing({ device_id: 'd', pairing_secret: 's' })],
    ['registerMonitors', (c: RestClient) => c.registerMonitors([])],
    ['sendHeartbeat', (c: RestClient) => c.sendHeartbeat({ status: 'idle', current_media_id: null })],
  ] as const;
  it.each([
    ...small.map(([name, call]) => [`${name} past its small limit`, call, SMALL_REPLY_LIMIT_BYTES, {}] as const),
    ['getContent past its limit', content, CONTENT_REPLY_LIMIT_BYTES, {}],
    ['a dashboard call past its limit', (c: RestClient) => c.listPlaylists(), CONTENT_REPLY_LIMIT_BYTES, {}],
    ['a failure reply past its limit', content, CONTENT_REPLY_LIMIT_BYTES, { status: 500 }],
  ] as const)('%s fails once it passes it, and the transfer is ended', async (_name, call, limit, init) => {
    const { stream, seen } = endlessBody();
    let signal: AbortSignal | undefined;
    const fetchImpl: FetchLike = async (_input, requestInit) => ((signal = requestInit.signal ?? undefined), new Response(stream, init));
    const client = new RestClient({ baseUrl: BASE, fetchImpl, deviceToken: 'dtok', jwt: 'user-jwt' });
    const error = await failureOf(call(client));
    expect([error.status, error.code, error.message]).toEqual([0, 'reply_too_large', `Reply body larger than ${limit} bytes`]);
    expect(seen.bytes).toBeGreaterThan(limit);
    expect(seen.bytes).toBeLessThanOrEqual(limit + CHUNK);
    expect([seen.cancelled, signal?.aborted]).toEqual([true, true]);
  });

  it.each([
    ['a content reply', content, CONTENT_REPLY_LIMIT_BYTES],
    ['a poll reply', small[2][1], SMALL_REPLY_LIMIT_BYTES],
  ] as const)('%s that declares more than its limit fails before a byte is read', async (_name, call, limit) => {
    const { stream, seen } = endlessBody();
    let signal: AbortSignal | undefined;
    const fetchImpl: FetchLike = async (_input, init) => (
      (signal = init.signal ?? undefined), new Response(stream, { headers: { 'Content-Length': String(limit + 1) } })
    );
    const error = await failureOf(call(new RestClient({ baseUrl: BASE, fetchImpl, deviceToken: 'dtok' })));
    expect([error.code, error.message]).toEqual(['reply_too_large', `Reply body larger than ${limit} bytes`]);
    expect([seen.bytes, seen.cancelled, signal?.aborted]).toEqual([0, true, true]);
  });

  it.each([
    ['with no encoding', {}],
    ['sent as it is', { 'Content-Encoding': 'Identity' }],
  ])('fails a body %s as soon as it runs past the length it declared', async (_name, headers) => {
    const { stream, seen } = endlessBody();
    const fetchImpl: FetchLike = async () => new Response(stream, { headers: { 'Content-Length': '100', ...headers } });
    const error = await failureOf(new RestClient({ baseUrl: BASE, fetchImpl, deviceToken: 'dtok' }).getContent());
    expect([error.code, error.message]).toEqual(['reply_too_large', 'Reply body longer than its declared 100 bytes']);
    expect([seen.bytes, seen.cancelled]).toEqual([CHUNK, true]);
  });

  const bundleOf = (bytes: number) => {
    const frame = '{"media":{},"pad":""}';
    return `{"media":{},"pad":"${'x'.repeat(bytes - frame.length)}"}`;
  };
  const crossOrigin = (response: Response) => Object.defineProperty(response, 'type', { value: 'cors' });
  it.each([
    [
      'a bundle of exactly its limit',
      () => new Response(bundleOf(CONTENT_REPLY_LIMIT_BYTES), { headers: { 'Content-Length': String(CONTENT_REPLY_LIMIT_BYTES) } }),
    ],
    [
      'a bundle that declares its length truly',
      () => new Response(bundleOf(1000), { headers: { 'Content-Length': '1000' } }),
    ],
    // The page sees a compressed body decoded, while Content-Length counts its compressed bytes.
    [
      'a compressed reply that says so',
      () => new Response(bundleOf(1000), { headers: { 'Content-Length': '80', 'Content-Encoding': 'gzip' } }),
    ],
    [
      'a cross-origin reply that may hide its compression',
      () => crossOrigin(new Response(bundleOf(1000), { headers: { 'Content-Length': '80' } })),
    ],
  ])('reads %s', async (_name, reply) => {
    const fetchImpl: FetchLike = async () => reply();
    const bundle = await new RestClient({ baseUrl: BASE, fetchImpl, deviceToken: 'dtok' }).getContent();
    expect(bundle).toMatchObject({ media: {} });
  });
});

describe('reply size where the engine has no readable streams', () => {
  // Such an engine hands the body over in one go: only what the reply declares can be checked.
  function wholeBodyReply(text: string, headers: Record<string, string>, body: unknown = null) {
    const read = { text: 0 };
    const reply = {
      status: 200,
      statusText: 'OK',
      headers: new Headers(headers),
      body,
      text: async () => ((read.text += 1), text),
    } as unknown as Response;
    return { reply, read };
  }

  it.each([
    ['reads a reply within its limit', { 'Content-Length': '16' }, { value: { pin: '123456' } }, 1],
    [
      'fails a reply that declares more, without reading it',
      { 'Content-Length': String(SMALL_REPLY_LIMIT_BYTES + 1) },
      { code: 'reply_too_large' },
      0,
    ],
  ] as const)('%s', async (_name, headers, expected, reads) => {
    const { reply, read } = wholeBodyReply('{"pin":"123456"}', headers);
    const fetchImpl: FetchLike = async () => reply;
    const outcome = await new RestClient({ baseUrl: BASE, fetchImpl }).getConfig().then(
      (value) => ({ value }),
      (error: ApiError) => ({ code: error.code }),
    );
    expect([outcome, read.text]).toEqual([expected, reads]);
  });

  // Reading such a body piece by piece would fail, and the reply would read as empty.
  it.each([
    ['a body without a reader', () => ({}), false],
    ['a stream but no text decoder', () => new Response('{"pin":"123456"}').body, true],
  ])('reads the whole reply on an engine with %s', async (_name, body, noDecoder) => {
    const { reply, read } = wholeBodyReply('{"pin":"123456"}', {}, body());
    if (noDecoder) vi.stubGlobal('TextDecoder', undefined);
    const fetchImpl: FetchLike = async () => reply;
    expect(await new RestClient({ baseUrl: BASE, fetchImpl }).getConfig()).toEqual({ pin: '123456' });
    expect(read.text).toBe(1);
  });
});

describe('time-out', () => {
  type Outcome = { value: unknown } | { error: unknown } | null;

  // What the call has come to so far, read at any moment of the fake clock.
  function watch(promise: Promise<unknown>): () => Outcome {
    let outcome: Outcome = null;
    promise.then(
      (value) => (outcome = { value }),
      (error: unknown) => (outcome = { error }),
    );
    return () => outcome;
  }

  async function settleAfter(promise: Promise<unknown>, ms: number): Promise<Outcome> {
    const outcome = watch(promise);
    await vi.advanceTimersByTimeAsync(ms);
    return outcome();
  }

  function timeoutOf(outcome: unknown, ms: number) {
    expect(outcome).toEqual({ error: expect.any(ApiError) });
    const error = (outcome as { error: ApiError }).error;
    expect([error.status, error.code, error.message]).toEqual([0, 'timeout', `Request timed out after ${ms} ms`]);
  }

  it('rejects when the reply head has not come within the time-out', async () => {
    vi.useFakeTimers();
    const client = new RestClient({ baseUrl: BASE, fetchImpl: slowFetch(60000, [0]) });
    timeoutOf(await settleAfter(client.getConfig(), 15000), 15000);
  });

  it.each([
    ['the body never starts', [], 1000],
    ['the body stops after two pieces', [3000, 3000], 7000],
  ])('rejects when %s for the time-out', async (_name, gapsMs, lastProgressMs) => {
    vi.useFakeTimers();
    const client = new RestClient({ baseUrl: BASE, fetchImpl: slowFetch(1000, gapsMs, false), timeoutMs: 5000 });
    const outcome = watch(client.getConfig());
    await vi.advanceTimersByTimeAsync(lastProgressMs + 4999);
    expect(outcome()).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    timeoutOf(outcome(), 5000);
  });

  it('reads a slow reply that keeps moving to its end when it ends within the deadline', async () => {
    vi.useFakeTimers();
    const client = new RestClient({ baseUrl: BASE, fetchImpl: slowFetch(10000, [10000, 10000, 10000, 10000, 9999]) });
    expect(await settleAfter(client.getConfig(), 59999)).toEqual({ value: { ok: true } });
  });

  // A byte every 10 s never stalls, yet six such replies hold every connection the engine opens
  // to the service.
  it.each([
    ['getConfig', (c: RestClient) => c.getConfig()],
    ['pollPairing', (c: RestClient) => c.pollPairing({ device_id: 'd', pairing_secret: 's' })],
    ['getContent', (c: RestClient) => c.getContent()],
    ['a dashboard call', (c: RestClient) => c.listMedia()],
  ])('%s that trickles ends at the deadline like a time-out, and the request is aborted', async (_name, call) => {
    vi.useFakeTimers();
    const trickle = slowFetch(1000, Array<number>(20).fill(10000), false);
    let signal: AbortSignal | undefined;
    const fetchImpl: FetchLike = (input, init) => ((signal = init.signal ?? undefined), trickle(input, init));
    const client = new RestClient({ baseUrl: BASE, fetchImpl, deviceToken: 'dtok', jwt: 'user-jwt' });
    const outcome = watch(call(client));
    await vi.advanceTimersByTimeAsync(59999);
    expect(outcome()).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    timeoutOf(outcome(), 15000);
    expect(signal?.aborted).toBe(true);
  });

  it('scales the deadline with the time-out it is given', async () => {
    vi.useFakeTimers();
    const client = new RestClient({ baseUrl: BASE, fetchImpl: slowFetch(0, Array<number>(20).fill(4000), false), timeoutMs: 5000 });
    const outcome = watch(client.getConfig());
    await vi.advanceTimersByTimeAsync(19999);
    expect(outcome()).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    timeoutOf(outcome(), 5000);
  });

  it.each([
    ['a reply read to its end', slowFetch(9000, [5900]), { value: { ok: true } }],
    ['a failure reply', () => Promise.resolve(new Response('', { status: 503 })), { error: expect.any(ApiError) }],
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch')), { error: expect.any(ApiError) }],
  ] as const)('leaves no timer behind after %s', async (_name, fetchImpl, expected) => {
    vi.useFakeTimers();
    const client = new RestClient({ baseUrl: BASE, fetchImpl });
    // Checked as soon as the call settles, long before its time-out would have fired by itself.
    expect(await settleAfter(client.getConfig(), 14900)).toEqual(expected);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('waits as long as page timers can for a time-out beyond their limit', async () => {
    vi.useFakeTimers();
    const thirtyDaysMs = 30 * 24 * 3600 * 1000;
    const client = new RestClient({ baseUrl: BASE, fetchImpl: slowFetch(60000, [0]), timeoutMs: thirtyDaysMs });
    expect(await settleAfter(client.getConfig(), 61000)).toEqual({ value: { ok: true } });
  });

  it('has no time-out where the platform cannot abort', async () => {
    vi.stubGlobal('AbortController', undefined);
    const { fetchImpl, sent } = recordingFetch();
    const client = new RestClient({ baseUrl: BASE, fetchImpl, deviceToken: 't' });
    await client.getContent();
    expect(sent[0].signal).toBeUndefined();
  });

  const afterAMinute = (settle: () => Promise<Response>): FetchLike => () =>
    new Promise<void>((resolve) => setTimeout(resolve, 60000)).then(settle);
  it.each([
    ['waits for a late reply', afterAMinute(async () => new Response('{"ok":true}')), { value: { ok: true } }],
    [
      'reports a late network failure as one',
      afterAMinute(() => Promise.reject(new TypeError('Failed to fetch'))),
      { error: expect.objectContaining({ code: 'network_error' }) },
    ],
  ] as const)('%s where the platform cannot abort', async (_name, fetchImpl, expected) => {
    vi.stubGlobal('AbortController', undefined);
    vi.useFakeTimers();
    const client = new RestClient({ baseUrl: BASE, fetchImpl, timeoutMs: 5000 });
    expect(await settleAfter(client.getConfig(), 61000)).toEqual(expected);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('base URL', () => {
  it.each([
    ['https://api.example.test', 'https://api.example.test/api/v1/config'],
    ['https://api.example.test///', 'https://api.example.test/api/v1/config'],
    ['https://api.example.test/service/', 'https://api.example.test/service/api/v1/config'],
  ])('%s gives exactly one "/" at each seam', async (base, url) => {
    const { fetchImpl, sent } = recordingFetch();
    const fromOption = new RestClient({ baseUrl: base, fetchImpl });
    const fromSetter = new RestClient({ fetchImpl });
    fromSetter.setBaseUrl(base);
    await fromOption.getConfig();
    await fromSetter.getConfig();
    expect(sent.map((r) => r.url)).toEqual([url, url]);
    expect(fromSetter.currentBaseUrl).toBe(stripTrailingSlashes(base));
  });

  it('defaults to the development service', () => {
    expect(new RestClient().currentBaseUrl).toBe(DEV_API_URL);
    expect(new RestClient({ baseUrl: null }).currentBaseUrl).toBe(DEV_API_URL);
  });
});

describe('dashboard calls', () => {
  const record = { title: 'Lobby' };
  it.each([
    ['createDemoRequest', (c: RestClient) => c.createDemoRequest(record), 'POST', '/demo-requests', 'none', record],
    ['register', (c: RestClient) => c.register(record), 'POST', '/auth/register', 'none', record],
    ['login', (c: RestClient) => c.login(record), 'POST', '/auth/login', 'none', record],
    ['forgotPassword', (c: RestClient) => c.forgotPassword('a@b.c'), 'POST', '/auth/password/forgot', 'none', { email: 'a@b.c' }],
    ['forgotPassword with a locale', (c: RestClient) => c.forgotPassword('a@b.c', 'tr'), 'POST', '/auth/password/forgot', 'none', { email: 'a@b.c', locale: 'tr' }],
    ['resetPassword', (c: RestClient) => c.resetPassword('tk', 'pw'), 'POST', '/auth/password/reset', 'none', { token: 'tk', password: 'pw' }],
    ['verifyEmail', (c: RestClient) => c.verifyEmail('tk'), 'POST', '/auth/verify', 'none', { token: 'tk' }],
    ['resendVerification', (c: RestClient) => c.resendVerification(), 'POST', '/auth/verify/resend', 'jwt', {}],
    ['me', (c: RestClient) => c.me(), 'GET', '/auth/me', 'jwt', undefined],
    ['logout', (c: RestClient) => c.logout(), 'POST', '/auth/logout', 'jwt', {}],
    ['listWorkspaces', (c: RestClient) => c.listWorkspaces(), 'GET', '/workspaces', 'jwt', undefined],
    ['renameWorkspace', (c: RestClient) => c.renameWorkspace('HQ'), 'PATCH', '/workspace', 'jwt', { name: 'HQ' }],
    ['listMembers', (c: RestClient) => c.listMembers(), 'GET', '/workspace/members', 'jwt', undefined],
    ['updateMember', (c: RestClient) => c.updateMember('m 1', 'admin'), 'PATCH', '/workspace/members/m%201', 'jwt', { role: 'admin' }],
    ['removeMember', (c: RestClient) => c.removeMember('m/1'), 'DELETE', '/workspace/members/m%2F1', 'jwt', undefined],
    ['listInvites', (c: RestClient) => c.listInvites(), 'GET', '/workspace/invites', 'jwt', undefined],
    ['createInvite', (c: RestClient) => c.createInvite('viewer'), 'POST', '/workspace/invites', 'jwt', { role: 'viewer' }],
    ['createInvite with an email', (c: RestClient) => c.createInvite('viewer', 'a@b.c'), 'POST', '/workspace/invites', 'jwt', { role: 'viewer', email: 'a@b.c' }],
    ['revokeInvite', (c: RestClient) => c.revokeInvite('i1'), 'DELETE', '/workspace/invites/i1', 'jwt', undefined],
    ['getInvite', (c: RestClient) => c.getInvite('t?x'), 'GET', '/invites/t%3Fx', 'jwt', undefined],
    ['acceptInvite', (c: RestClient) => c.acceptInvite('t1'), 'POST', '/invites/t1/accept', 'jwt', {}],
    ['claimPairing', (c: RestClient) => c.claimPairing({ pin: '123456' }), 'POST', '/pairing/claim', 'jwt', { pin: '123456' }],
    ['listDevices', (c: RestClient) => c.listDevices(), 'GET', '/devices', 'jwt', undefined],
    ['getDevice', (c: RestClient) => c.getDevice('d1'), 'GET', '/devices/d1', 'jwt', undefined],
    ['updateDevice', (c: RestClient) => c.updateDevice('d1', record), 'PATCH', '/devices/d1', 'jwt', record],
    ['refreshDevice', (c: RestClient) => c.refreshDevice('d1'), 'POST', '/devices/d1/refresh', 'jwt', {}],
    ['deleteDevice', (c: RestClient) => c.deleteDevice('d1'), 'DELETE', '/devices/d1', 'jwt', undefined],
    ['identifyDevice', (c: RestClient) => c.identifyDevice('d1'), 'POST', '/devices/d1/identify', 'jwt', {}],
    ['setAssignments', (c: RestClient) => c.setAssignments('d1', record), 'POST', '/devices/d1/assignments', 'jwt', record],
    ['listMedia', (c: RestClient) => c.listMedia(), 'GET', '/media', 'jwt', undefined],
    ['createMedia', (c: RestClient) => c.createMedia(record), 'POST', '/media', 'jwt', record],
    ['createUpload', (c: RestClient) => c.createUpload(record), 'POST', '/media/uploads', 'jwt', record],
    ['updateMedia', (c: RestClient) => c.updateMedia('m1', record), 'PUT', '/media/m1', 'jwt', record],
    ['deleteMedia', (c: RestClient) => c.deleteMedia('m1'), 'DELETE', '/media/m1', 'jwt', undefined],
    ['listPlaylists', (c: RestClient) => c.listPlaylists(), 'GET', '/playlists', 'jwt', undefined],
    ['createPlaylist', (c: RestClient) => c.createPlaylist(record), 'POST', '/playlists', 'jwt', record],
    ['updatePlaylist', (c: RestClient) => c.updatePlaylist('p1', record), 'PUT', '/playlists/p1', 'jwt', record],
    ['deletePlaylist', (c: RestClient) => c.deletePlaylist('p1'), 'DELETE', '/playlists/p1', 'jwt', undefined],
  ] as const)('%s', async (_name, call, method, path, auth, body) => {
    const { fetchImpl, sent } = recordingFetch();
    const client = new RestClient({ baseUrl: BASE, fetchImpl, jwt: 'user-jwt', deviceToken: 'dtok' });
    await call(client);
    expect(sent[0].url).toBe(`${BASE}/api/v1${path}`);
    expect(sent[0].method).toBe(method);
    expect(sent[0].headers.Authorization).toBe(auth === 'jwt' ? 'Bearer user-jwt' : undefined);
    expect(sent[0].body === undefined ? undefined : JSON.parse(sent[0].body)).toEqual(body);
  });

  it.each([['register'], ['login']] as const)('%s keeps the reply token as the JWT', async (name) => {
    const { fetchImpl } = recordingFetch(() => Response.json({ token: 'fresh-jwt', user: {} }));
    const client = new RestClient({ baseUrl: BASE, fetchImpl });
    await client[name]({ email: 'a@b.c', password: 'pw' });
    expect(client.currentJwt).toBe('fresh-jwt');
  });

  it.each([
    ['no token', { user: {} }],
    ['a token that is not text', { token: 7 }],
  ])('login keeps the JWT it had when the reply has %s', async (_name, answer) => {
    const { fetchImpl } = recordingFetch(() => Response.json(answer));
    const client = new RestClient({ baseUrl: BASE, fetchImpl, jwt: 'old' });
    await client.login({ email: 'a@b.c', password: 'pw' });
    expect(client.currentJwt).toBe('old');
  });

  it('logout forgets the JWT even when its call fails', async () => {
    const { fetchImpl } = recordingFetch(() => new Response('', { status: 500 }));
    const client = new RestClient({ baseUrl: BASE, fetchImpl, jwt: 'old' });
    await failureOf(client.logout());
    expect(client.currentJwt).toBeNull();
  });
});
