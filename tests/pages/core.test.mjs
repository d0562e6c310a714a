// The core of both windows: the start sequence, following a recording through
// the tick, redrawing without losing the clinician's place, and the reactions
// to the back end's events.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { openApp } from './harness.mjs';
import {
  LIVE, click, closeAll, emit, has, lastArgs, launch, quiet, recStats, redraws, snapshot, text, ticks,
} from './flows.mjs';

after(closeAll);

const RECOVERED = 'Orvelline closed during your last visit, but the recording was saved. Sending it now.';
const RECOVERED_SENT = "Orvelline closed during your last visit, but the recording was saved and sent. Here's the note.";
const OWN = { id: '000001773057600000-aaaaaaaa', name: 'Ann Lee', at: 1773057600, theirs: false, unowned: false };
const THEIRS = { id: '000001773057700000-bbbbbbbb', name: 'Bo Chen', at: 1773057700, theirs: true, unowned: false };
const REVIEW = { id: 'appt-1', status: 'review', patient: 'Ann Lee', note: 'Plan: rest.', transcript: 'Rest.', checkNumbers: [] };

test('the start sequence follows the snapshot', async (t) => {
  const cases = [
    {
      name: 'a recording runs',
      session: snapshot({ recording: true }),
      answers: { rec_stats: { ...LIVE } },
      want: { has: ['#stop', '.timer'], says: ['Recording'] },
    },
    {
      name: 'visits wait and a session is stored: the background send shows',
      session: snapshot({ unsent: true, waiting: [OWN] }),
      want: { has: ['.steps .step.on'], says: ['Sending', 'Usually ready in about a minute.'] },
    },
    {
      name: 'visits wait while signed out: the sign-in form, then the unsent screen after signing in',
      session: snapshot({ signedIn: false, unsent: true, waiting: [OWN] }),
      want: { has: ['#signIn'] },
      then: async (app) => {
        app.mock.answer('session', snapshot({ unsent: true, waiting: [OWN] }));
        await emit(app, 'session', true);
      },
      wantAfter: { has: ['#retryUpload'], says: ['Not sent yet', 'Ann Lee'] },
    },
    {
      name: 'recovered and still unsent: the recovery notice over the send',
      session: snapshot({ recovered: true, unsent: true, waiting: [OWN] }),
      want: { says: [RECOVERED, 'Sending'] },
    },
    {
      name: 'recovered and already sent: the last sent visit opens with its notice',
      session: snapshot({ recovered: true, lastSent: 'appt-1' }),
      answers: { visit: REVIEW },
      want: { has: ['#note'], says: [RECOVERED_SENT], visit: 'appt-1' },
    },
    {
      name: 'nothing special: the new-visit form',
      session: snapshot(),
      want: { has: ['#start'], lacks: ['.card[role="status"]'] },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { app, page } = await launch({ session: c.session, answers: c.answers });
      try {
        const check = async (want) => {
          for (const sel of want.has ?? []) assert.ok(await has(page, sel), `${c.name}: ${sel}`);
          for (const sel of want.lacks ?? []) assert.ok(!(await has(page, sel)), `${c.name}: no ${sel}`);
          const shown = await text(page);
          for (const s of want.says ?? []) assert.ok(shown.includes(s), `${c.name}: "${s}" in\n${shown}`);
          if (want.visit) assert.deepEqual(lastArgs(app, 'visit'), { id: want.visit });
        };
        await check(c.want);
        if (c.then) {
          await c.then(app);
          await check(c.wantAfter);
        }
      } finally {
        await app.close();
      }
    });
  }
});

test('an expiry count of the snapshot becomes a notice once per page load; the event replaces it', async () => {
  const { app, page } = await launch({ session: snapshot({ expired: 2 }) });
  try {
    const two = '2 recordings that couldn\'t be sent within 3 days were deleted from this computer, to keep patient audio from piling up.';
    const one = 'A recording that couldn\'t be sent within 3 days was deleted from this computer, to keep patient audio from piling up.';
    assert.equal(await text(page, '.card[role="status"]'), two);
    await emit(app, 'expired', 1);
    assert.equal(await text(page, '.card[role="status"]'), one);
    await emit(app, 'visits'); // refreshes with the same snapshot, expired still 2
    assert.equal(await text(page, '.card[role="status"]'), one);
  } finally {
    await app.close();
  }
});

test('a recording started in one window shows in the other within one tick', async () => {
  const { app, main, orv } = await launch({
    pages: 'both',
    answers: {
      patients: [{ id: 'p1', name: 'Ann Lee' }],
      visits: [{ id: 'appt-1', patient: 'Bo Chen', status: 'review', createdAt: '2026-03-09T11:00:00Z' }],
      visit: REVIEW,
    },
  });
  try {
    await main.fill('#patientName', 'Ann');
    await quiet(app);
    await click(app, main, '#patientName ~ .list .item');
    await click(app, main, '#start');
    assert.equal(await text(main, 'h2'), 'Ann Lee');
    assert.ok(await has(orv, '#start'), 'the popover has not ticked yet');
    recStats(app, { ...LIVE, elapsed: 65 });
    await ticks(app, 1);
    assert.equal(await text(orv, 'h2'), 'Recording', 'only the starting window knows the name');
    assert.equal(await text(orv, '.timer'), '1:05');
    assert.equal(await text(main, '.timer'), '1:05');
    assert.equal(await text(main, '#recTime'), '1:05', 'the sidebar time follows too');

    await click(app, main, '.list-pane .item');
    assert.ok(await has(main, '#note'), 'a visit opened during the recording');
    await ticks(app, 1);
    assert.equal(await text(main, 'h2'), 'Ann Lee', 'back to the recording, still with its name');

    recStats(app, { recording: false });
    await ticks(app, 1);
    for (const p of [main, orv]) assert.ok(await has(p, '#start'), 'both back to the new-visit form');
  } finally {
    await app.close();
  }
});

test('ticks redraw only when something drawn from the statistics changes', async () => {
  const { app, page } = await launch({ session: snapshot({ recording: true }), answers: { rec_stats: { ...LIVE } } });
  try {
    const stats = recStats(app, { ...LIVE });
    await ticks(app, 2);
    const before = await redraws(page);
    const heights = [];
    for (let i = 1; i <= 5; i++) {
      stats.now = { ...LIVE, elapsed: 10 + i, you: i / 10 };
      await ticks(app, 1);
      heights.push(await page.evaluate(() => document.querySelector('#you i:last-child').style.height));
    }
    assert.equal(await redraws(page), before, 'five ticks of timer and level changes: no redraw');
    assert.equal(await text(page, '.timer'), '0:15');
    assert.deepEqual(heights, ['10%', '20%', '30%', '40%', '50%']);

    const cases = [
      ['the hint appears', { reconnecting: true }, 1],
      ['the same hint again', { reconnecting: true }, 0],
      ['the device changes', { reconnecting: true, device: 'USB Headset' }, 1],
      ['the notice changes', { reconnecting: true, device: 'USB Headset', note: 'Using the headset.' }, 1],
      ['the hint goes and capture stops', { device: 'USB Headset', note: 'Using the headset.', silentSecs: 4 }, 1],
    ];
    for (const [what, change, want] of cases) {
      const at = await redraws(page);
      stats.now = { ...LIVE, elapsed: 20, ...change };
      await ticks(app, 1);
      assert.equal(await redraws(page) - at, want, what);
    }
  } finally {
    await app.close();
  }
});

test('a redraw keeps the focus and the caret of the field being typed in', async () => {
  const { app, page } = await launch({ answers: { patients: [{ id: 'p1', name: 'Anne Hale' }] } });
  try {
    await page.click('#patientName');
    await page.keyboard.type('Anne');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.type('x');
    await quiet(app);
    await emit(app, 'update', '2.0.0'); // a redraw from outside while typing
    const state = await page.evaluate(() => ({
      id: document.activeElement.id, value: document.activeElement.value, caret: document.activeElement.selectionStart,
    }));
    assert.deepEqual(state, { id: 'patientName', value: 'Anxne', caret: 3 });
  } finally {
    await app.close();
  }
});

test('a redraw keeps each scrolling pane where it was', async () => {
  const visits = Array.from({ length: 40 }, (_, i) => ({
    id: `v${i}`, patient: `Patient ${i}`, status: 'review', createdAt: '2026-03-09T11:00:00Z',
  }));
  const { app, main } = await launch({
    pages: 'main', answers: { visits, templates: [{ id: 't1', name: 'Follow-up' }] },
  });
  try {
    await click(app, main, '#consent-written'); // the longest form
    const place = () => main.evaluate(() => {
      const [list, detail] = document.querySelectorAll('.pane');
      const start = document.getElementById('start').getBoundingClientRect();
      const pane = detail.getBoundingClientRect();
      return {
        list: list.scrollTop,
        detail: detail.scrollTop,
        detailMax: detail.scrollHeight - detail.clientHeight,
        startShows: start.bottom <= pane.bottom && start.top >= pane.top,
      };
    });
    // A pane whose content got shorter keeps as much of its place as it can.
    const same = async (before, what) => {
      const now = await place();
      assert.equal(now.list, before.list, `the list's place ${what}`);
      assert.equal(now.detail, Math.min(before.detail, now.detailMax), `the form's place ${what}`);
      assert.ok(now.startShows, `the start button shows ${what}`);
    };
    await main.evaluate(() => {
      const [list, detail] = document.querySelectorAll('.pane');
      list.scrollTop = 300;
      detail.scrollTop = detail.scrollHeight;
    });
    const before = await place();
    assert.ok(before.list > 0 && before.detail > 0, `both panes scroll in a 980x680 window: ${JSON.stringify(before)}`);
    assert.ok(before.startShows, 'the start button shows before typing');
    await main.click('#patientName');
    for (const key of 'Zed Q') {
      await main.keyboard.type(key);
      await quiet(app);
      await same(before, `after typing "${key}"`);
    }
    await emit(app, 'visits'); // a redraw from outside
    await same(before, 'after a reload of the lists');
  } finally {
    await app.close();
  }
});

test('markup in names and notes shows as text and adds no element', async () => {
  const evil = '<img src=x onerror="document.title=1"><b id="injected">bold</b>';
  const { app, main } = await launch({
    pages: 'main',
    session: snapshot({ unsent: true, waiting: [{ ...OWN, name: evil }] }),
    answers: {
      patients: [{ id: 'p1', name: evil, dob: evil }],
      visits: [{ id: 'v1', patient: evil, status: evil, createdAt: '2026-03-09T11:00:00Z' }],
    },
  });
  try {
    await emit(app, 'send-failed', 'offline');
    assert.ok((await text(main)).includes(evil), 'the unsent row shows the characters');
    await click(app, main, '#unsentBack');
    await main.fill('#patientName', '<img');
    await quiet(app);
    assert.ok((await text(main)).includes(`"<img" is added as a new patient.`));
    assert.equal(await main.locator('#injected').count(), 0);
    assert.equal(await main.locator('#app img:not(.face)').count(), 0);
    assert.notEqual(await main.title(), '1');
  } finally {
    await app.close();
  }
});

test('each event moves the flow as the back end reports', async (t) => {
  const recording = { session: snapshot({ recording: true }), answers: { rec_stats: { ...LIVE } } };
  const sending = { session: snapshot({ unsent: true, waiting: [OWN] }) };
  const ready = { session: snapshot() };
  const unsent = { ...sending, setup: ['send-failed', 'offline'] };
  const cases = [
    ['sending while unsent: the progress shows', unsent, ['sending'], '.steps'],
    ['sending while ready: nothing moves', ready, ['sending'], '#start'],
    ['sent while sending: that visit opens', sending, ['sent', 'appt-1'], '#note', { visit: 'appt-1' }],
    ['sent while unsent: that visit opens', unsent, ['sent', 'appt-1'], '#note', { visit: 'appt-1' }],
    ['sent while ready: only the lists reload', ready, ['sent', 'appt-1'], '#start', { visit: undefined, reloads: true }],
    ['send-failed while sending: the unsent screen with its words', sending, ['send-failed', 'offline'], '#retryUpload',
      { says: 'Orvelline keeps trying to send it, or press Send again.' }],
    ['send-failed while ready: nothing moves', ready, ['send-failed', 'offline'], '#start'],
    ['auto-stopped while recording: the send with its notice', recording, ['auto-stopped'], '.steps',
      { says: "The visit reached 3 hours, so recording stopped. It's saved and being sent." }],
    ['confirm-quit while recording: the quit card', recording, ['confirm-quit'], '#stopQuit'],
    ['update: the banner', ready, ['update', '2.1.0'], '#installUpdate', { says: 'Orvelline 2.1.0 is ready.' }],
    ['session false: the sign-in form', recording, ['session', false], '#signIn'],
  ];
  for (const [name, setup, [event, payload], want, extra = {}] of cases) {
    await t.test(name, async () => {
      const { app, page } = await launch({ session: setup.session, answers: { visit: REVIEW, ...setup.answers } });
      try {
        if (setup.setup) await emit(app, ...setup.setup);
        const visitsBefore = app.mock.callsOf('visits').length;
        assert.equal(await emit(app, event, payload), 1, 'one listener per page');
        assert.ok(await has(page, want), `${name}: ${want} in\n${await text(page)}`);
        if ('visit' in extra) assert.deepEqual(lastArgs(app, 'visit'), extra.visit && { id: extra.visit });
        if (extra.says) assert.ok((await text(page)).includes(extra.says), extra.says);
        if (extra.reloads) assert.ok(app.mock.callsOf('visits').length > visitsBefore, 'visits reloaded');
      } finally {
        await app.close();
      }
    });
  }
});

test('the "sent" event uses the recovery words only while the recovery notice shows', async (t) => {
  const cases = [
    ['recovery notice', snapshot({ recovered: true, unsent: true, waiting: [OWN] }), null, RECOVERED_SENT],
    ['3-hour notice', snapshot({ recording: true }), 'auto-stopped', null],
    ['expiry notice', snapshot({ unsent: true, waiting: [OWN], expired: 1 }), null, null],
  ];
  for (const [name, session, before, want] of cases) {
    await t.test(name, async () => {
      const { app, page } = await launch({ session, answers: { visit: REVIEW, rec_stats: { ...LIVE } } });
      try {
        if (before) await emit(app, before);
        await emit(app, 'sent', 'appt-1');
        assert.ok(await has(page, '#note'));
        const notice = await page.locator('.card[role="status"]').allInnerTexts();
        assert.deepEqual(notice, want ? [want] : []);
      } finally {
        await app.close();
      }
    });
  }
});

test('signing out forgets the account\'s lists and the half-filled visit', async () => {
  const { app, page } = await launch({
    answers: { patients: [{ id: 'p1', name: 'Ann Lee' }], templates: [{ id: 't1', name: 'Dental' }] },
  });
  try {
    await page.fill('#patientName', 'An');
    await quiet(app);
    assert.ok(await has(page, '.list .item'), 'the first account\'s patient is suggested');
    assert.ok(await has(page, '#template'));
    app.mock.answer('session', snapshot({ signedIn: false }));
    await emit(app, 'session', false);
    assert.ok(await has(page, '#signIn'));

    app.mock.answer('session', snapshot()).answer('patients', []).answer('templates', []);
    await emit(app, 'session', true);
    assert.equal(await page.inputValue('#patientName'), '');
    await page.fill('#patientName', 'An');
    await quiet(app);
    assert.ok(!(await has(page, '.list .item')), 'no patient of the previous clinic');
    assert.ok(!(await has(page, '#template')), 'no template of the previous clinic');
  } finally {
    await app.close();
  }
});

test('a rejection nobody handles shows the general line and no detail, also while recording', async () => {
  const { app, page } = await launch({ session: snapshot({ recording: true }), answers: { rec_stats: { ...LIVE, silentSecs: 5 } } });
  try {
    await ticks(app, 1);
    app.mock.fail('resume_capture', 'Jane Doe could not be reached');
    await click(app, page, '#resumeCapture');
    assert.equal(await text(page, '.err[role="alert"]'),
      'Something went wrong on this screen. Your recordings are safe. Try again, or reopen Orvelline.');
    assert.ok(!(await text(page)).includes('Jane'));
    assert.ok(await has(page, '#stop'), 'the recording screen stays');
  } finally {
    app.faults.length = 0;
    await app.close();
  }
});

test('a redraw that fails part-way leaves the general error line, never an empty window', async () => {
  const { app, page } = await launch();
  try {
    await page.evaluate(() => {
      const make = Document.prototype.createElement;
      Document.prototype.createElement = function (tag, ...rest) {
        if (tag === 'button') throw new Error('Jane Doe');
        return make.call(this, tag, ...rest);
      };
    });
    await emit(app, 'update', '2.0.0');
    assert.equal(await text(page, '.err[role="alert"]'),
      'Something went wrong on this screen. Your recordings are safe. Try again, or reopen Orvelline.');
    assert.ok(!(await text(page)).includes('Jane'));
  } finally {
    app.faults.length = 0;
    await app.close();
  }
});

test('the popover\'s header button opens the main window', async () => {
  const { app, page } = await launch();
  try {
    await click(app, page, '#openMain');
    assert.equal(app.mock.callsOf('open_main').length, 1);
  } finally {
    await app.close();
  }
});

test('without its word list a window says so and draws nothing else', async () => {
  const app = await openApp({ extra: { '/strings.json': '{"visits": "Vis' } });
  try {
    const page = await app.open('index.html');
    await page.waitForFunction(() => document.getElementById('app').textContent !== '');
    assert.equal(await text(page), "Orvelline couldn't load this window. Reopen Orvelline.");
    assert.deepEqual(app.mock.calls.map((c) => c.cmd), [], 'nothing was asked of the back end');
  } finally {
    await app.close();
  }
});

test('the taking-longer card appears when 10 minutes have passed, not before', async () => {
  const working = { ...REVIEW, status: 'transcribing', note: null };
  const { app, page } = await launch({
    session: snapshot({ unsent: true, waiting: [OWN] }),
    answers: { visit: working, status: 'transcribing' },
  });
  try {
    await emit(app, 'sent', 'appt-1');
    assert.ok(await has(page, '.steps .step.done'), 'the working visit shows its steps');
    assert.ok(!(await text(page)).includes('taking longer'));
    await app.clock.fastForward(9 * 60_000);
    await ticks(app, 1);
    assert.ok(!(await text(page)).includes('taking longer'), 'not at 9 minutes');
    await app.clock.fastForward(60_000);
    await ticks(app, 1);
    assert.ok((await text(page)).includes(
      'This is taking longer than usual. Orvelline keeps checking; your recording is safe on our server.'));
    assert.ok(await has(page, '#checkNow'));
    const loads = app.mock.callsOf('visit').length;
    await click(app, page, '#checkNow');
    assert.equal(app.mock.callsOf('visit').length, loads + 1, 'Check now reloads the visit');
  } finally {
    await app.close();
  }
});
