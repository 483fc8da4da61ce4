// The page the board's browser test loads: one BoardView filling the window, as a playback slot
// shows it, with its feed address and theme from the page's query and its reports on `window`.
import { createRoot } from 'react-dom/client';
import { BoardView } from '../../src/board/BoardView';
import type { SlotView } from '../../src/playback/engine';
import '../../src/styles.css';
import './boardPage.css';

interface BoardReports {
  ready: number[];
  errors: number[];
}

const params = new URLSearchParams(location.search);
const feedUrl = params.get('feed') ?? '';
const theme = params.get('theme');
const reports: BoardReports = { ready: [], errors: [] };
(window as unknown as { boardReports: BoardReports }).boardReports = reports;

const slot: SlotView = {
  seq: 1,
  src: feedUrl,
  release: false,
  item: {
    key: 'board',
    durationSec: 30,
    media: { id: 'board', type: 'vantrel_board', url: feedUrl, options: theme ? { theme } : {} },
  },
};

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <div className="test-slot">
      <BoardView
        slot={slot}
        active={params.get('active') !== '0'}
        onReady={(seq) => reports.ready.push(seq)}
        onError={(seq) => reports.errors.push(seq)}
      />
    </div>,
  );
}
