// Helpers for the suites that drive the core script through whole flows: a
// signed-in start, waiting until a page has caught up with the bridge, moving
// the 200 ms tick, and counting redraws.
import { setTimeout as wait } from 'node:timers/promises';
import { closeBrowser, openApp, SIGNED_OUT } from './harness.mjs';

export const NOON = new Date('2026-03-09T12:00:00Z');

// A session snapshot: signed in unless told otherwise.
export const snapshot = (over = {}) => ({ ...SIGNED_OUT.session, signedIn: true, ...over });

// Preferences a returning clinician has: welcome and primer already passed.
export const RETURNING = Object.freeze({ welcomed: '1', micPrimed: '1' });

// In every page: preferences seeded once per context, a count of bridge calls
// still pending, and a count of whole redraws of the drawing area.
function instrument(prefs) {
  if (location.protocol !== 'http:') return; // the blank page a new tab starts on
  if (localStorage.getItem('__seeded') === null) {
    localStorage.setItem('__seeded', '1');
    for (const [k, v] of Object.entries(prefs)) localStorage.setItem(k, v);
  }
  window.__pending = 0;
  window.__redraws = 0;
  const invoke = window.orvelline.invoke;
  window.orvelline.invoke = (cmd, args) => {
    window.__pending += 1;
    // finally() keeps a rejection that the page leaves unhandled unhandled.
    return invoke(cmd, args).finally(() => { window.__pending -= 1; });
  };
  document.addEventListener('DOMContentLoaded', () => {
    const app = document.getElementById('app');
    new MutationObserver(() => { window.__redraws += 1; }).observe(app, { childList: true });
  });
}

// Opens the app with a fake clock and the given snapshot and answers, then the
// pages ('orv', 'main' or 'both'; a fresh 'main' or 'both' app takes the time
// zone `timezoneId` when given);
// resolves once each page has drawn. A
// popover-only app is opened once per file and then reloaded for each test:
// its close() checks the faults of that test and leaves it open (closeAll()
// ends it).
let shared = null;

export async function launch(options = {}) {
  if ((options.pages ?? 'orv') !== 'orv') return openFresh(options);
  if (!shared) shared = await openFresh({});
  await refill(shared, options);
  const app = Object.create(shared.app);
  app.close = async () => {
    const faults = shared.app.faults.splice(0);
    if (faults.length) throw new Error(`page faults:\n  ${faults.join('\n  ')}`);
  };
  return { app, page: shared.page, orv: shared.page };
}

export async function closeAll() {
  if (shared) await shared.app.close();
  shared = null;
  await closeBrowser();
}

function script(app, { session = snapshot(), answers = {}, failures = {} }) {
  app.mock.answer('session', session);
  for (const [cmd, v] of Object.entries(answers)) app.mock.answer(cmd, v);
  for (const [cmd, v] of Object.entries(failures)) app.mock.fail(cmd, v);
}

async function openFresh(options) {
  const { prefs = RETURNING, pages = 'orv', time = NOON } = options;
  const app = await openApp({ clock: { time }, timezoneId: options.timezoneId });
  await app.context.addInitScript(instrument, prefs);
  script(app, options);
  const out = { app };
  if (pages === 'both' || pages === 'main') out.main = await app.open('main.html');
  if (pages === 'both' || pages === 'orv') out.orv = await app.open('index.html', { width: 380, height: 600 });
  out.page = out.orv ?? out.main;
  for (const p of [out.main, out.orv].filter(Boolean)) {
    p.setDefaultTimeout(5000);
    await drawn(p);
  }
  await quiet(app);
  return out;
}

// Back to a just-started popover: default answers, the given preferences, an
// empty call log, the clock at its start, and the page loaded again.
async function refill({ app, page }, options) {
  const { prefs = RETURNING, time = NOON } = options;
  app.mock.scripts = new Map(Object.entries(SIGNED_OUT).map(([cmd, value]) => [cmd, { value }]));
  script(app, options);
  await page.evaluate((p) => {
    localStorage.clear();
    localStorage.setItem('__seeded', '1');
    for (const [k, v] of Object.entries(p)) localStorage.setItem(k, v);
  }, prefs);
  await app.clock.setSystemTime(time);
  app.mock.calls.length = 0;
  await page.reload({ waitUntil: 'load' });
  await drawn(page);
  await quiet(app);
}

async function drawn(page) {
  for (let i = 0; i < 200; i++) {
    if (await page.evaluate(() => document.getElementById('app')?.childElementCount > 0)) return;
    await wait(10);
  }
  throw new Error('the page never drew');
}

// Waits until no page has a bridge call left to settle and the call log has
// stopped growing (calls held back by a fake-clock delay count as settled
// once nothing else moves).
export async function quiet(app) {
  let last = '';
  let same = 0;
  for (let i = 0; i < 250 && same < 3; i++) {
    await wait(8);
    const pending = [];
    for (const p of app.context.pages()) pending.push(await p.evaluate(() => window.__pending ?? 0));
    const now = `${app.mock.calls.length}/${pending.join(',')}`;
    same = now === last ? same + 1 : 0;
    last = now;
  }
}

// Runs the 200 ms tick n times, letting every page catch up after each.
export async function ticks(app, n = 1) {
  for (let i = 0; i < n; i++) {
    await app.clock.runFor(200);
    await quiet(app);
  }
}

// Raises a back-end event and waits for its effects.
export async function emit(app, event, payload = null) {
  const n = await app.mock.emit(event, payload);
  await quiet(app);
  return n;
}

// Clicks and waits for the effects.
export async function click(app, page, selector) {
  await page.click(selector);
  await quiet(app);
}

export const text = (page, selector = '#app') => page.locator(selector).innerText();
export const has = (page, selector) => page.locator(selector).count().then((n) => n > 0);
export const redraws = (page) => page.evaluate(() => window.__redraws);

// Waits up to 5 s until a command has been called: for work that begins with a
// fetch of the page's own files, which quiet() does not see.
export async function called(app, cmd) {
  for (let i = 0; i < 500 && !app.mock.callsOf(cmd).length; i++) await wait(10);
  await quiet(app);
  return app.mock.callsOf(cmd).length > 0;
}

// The last arguments a command was called with.
export const lastArgs = (app, cmd) => app.mock.callsOf(cmd).at(-1)?.args;

// Scripted recording statistics: tests change `stats.now` between ticks.
export function recStats(app, initial) {
  const stats = { now: { recording: true, ...initial } };
  app.mock.answer('rec_stats', () => stats.now);
  return stats;
}

export const LIVE = Object.freeze({
  recording: true, elapsed: 0, you: 0.2, patient: null, video: false, patientQuietSecs: 0,
  reconnecting: false, tracksCapped: false, diskFull: false, device: 'Desk Mic', note: null,
  warnAt: 9900, limitAt: 10800, silentSecs: 0,
});
