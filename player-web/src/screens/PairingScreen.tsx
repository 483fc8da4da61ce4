import { FocusContext, useFocusable } from '@noriginmedia/norigin-spatial-navigation';
import { useEffect, useMemo, useState } from 'react';
import type { PairingState } from '../control/playerState';
import type { Platform } from '../platform/host';
import { translate } from '../platform/texts';
import { ColourBar, FocusButton, StatusPill, Wordmark } from './marks';
import {
  dashboardHost,
  footerIdText,
  formatCountdown,
  isSecondaryWindow,
  pairingLink,
  phaseStatus,
  pinDigits,
} from './pairing';
import { QrCode, qrMatrix } from './QrCode';
import { textOrNull } from './stateValues';
import './pairing.css';

const CLOCK_TICK_MS = 1000;

export interface PairingScreenProps {
  phase: PairingState;
  pin: string | null;
  pinExpiresAt: number | null;
  errorMessage: string | null;
  onRetry: () => void;
  platform: Platform;
  appVersion: string;
  deviceId: string | null;
  monitorIndex: number;
  dashboardUrl: string | null;
}

function useClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), CLOCK_TICK_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function PinDigit({ digit }: { digit: string | null }) {
  return (
    <div className="pin-digit" aria-hidden="true">
      {digit === null ? <span className="pin-digit__missing pulse-soft" /> : <span className="pin-digit__value">{digit}</span>}
    </div>
  );
}

function PinRow({ pin }: { pin: string | null }) {
  const digits = pinDigits(pin);
  const spoken = pin ? `${translate('pair.label')} ${pin.split('').join(' ')}` : translate('pair.requesting');
  return (
    <div className="pin-row">
      <span className="visually-hidden">{spoken}</span>
      {digits.slice(0, 3).map((digit, i) => (
        <PinDigit key={i} digit={digit} />
      ))}
      <span className="pin-row__separator" aria-hidden="true" />
      {digits.slice(3).map((digit, i) => (
        <PinDigit key={i + 3} digit={digit} />
      ))}
    </div>
  );
}

// The countdown alone follows the clock, so only it re-renders every second.
function Countdown({ pin, pinExpiresAt }: { pin: string | null; pinExpiresAt: number | null }) {
  const now = useClock();
  const remaining = pinExpiresAt === null ? null : pinExpiresAt - now;
  let content = null;
  if (pin && remaining !== null && remaining > 0) {
    // The sentence places the time itself, so the order follows the page's language.
    const [before, after = ''] = translate('pair.refresh').split('{time}');
    content = (
      <>
        {before}
        <span className="pairing-countdown__time">{formatCountdown(remaining)}</span>
        {after}
      </>
    );
  } else if (pin) {
    content = translate('pair.refreshing');
  }
  return <p className="pairing-countdown">{content}</p>;
}

const STEPS = ['pair.step1', 'pair.step2', 'pair.step3'] as const;

export function PairingScreen(props: PairingScreenProps) {
  const { phase, pinExpiresAt, onRetry, platform, appVersion, monitorIndex } = props;
  const pin = textOrNull(props.pin);
  const errorMessage = textOrNull(props.errorMessage);
  const deviceId = textOrNull(props.deviceId);
  const dashboardUrl = textOrNull(props.dashboardUrl);
  const { ref, focusKey } = useFocusable<object, HTMLDivElement>({ trackChildren: true, saveLastFocusedChild: true });
  const link = pairingLink(dashboardUrl, pin);
  const qr = useMemo(() => (link === null ? null : qrMatrix(link)), [link]);
  const status = phaseStatus(phase);
  const secondary = isSecondaryWindow(monitorIndex, phase, pin);

  return (
    <FocusContext.Provider value={focusKey}>
      <div ref={ref} className="screen-frame pairing-screen">
        <header className="pairing-header">
          <Wordmark size="sm" />
          <div className="pairing-header__right">
            <StatusPill tone={status.tone} label={translate(status.label)} />
            <span className="pairing-header__screen">{translate('screen.label', { index: monitorIndex })}</span>
          </div>
        </header>

        <main className="pairing-main">
          {secondary ? (
            <div className="pairing-secondary fade-up">
              <h1 className="pairing-secondary__title">{translate('pair.secondary.title', { index: monitorIndex })}</h1>
              <p className="pairing-secondary__body">{translate('pair.secondary.body')}</p>
            </div>
          ) : (
            <div className="pairing-content fade-up">
              <section className="pairing-pin">
                <p className="pairing-pin__caption">{translate('pair.label')}</p>
                <PinRow pin={pin} />
                <ol className="pairing-steps">
                  {STEPS.map((key, i) => (
                    <li key={key} className="pairing-steps__step">
                      <span className="pairing-steps__number">{i + 1}</span>
                      <span className="pairing-steps__text">{translate(key, { dashboard: dashboardHost(dashboardUrl) })}</span>
                    </li>
                  ))}
                </ol>
                <Countdown pin={pin} pinExpiresAt={pinExpiresAt} />
              </section>
              {qr !== null && (
                <section className="pairing-qr">
                  <div className="pairing-qr__box">
                    <QrCode matrix={qr} className="pairing-qr__code" />
                  </div>
                  <p className="pairing-qr__caption">{translate('pair.qr')}</p>
                </section>
              )}
            </div>
          )}
        </main>

        {phase === 'ERROR' && (
          <div className="pairing-retry">
            <FocusButton onSelect={onRetry} autoFocus>
              {translate('action.retry')}
            </FocusButton>
          </div>
        )}

        <footer className="pairing-footer">
          <span className="pairing-footer__id">{footerIdText(deviceId, phase, errorMessage)}</span>
          <ColourBar />
          <span className="pairing-footer__version">{`tessaryn v${appVersion} · ${platform}`}</span>
        </footer>
      </div>
    </FocusContext.Provider>
  );
}
