// The front-end files themselves: the asset list, the word list's shapes, no
// retired wording anywhere, styles that only use tokens, pages without inline
// code, the pictures, the font, the build settings and the icons.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { rawColours } from './css-colours.mjs';
import { DIST_DIR, SETTINGS, SETTING_TOKEN, rawAssets, servedAssets, servedText } from './dist.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const text = (path) => readFileSync(join(DIST_DIR, path), 'utf8');
const W = JSON.parse(text('strings.json'));

const PICTURES = {
  idle: ['Orvel', []],
  recording: ['Orvel listening to the visit', ['#D14A3D', '#FFFFFF']],
  paused: ['Orvel paused', []],
  sending: ['Orvel sending the recording', ['#FFFFFF']],
  transcribing: ['Orvel transcribing', []],
  writing: ['Orvel writing the note', ['#D14A3D', '#FFE9A8']],
  ready: ['Orvel with the note ready', ['#D14A3D']],
  copied: ['Orvel winking, note copied', ['#388C61', '#FFFFFF']],
  oops: ['Orvel worried, something went wrong', ['#DBE8FF']],
};

test('dist holds the front-end assets and nothing else', () => {
  const want = ['/index.html', '/main.html', '/app.js', '/rules.mjs', '/strings.json', '/tokens.css', '/app.css',
    '/consent.md', '/nunito.woff2', ...Object.keys(PICTURES).map((p) => `/orvel/${p}.svg`)];
  const have = [...rawAssets().keys()];
  // app.js comes with the screens; everything else is here now.
  assert.deepEqual(have.filter((p) => p !== '/app.js').sort(), want.filter((p) => p !== '/app.js').sort());
});

test('the word list has the shapes the screens read', () => {
  // Texts, objects of texts, or arrays of texts, one level deep (plus ask's arrays).
  const isText = (v) => typeof v === 'string' && v.trim() !== '';
  const textsOnly = (v, depth = 0) =>
    isText(v) || (depth < 2 && v !== null && typeof v === 'object' && Object.values(v).every((x) => textsOnly(x, depth + 1)));
  assert.deepEqual(Object.keys(W).sort(), ['_about', 'ask', 'baa', 'banned', 'captureStopped', 'captureStoppedHelp',
    'connect', 'consent', 'emptyTitle', 'filters', 'finishVisit', 'forgotPassword', 'micPrimer', 'newVisit', 'noAudio',
    'patientField', 'sealed', 'sinceLastVisit', 'startVisit', 'status', 'switchMic', 'tasks', 'visit', 'visits', 'welcome']);
  for (const [key, value] of Object.entries(W)) assert.ok(textsOnly(value), key);
  const shapes = [
    ['status', Object.keys(W.status), ['recording', 'transcribing', 'drafting', 'review', 'signed', 'failed']],
    ['consent', Object.keys(W.consent), ['verbal', 'written', 'saved']],
    ['tasks', Object.keys(W.tasks), ['title', 'keep', 'notOne', 'done', 'none', 'promise']],
    ['ask', Object.keys(W.ask), ['title', 'prompt', 'button', 'examples', 'working', 'nothing', 'error', 'busy', 'limit',
      'privacy', 'speakers']],
    ['filters', W.filters.length, 5],
    ['ask.examples', W.ask.examples.length, 2],
    ['ask.speakers', W.ask.speakers.length, 3],
    ['banned', W.banned.length, 11],
  ];
  for (const [what, have, want] of shapes) assert.deepEqual(have, want, what);
  // The filter chips keep their own words: changing a status label leaves them.
  assert.deepEqual(W.filters, ['All', 'Note ready', 'Writing', 'Signed', 'Needs attention']);
});

// Every text a file can put on screen, by kind of file.
function textsOf(path, bytes) {
  const src = bytes.toString('utf8');
  const strings = (re) => [...src.matchAll(re)].map((m) => m[2]);
  if (path.endsWith('.json')) {
    const out = [];
    const walk = (v, key) => {
      if (key === 'banned') return;
      if (typeof v === 'string') out.push(v);
      else if (v && typeof v === 'object') for (const [k, x] of Object.entries(v)) walk(x, k);
    };
    walk(JSON.parse(src));
    return out;
  }
  if (/\.(m?js)$/.test(path)) {
    const code = src.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|\s)\/\/.*$/gm, '$1');
    return [...code.matchAll(/(["'`])((?:\\.|(?!\1)[^\\])*)\1/g)].map((m) => m[2]);
  }
  if (/\.(html|svg)$/.test(path)) {
    return [...src.matchAll(/>([^<]+)</g)].map((m) => m[1]).concat(strings(/=(["'])([^"']*)\1/g));
  }
  if (path.endsWith('.md')) {
    return src.split('\n').flatMap((line) => [line, ...line.split(/\*\*|[*_#:]/)]);
  }
  if (path.endsWith('.css')) return strings(/(["'])([^"']*)\1/g);
  return [];
}

test('no text in dist equals a retired wording', () => {
  const banned = new Set(W.banned);
  const seen = new Set();
  for (const [path, bytes] of servedAssets()) {
    for (const t of textsOf(path, bytes)) {
      const trimmed = t.replace(/\s+/g, ' ').trim();
      seen.add(trimmed);
      assert.ok(!banned.has(trimmed), `${path} shows "${trimmed}"`);
    }
  }
  // The sweep reads every kind of file: a text of each is among what it saw.
  for (const sample of ['Note ready', 'Please sign in again.', 'Open Orvelline', 'Orvel paused', 'The form',
    'Subject: Recording your visit: consent form']) {
    assert.ok(seen.has(sample), sample);
  }
});

test('the colour check finds raw colours, and app.css has none', () => {
  const cases = [
    ['a { color: red }', 1], ['a { background: #fffbf0 }', 1], ['a { border: 1px solid rgb(0 0 0 / 5%) }', 1],
    ['a { --tint: hsl(0 0% 0%) }', 1], ['a { color: CanvasText }', 1],
    ['a { color: var(--ink); white-space: nowrap; background: transparent }', 0],
    ['a { --tint: color-mix(in srgb, var(--ink) 7%, transparent) }', 0],
  ];
  for (const [css, hits] of cases) assert.equal(rawColours(css).length, hits, css);
  assert.deepEqual(rawColours(text('app.css')), []);
});

test('tokens.css declares custom properties on the root only, and app.css uses no undeclared token', () => {
  const css = text('tokens.css').replace(/\/\*[\s\S]*?\*\//g, '').trim();
  const m = /^:root\s*\{([^}]*)\}$/.exec(css);
  assert.ok(m, 'one :root rule');
  const decls = m[1].split(';').map((d) => d.trim()).filter(Boolean);
  for (const d of decls) assert.match(d, /^--[a-z0-9-]+\s*:/, d);
  const declared = new Set(decls.map((d) => d.split(':')[0].trim()));
  for (const [, name] of text('app.css').matchAll(/^\s*(--[a-z0-9-]+)\s*:/gm)) declared.add(name);
  const used = new Set([...text('app.css').matchAll(/var\((--[a-z0-9-]+)\)/g)].map((v) => v[1]));
  assert.deepEqual([...used].filter((name) => !declared.has(name)), []);
});

test('the pages hold no script or style of their own', () => {
  for (const page of ['index.html', 'main.html']) {
    const html = text(page);
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
    assert.equal(scripts.length, 1, page);
    assert.match(scripts[0][1], /type="module"/);
    assert.match(scripts[0][1], /src="app\.js"/);
    assert.equal(scripts[0][2].trim(), '', `${page}: script element is empty`);
    assert.doesNotMatch(html, /<style\b/i, page);
    assert.doesNotMatch(html, /\sstyle\s*=/i, page);
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i, page);
    assert.doesNotMatch(html, /javascript:/i, page);
  }
});

test('each picture is an Orvel with its label, the shared base and only palette colours', () => {
  const base = ['#FFC23D', '#F59E72', '#2B2722'];
  for (const [mood, [label, extras]] of Object.entries(PICTURES)) {
    const svg = text(`orvel/${mood}.svg`);
    assert.match(svg, /^<svg [^>]*viewBox="-12 0 144 128"/, mood);
    assert.match(svg, /^<svg [^>]*role="img"/, mood);
    assert.equal(/aria-label="([^"]*)"/.exec(svg)?.[1], label, mood);
    assert.doesNotMatch(svg, /<(text|tspan|font|style|script|image|foreignObject)\b|href=|@ORVELLINE/i, mood);
    const colours = new Set([...svg.matchAll(/#[0-9A-Fa-f]{3,6}\b/g)].map((m) => m[0].toUpperCase()));
    assert.deepEqual([...colours].sort(), [...new Set([...base, ...extras])].sort(), mood);
    const rays = /<path d="([^"]*)" fill="none" stroke="#FFC23D" stroke-width="7" stroke-linecap="round"\/>/.exec(svg);
    assert.equal(rays?.[1].match(/M/g).length, 9, `${mood}: nine rays`);
    const cheeks = svg.match(/<ellipse [^>]*rx="4\.6" ry="2\.8"\/>/g) ?? [];
    assert.equal(cheeks.length, 2, `${mood}: two cheeks`);
    assert.match(svg, /<g fill="#F59E72" fill-opacity="\.55">/, mood);
  }
});

test('the font is the vendored Nunito file, unchanged, with its licence kept out of dist', () => {
  const font = readFileSync(join(DIST_DIR, 'nunito.woff2'));
  assert.equal(font.length, 39128);
  assert.equal(font.subarray(0, 4).toString('latin1'), 'wOF2');
  assert.equal(createHash('sha256').update(font).digest('hex'),
    'ba344451eab25b217a165363b1982048a5e5830a0daf36577973955a04cac793');
  assert.match(readFileSync(join(ROOT, 'third_party', 'nunito', 'LICENSE'), 'utf8'), /SIL Open Font License, Version 1\.1/);
});

test('build settings in dist are ones the build defines', () => {
  const cmake = readFileSync(join(ROOT, 'CMakeLists.txt'), 'utf8');
  const used = new Set();
  for (const [, bytes] of rawAssets()) for (const [, name] of bytes.toString('latin1').matchAll(SETTING_TOKEN)) used.add(name);
  assert.deepEqual([...used].sort(), ['ORVELLINE_COMPANY_NAME', 'ORVELLINE_SITE_URL', 'ORVELLINE_SUPPORT_EMAIL']);
  for (const name of used) assert.match(cmake, new RegExp(`set\\(${name} "[^"]+" CACHE STRING`), name);
  for (const [path, bytes] of servedAssets()) assert.ok(!bytes.includes('@ORVELLINE_'), `${path} filled`);
});

test('the consent form names the maker from the company setting', () => {
  for (const company of ['Test Maker Ltd', 'Other Maker GmbH']) {
    const consent = servedText('consent.md', { ...SETTINGS, ORVELLINE_COMPANY_NAME: company });
    assert.ok(consent.includes(`your clinic and ${company} have signed a business associate agreement`), company);
    assert.ok(consent.includes(`Orvelline is made by ${company}. Privacy: `), company);
  }
  assert.doesNotMatch(text('consent.md'), /Halden/, 'no maker written in');
});

function pngHeader(path) {
  const b = readFileSync(path);
  assert.equal(b.subarray(1, 4).toString('latin1'), 'PNG', path);
  return { width: b.readUInt32BE(16), height: b.readUInt32BE(20), depth: b[24], colour: b[25] };
}

test('icons: the packaging sizes, the icon group and three 44x44 RGBA tray images', () => {
  const icons = join(ROOT, 'icons');
  const cases = [
    ['32x32.png', 32], ['128x128.png', 128], ['128x128@2x.png', 256],
    ['tray-idle.png', 44], ['tray-recording-a.png', 44], ['tray-recording-b.png', 44],
  ];
  for (const [file, size] of cases) {
    assert.deepEqual(pngHeader(join(icons, file)), { width: size, height: size, depth: 8, colour: 6 }, file);
  }
  const tray = cases.slice(3).map(([f]) => readFileSync(join(icons, f)).toString('base64'));
  assert.equal(new Set(tray).size, 3, 'three different tray images');

  const ico = readFileSync(join(icons, 'icon.ico'));
  assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2)], [0, 1]);
  const sizes = [...Array(ico.readUInt16LE(4)).keys()].map((i) => ico[6 + 16 * i] || 256);
  assert.deepEqual(sizes, [16, 24, 32, 48, 64, 256]);
  assert.equal(readFileSync(join(icons, 'icon.icns')).subarray(0, 4).toString('latin1'), 'icns');
  assert.ok(existsSync(join(icons, 'icon.svg')) && existsSync(join(icons, 'make-icons')));
});
