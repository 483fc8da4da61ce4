import { declaredLength } from '../platform/bodyLimit';
import type { GuardTimers } from '../platform/stallGuard';
import { pageTimers } from '../platform/timers';
import { TransferMeter, type BodyBounds } from './bodyBounds';

export interface BlobFetchOptions {
  fetch?: (url: string, init: RequestInit) => Promise<Response>;
  timers?: GuardTimers;
  // Ends the transfer when the caller no longer wants the body.
  signal?: AbortSignal;
}

// The request produced no reply at all: the network failed, or the server does not allow the
// page to read its replies. Set apart from a reply that was refused or ended for its bounds.
export class NoReply extends Error {
  constructor(cause: unknown) {
    super(`no reply: ${String(cause)}`);
    this.name = 'NoReply';
  }
}

// The body of `url` as a blob, within `bounds`: past them the transfer is aborted, what arrived
// is dropped, and the promise rejects with `BodyTooLong` or `BodyTooSlow`. A reply outside 2xx
// rejects with an error; a request that brought no reply rejects with `NoReply`.
export async function fetchBoundedBlob(url: string, bounds: BodyBounds, options: BlobFetchOptions = {}): Promise<Blob> {
  const fetchImpl = options.fetch ?? ((target: string, init: RequestInit) => globalThis.fetch(target, init));
  const controller = new AbortController();
  let fail: (error: Error) => void = () => {};
  const breached = new Promise<never>((_resolve, reject) => {
    fail = reject;
  });
  breached.catch(() => {});
  const meter = new TransferMeter(
    bounds,
    url,
    (error) => {
      fail(error);
      controller.abort();
    },
    options.timers ?? pageTimers,
  );
  const giveUp = (): void => {
    meter.stop();
    fail(new DOMException('The load was given up', 'AbortError'));
    controller.abort();
  };
  const outer = options.signal;
  if (outer?.aborted) giveUp();
  outer?.addEventListener('abort', giveUp);
  try {
    const asked = fetchImpl(url, { signal: controller.signal }).catch((error: unknown) => {
      throw controller.signal.aborted ? error : new NoReply(error);
    });
    const response = await Promise.race([asked, breached]);
    if (!response.ok) {
      void response.body?.cancel().catch(() => {});
      throw new Error(`HTTP ${response.status} while fetching ${url}`);
    }
    const body = response.body;
    meter.declared(declaredLength(response));
    if (meter.ended) {
      void body?.cancel().catch(() => {});
      await breached;
    }
    const type = response.headers.get('Content-Type') ?? '';
    if (!body) return await Promise.race([response.blob(), breached]);
    const reader = body.getReader();
    const chunks: Uint8Array[] = [];
    try {
      for (;;) {
        const { done, value } = await Promise.race([reader.read(), breached]);
        if (done) break;
        meter.add(value.byteLength);
        if (meter.ended) await breached;
        chunks.push(value);
      }
    } catch (thrown) {
      void reader.cancel().catch(() => {});
      throw thrown;
    }
    return new Blob(chunks as BlobPart[], { type });
  } finally {
    meter.stop();
    outer?.removeEventListener('abort', giveUp);
  }
}
