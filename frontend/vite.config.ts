import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { createHash } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';
import react from '@vitejs/plugin-react';
import postcss from 'postcss';
import { defineConfig, type Plugin, type Rollup } from 'vite';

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

// PatternFly's stylesheets hold the rules of every component, modifier and theme it has. The page
// keeps only those it can use: a rule stays when each PatternFly class of one of its selectors is
// named somewhere in the page's code (PatternFly's components name their classes in full), and a
// custom property stays when something reads it (a rule kept, or the code). Classes that the API
// names at run time (the icon fonts' glyphs) are kept whatever the code says.
const PATTERNFLY_CLASS = /pf-(?:v6-[a-z]+-[\w-]+|m-[\w-]+)/g;
const NAMED_AT_RUN_TIME = /^pf-v6-pficon/;
const CUSTOM_PROPERTY = /--pf-[\w-]+/g;

/** Drops the custom properties that nothing reads (a kept rule of any of the stylesheets, or the
 * code), until none is left: a property may be set in one stylesheet and read in another. */
function dropUnreadProperties(roots: postcss.Root[], readByCode: Set<string>) {
  for (let removed = true; removed;) {
    removed = false;
    const read = new Set(readByCode);
    for (const root of roots)
      root.walkDecls((declaration) => {
        for (const name of declaration.value.match(CUSTOM_PROPERTY) ?? []) read.add(name);
      });
    for (const root of roots)
      root.walkDecls(/^--pf-/, (declaration) => {
        if (!read.has(declaration.prop)) {
          declaration.remove();
          removed = true;
        }
      });
  }
  for (const root of roots) {
    root.walkRules((rule) => {
      if (rule.nodes.length === 0) rule.remove();
    });
    root.walkAtRules((atRule) => {
      if (atRule.nodes !== undefined && atRule.nodes.length === 0) atRule.remove();
    });
  }
}

/** Keeps, of each rule outside keyframes, the selectors that `usable` accepts; a rule left with none goes. */
function keepSelectors(root: postcss.Root, usable: (selector: string) => boolean) {
  root.walkRules((rule) => {
    if (rule.parent?.type === 'atrule' && /keyframes$/.test((rule.parent as postcss.AtRule).name)) return;
    const kept = rule.selectors.filter(usable);
    if (kept.length === 0) rule.remove();
    else if (kept.length < rule.selectors.length) rule.selectors = kept;
  });
}

const codeOf = (bundle: Rollup.OutputBundle) =>
  Object.values(bundle)
    .map((file) => (file.type === 'chunk' ? file.code : ''))
    .join('\n');

function trimmedStyles(): Plugin {
  return {
    name: 'trimmed-styles',
    apply: 'build',
    enforce: 'post',
    generateBundle(_, bundle) {
      const code = codeOf(bundle);
      const named = new Set(code.match(PATTERNFLY_CLASS) ?? []);
      const readByCode = new Set(code.match(CUSTOM_PROPERTY) ?? []);
      const usable = (selector: string) =>
        (selector.replace(/:not\([^)]*\)/g, '').match(PATTERNFLY_CLASS) ?? []).every(
          (name) => named.has(name) || NAMED_AT_RUN_TIME.test(name),
        );
      const sheets = Object.values(bundle).flatMap((file) =>
        file.type === 'asset' && file.fileName.endsWith('.css')
          ? [{ file, root: postcss.parse(String(file.source)) }]
          : [],
      );
      for (const { root } of sheets) keepSelectors(root, usable);
      dropUnreadProperties(
        sheets.map(({ root }) => root),
        readByCode,
      );
      for (const { file, root } of sheets) file.source = root.toResult().css;
    },
  };
}

// The first screen (sign-in, dashboard) waits for its stylesheet, so that stylesheet holds only the
// rules whose classes the first screen draws: those listed in first-screen-classes.txt (kept up to
// date by tests/test_first_screen_browser.py). The page's whole stylesheet comes once the first
// screen is drawn, ahead of the styles of what comes later (app/shared/later.ts), so that the
// cascade is then the same as with one stylesheet.
const FIRST_SCREEN_CLASSES = fileURLToPath(new URL('first-screen-classes.txt', import.meta.url));
const CLASS_IN_SELECTOR = /\.(-?[_a-zA-Z][\w-]*)/g;

function firstScreenStyles(): Plugin {
  return {
    name: 'first-screen-styles',
    apply: 'build',
    enforce: 'post',
    generateBundle(_, bundle) {
      const drawn = new Set(readFileSync(FIRST_SCREEN_CLASSES, 'utf8').split(/\s+/).filter(Boolean));
      // the entry's stylesheet, and that of app/shared/laterStyles.ts (whose code may share a chunk)
      const index = Object.values(bundle).find((file) => file.type === 'chunk' && file.name === 'index');
      const [firstName] = index?.type === 'chunk' ? (index.viteMetadata?.importedCss ?? []) : [];
      const first = firstName ? bundle[firstName] : undefined;
      const later = Object.values(bundle).find(
        (file) => file.type === 'asset' && file.names.includes('laterStyles.css'),
      );
      if (first?.type !== 'asset' || later?.type !== 'asset')
        throw new Error('the entry or laterStyles has no stylesheet');
      const whole = String(first.source);
      const root = postcss.parse(whole);
      // the fonts are declared once, by the first sheet: declared again they would count as not loaded
      const wholeLater = postcss.parse(whole);
      wholeLater.walkAtRules('font-face', (fontFace) => {
        fontFace.remove();
      });
      keepSelectors(root, (selector) =>
        [...selector.replace(/:not\([^)]*\)/g, '').matchAll(CLASS_IN_SELECTOR)].every(([, name]) => drawn.has(name)),
      );
      // a property that another screen's stylesheet reads stays: that one may come before the whole
      // sheet, which sets all the properties again
      const readElsewhere = Object.values(bundle)
        .filter((file) => file.type === 'asset' && file.fileName.endsWith('.css') && file !== first && file !== later)
        .flatMap((file) => String(file.type === 'asset' ? file.source : '').match(/var\(--pf-[\w-]+/g) ?? [])
        .map((read) => read.slice(4));
      dropUnreadProperties([root], new Set([...(codeOf(bundle).match(CUSTOM_PROPERTY) ?? []), ...readElsewhere]));
      first.source = root.toResult().css;
      later.source = wholeLater.toResult().css + String(later.source);
    },
  };
}

// The stylesheets are rewritten above after Vite has named them by their content, so their names
// would not follow what the rewriting reads (the code's class names, the first screen's list). Each
// of the two stylesheets that the rewriting changes imports a line that carries a digest of all of
// that, so that their names change whenever it does (the assets are cached for good by name).
const STYLES_VERSION = /^virtual:styles-version-(first|later)\.css$/;

function stylesVersion(): Plugin {
  const here = fileURLToPath(new URL('.', import.meta.url));
  const inputs = () => {
    const walk = (dir: string): string[] =>
      readdirSync(dir)
        .sort()
        .flatMap((name) => {
          const path = join(dir, name);
          return statSync(path).isDirectory() ? walk(path) : [path];
        });
    const digest = createHash('sha256');
    for (const path of [...walk(fileURLToPath(new URL('src', import.meta.url))), FIRST_SCREEN_CLASSES])
      digest.update(relative(here, path)).update(readFileSync(path)); // the same in any checkout
    digest.update(readFileSync(fileURLToPath(import.meta.url)));
    return digest.digest('hex').slice(0, 12);
  };
  return {
    name: 'styles-version',
    resolveId: (id) => (STYLES_VERSION.test(id) ? id : undefined),
    load: (id) => (STYLES_VERSION.test(id) ? `:root{--admin2-styles:"${inputs()}"}` : undefined),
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
  plugins: [react(), stylesVersion(), bootFirst(), trimmedStyles(), firstScreenStyles(), precompressed()],
  build: {
    outDir,
    emptyOutDir: true,
    chunkSizeWarningLimit: 2000,
    rollupOptions: {
      input: {
        index: fileURLToPath(new URL('index.html', import.meta.url)),
        boot: fileURLToPath(new URL('src/boot.ts', import.meta.url)),
      },
      output: {
        // a screen's code in one or two requests, not in many small ones
        experimentalMinChunkSize: 16384,
        // but the Russian texts on their own: a page in English never loads them
        manualChunks: (id) => (id.endsWith('/app/shared/russian.ts') ? 'russian' : undefined),
      },
    },
  },
});
