import { useFocusable } from '@noriginmedia/norigin-spatial-navigation';
import { useEffect, useId, type ReactNode } from 'react';
import type { StatusTone } from './pairing';
import './marks.css';

export const PRODUCT_WORD = 'Tessaryn';
const LOGO_MASK_PREFIX = 'tessaryn-logo-cut-';

function classes(...names: (string | false | undefined)[]): string {
  return names.filter(Boolean).join(' ');
}

export interface LogoMarkProps {
  className?: string;
  color?: string;
}

export function LogoMark({ className, color = '#ff5b1f' }: LogoMarkProps) {
  // Each mark needs its own mask: a second mark on the page must not cut with the first one's.
  const maskId = LOGO_MASK_PREFIX + useId().replace(/:/g, '');
  return (
    <svg className={classes('logo-mark', className)} viewBox="0 0 64 64" aria-hidden="true">
      <mask id={maskId}>
        <rect width="64" height="64" fill="white" />
        <path d="M10 12h44v10H37v30H27V22H10z" fill="black" />
      </mask>
      <g fill={color} mask={`url(#${maskId})`}>
        <rect x="4" y="4" width="27" height="27" rx="3.5" />
        <rect x="33" y="4" width="27" height="27" rx="3.5" />
        <rect x="4" y="33" width="27" height="27" rx="3.5" />
        <rect x="33" y="33" width="27" height="27" rx="3.5" />
      </g>
    </svg>
  );
}

export type WordmarkSize = 'sm' | 'md' | 'lg';

export interface WordmarkProps {
  size?: WordmarkSize;
  className?: string;
}

export function Wordmark({ size = 'md', className }: WordmarkProps) {
  return (
    <div className={classes('wordmark', `wordmark--${size}`, className)}>
      <LogoMark className="wordmark__mark" />
      <span className="wordmark__word">
        <span className="wordmark__lead">{PRODUCT_WORD.slice(0, 4)}</span>
        <span className="wordmark__tail">{PRODUCT_WORD.slice(4)}</span>
      </span>
    </div>
  );
}

export interface StatusPillProps {
  tone: StatusTone;
  label: string;
}

export function StatusPill({ tone, label }: StatusPillProps) {
  return (
    <span className={classes('status-pill', `status-pill--${tone}`)}>
      <span className="status-pill__dot" aria-hidden="true" />
      <span className="status-pill__label">{label}</span>
    </span>
  );
}

export function ColourBar() {
  return (
    <span className="colour-bar" aria-hidden="true">
      <span />
      <span />
      <span />
    </span>
  );
}

export interface FocusButtonProps {
  children: ReactNode;
  onSelect: () => void;
  autoFocus?: boolean;
  className?: string;
}

// Remote controls have no pointer: the arrow keys move a focus of the spatial navigation, and
// Enter on the focused button selects it as a click or tap does.
export function FocusButton({ children, onSelect, autoFocus = false, className = '' }: FocusButtonProps) {
  const { ref, focused, focusSelf } = useFocusable<object, HTMLButtonElement>({ onEnterPress: () => onSelect() });
  useEffect(() => {
    if (autoFocus) focusSelf();
  }, [autoFocus, focusSelf]);
  return (
    <button
      ref={ref}
      type="button"
      className={classes('focus-button', focused && 'focus-button--focused', className)}
      onClick={() => onSelect()}
    >
      {children}
    </button>
  );
}
