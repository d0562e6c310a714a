// The front-end files as the app serves them: dist/ with the build settings
// filled in. The embedder does the same filling before it hashes the scripts,
// so tests read exactly the bytes a page would get.
import { mkdtempSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, sep } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const DIST_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');

// Values for tests; a real build takes them from its CMake cache settings of
// the same names.
export const SETTINGS = Object.freeze({
  ORVELLINE_SITE_URL: 'https://orvelline.test',
  ORVELLINE_SUPPORT_EMAIL: 'support@orvelline.test',
  ORVELLINE_COMPANY_NAME: 'Test Maker Ltd',
});

export const SETTING_TOKEN = /@(ORVELLINE_[A-Z_]+)@/g;
const TEXT_KINDS = /\.(html|js|mjs|json|css|md|svg)$/;

export function fill(text, settings = SETTINGS) {
  return text.replace(SETTING_TOKEN, (token, name) => {
    if (!(name in settings)) throw new Error(`no build setting named ${name}`);
    return settings[name];
  });
}

// Every file under dist/ as '/relative/path' -> bytes.
export function rawAssets(dir = DIST_DIR) {
  const out = new Map();
  const walk = (d) => {
    for (const name of readdirSync(d).sort()) {
      const full = join(d, name);
      if (statSync(full).isDirectory()) walk(full);
      else out.set('/' + relative(dir, full).split(sep).join('/'), readFileSync(full));
    }
  };
  walk(dir);
  return out;
}

// dist/ as served: text files filled with the settings.
export function servedAssets(settings = SETTINGS, dir = DIST_DIR) {
  const out = new Map();
  for (const [path, bytes] of rawAssets(dir)) {
    out.set(path, TEXT_KINDS.test(path) ? Buffer.from(fill(bytes.toString('utf8'), settings)) : bytes);
  }
  return out;
}

export function servedText(path, settings = SETTINGS) {
  return fill(readFileSync(join(DIST_DIR, path), 'utf8'), settings);
}

// Imports a dist module as served (settings filled) from a private copy.
export async function importServed(path, settings = SETTINGS) {
  const dir = mkdtempSync(join(tmpdir(), 'orv-dist-'));
  const file = join(dir, path.replace(/^\//, '').replaceAll('/', '_'));
  writeFileSync(file, servedText(path, settings));
  return import(pathToFileURL(file).href);
}
