// The harness itself: the bridge stand-in, the shared storage, the fake clock,
// and that a page breaking the policy or throwing is caught.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { SIGNED_OUT, closeBrowser, openApp } from './harness.mjs';

after(closeBrowser);

const invoke = (page, cmd, args) =>
  page.evaluate(([c, a]) => window.orvelline.invoke(c, a).then((value) => ({ value }), (error) => ({ error })), [cmd, args]);

test('the bridge answers, rejects with plain strings and logs every call by window', async () => {
  const app = await openApp();
  try {
    const { main, orv } = await app.openBoth();
    app.mock
      .answer('visits', [{ id: 'a1' }])
      .answer('visit', (args) => ({ id: args.id, status: 'review' }))
      .fail('sign_in', 'offline')
      .fail('stop_recording', () => 'No microphone found. Plug one in and try again.');
    const cases = [
      [main, 'visits', {}, { value: [{ id: 'a1' }] }],
      [orv, 'visit', { id: 'x9' }, { value: { id: 'x9', status: 'review' } }],
      [orv, 'sign_in', { email: 'a@b.c', password: 'pw' }, { error: 'offline' }],
      [main, 'stop_recording', { sendNow: true }, { error: 'No microphone found. Plug one in and try again.' }],
      [main, 'session', {}, { value: SIGNED_OUT.session }],
      [main, 'unscripted_command', {}, { value: null }],
    ];
    for (const [page, cmd, args, want] of cases) {
      assert.deepEqual(await invoke(page, cmd, args), want, cmd);
    }
    assert.deepEqual(
      app.mock.calls.slice(-cases.length).map((c) => [c.window, c.cmd, c.args]),
      cases.map(([page, cmd, args]) => [page === main ? 'main' : 'orv', cmd, args]),
    );
  } finally {
    await app.close();
  }
});

test('events reach every listener of both pages; storage is shared; delays follow the fake clock', async () => {
  const app = await openApp({ clock: { time: new Date('2026-03-09T12:00:00Z') } });
  try {
    const { main, orv } = await app.openBoth();
    assert.equal(await app.mock.emit('visits'), 0, 'nobody listens yet');
    for (const page of [main, orv]) {
      await page.evaluate(() => {
        window.got = [];
        return window.orvelline.listen('sent', (e) => window.got.push(e.payload));
      });
    }
    assert.equal(await app.mock.emit('sent', 'appt-7'), 2);
    for (const page of [main, orv]) assert.deepEqual(await page.evaluate(() => window.got), ['appt-7']);
    await main.evaluate(() => window.orvelline.listen('sent', () => {}).then((unlisten) => unlisten()));
    assert.equal(await app.mock.emit('sent', 'appt-8'), 2, 'an unlistened handler gets nothing');

    await main.evaluate(() => localStorage.setItem('mode', 'video'));
    assert.equal(await orv.evaluate(() => localStorage.getItem('mode')), 'video');

    app.mock.answer('status', { status: 'review' }, { delay: 5000 });
    await orv.evaluate(() => {
      window.settled = false;
      window.orvelline.invoke('status', { id: 'a' }).then(() => (window.settled = true));
    });
    await app.clock.runFor(4000);
    assert.equal(await orv.evaluate(() => window.settled), false);
    await app.clock.runFor(1000);
    assert.equal(await orv.evaluate(() => window.settled), true);
    assert.equal(await orv.evaluate(() => new Date().toISOString()), '2026-03-09T12:00:05.000Z');
  } finally {
    await app.close();
  }
});

// Each probe page breaks one rule; the harness must notice every one.
const PROBES = [
  ['an inline script', '<script>document.title = "ran"</script>', /policy blocked inline \(script-src/],
  ['an inline event handler', '<img src="orvel/idle.svg" onload="document.title = 1">', /policy blocked inline \(script-src/],
  ['a style attribute', '<p style="color: red">x</p>', /policy blocked inline \(style-src/],
  ['a style element', '<style>p { color: red }</style>', /policy blocked inline \(style-src/],
  ['a picture from another origin', '<img src="http://127.0.0.2:9/x.png">', /policy blocked http:\/\/127\.0\.0\.2:9\/x\.png \(img-src/],
  ['a script from another origin', '<script src="http://127.0.0.2:9/x.js"></script>', /policy blocked http:\/\/127\.0\.0\.2:9\/x\.js \(script-src/],
  ['a missing asset', '<img src="orvel/missing.svg">', /failed to load <img> .*orvel\/missing\.svg/],
];

test('a page that breaks the policy, throws or misses an asset fails the test', async () => {
  const extra = {
    '/throws.html': '<!doctype html><title>t</title><script type="module" src="throws.mjs"></script>',
    '/throws.mjs': 'throw new Error("boom");',
  };
  PROBES.forEach(([, body], i) => (extra[`/probe${i}.html`] = `<!doctype html><title>p</title>${body}`));
  const app = await openApp({ extra });
  try {
    // Waits (bounded) until a fault matching the pattern is logged.
    const noticed = async (pattern) => {
      for (let i = 0; i < 100 && !pattern.test(app.faults.join('\n')); i++) await new Promise((ok) => setTimeout(ok, 50));
      return app.faults.join('\n');
    };
    for (const [i, [what, , fault]] of PROBES.entries()) {
      app.faults.length = 0;
      const page = await app.open(`probe${i}.html`);
      assert.match(await noticed(fault), fault, what);
      assert.notEqual(await page.title(), 'ran', what);
      await page.close();
    }
    app.faults.length = 0;
    await app.open('throws.html');
    assert.match(await noticed(/page error: boom/), /page error: boom/);
  } finally {
    app.faults.length = 0;
    await app.close();
  }
});
