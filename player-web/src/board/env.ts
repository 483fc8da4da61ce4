// What a board view takes from the page beyond storage and the network: timers, chance, the
// window it listens on and the console. Tests provide their own through BoardEnvContext.
import { createContext, useContext } from 'react';
import { pageBoardEnv, type BoardEnv } from './feed';

export interface BoardViewEnv extends BoardEnv {
  setTimeout: (callback: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  random: () => number;
  events: Pick<EventTarget, 'addEventListener' | 'removeEventListener'>;
  viewport: () => { width: number; height: number };
  warn: (message: string) => void;
}

let pageEnv: BoardViewEnv | null = null;

export function pageBoardViewEnv(): BoardViewEnv {
  pageEnv ??= {
    ...pageBoardEnv(),
    setTimeout: (callback, ms) => setTimeout(callback, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    random: () => Math.random(),
    events: window,
    viewport: () => ({ width: window.innerWidth, height: window.innerHeight }),
    warn: (message) => console.warn(message),
  };
  return pageEnv;
}

export const BoardEnvContext = createContext<BoardViewEnv | null>(null);

export function useBoardEnv(): BoardViewEnv {
  return useContext(BoardEnvContext) ?? pageBoardViewEnv();
}
