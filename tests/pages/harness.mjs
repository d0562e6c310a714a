// Page-test harness: the two pages in headless Chromium, served by server.mjs
// under the app's real policy, with a scriptable stand-in for the shell's
// window.orvelline bridge. See README.md in this folder.
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';

export const CHROMIUM = process.env.ORV_CHROMIUM || '/usr/bin/chromium';
const FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

let shared = null;

// One browser per test file; each openApp() gets a fresh context.
export function browser() {
  shared ??= chromium.launch({ executablePath: CHROMIUM, args: FLAGS });
  return shared;
}

export async function closeBrowser() {
  if (shared) await (await shared).close();
  shared = null;
}

// The bridge as a page sees it. Answers come from the test (through the
// __orvInvoke binding); delays run on the page's timers, so a fake clock
// holds them back too.
function bridge() {
  const label = /(^|\/)main(\.html)?$/.test(location.pathname) ? 'main' : 'orv';
  const listeners = new Map();
  let nextId = 1;
  const report = (fault) => window.__orvFault(fault);
  document.addEventListener('securitypolicyviolation', (e) =>
    report(`policy blocked ${e.blockedURI || 'inline'} (${e.effectiveDirective}) at ${e.sourceFile}:${e.lineNumber}`));
  // A picture, style sheet or script that fails to load (a missing path is
  // answered with a page, which no picture decodes).
  window.addEventListener('error', (e) => {
    const el = e.target;
    if (el instanceof HTMLElement || el instanceof SVGElement) {
      report(`failed to load <${el.localName}> ${el.currentSrc || el.src || el.href || ''}`);
    }
  }, true);
  window.orvelline = {
    invoke(cmd, args = {}) {
      return window.__orvInvoke(label, cmd, args).then((answer) => new Promise((resolve, reject) => {
        const settle = () => (answer.ok ? resolve(answer.value) : reject(answer.error));
        if (answer.delay > 0) setTimeout(settle, answer.delay);
        else settle();
      }));
    },
    listen(event, handler) {
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return Promise.resolve(() => listeners.get(event).delete(id));
    },
  };
  Object.defineProperty(window, '__orvEmit', {
    value(event, payload) {
      const handlers = [...(listeners.get(event)?.values() ?? [])];
      for (const handler of handlers) handler({ event, id: 0, payload });
      return handlers.length;
    },
  });
}

// Answers of a signed-out back end with no recording; tests override what
// they need with mock.answer / mock.fail.
export const SIGNED_OUT = Object.freeze({
  session: {
    signedIn: false, unsent: false, waiting: [], recording: false, sending: false,
    recovered: false, expired: 0, locked: false, unreadable: 0, lastSent: null,
    diskEncrypted: true, update: null,
  },
  rec_stats: { recording: false },
  visits: [],
  me: null,
  templates: [],
  patients: [],
  mics: { names: [], default: null },
});

class Mock {
  constructor(context) {
    this.context = context;
    this.calls = [];
    this.scripts = new Map(Object.entries(SIGNED_OUT).map(([cmd, v]) => [cmd, { value: v }]));
  }

  // answer(cmd, value | (args, call) => value, { delay }) — resolve with it.
  answer(cmd, value, { delay = 0 } = {}) {
    this.scripts.set(cmd, { value, delay });
    return this;
  }

  // fail(cmd, text | (args, call) => text, { delay }) — reject with a plain string.
  fail(cmd, error, { delay = 0 } = {}) {
    this.scripts.set(cmd, { error, delay });
    return this;
  }

  callsOf(cmd) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  // Raises a back-end event in every open page; resolves with the number of
  // handlers that received it (0 means nobody listened yet).
  async emit(event, payload = null) {
    let received = 0;
    for (const page of this.context.pages()) {
      received += await page.evaluate(([e, p]) => window.__orvEmit(e, p), [event, payload]);
    }
    return received;
  }

  async settle(window, cmd, args) {
    const call = { window, cmd, args, at: Date.now() };
    this.calls.push(call);
    const script = this.scripts.get(cmd);
    if (!script) return { ok: true, value: null, delay: 0 };
    const pick = (v) => (typeof v === 'function' ? v(args, call) : v);
    try {
      if ('error' in script) return { ok: false, error: String(await pick(script.error)), delay: script.delay };
      return { ok: true, value: (await pick(script.value)) ?? null, delay: script.delay };
    } catch (e) {
      return { ok: false, error: String(e?.message ?? e), delay: script.delay };
    }
  }
}

// Opens an app: a server over dist/, a browser context (shared localStorage
// for both pages) with the bridge in every page, and a fault log.
//   options.extra         assets to add or replace ('/path' -> text)
//   options.clock         { time } installs a paused fake clock at that time (ms
//                         or Date); move it with app.clock.runFor(ms) and friends
//   options.reducedMotion true asks the pages for reduced motion
//   options.viewport      { width, height }, default the main window's 980x680
//   options.timezoneId    e.g. 'America/New_York' (default: the machine's zone)
//   options.locale        default 'en-US'
export async function openApp(options = {}) {
  const server = await startServer({ extra: options.extra });
  const context = await (await browser()).newContext({
    reducedMotion: options.reducedMotion ? 'reduce' : 'no-preference',
    viewport: options.viewport ?? { width: 980, height: 680 },
    locale: options.locale ?? 'en-US',
    timezoneId: options.timezoneId,
  });
  const faults = [];
  const mock = new Mock(context);
  await context.exposeBinding('__orvInvoke', (_source, window, cmd, args) => mock.settle(window, cmd, args));
  await context.exposeBinding('__orvFault', (_source, fault) => faults.push(fault));
  await context.addInitScript(bridge);
  if (options.clock) {
    // Paused: time moves only when a test runs the clock.
    await context.clock.install({ time: options.clock.time });
    await context.clock.pauseAt(options.clock.time);
  }

  const watch = (page) => {
    page.on('pageerror', (e) => faults.push(`page error: ${e.message}`));
    page.on('console', (m) => {
      if (m.type() === 'error') faults.push(`console error: ${m.text()}`);
    });
    page.on('response', (r) => {
      if (r.status() >= 400) faults.push(`HTTP ${r.status()} for ${r.url()}`);
    });
  };
  context.on('page', watch);

  return {
    origin: server.origin,
    server,
    context,
    mock,
    faults,
    clock: context.clock,
    // Opens a page ('main.html' or 'index.html') and waits for its load event.
    async open(path, { width, height } = {}) {
      const page = await context.newPage();
      if (width) await page.setViewportSize({ width, height: height ?? 600 });
      await page.goto(`${server.origin}/${path}`, { waitUntil: 'load' });
      return page;
    },
    // Opens the main window and the popover at their window sizes.
    async openBoth() {
      const main = await this.open('main.html');
      const orv = await this.open('index.html', { width: 380, height: 600 });
      return { main, orv };
    },
    // Closes everything; throws when a page broke the policy or threw.
    async close() {
      await context.close();
      await server.close();
      if (faults.length) throw new Error(`page faults:\n  ${faults.join('\n  ')}`);
    },
  };
}
