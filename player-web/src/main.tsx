import { init as initSpatialNavigation } from '@noriginmedia/norigin-spatial-navigation';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { CrashGuard } from './screens/CrashGuard';
import { registerServiceWorker } from './screens/registerServiceWorker';
import './styles.css';

function bootstrap(): void {
  // Remote controls move the focus by the distance between the controls' centres.
  initSpatialNavigation({ distanceCalculationMethod: 'center' });
  const container = document.getElementById('root');
  if (!container) throw new Error('Tessaryn player: #root container missing');
  createRoot(container).render(
    <CrashGuard>
      <App />
    </CrashGuard>,
  );
  registerServiceWorker();
}

bootstrap();
