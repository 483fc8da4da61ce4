// A page that plays one stream as the player's video slot does: hls.js with the player's live
// playlist loader. It counts the playlists the stream player has read and the segments it holds.
import Hls from 'hls.js';
import { livePlaylistLoader } from '../../src/playing/livePlaylist';

interface StreamState {
  playlistsRead: number;
  heldSegments: number;
}

declare global {
  interface Window {
    playStream(url: string): void;
    stream: StreamState;
  }
}

window.stream = { playlistsRead: 0, heldSegments: 0 };
window.playStream = (url) => {
  const hls = new Hls({ pLoader: livePlaylistLoader(Hls.DefaultConfig.loader) });
  hls.on(Hls.Events.LEVEL_LOADED, (_event, data) => {
    window.stream.playlistsRead += 1;
    window.stream.heldSegments = data.details.fragments.length;
  });
  hls.loadSource(url);
};
