import { Fragment } from 'react';
import { translate, translateParts } from '../platform/texts';
import { ColourBar, Wordmark } from './marks';
import { textOrNull } from './stateValues';
import './idle.css';

export interface IdleScreenProps {
  deviceName: string | null;
  monitorIndex: number;
  offline?: boolean;
}

export function IdleScreen({ deviceName: givenName, monitorIndex, offline = false }: IdleScreenProps) {
  const deviceName = textOrNull(givenName);
  const name = deviceName && deviceName.trim() !== '' ? deviceName : translate('idle.thisScreen');
  const sentence = translateParts(offline ? 'idle.offline.body' : 'idle.body', { name });
  return (
    <div className={offline ? 'screen-frame idle-screen idle-screen--offline' : 'screen-frame idle-screen'}>
      <Wordmark size="sm" />
      <div className="idle-screen__middle">
        <div className="idle-screen__text fade-up">
          <p className="idle-screen__label">
            <span className="idle-screen__dot" aria-hidden="true" />
            <span>{translate('screen.label', { index: monitorIndex })}</span>
            {deviceName ? (
              <span className="idle-screen__name">
                {'· '}
                <bdi>{deviceName}</bdi>
              </span>
            ) : null}
          </p>
          <h1 className="idle-screen__title">{translate(offline ? 'idle.offline.title' : 'idle.title')}</h1>
          <p className="idle-screen__body">
            {sentence.map((part, index) =>
              part.placeholder === 'name' ? (
                <bdi key={index} className="idle-screen__sentence-name">
                  {part.text}
                </bdi>
              ) : (
                <Fragment key={index}>{part.text}</Fragment>
              ),
            )}
          </p>
        </div>
      </div>
      <ColourBar />
    </div>
  );
}
