import { translate } from '../platform/texts';
import { textOrNull } from './stateValues';
import './identify.css';

export interface IdentifyOverlayProps {
  visible: boolean;
  monitorIndex: number;
  resolution: string;
  deviceName: string | null;
}

// Always mounted, so that showing and hiding are fades; hidden, it lets every tap through.
export function IdentifyOverlay({ visible, monitorIndex, resolution, deviceName: givenName }: IdentifyOverlayProps) {
  const deviceName = textOrNull(givenName);
  return (
    <div className={visible ? 'identify-overlay identify-overlay--visible' : 'identify-overlay'} aria-hidden={!visible}>
      <div className="identify-overlay__number gpu-layer">{`#${monitorIndex}`}</div>
      <div className="identify-overlay__card">
        {deviceName ? (
          <>
            <bdi className="identify-overlay__name">{deviceName}</bdi>
            <span className="identify-overlay__divider" aria-hidden="true" />
          </>
        ) : null}
        <span className="identify-overlay__resolution">{resolution}</span>
        <span className="identify-overlay__divider" aria-hidden="true" />
        <span className="identify-overlay__screen">{translate('screen.label', { index: monitorIndex })}</span>
      </div>
    </div>
  );
}
