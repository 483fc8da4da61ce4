import { useCallback, useEffect, useRef, useState } from 'react';
import { playItemsSignature } from '../playback/bundle';
import { EMPTY_PLAYBACK_VIEW, PlaybackEngine, type EngineOptions, type PlaybackView } from '../playback/engine';

export interface PlaybackEngineHandle {
  view: PlaybackView;
  handleReady: (seq: number) => void;
  handleEnded: (seq: number) => void;
  handleError: (seq: number) => void;
}

// One engine per playing screen. It reads the latest options through a function, so new callbacks
// take effect at once; it gets a new list only when the list's signature changes, so a refresh
// that changes nothing on this monitor does not restart playback.
export function usePlaybackEngine(options: EngineOptions): PlaybackEngineHandle {
  const latest = useRef(options);
  latest.current = options;
  const [view, setView] = useState<PlaybackView>(EMPTY_PLAYBACK_VIEW);
  const engineRef = useRef<PlaybackEngine | null>(null);
  const handedSignature = useRef<string | null>(null);

  useEffect(() => {
    const engine = new PlaybackEngine(setView, () => latest.current);
    engineRef.current = engine;
    handedSignature.current = null;
    return () => {
      engine.destroy();
      engineRef.current = null;
    };
  }, []);

  const signature = playItemsSignature(options.items);
  useEffect(() => {
    const engine = engineRef.current;
    if (!engine || handedSignature.current === signature) return;
    handedSignature.current = signature;
    engine.setItems(latest.current.items);
  }, [signature]);

  const handleReady = useCallback((seq: number) => engineRef.current?.handleReady(seq), []);
  const handleEnded = useCallback((seq: number) => engineRef.current?.handleEnded(seq), []);
  const handleError = useCallback((seq: number) => engineRef.current?.handleError(seq), []);
  return { view, handleReady, handleEnded, handleError };
}
