// Every text the page passes through t('…') has its Russian translation in src/app/shared/russian.ts,
// and the catalogue holds no text that the page no longer uses.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const source = fileURLToPath(new URL('../src', import.meta.url));
const files = [];
const walk = (dir) => {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path);
    else if (/\.tsx?$/.test(name) && !name.endsWith('.d.ts')) files.push(path);
  }
};
walk(source);

const used = new Set();
for (const file of files) {
  for (const match of readFileSync(file, 'utf8').matchAll(/\bt\(\s*'((?:[^'\\]|\\.)*)'/g)) used.add(match[1]);
  // texts that reach t() through a table (route titles and labels, state names, filter choices)
  for (const match of readFileSync(file, 'utf8').matchAll(/(?:title|label): '((?:[^'\\]|\\.)*)'/g)) used.add(match[1]);
}
const catalogue = readFileSync(join(source, 'app/shared/russian.ts'), 'utf8');
const known = new Set([...catalogue.matchAll(/^\s*(?:'((?:[^'\\]|\\.)*)'|(\w+)):/gm)].map((m) => m[1] ?? m[2]));
const extra = new Set(
  [...catalogue.matchAll(/^\s*\/\/ used through tables: (.*)$/gm)].flatMap((m) => m[1].split(',').map((s) => s.trim())),
);
const missing = [...used].filter((text) => !known.has(text));
const unused = [...known].filter((text) => !used.has(text) && !extra.has(text));
if (missing.length || unused.length) {
  for (const text of missing) console.error(`no Russian text for: ${text}`);
  for (const text of unused) console.error(`Russian text no longer used: ${text}`);
  process.exit(1);
}
console.log(`i18n: ${used.size} texts, all translated`);
