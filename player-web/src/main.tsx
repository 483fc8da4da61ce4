import { createRoot } from 'react-dom/client';
import { App } from './App';
import './styles.css';

function bootstrap(): void {
  const container = document.getElementById('root');
  if (!container) throw new Error('Tessaryn player: #root container missing');
  createRoot(container).render(<App />);
}

bootstrap();
