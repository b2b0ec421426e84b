// Regenerates src/api/schema.d.ts from the published API description.
// The description is read from BROKER_SCHEMA_URL (e.g. http://127.0.0.1:8000/api/schema/) when set,
// else made by the web application itself (`manage.py spectacular`), so no server has to run.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));
const out = fileURLToPath(new URL('../src/api/schema.d.ts', import.meta.url));
let source = process.env.BROKER_SCHEMA_URL;
if (!source) {
  source = join(mkdtempSync(join(tmpdir(), 'schema-')), 'schema.yaml');
  const python = process.env.PYTHON ?? join(root, '.venv/bin/python');
  const yaml = execFileSync(python, [join(root, 'host/manage.py'), 'spectacular'], {
    cwd: root,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  writeFileSync(source, yaml);
}
// The file is rewritten only when the types changed, so that make sees no change otherwise.
const fresh = join(mkdtempSync(join(tmpdir(), 'types-')), 'schema.d.ts');
execFileSync('npx', ['openapi-typescript', source, '-o', fresh, '--silent'], { stdio: 'inherit' });
const types = readFileSync(fresh, 'utf8');
if (!existsSync(out) || readFileSync(out, 'utf8') !== types) {
  writeFileSync(out, types);
  console.log('src/api/schema.d.ts regenerated from the API description');
}
