// Both pages in headless Chromium under the real policy: they load with their
// styles, scripts, word list and font, the pictures render, and reduced
// motion stops every animation.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { DIST_DIR } from './dist.mjs';
import { closeBrowser, openApp } from './harness.mjs';
import { POLICY, STUB_APP, scriptDigest } from './server.mjs';

after(closeBrowser);

const STUBBED = !existsSync(join(DIST_DIR, 'app.js'));

const FRAMES = {
  'index.html': ['orv', [
    'body > header.top', 'header.top > span.wordmark:first-child > svg', 'header.top > button#openMain.ghost.small:last-child',
    'body > main#app']],
  'main.html': ['main', [
    'body > nav.side', 'nav.side > span.wordmark:first-child > svg', 'nav.side > div#nav:last-child', 'body > main#app']],
};

test('both pages load under the real policy with their frame, styles, rules and words', async () => {
  const app = await openApp();
  try {
    for (const [path, [view, frame]] of Object.entries(FRAMES)) {
      const page = await app.context.newPage();
      const response = await page.goto(`${app.origin}/${path}`);
      await page.waitForLoadState('networkidle');

      const policy = response.headers()['content-security-policy'];
      const digests = ['/rules.mjs', '/app.js'].map((p) => scriptDigest(app.server.assets.get(p)));
      assert.equal(policy, `${POLICY}; script-src 'self' ${digests.join(' ')}`, path);

      const shape = await page.evaluate(() => ({
        lang: document.documentElement.lang,
        charset: document.characterSet,
        title: document.title,
        head: [...document.head.children].map((el) =>
          [el.localName, el.getAttribute('rel') ?? el.getAttribute('type') ?? el.getAttribute('charset') ?? '',
            el.getAttribute('href') ?? el.getAttribute('src') ?? el.textContent]),
        view: document.body.dataset.view,
        background: getComputedStyle(document.body).backgroundColor,
        wordmark: (() => {
          const svg = document.querySelector('.wordmark svg');
          const box = svg.getBoundingClientRect();
          return [svg.getAttribute('viewBox'), svg.getAttribute('aria-hidden'), Math.round(box.width), Math.round(box.height),
            getComputedStyle(svg.querySelector('circle')).fill, svg.closest('.wordmark').textContent.trim()];
        })(),
      }));
      assert.deepEqual(shape.head, [
        ['meta', 'utf-8', ''], ['title', '', 'Orvelline'], ['link', 'stylesheet', 'tokens.css'],
        ['link', 'stylesheet', 'app.css'], ['script', 'module', 'app.js'],
      ], path);
      assert.deepEqual([shape.lang, shape.charset, shape.view], ['en', 'UTF-8', view], path);
      assert.equal(shape.background, 'rgb(255, 251, 240)', `${path}: the style sheets apply`);
      assert.deepEqual(shape.wordmark, ['0 0 80 80', 'true', 24, 24, 'rgb(255, 194, 61)', 'orvelline'], path);
      for (const selector of frame) {
        assert.equal(await page.locator(selector).count(), 1, `${path}: ${selector}`);
      }
      if (view === 'orv') {
        const button = page.locator('#openMain');
        assert.deepEqual([await button.textContent(), await button.getAttribute('title')],
          ['Open Orvelline', 'Open the Orvelline window']);
      }
      if (STUBBED) {
        // The stand-in imported the rules module and fetched the word list.
        assert.equal(await page.evaluate(() => document.body.dataset.stubReady), 'Note ready', path);
      }
      await page.close();
    }
  } finally {
    await app.close();
  }
});

test('the font loads with its whole weight range and sets the text', async () => {
  const app = await openApp();
  try {
    const page = await app.open('main.html');
    const font = await page.evaluate(async () => {
      await document.fonts.load('600 15px Nunito');
      await document.fonts.ready;
      const faces = [...document.fonts].filter((f) => f.family.replaceAll('"', '') === 'Nunito');
      const width = (font) => {
        const ctx = document.createElement('canvas').getContext('2d');
        ctx.font = font;
        return ctx.measureText('orvelline Visits 0123').width;
      };
      return {
        faces: faces.map((f) => [f.status, f.weight]),
        light: width('200 19px Nunito'),
        black: width('1000 19px Nunito'),
        fallback: width('600 19px sans-serif'),
        body: width('600 19px Nunito'),
      };
    });
    assert.deepEqual(font.faces, [['loaded', '200 1000']]);
    assert.ok(font.black > font.light * 1.05, `weights differ: ${font.light} .. ${font.black}`);
    assert.notEqual(font.body, font.fallback, 'Nunito, not the fallback');
  } finally {
    await app.close();
  }
});

const PICTURES = [
  ['idle', []],
  ['recording', [[209, 74, 61]]],
  ['paused', []],
  ['sending', [[255, 255, 255]]],
  ['transcribing', []],
  ['writing', [[255, 233, 168], [209, 74, 61]]],
  ['ready', [[209, 74, 61]]],
  ['copied', [[56, 140, 97]]],
  ['oops', [[219, 232, 255]]],
];

test('every picture renders in the page, in its colours, at the mascot sizes', async () => {
  const app = await openApp();
  try {
    const page = await app.open('main.html');
    for (const [mood, extras] of PICTURES) {
      const seen = await page.evaluate(async ([mood, colours]) => {
        const img = new Image();
        img.src = `orvel/${mood}.svg`;
        img.alt = '';
        img.className = 'face';
        await img.decode();
        document.body.append(img);
        const small = img.cloneNode();
        small.className = 'face small';
        document.body.append(small);
        await small.decode();
        const canvas = document.createElement('canvas');
        canvas.width = 288;
        canvas.height = 256;
        const ctx = canvas.getContext('2d');
        ctx.drawImage(img, 0, 0, 288, 256);
        const px = ctx.getImageData(0, 0, 288, 256).data;
        const count = ([r, g, b]) => {
          let n = 0;
          for (let i = 0; i < px.length; i += 4) {
            if (px[i + 3] > 250 && Math.abs(px[i] - r) < 6 && Math.abs(px[i + 1] - g) < 6 && Math.abs(px[i + 2] - b) < 6) n++;
          }
          return n;
        };
        const sizes = [img, small].map((el) => el.getBoundingClientRect()).map((r) => [Math.round(r.width), Math.round(r.height)]);
        img.remove();
        small.remove();
        return { body: count([255, 194, 61]), ink: count([43, 39, 34]), extras: colours.map(count), sizes };
      }, [mood, extras]);
      assert.ok(seen.body > 288 * 256 * 0.2, `${mood}: the yellow body (${seen.body} px)`);
      assert.ok(seen.ink > 150, `${mood}: dark features (${seen.ink} px)`);
      seen.extras.forEach((n, i) => assert.ok(n > 40, `${mood}: extra colour ${extras[i]} (${n} px)`));
      assert.deepEqual(seen.sizes, [[124, 110], [95, 84]], `${mood}: face and face small`);
    }
  } finally {
    await app.close();
  }
});

// Adds one of each moving part to the page, kept as window.parts: the
// mascot, the recording dot, the current step's spinner and a two-bar meter.
async function addMovingParts(page) {
  await page.evaluate(async () => {
    const el = (tag, cls, parent = document.body) => {
      const e = document.createElement(tag);
      e.className = cls;
      parent.append(e);
      return e;
    };
    const face = el('img', 'face');
    face.src = 'orvel/idle.svg';
    face.alt = '';
    await face.decode();
    const meter = el('div', 'meter');
    window.parts = {
      bob: face,
      pulse: el('span', 'dot'),
      spin: el('b', '', el('div', 'step on', el('div', 'steps'))),
      bars: [el('i', '', meter), el('i', '', meter)],
    };
  });
}

// The running animations once the meter's bars change height.
async function movingParts(page) {
  await addMovingParts(page);
  return page.evaluate(() => {
    const { bars } = window.parts;
    bars.forEach((bar) => (bar.style.height = '10%'));
    getComputedStyle(bars[0]).height;
    bars.forEach((bar) => (bar.style.height = '90%'));
    const running = document.getAnimations().filter((a) => a.playState === 'running');
    return {
      animations: running.map((a) => a.animationName ?? `transition ${a.transitionProperty}`).sort(),
      barHeight: Math.round(parseFloat(getComputedStyle(bars[0]).height)),
    };
  });
}

test('reduced motion leaves no running animation while the meter still shows levels', async () => {
  const cases = [
    [false, ['bob', 'pulse', 'spin', 'transition height', 'transition height']],
    [true, []],
  ];
  for (const [reducedMotion, want] of cases) {
    // The stand-in script draws nothing, so only the probe's own parts move.
    const app = await openApp({ reducedMotion, extra: { '/app.js': STUB_APP } });
    try {
      const page = await app.open('main.html');
      const { animations, barHeight } = await movingParts(page);
      assert.deepEqual(animations, want, `reduced motion ${reducedMotion}`);
      if (reducedMotion) assert.equal(barHeight, Math.round(56 * 0.9), 'the bar shows its level at once');
    } finally {
      await app.close();
    }
  }
});

// The endless animations step between the frames a screen can show and
// stand still between them: every frame is painted by the processor on a
// display without a GPU. Each stays within half a step of the eased motion
// it stands for: a 5px ease-in-out rise and fall in 2.4 s, an ease-in-out
// pulse to 30% opacity in 1.2 s, one even turn a second.
test('the endless animations keep their eased motion in few steps', async () => {
  const app = await openApp({ extra: { '/app.js': STUB_APP } });
  try {
    const page = await app.open('main.html');
    await addMovingParts(page);
    const seen = await page.evaluate(() => {
      const read = {
        bob: (e) => new DOMMatrix(getComputedStyle(e).transform).m42,
        pulse: (e) => parseFloat(getComputedStyle(e).opacity),
        spin: (e) => {
          const m = new DOMMatrix(getComputedStyle(e).transform);
          return ((Math.atan2(m.b, m.a) * 180) / Math.PI + 360) % 360;
        },
      };
      const out = {};
      for (const [name, read1] of Object.entries(read)) {
        const e = window.parts[name];
        const a = e.getAnimations()[0];
        a.pause();
        const duration = a.effect.getTiming().duration;
        const samples = [];
        for (let t = 0; t < duration; t += 5) {
          a.currentTime = t;
          samples.push([t / duration, read1(e)]);
        }
        out[name] = samples;
      }
      return out;
    });
    // ease-in-out, cubic-bezier(.42, 0, .58, 1), of a fraction of time
    const bezier = (t, a, b) => 3 * (1 - t) ** 2 * t * a + 3 * (1 - t) * t ** 2 * b + t ** 3;
    const ease = (x) => {
      let lo = 0;
      let hi = 1;
      for (let i = 0; i < 50; i += 1) {
        const mid = (lo + hi) / 2;
        if (bezier(mid, 0.42, 0.58) < x) lo = mid;
        else hi = mid;
      }
      return bezier((lo + hi) / 2, 0, 1);
    };
    const there = (x) => ease(x < 0.5 ? 2 * x : 2 - 2 * x); // out and back
    const cases = [
      ['bob', (x) => -5 * there(x), 0.5, 12],
      ['pulse', (x) => 1 - 0.7 * there(x), 0.05, 16],
      ['spin', (x) => 360 * x, 18, 20],
    ];
    for (const [name, exact, within, frames] of cases) {
      const samples = seen[name];
      const off = Math.max(...samples.map(([x, v]) => Math.abs(v - exact(x))));
      assert.ok(off <= within + 1e-3, `${name} strays ${off} from its eased motion`);
      const shown = new Set(samples.map(([, v]) => v.toFixed(3))).size;
      assert.ok(shown <= frames, `${name} shows ${shown} different frames a cycle, want at most ${frames}`);
    }
  } finally {
    await app.close();
  }
});

test('the 380-pixel popover never scrolls sideways: a long name wraps inside its row', async () => {
  const app = await openApp();
  try {
    const { orv } = await app.openBoth();
    const box = await orv.evaluate(() => {
      const list = document.createElement('div');
      list.className = 'list';
      const row = document.createElement('button');
      row.className = 'item';
      const avatar = Object.assign(document.createElement('span'), { className: 'avatar', textContent: 'AB' });
      const who = Object.assign(document.createElement('span'), { className: 'who' });
      const name = Object.assign(document.createElement('span'), { className: 'name', textContent: 'X'.repeat(80) });
      const when = Object.assign(document.createElement('span'), { className: 'when', textContent: '9:41' });
      const chip = Object.assign(document.createElement('span'), { className: 'chip amber', textContent: 'Note ready' });
      who.append(name);
      row.append(avatar, who, when, chip);
      list.append(row);
      document.getElementById('app').append(list);
      const r = row.getBoundingClientRect();
      const n = name.getBoundingClientRect();
      return { rowRight: r.right, nameRight: n.right, nameHeight: n.height, scroll: document.scrollingElement.scrollWidth };
    });
    assert.ok(box.scroll <= 380, `page width ${box.scroll}`);
    assert.ok(box.rowRight <= 380 - 16, `row ends at ${box.rowRight}`);
    assert.ok(box.nameRight <= box.rowRight, 'name stays in its row');
    assert.ok(box.nameHeight > 30, 'name wraps onto several lines');
  } finally {
    await app.close();
  }
});

test('in the page, the rules module labels days by the browser clock and zone', async () => {
  // 00:30 on Monday 9 March 2026 in New York, an hour after clocks went forward.
  const now = new Date('2026-03-09T04:30:00Z');
  const app = await openApp({ timezoneId: 'America/New_York', clock: { time: now } });
  try {
    const page = await app.open('index.html', { width: 380, height: 600 });
    const labels = await page.evaluate(async () => {
      const { byDay } = await import('./rules.mjs');
      const rows = ['2026-03-09T04:00:00Z', '2026-03-08T16:00:00Z', '2026-03-08T04:45:00Z', '2026-03-08T04:15:00Z']
        .map((createdAt) => ({ createdAt }));
      return byDay(rows).map(([label, group]) => [label, group.length]);
    });
    // 04:45Z on the 8th is 23:45 on Saturday there; 24 hours before now is 23:30 on Saturday.
    assert.deepEqual(labels, [['Today', 1], ['Yesterday', 1], ['Saturday, Mar 7', 2]]);
  } finally {
    await app.close();
  }
});
