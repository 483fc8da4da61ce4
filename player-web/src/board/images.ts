// The pictures of the board on screen, resolved through the picture cache into a map that is
// swapped in one step, so the screen re-renders once per board rather than once per picture.
import { useEffect, useRef, useState } from 'react';
import { cacheBoardImage, type BoardImage } from './feed';
import { boardPictureUrls, type BoardModel } from './model';
import { useBoardEnv, type BoardViewEnv } from './env';

export const BOARD_IMAGE_REVOKE_MS = 10000;
// A picture server that never answers must not keep a board without its pictures.
export const BOARD_IMAGE_TIMEOUT_MS = 10000;

interface ResolvedImages {
  srcs: ReadonlyMap<string, string>;
  objectUrls: readonly string[];
}

const NO_IMAGES: ResolvedImages = { srcs: new Map(), objectUrls: [] };

function resolveInTime(url: string, env: BoardViewEnv): Promise<BoardImage> {
  return new Promise((resolve) => {
    const controller = new AbortController();
    let settled = false;
    const timer = env.setTimeout(() => {
      settled = true;
      controller.abort();
      resolve({ src: url, blob: false });
    }, BOARD_IMAGE_TIMEOUT_MS);
    void cacheBoardImage(url, env, controller.signal).then((image) => {
      if (settled) {
        if (image.blob) env.revokeObjectURL(image.src);
        return;
      }
      settled = true;
      env.clearTimeout(timer);
      resolve(image);
    });
  });
}

// Object URLs of a map are withdrawn only once that map is off the screen: 10 s after a newer map
// replaced it or the view ended, so pictures still fading out are not cut away.
export function useBoardImages(board: BoardModel | null): ReadonlyMap<string, string> {
  const env = useBoardEnv();
  const [images, setImages] = useState<ResolvedImages>(NO_IMAGES);
  const shown = useRef<ResolvedImages>(NO_IMAGES);

  const retire = (old: ResolvedImages): void => {
    if (old.objectUrls.length === 0) return;
    env.setTimeout(() => old.objectUrls.forEach((url) => env.revokeObjectURL(url)), BOARD_IMAGE_REVOKE_MS);
  };

  useEffect(() => {
    if (!board) return undefined;
    let stopped = false;
    const created: string[] = [];
    void (async () => {
      const srcs = new Map<string, string>();
      for (const url of boardPictureUrls(board)) {
        const image = await resolveInTime(url, env);
        if (image.blob) created.push(image.src);
        if (stopped) {
          // This map never reached the screen: nothing draws from its object URLs.
          created.forEach((objectUrl) => env.revokeObjectURL(objectUrl));
          return;
        }
        srcs.set(url, image.src);
      }
      // Nothing awaited since the last check: the board is still the one to show.
      retire(shown.current);
      shown.current = { srcs, objectUrls: created };
      setImages(shown.current);
    })();
    return () => {
      stopped = true;
    };
    // The environment is fixed for a view's life; only a new board starts a new map.
  }, [board]);

  useEffect(() => () => retire(shown.current), []);

  return images.srcs;
}
