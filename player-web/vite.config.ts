import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import legacy from '@vitejs/plugin-legacy';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

// The player reports the host's version: one source, the host's configuration file.
const hostConfigPath = fileURLToPath(new URL('../src/context/host-config.json', import.meta.url));
const hostVersion = (JSON.parse(readFileSync(hostConfigPath, 'utf8')) as { version: string }).version;

export default defineConfig({
  define: {
    __APP_VERSION__: JSON.stringify(hostVersion),
  },
  plugins: [
    react(),
    legacy({
      targets: ['defaults', 'chrome >= 49', 'safari >= 10', 'android >= 4.4'],
      modernPolyfills: true,
    }),
  ],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every asset stays a file of its own: the page runs under a strict policy and the host
    // serves and hashes files, so nothing is inlined as a data: URL.
    assetsInlineLimit: 0,
    rollupOptions: {
      preserveEntrySignatures: 'exports-only',
      input: {
        index: fileURLToPath(new URL('index.html', import.meta.url)),
        // Until the playing screen imports it, the stream-player loader is built as an entry of
        // its own so the stream player's chunk is produced (and embedded) with every build.
        'hls-loader': fileURLToPath(new URL('src/playback/hlsLoader.ts', import.meta.url)),
        // Likewise the service channels until the controller imports them, so the MQTT client's
        // browser bundle is built and embedded under the page's policy.
        channels: fileURLToPath(new URL('src/channels/index.ts', import.meta.url)),
      },
    },
  },
});
