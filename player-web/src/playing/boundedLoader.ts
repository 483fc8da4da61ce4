import type { HlsConfig, Loader, LoaderCallbacks, LoaderConfiguration, LoaderContext } from 'hls.js';
import { BodyTooLong } from '../platform/bodyLimit';
import type { GuardTimers } from '../platform/stallGuard';
import { pageTimers } from '../platform/timers';
import { BodyTooSlow, PLAYLIST_BOUNDS, SEGMENT_BOUNDS, TransferMeter, type BodyBounds } from './bodyBounds';

export type AnyLoader = new (config: HlsConfig) => Loader<LoaderContext>;

// The stream player's name for a media segment's load; everything else it loads (playlists,
// keys) is small text or less.
const SEGMENT_CONTEXT = 'media-fragment';

export function boundsOf(context: LoaderContext): BodyBounds {
  return context.type === SEGMENT_CONTEXT ? SEGMENT_BOUNDS : PLAYLIST_BOUNDS;
}

// The stream player's request loader, with every transfer held to the bounds of its kind. The
// library's loader keeps a whole body in one request object until it ends, so a body without
// end grows the page until the engine kills it; this one watches each request's progress
// through the library's request hook and ends it past its bounds. A body past its size limit
// will not shrink on a retry: the stream is given up through `onTooLarge` and the library hears
// of a failed load. A body below the floor is ended and counts as a time-out, which the library
// retries as it does its own.
export function boundedLoader(Base: AnyLoader, onTooLarge: (error: Error) => void, timers: GuardTimers = pageTimers): AnyLoader {
  return class BoundedLoader extends Base {
    private meter: TransferMeter | null = null;
    private current: { context: LoaderContext; callbacks: LoaderCallbacks<LoaderContext> } | null = null;
    private refused = false;
    private gone = false;

    constructor(config: HlsConfig) {
      let self: BoundedLoader | null = null;
      const setup = config.xhrSetup;
      const watched: Pick<HlsConfig, 'xhrSetup'> = {
        xhrSetup(xhr, url, context) {
          self?.watch(xhr, context);
          return setup?.(xhr, url, context);
        },
      };
      // The library's loader reads only its request hook from the configuration it is given.
      super(Object.assign(Object.create(config) as HlsConfig, watched));
      self = this;
    }

    override load(context: LoaderContext, config: LoaderConfiguration, callbacks: LoaderCallbacks<LoaderContext>): void {
      this.current = { context, callbacks };
      // Anything the library hears after a refusal belongs to the transfer that was ended.
      const unlessRefused =
        <A extends unknown[]>(pass: (...args: A) => void) =>
        (...args: A): void => {
          this.meter?.stop();
          if (!this.refused) pass(...args);
        };
      super.load(context, config, {
        ...callbacks,
        onSuccess: unlessRefused(callbacks.onSuccess),
        onError: unlessRefused(callbacks.onError),
        onTimeout: unlessRefused(callbacks.onTimeout),
        onAbort: callbacks.onAbort && unlessRefused(callbacks.onAbort),
      });
    }

    override destroy(): void {
      this.gone = true;
      this.meter?.stop();
      super.destroy();
    }

    // Every request of this load, retries included, starts afresh against the bounds.
    private watch(request: XMLHttpRequest, context: LoaderContext): void {
      this.meter?.stop();
      const meter = new TransferMeter(boundsOf(context), context.url, (error) => this.refuse(error), timers);
      this.meter = meter;
      request.addEventListener('progress', (event) => {
        if (event.lengthComputable) meter.declared(event.total);
        meter.reached(event.loaded);
      });
      request.addEventListener('loadend', () => meter.stop());
    }

    private refuse(error: Error): void {
      const current = this.current;
      if (current === null || this.refused || this.gone) return;
      this.refused = true;
      this.abort();
      if (error instanceof BodyTooLong) onTooLarge(error);
      // Giving the stream up may have destroyed the library, and this loader with it.
      if (this.gone) return;
      const { context, callbacks } = current;
      if (error instanceof BodyTooSlow) callbacks.onTimeout(this.stats, context, null);
      else callbacks.onError({ code: 0, text: error.message }, context, null, this.stats);
    }
  };
}
