import { defineConfig } from 'vite';
import { resolve } from 'node:path';
import { contractAlias } from './vite.config';

// Development-only look book of every orb state; never part of the shipped asset set.
export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  resolve: { alias: contractAlias },
  build: {
    outDir: resolve(__dirname, 'dist-gallery'),
    emptyOutDir: true,
    rollupOptions: { input: { gallery: resolve(__dirname, 'gallery.html') } },
  },
  server: { host: '127.0.0.1', port: 5174, strictPort: true },
});
