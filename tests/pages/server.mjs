// A loopback stand-in for the shell's asset handler: the same path fallbacks,
// content types and headers, and the same Content-Security-Policy on pages,
// so a page that breaks the policy here breaks it in the app too.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { servedAssets } from './dist.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));

// The configured policy, word for word as the app carries it.
export const POLICY =
  "default-src 'self'; style-src 'self'; font-src 'self'; img-src 'self' data:; " +
  "connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; " +
  "form-action 'none'; frame-ancestors 'none'";

export const SCRIPT_ORDER = ['/rules.mjs', '/app.js'];

const BY_EXTENSION = {
  html: 'text/html',
  js: 'text/javascript',
  mjs: 'text/javascript',
  css: 'text/css',
  json: 'application/json',
  svg: 'image/svg+xml',
};

export function scriptDigest(bytes) {
  return `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
}

export function pagePolicy(assets) {
  const digests = SCRIPT_ORDER.filter((p) => assets.has(p)).map((p) => scriptDigest(assets.get(p)));
  if (digests.length === 0) return POLICY;
  return `${POLICY}; script-src 'self' ${digests.join(' ')}`;
}

function contentType(path, bytes) {
  const ext = path.includes('.') ? path.slice(path.lastIndexOf('.') + 1) : '';
  if (ext !== 'svg' && bytes.subarray(0, 4).toString('latin1') === 'wOF2') return 'application/font-woff';
  return BY_EXTENSION[ext] ?? 'text/html';
}

function decodePath(raw) {
  try {
    return decodeURIComponent(raw);
  } catch {
    return Buffer.from(unescape(raw), 'latin1').toString('utf8');
  }
}

// Resolves a request path to [asset key or null, path after step 3].
export function resolve(assets, urlPath) {
  let path = urlPath.split(/[?#]/)[0];
  if (path.endsWith('/')) path = path.slice(0, -1);
  path = decodePath(path);
  path = path === '' ? 'index.html' : path.replace(/^\//, '');
  const key = (p) => '/' + p.split(/[\\/]/).filter(Boolean).join('/');
  for (const candidate of [path, `${path}.html`, `${path}/index.html`, 'index.html']) {
    if (assets.has(key(candidate))) return [key(candidate), path];
  }
  return [null, path];
}

// The stand-in for app.js until the real one lands: it loads what app.js
// loads, so the policy, the word list and the rules module are exercised.
export const STUB_APP = readFileSync(join(HERE, 'fixtures', 'stub-app.js'));

// Starts the server. `extra` adds or replaces assets ('/path' -> text or bytes).
// Resolves with { origin, assets, requests, close() }.
export async function startServer({ extra = {}, settings } = {}) {
  const assets = servedAssets(settings);
  if (!assets.has('/app.js')) assets.set('/app.js', STUB_APP);
  for (const [path, body] of Object.entries(extra)) assets.set(path, Buffer.from(body));
  const requests = [];
  let origin = '';
  const server = createServer((req, res) => {
    const [key, path] = resolve(assets, req.url);
    requests.push({ url: req.url, served: key });
    const headers = { 'Access-Control-Allow-Origin': origin, 'Cache-Control': 'no-store' };
    if (!key) {
      res.writeHead(500, { ...headers, 'Content-Type': 'text/plain' });
      res.end(`asset not found: ${path}`);
      return;
    }
    const bytes = assets.get(key);
    if (key.endsWith('.html')) headers['Content-Security-Policy'] = pagePolicy(assets);
    res.writeHead(200, { ...headers, 'Content-Type': contentType(path, bytes) });
    res.end(bytes);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    assets,
    requests,
    close: () => new Promise((ok) => server.close(ok)),
  };
}
