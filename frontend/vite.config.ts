import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

// The build goes into the web application's static files, where whitenoise serves it and the
// wheel carries it; every page under /admin2/ answers with its index.html.
const outDir = fileURLToPath(new URL('../host/orbalt/static/admin2', import.meta.url));

export default defineConfig({
  base: '/static/admin2/',
  plugins: [react()],
  build: {
    outDir,
    emptyOutDir: true,
    chunkSizeWarningLimit: 2000,
  },
});
