// The pictures of the board on screen, resolved through the picture cache into a map that is
// swapped in one step, so the screen re-renders once per board rather than once per picture while
// the pictures come in time; after a slow one it is drawn without it, and again as each comes.
import { useEffect, useRef, useState } from 'react';
import { cacheBoardImage } from './feed';
import { boardPictureUrls, type BoardModel } from './model';
import { useBoardEnv } from './env';

export const BOARD_IMAGE_REVOKE_MS = 10000;
// A picture that takes longer must not keep the board without the pictures that came meanwhile:
// they are drawn then, and the rest each as its download ends (within its own limits).
export const BOARD_IMAGE_TIMEOUT_MS = 10000;
// Downloads under way at once. A picture may take up to its limits, most of an hour at the lowest
// rate allowed: a few beside it keep the rest of the board coming, and few enough that a board of
// many pictures does not crowd out the feed and the media on the same link.
export const BOARD_IMAGE_DOWNLOADS = 3;

interface ResolvedImages {
  srcs: ReadonlyMap<string, string>;
  objectUrls: readonly string[];
}

const NO_IMAGES: ResolvedImages = { srcs: new Map(), objectUrls: [] };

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
    // Ends the downloads under way when the board is replaced or the view ends.
    const leave = new AbortController();
    const srcs = new Map<string, string>();
    const created: string[] = [];
    // How many of `created` a map on the screen holds already.
    let onScreen = 0;
    const show = (): void => {
      // A map drawn before every picture had come hands its object URLs on to this one.
      if (onScreen === 0) retire(shown.current);
      onScreen = created.length;
      shown.current = { srcs: new Map(srcs), objectUrls: [...created] };
      setImages(shown.current);
    };
    let early = false;
    const urls = boardPictureUrls(board);
    let next = 0;
    const download = async (): Promise<void> => {
      while (next < urls.length) {
        const url = urls[next++];
        // Cleared before the loop looks at `stopped` again: an ended view has given the download
        // up, which settles it at once.
        const timer = env.setTimeout(() => {
          if (early) return;
          early = true;
          show();
        }, BOARD_IMAGE_TIMEOUT_MS);
        const image = await cacheBoardImage(url, env, leave.signal);
        env.clearTimeout(timer);
        if (image?.blob) created.push(image.src);
        if (stopped) {
          // Nothing draws from the object URLs that never reached the screen; taken out, so the
          // downloads that settle after this one do not withdraw them again.
          created.splice(onScreen).forEach((objectUrl) => env.revokeObjectURL(objectUrl));
          return;
        }
        if (image) srcs.set(url, image.src);
        // A board drawn without its slow pictures takes each of the rest as it comes.
        if (image && early) show();
      }
    };
    const downloads = Array.from({ length: Math.min(BOARD_IMAGE_DOWNLOADS, urls.length) }, download);
    void Promise.all(downloads).then(() => {
      if (!stopped && !early) show();
    });
    return () => {
      stopped = true;
      leave.abort();
    };
    // The environment is fixed for a view's life; only a new board starts a new map.
  }, [board]);

  useEffect(() => () => retire(shown.current), []);

  return images.srcs;
}
