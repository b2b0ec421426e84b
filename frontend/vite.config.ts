import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';

// The build goes into the web application's static files, where whitenoise serves it and the
// wheel carries it; every page under /admin2/ answers with its index.html.
const outDir = fileURLToPath(new URL('../host/orbalt/static/admin2', import.meta.url));

// Beside each text asset, its gzip and Brotli forms: whitenoise answers them to browsers that
// accept them, however the application is served (collected or not, gunicorn or `make demo`).
const COMPRESSED = /\.(js|css|svg|html|json|map|ttf|eot)$/;
const SMALLEST = 1024;

function precompressed(): Plugin {
  return {
    name: 'precompressed',
    apply: 'build',
    closeBundle() {
      const walk = (dir: string): string[] =>
        readdirSync(dir).flatMap((name) => {
          const path = join(dir, name);
          return statSync(path).isDirectory() ? walk(path) : [path];
        });
      for (const path of walk(outDir)) {
        if (!COMPRESSED.test(path) || path.endsWith('index.html')) continue;
        const data = readFileSync(path);
        if (data.length < SMALLEST) continue;
        writeFileSync(`${path}.gz`, gzipSync(data, { level: 9, mtime: 0 } as object));
        writeFileSync(
          `${path}.br`,
          brotliCompressSync(data, {
            params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: data.length },
          }),
        );
      }
    },
  };
}

// The boot script (src/boot.ts) is an entry of its own, put first in the page: it starts the first
// calls while the page's code is still coming.
function bootFirst(): Plugin {
  return {
    name: 'boot-first',
    apply: 'build',
    transformIndexHtml(_, context) {
      const boot = Object.values(context.bundle ?? {}).find((chunk) => chunk.type === 'chunk' && chunk.name === 'boot');
      if (!boot) return [];
      return [
        {
          tag: 'script',
          attrs: { type: 'module', async: true, crossorigin: true, src: `/static/admin2/${boot.fileName}` },
          injectTo: 'head-prepend',
        },
      ];
    },
  };
}

export default defineConfig({
  base: '/static/admin2/',
  plugins: [react(), bootFirst(), precompressed()],
  build: {
    outDir,
    emptyOutDir: true,
    chunkSizeWarningLimit: 2000,
    rollupOptions: {
      input: {
        index: fileURLToPath(new URL('index.html', import.meta.url)),
        boot: fileURLToPath(new URL('src/boot.ts', import.meta.url)),
      },
      // a screen's code in one or two requests, not in many small ones
      output: { experimentalMinChunkSize: 16384 },
    },
  },
});
