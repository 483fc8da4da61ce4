import { useEffect, useMemo, useState } from 'react';
import type { Platform } from '../platform/host';
import { isSingleDecoderPlatform } from '../platform/hostFacts';
import { IdleScreen } from '../screens/IdleScreen';
import { Wordmark } from '../screens/marks';
import { buildPlayItems, type ContentBundle, type MediaItem } from '../playback/bundle';
import type { PlaybackStatus } from '../playback/engine';
import { SlotLayer } from './SlotLayer';
import { oversizedItems, type OversizedItems } from './oversizedItems';
import { usePlaybackEngine } from './usePlaybackEngine';
import './playing.css';

export const CLOCK_PERIOD_MS = 30000;

export interface PlaylistViewProps {
  bundle: ContentBundle | null;
  monitorIndex: number;
  deviceName: string | null;
  online: boolean;
  resolveSrc: (media: MediaItem) => Promise<string | null>;
  fallbackSrc: (media: MediaItem, currentSrc: string) => Promise<string | null>;
  onPlayback: (status: PlaybackStatus, mediaId: string | null) => void;
  platform: Platform;
}

const MINUTE_MS = 60000;

function currentMinute(): number {
  return Math.floor(Date.now() / MINUTE_MS);
}

// Schedules change on minute boundaries; reading the clock twice a minute takes a change at most
// 30 s late. Only the minute is kept, so a reading within the same minute redraws nothing.
function useMinuteClock(): number {
  const [minute, setMinute] = useState(currentMinute);
  useEffect(() => {
    const clock = setInterval(() => setMinute(currentMinute()), CLOCK_PERIOD_MS);
    return () => clearInterval(clock);
  }, []);
  return minute;
}

// The items found too large, for as long as the content stays the same. The service's bundle is
// taken again at every refresh and reconnection as a new object, mostly with nothing changed: only
// content that differs counts as new. Its clearing runs before the engine is handed a new list,
// so the list's first loads no longer find items of the earlier content.
function useOversizedItems(bundle: ContentBundle | null): OversizedItems {
  const [items] = useState(() => oversizedItems());
  const content = useMemo(() => JSON.stringify(bundle), [bundle]);
  useEffect(() => items.clear(), [items, content]);
  return items;
}

export function PlaylistView(props: PlaylistViewProps) {
  const { bundle, monitorIndex, deviceName, online, resolveSrc, fallbackSrc, onPlayback, platform } = props;
  const minute = useMinuteClock();
  const oversized = useOversizedItems(bundle);
  const items = useMemo(() => buildPlayItems(bundle, monitorIndex, new Date(minute * MINUTE_MS)), [bundle, monitorIndex, minute]);
  const { view, handleReady, handleEnded, handleError } = usePlaybackEngine({
    items,
    resolveSrc,
    fallbackSrc,
    onPlayback,
    singleDecoder: isSingleDecoderPlatform(platform),
  });

  if (items.length === 0) {
    return <IdleScreen deviceName={deviceName} monitorIndex={monitorIndex} offline={bundle === null && !online} />;
  }
  const layer = (name: 'a' | 'b') => (
    <SlotLayer
      slot={name === 'a' ? view.slotA : view.slotB}
      active={view.front === name}
      loopVideo={view.loopVideo}
      transitionMs={view.transitionMs}
      onReady={handleReady}
      onEnded={handleEnded}
      onError={handleError}
      oversized={oversized}
    />
  );
  return (
    <div className="playing">
      <div className="playing-backdrop" aria-hidden="true">
        <Wordmark size="lg" />
      </div>
      {layer('a')}
      {layer('b')}
      {view.allFailed && (
        <div className="playing-all-failed">
          <IdleScreen deviceName={deviceName} monitorIndex={monitorIndex} offline />
        </div>
      )}
    </div>
  );
}
