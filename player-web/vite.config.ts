import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import legacy from '@vitejs/plugin-legacy';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';

// The player reports the host's version: one source, the host's configuration file.
const hostConfigPath = fileURLToPath(new URL('../src/context/host-config.json', import.meta.url));
const hostVersion = (JSON.parse(readFileSync(hostConfigPath, 'utf8')) as { version: string }).version;

const MODERN_FLAG = 'window.__vite_is_modern_browser=true';

// A page opened from a local file cannot load module files, so only a served page may count its
// engine as modern; a file page takes the legacy copy, whose plain scripts load anywhere.
function modernFlagOnlyWhenServed(): Plugin {
  return {
    name: 'tessaryn-modern-flag-only-when-served',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const at = html.indexOf(`;${MODERN_FLAG}</script>`);
        if (at < 0) return html;
        return `${html.slice(0, at)};if(location.protocol!="file:"){${MODERN_FLAG}}${html.slice(at + MODERN_FLAG.length + 1)}`;
      },
    },
  };
}

export default defineConfig({
  // The page loads its files relative to itself, so a web server may host the player under any path.
  base: './',
  define: {
    __APP_VERSION__: JSON.stringify(hostVersion),
  },
  plugins: [
    react(),
    legacy({
      targets: ['defaults', 'chrome >= 49', 'safari >= 10', 'android >= 4.4'],
      modernPolyfills: true,
    }),
    modernFlagOnlyWhenServed(),
  ],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Every asset stays a file of its own: the page runs under a strict policy and the host
    // serves and hashes files, so nothing is inlined as a data: URL.
    assetsInlineLimit: 0,
    // One stylesheet that the page links for both copies: split CSS would reach the legacy copy
    // as a style element written by script, which the page's policy refuses.
    cssCodeSplit: false,
    rollupOptions: {
      preserveEntrySignatures: 'exports-only',
      input: {
        index: fileURLToPath(new URL('index.html', import.meta.url)),
      },
    },
  },
});
