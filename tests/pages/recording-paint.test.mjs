// The recording screen touches the page only where something changed: every
// write to the page makes the engine lay out and repaint, five times a second
// for hours, on a display that the processor paints.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { LIVE, closeAll, launch, recStats, snapshot, ticks } from './flows.mjs';

after(closeAll);

// Counts every write to the drawing area and the sidebar, by what it touched:
// the text of a timer, the height of a bar of one meter, or anything else. A
// bar's height is counted when it is set, whether or not it changes: the
// engine drops a write of the same value before any observer could see it.
function countWrites() {
  const counts = {};
  const add = (key) => { counts[key] = (counts[key] ?? 0) + 1; };
  window.__writes = counts;
  const isBar = (el) => el instanceof Element && el.matches('.meter > i');
  const inline = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'style');
  Object.defineProperty(HTMLElement.prototype, 'style', {
    ...inline,
    get() {
      const style = inline.get.call(this);
      if (!isBar(this)) return style;
      const counted = `bars ${this.parentElement.id}`;
      return new Proxy(style, {
        set(target, key, value) {
          if (key === 'height' || key === 'cssText') add(counted);
          target[key] = value;
          return true;
        },
        get(target, key) {
          if (key === 'setProperty') return (...args) => { add(counted); return target.setProperty(...args); };
          const value = target[key];
          return typeof value === 'function' ? value.bind(target) : value;
        },
      });
    },
  });
  const what = (record) => {
    const el = record.target.nodeType === Node.ELEMENT_NODE ? record.target : record.target.parentElement;
    if (el.matches('.timer, #recTime')) return `text ${el.id || el.className}`;
    if (isBar(el) && record.attributeName === 'style') return null;
    return `other ${el.localName}.${el.className}`;
  };
  const observer = new MutationObserver((records) => records.forEach((r) => { const key = what(r); if (key) add(key); }));
  for (const root of [document.getElementById('app'), document.getElementById('nav')]) {
    if (root) observer.observe(root, { subtree: true, childList: true, attributes: true, characterData: true });
  }
}
const writes = (page) => page.evaluate(() => {
  const out = { ...window.__writes };
  for (const k of Object.keys(window.__writes)) delete window.__writes[k];
  return out;
});

test('a tick writes the timer when its text changes and a bar when its level changes', async () => {
  const steady = { ...LIVE, video: true, you: 0.3, patient: 0.5, elapsed: 60 };
  const { app, main, orv } = await launch({
    pages: 'both', session: snapshot({ recording: true }), answers: { rec_stats: steady },
  });
  try {
    const stats = recStats(app, steady);
    await ticks(app, 29); // every bar of both meters now shows the steady levels
    for (const page of [main, orv]) await page.evaluate(countWrites);

    // Two seconds of steady sound: the clock moves twice, no bar moves.
    for (let i = 1; i <= 10; i++) {
      stats.now = { ...steady, elapsed: (300 + i) / 5 };
      await ticks(app, 1);
    }
    const clockOnly = { 'text timer': 2 };
    assert.deepEqual(await writes(main), { ...clockOnly, 'text recTime': 2 }, 'main window');
    assert.deepEqual(await writes(orv), clockOnly, 'popover');

    // One loud moment enters at the right of the microphone meter and moves left.
    const cases = [
      ['the loud level enters', 0.9, { 'bars you': 1 }],
      ['it moves one bar left', 0.3, { 'bars you': 2 }],
      ['and on', 0.3, { 'bars you': 2 }],
    ];
    for (const [what, you, want] of cases) {
      stats.now = { ...steady, elapsed: 62.2, you };
      await ticks(app, 1);
      for (const page of [main, orv]) assert.deepEqual(await writes(page), want, what);
    }
  } finally {
    await app.close();
  }
});

test('each meter box contains its layout and paint, so an easing bar repaints the meter alone', async () => {
  const { app, main } = await launch({
    pages: 'main', session: snapshot({ recording: true }), answers: { rec_stats: { ...LIVE, video: true } },
  });
  try {
    await ticks(app, 1);
    const meters = await main.evaluate(() => [...document.querySelectorAll('.meter')].map((m) => {
      const contain = getComputedStyle(m).contain;
      const all = contain === 'strict' || contain === 'content' ? ['layout', 'paint'] : contain.split(' ');
      const bars = [...m.children].map((bar) => bar.getBoundingClientRect());
      return {
        id: m.id, layout: all.includes('layout'), paint: all.includes('paint'), height: m.offsetHeight,
        // Contained, the box still takes its column's width and its bars their share of it.
        filled: bars.every((bar) => bar.width > 2 && bar.height >= 4) && m.offsetWidth > 150,
      };
    }));
    assert.deepEqual(meters, [
      { id: 'you', layout: true, paint: true, height: 40, filled: true },
      { id: 'patient', layout: true, paint: true, height: 40, filled: true },
    ]);
  } finally {
    await app.close();
  }
});
