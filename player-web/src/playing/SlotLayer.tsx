import { BoardView } from '../board/BoardView';
import type { SlotView } from '../playback/engine';
import { ImageSlot } from './ImageSlot';
import { VideoSlot, type VideoSlotProps } from './VideoSlot';

// A layer takes what its video takes, with an empty slot allowed.
export type SlotLayerProps = Omit<VideoSlotProps, 'slot'> & { slot: SlotView | null };

function SlotContent(props: SlotLayerProps & { slot: SlotView }) {
  const { slot, active, loopVideo, transitionMs, onReady, onEnded, onError, oversized } = props;
  switch (slot.item.media.type) {
    case 'vantrel_board':
      return <BoardView slot={slot} active={active} onReady={onReady} onError={onError} />;
    case 'image':
      return <ImageSlot slot={slot} onReady={onReady} onError={onError} oversized={oversized} />;
    default:
      return (
        <VideoSlot
          slot={slot}
          active={active}
          loopVideo={loopVideo}
          transitionMs={transitionMs}
          onReady={onReady}
          onEnded={onEnded}
          onError={onError}
          oversized={oversized}
        />
      );
  }
}

// One of the two stacked layers: a flip fades the incoming layer in on top while the outgoing one
// fades out below it; the stacking changes at once, the opacity over the transition.
export function SlotLayer(props: SlotLayerProps) {
  const { slot, active, transitionMs } = props;
  return (
    <div
      className="slot-layer gpu-layer"
      style={{
        opacity: active ? 1 : 0,
        zIndex: active ? 2 : 1,
        transition: `opacity ${transitionMs}ms cubic-bezier(0.4, 0, 0.2, 1)`,
      }}
    >
      {slot && <SlotContent key={slot.seq} {...props} slot={slot} />}
    </div>
  );
}
