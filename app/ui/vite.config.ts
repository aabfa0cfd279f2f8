import { defineConfig, type Plugin } from 'vitest/config';
import { resolve } from 'node:path';

const srcDir = resolve(__dirname, 'src');
// The facts the pages share with the shell and the usage server: `import contract from '@contract'`.
export const contractAlias = { '@contract': resolve(__dirname, '../../contract.json') };
const sharedChunks = /src\/shell\/(ipc|ui-runtime|window-api)\.ts$/;
const WIDGET_COPY = '?document=widget';

// Each document carries its own copy of the components both use (the orb, the
// countdown formatter): modules reached from the widget entry are given a
// distinct id, so the bundler never splits them into a chunk of their own.
// Only the runtime and the window API are shared between the documents.
function ownCopyPerDocument(): Plugin {
  return {
    name: 'own-copy-per-document',
    apply: 'build',
    enforce: 'pre',
    async resolveId(source, importer, options) {
      if (!importer || !(importer.includes(WIDGET_COPY) || importer.endsWith('widget-entry.tsx'))) return null;
      const resolved = await this.resolve(source, importer.replace(WIDGET_COPY, ''), { ...options, skipSelf: true });
      if (!resolved || resolved.external) return resolved;
      const id = resolved.id;
      if (!id.startsWith(srcDir) || id.endsWith('.css') || sharedChunks.test(id) || id.includes('?')) return resolved;
      return id + WIDGET_COPY;
    },
  };
}

export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  plugins: [ownCopyPerDocument()],
  resolve: { alias: contractAlias },
  build: {
    outDir: resolve(__dirname, '../dist'),
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: resolve(__dirname, 'index.html'),
        widget: resolve(__dirname, 'widget.html'),
        'ui-runtime': resolve(__dirname, 'src/shell/ui-runtime.ts'),
        'window-api': resolve(__dirname, 'src/shell/window-api.ts'),
      },
      preserveEntrySignatures: 'strict',
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        // The component library, the bridge and the contract's facts live inside the runtime entry chunk.
        manualChunks(id) {
          return /node_modules\/preact\/|src\/shell\/(ipc|ui-runtime|dragRegion)\.ts$|\/contract\.json$/.test(id) ? 'ui-runtime' : undefined;
        },
      },
    },
  },
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
  test: {
    environment: 'happy-dom',
    // Unit tests never reach the network: a stylesheet or script a test adds stays unloaded.
    environmentOptions: {
      happyDOM: {
        settings: { disableCSSFileLoading: true, disableJavaScriptFileLoading: true, disableIframePageLoading: true },
      },
    },
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/clipSource.ts'],
  },
});
