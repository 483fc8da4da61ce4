import { useEffect, useRef, useState } from 'react';
import type { SlotView } from '../playback/engine';
import { BodyTooLong } from '../platform/bodyLimit';
import { IMAGE_BOUNDS } from './bodyBounds';
import { fetchBoundedBlob, NoReply } from './boundedBlob';
import type { OversizedItems } from './oversizedItems';

export interface ImageSlotProps {
  slot: SlotView;
  onReady: (seq: number) => void;
  onError: (seq: number) => void;
  oversized: OversizedItems;
}

// A copy the page already holds in memory (the media cache's object URLs, inline data) is shown
// as it is; only a body still to come over the network needs bounds.
function heldByThePage(src: string): boolean {
  return /^(blob|data):/i.test(src);
}

// One picture for one load of a slot (the parent keys it by seq). The engine would let a picture
// element read a body for as long as the server sends one, even after the slot let it go, so
// the page reads it itself within its bounds and shows it from an object URL that goes when
// the slot does. The element still decodes it before it reports ready.
export function ImageSlot({ slot, onReady, onError, oversized }: ImageSlotProps) {
  const { seq, src, item } = slot;
  const [shown, setShown] = useState<string | null>(() => (heldByThePage(src) ? src : null));
  const callbacks = useRef({ onReady, onError });
  callbacks.current = { onReady, onError };

  useEffect(() => {
    if (heldByThePage(src)) return;
    if (oversized.holds(item.media)) {
      callbacks.current.onError(seq);
      return;
    }
    const controller = new AbortController();
    let objectUrl: string | null = null;
    fetchBoundedBlob(src, IMAGE_BOUNDS, { signal: controller.signal }).then(
      (blob) => {
        if (controller.signal.aborted) return;
        objectUrl = URL.createObjectURL(blob);
        setShown(objectUrl);
      },
      (error: unknown) => {
        if (controller.signal.aborted) return;
        // A server that lets the page show its pictures but not read them answers a read
        // with no reply at all, as a network failure does: the element then loads the
        // picture itself, as it always could, and fails in its turn if the network did.
        if (error instanceof NoReply) {
          setShown(src);
          return;
        }
        if (error instanceof BodyTooLong) oversized.remember(item.media);
        callbacks.current.onError(seq);
      },
    );
    return () => {
      controller.abort();
      if (objectUrl !== null) URL.revokeObjectURL(objectUrl);
    };
    // The parent remounts this component for every new seq, so the source is read once.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  if (shown === null) return null;
  return (
    <img
      className="slot-media"
      src={shown}
      alt=""
      draggable={false}
      onLoad={() => callbacks.current.onReady(seq)}
      onError={() => callbacks.current.onError(seq)}
    />
  );
}
