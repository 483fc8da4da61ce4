import { Component, type ErrorInfo, type ReactNode } from 'react';
import { translate } from '../platform/texts';
import { Wordmark } from './marks';
import './crash.css';

export const CRASH_RELOAD_MS = 10000;

export function CrashScreen() {
  return (
    <div className="crash-screen">
      <Wordmark size="md" />
      <h1 className="crash-screen__title">{translate('crash.title')}</h1>
      <p className="crash-screen__body">{translate('crash.body')}</p>
    </div>
  );
}

export interface CrashGuardProps {
  children: ReactNode;
  /** How the page starts over; tests pass their own. */
  reload?: () => void;
}

interface CrashGuardState {
  failed: boolean;
}

// A screen that fails to draw must not leave a wall dark or frozen: the guard shows the crash
// screen, which takes the tree below down with its timers and connections, and starts the page
// over a little later.
export class CrashGuard extends Component<CrashGuardProps, CrashGuardState> {
  override state: CrashGuardState = { failed: false };
  private reloadTimer: ReturnType<typeof setTimeout> | null = null;

  static getDerivedStateFromError(): CrashGuardState {
    return { failed: true };
  }

  override componentDidCatch(error: Error, _info: ErrorInfo): void {
    console.error('tessaryn player crashed', error);
    if (this.reloadTimer !== null) return;
    const reload = this.props.reload ?? (() => window.location.reload());
    this.reloadTimer = setTimeout(() => {
      this.reloadTimer = null;
      reload();
    }, CRASH_RELOAD_MS);
  }

  override componentWillUnmount(): void {
    if (this.reloadTimer !== null) clearTimeout(this.reloadTimer);
    this.reloadTimer = null;
  }

  override render(): ReactNode {
    return this.state.failed ? <CrashScreen /> : this.props.children;
  }
}
