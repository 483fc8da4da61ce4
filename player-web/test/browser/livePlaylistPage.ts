// A page that plays one stream as the player's video slot does: hls.js with the player's live
// playlist loader. It counts the playlists the stream player has read and the segments it holds,
// and gives the stream up, as the slot does, on a playlist the loader refuses.
import Hls from 'hls.js';
import { livePlaylistLoader } from '../../src/playing/livePlaylist';

interface StreamState {
  playlistsRead: number;
  heldSegments: number;
  // Why the stream was given up.
  refused: string | null;
}

declare global {
  interface Window {
    playStream(url: string): void;
    stream: StreamState;
  }
}

window.stream = { playlistsRead: 0, heldSegments: 0, refused: null };
window.playStream = (url) => {
  const giveUp = (error: Error) => {
    window.stream.refused = error.message;
    hls.destroy();
  };
  const hls = new Hls({ pLoader: livePlaylistLoader(Hls.DefaultConfig.loader, giveUp) });
  hls.on(Hls.Events.LEVEL_LOADED, (_event, data) => {
    window.stream.playlistsRead += 1;
    window.stream.heldSegments = data.details.fragments.length;
  });
  hls.loadSource(url);
};
