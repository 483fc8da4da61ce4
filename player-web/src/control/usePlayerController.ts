import { useEffect, useReducer, useState } from 'react';
import { PlayerController, type PlayerFactory } from './playerController';
import type { PlayerState } from './playerState';

// One controller per mount of the screen tree; its work starts when the tree mounts and is undone
// when it unmounts (the crash guard unmounts it before the page reloads).
export function usePlayerController(factory: PlayerFactory): PlayerState {
  const [, redraw] = useReducer((version: number) => version + 1, 0);
  const [controller] = useState(() => new PlayerController(factory, redraw));
  useEffect(() => {
    controller.mount();
    return () => controller.unmount();
  }, [controller]);
  return controller.state;
}
