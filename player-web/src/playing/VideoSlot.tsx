import { useEffect, useRef } from 'react';
import type Hls from 'hls.js';
import type { SlotView } from '../playback/engine';
import { boundedLoader } from './boundedLoader';
import { loadHls, type HlsConstructor } from './hlsLoader';
import { livePlaylistLoader } from './livePlaylist';
import type { OversizedItems } from './oversizedItems';

export const HLS_MAX_RECOVERIES = 3;
export const STALL_CHECK_MS = 4000;
export const STALL_LIMIT_MS = 20000;
// How long a visible video may sit at its last position, within END_ZONE_SEC of its duration,
// without the element reporting its end.
export const END_GRACE_MS = 1000;
const END_ZONE_SEC = 0.5;
const HLS_CONFIG = { enableWorker: true, maxBufferLength: 30, backBufferLength: 30 };

export interface VideoSlotProps {
  slot: SlotView;
  active: boolean;
  loopVideo: boolean;
  transitionMs: number;
  onReady: (seq: number) => void;
  onEnded: (seq: number) => void;
  onError: (seq: number) => void;
  oversized: OversizedItems;
}

function quietly(action: () => unknown): void {
  try {
    const result = action();
    if (result instanceof Promise) result.catch(() => {});
  } catch {
    // the element refuses; the stall guard tries again
  }
}

// Lets go of the media at once instead of when the element is collected.
function dropSource(video: HTMLVideoElement): void {
  video.removeAttribute('src');
  quietly(() => video.load());
}

// One video item for one load of a slot (the parent keys it by seq): native files, streams through
// hls.js, a stall guard, and in single-decoder mode a still of the last frame once released.
export function VideoSlot({ slot, active, loopVideo, transitionMs, onReady, onEnded, onError, oversized }: VideoSlotProps) {
  const videoRef = useRef<HTMLVideoElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const hlsRef = useRef<Hls | null>(null);
  const reported = useRef({ ready: false, error: false });
  const endReported = useRef(false);
  const callbacks = useRef({ onReady, onEnded, onError, loopVideo });
  callbacks.current = { onReady, onEnded, onError, loopVideo };
  const { seq, src, release } = slot;
  const type = slot.item.media.type;
  const released = useRef(release);
  released.current = release;

  // At most one error per mount, and none once the decoder was let go on purpose.
  const reportError = (): void => {
    if (reported.current.error || released.current) return;
    reported.current.error = true;
    callbacks.current.onError(seq);
  };

  // Once per pass through the video: the element's end and the end watch may both see it.
  const reportEnd = (): void => {
    if (endReported.current || callbacks.current.loopVideo) return;
    endReported.current = true;
    callbacks.current.onEnded(seq);
  };

  const destroyHls = (): void => {
    hlsRef.current?.destroy();
    hlsRef.current = null;
  };

  // The source, once per mount.
  useEffect(() => {
    const video = videoRef.current;
    if (!video) return;
    reported.current = { ready: false, error: false };
    if (oversized.holds(slot.item.media)) {
      reportError();
      return;
    }
    let mounted = true;
    video.muted = true;
    const playNatively = (): void => {
      video.src = src;
      quietly(() => video.load());
    };
    const startStream = (HlsPlayer: HlsConstructor): void => {
      let recoveries = 0;
      // A body past its size limit, or a playlist that skips more segments than the player holds,
      // ends the stream at once; the library would otherwise load it again on each retry and
      // recovery, and the stream's next turn would too.
      const giveUp = (): void => {
        oversized.remember(slot.item.media);
        if (hlsRef.current === hls) destroyHls();
        reportError();
      };
      const loader = boundedLoader(HlsPlayer.DefaultConfig.loader, giveUp);
      const hls = new HlsPlayer({ ...HLS_CONFIG, loader, pLoader: livePlaylistLoader(loader, giveUp) });
      hlsRef.current = hls;
      let playlistRead = false;
      hls.on(HlsPlayer.Events.MANIFEST_LOADED, () => {
        playlistRead = true;
      });
      hls.on(HlsPlayer.Events.FRAG_LOADED, () => {
        recoveries = 0;
      });
      hls.on(HlsPlayer.Events.ERROR, (_event, data) => {
        if (!data.fatal) return;
        if (recoveries < HLS_MAX_RECOVERIES && hlsRef.current === hls) {
          recoveries += 1;
          if (data.type === HlsPlayer.ErrorTypes.MEDIA_ERROR) hls.recoverMediaError();
          // Before the playlist was read, startLoad has nothing to load and raises no
          // further error, so a stream whose server is gone would never be reported:
          // ask for the playlist again instead.
          else if (!playlistRead) hls.loadSource(src);
          else hls.startLoad();
          return;
        }
        reportError();
      });
      hls.loadSource(src);
      hls.attachMedia(video);
    };
    if (type !== 'hls') {
      playNatively();
    } else {
      loadHls().then(
        (HlsPlayer) => {
          if (!mounted) return;
          try {
            if (!HlsPlayer.isSupported()) {
              playNatively();
              return;
            }
            startStream(HlsPlayer);
          } catch {
            // A stream player that cannot run here leaves the stream to the element itself.
            destroyHls();
            playNatively();
          }
        },
        () => {
          if (mounted) playNatively();
        },
      );
    }
    return () => {
      mounted = false;
      destroyHls();
      dropSource(video);
    };
    // The parent remounts this component for every new seq, so the source is set once.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Single-decoder release: freeze the last frame, then drop the decoder.
  useEffect(() => {
    const video = videoRef.current;
    const canvas = canvasRef.current;
    if (!release || !video) return;
    if (canvas && video.videoWidth > 0 && video.videoHeight > 0) {
      quietly(() => {
        canvas.width = video.videoWidth;
        canvas.height = video.videoHeight;
        canvas.getContext('2d')?.drawImage(video, 0, 0, canvas.width, canvas.height);
      });
    }
    quietly(() => video.pause());
    destroyHls();
    dropSource(video);
  }, [release]);

  // Activity: the front plays; a video that leaves the front stops at once but is rewound only
  // after its fade-out, so its first frame never shows through the crossfade.
  useEffect(() => {
    const video = videoRef.current;
    if (!video || release) return;
    if (active) {
      endReported.current = false;
      quietly(() => video.play());
      return;
    }
    quietly(() => video.pause());
    const rewind = setTimeout(() => {
      if (video.currentTime > 0) quietly(() => (video.currentTime = 0));
    }, transitionMs);
    return () => clearTimeout(rewind);
  }, [active, release, seq, transitionMs]);

  // Stall guard of the visible video.
  useEffect(() => {
    const video = videoRef.current;
    if (!video || !active || release) return;
    let lastPosition = -1;
    let lastProgressAt = Date.now();
    const guard = setInterval(() => {
      const now = Date.now();
      // An ended video waits for its successor; that is not a stall.
      if (video.ended) {
        lastProgressAt = now;
        return;
      }
      if (video.paused) quietly(() => video.play());
      if (video.currentTime !== lastPosition) {
        lastPosition = video.currentTime;
        lastProgressAt = now;
      } else if (now - lastProgressAt >= STALL_LIMIT_MS) {
        reportError();
      }
    }, STALL_CHECK_MS);
    return () => clearInterval(guard);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active, release, seq]);

  // End watch of the visible video. The media engine can take the end of a file for a spurious
  // one when the last position it reports falls a hair short of the duration; the element then
  // neither ends nor loops and holds its last frame until the stall guard gives up on it. A video
  // that stays at its end past a short grace counts as ended, or is started again when looping.
  useEffect(() => {
    const video = videoRef.current;
    if (!video || !active || release) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let armedAt = -1;
    const watch = (): void => {
      const position = video.currentTime;
      if (position === armedAt) return;
      clearTimeout(timer);
      armedAt = -1;
      const left = video.duration - position;
      // Also false for an unknown or endless duration (a live stream).
      if (!(left <= END_ZONE_SEC) || video.ended) return;
      armedAt = position;
      timer = setTimeout(
        () => {
          armedAt = -1;
          if (video.ended || video.paused || video.currentTime !== position) return;
          if (!callbacks.current.loopVideo) {
            reportEnd();
            return;
          }
          quietly(() => (video.currentTime = 0));
          quietly(() => video.play());
        },
        Math.max(0, left * 1000) + END_GRACE_MS,
      );
    };
    video.addEventListener('timeupdate', watch);
    return () => {
      clearTimeout(timer);
      video.removeEventListener('timeupdate', watch);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active, release, seq]);

  return (
    <>
      <canvas
        ref={canvasRef}
        className={release ? 'slot-media slot-still' : 'slot-media slot-still is-hidden'}
        aria-hidden="true"
      />
      <video
        ref={videoRef}
        muted
        playsInline
        webkit-playsinline="true"
        preload="auto"
        autoPlay={active}
        loop={loopVideo}
        className={release ? 'slot-media is-invisible' : 'slot-media'}
        onCanPlay={() => {
          if (reported.current.ready) return;
          reported.current.ready = true;
          callbacks.current.onReady(seq);
        }}
        onEnded={reportEnd}
        onError={reportError}
      />
    </>
  );
}
