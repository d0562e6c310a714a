// The Visits page (days, filters, empty texts), the sidebar around a
// recording and an open visit, and the popover's Recent list.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { LIVE, click, closeAll, emit, has, launch, quiet, recStats, redraws, snapshot, text, ticks } from './flows.mjs';

after(closeAll);

const v = (id, createdAt, status = 'review', patient = `Patient ${id}`) => ({ id, patient, patientId: null, status, createdAt });

// 00:30 on Monday 9 March 2026 in New York, an hour after the clocks went forward.
const NY_NOW = new Date('2026-03-09T04:30:00Z');
const NY_VISITS = [
  v('t1', '2026-03-09T04:10:00Z', 'transcribing'),   // 00:10 Monday
  v('y1', '2026-03-08T16:00:00Z', 'signed'),          // Sunday afternoon
  v('y2', '2026-03-08T05:15:00Z', 'failed'),          // 00:15 Sunday, before the change
  v('s1', '2026-03-08T04:45:00Z', 'review', null),    // 23:45 Saturday
  v('w1', '2026-03-04T15:00:00Z', 'drafting'),        // Wednesday
];

async function groups(page) {
  return page.$$eval('.list-pane .stack > .stack', (els) => els.map((g) => [
    g.querySelector('h3').textContent,
    [...g.querySelectorAll('.item .name')].map((n) => n.textContent),
  ]));
}

test('visits are grouped by local day and filtered by status', async (t) => {
  const { app, main } = await launch({ pages: 'main', time: NY_NOW, timezoneId: 'America/New_York', answers: { visits: NY_VISITS } });
  try {
    const cases = [
      ['all', [['Today', ['Patient t1']], ['Yesterday', ['Patient y1', 'Patient y2']],
        ['Saturday, Mar 7', ['Unnamed patient']], ['Wednesday, Mar 4', ['Patient w1']]]],
      ['review', [['Saturday, Mar 7', ['Unnamed patient']]]],
      ['working', [['Today', ['Patient t1']], ['Wednesday, Mar 4', ['Patient w1']]]],
      ['signed', [['Yesterday', ['Patient y1']]]],
      ['failed', [['Yesterday', ['Patient y2']]]],
    ];
    for (const [key, want] of cases) {
      await t.test(key, async () => {
        await click(app, main, `#filter-${key}`);
        assert.deepEqual(await groups(main), want);
        assert.equal(await main.getAttribute(`#filter-${key}`, 'aria-checked'), 'true');
        assert.equal(await main.locator('.filters .on').count(), 1);
      });
    }
    await click(app, main, '#filter-all');
    assert.equal(await text(main, '.list-pane .item >> nth=0 >> .when'), '12:10 AM', 'the local clock time');
    assert.equal(await text(main, '.list-pane .avatar >> nth=3'), '?', 'an unnamed visit has the "?" badge');
  } finally {
    await app.close();
  }
});

test('the two empty texts of the Visits page', async (t) => {
  const cases = [
    ['no visits at all', [], 'all', 'No visits yet. Start one when your patient agrees.'],
    ['none in the filter', [v('a', '2026-03-09T11:00:00Z', 'review')], 'failed', 'No visits here.'],
  ];
  for (const [name, visits, filter, want] of cases) {
    await t.test(name, async () => {
      const { app, main } = await launch({ pages: 'main', answers: { visits } });
      try {
        await click(app, main, `#filter-${filter}`);
        assert.equal(await text(main, '.list-pane p.muted'), want);
      } finally {
        await app.close();
      }
    });
  }
});

test('the sidebar finishes a running visit and returns to New visit', async () => {
  const { app, main } = await launch({
    pages: 'main',
    answers: { visits: [v('a', '2026-03-09T11:00:00Z')], visit: { status: 'review', note: 'N', patient: 'Patient a' } },
  });
  try {
    const items = async () => main.$$eval('#nav button', (bs) => bs.map((b) => [b.id, b.textContent, b.className]));
    assert.deepEqual(await items(), [
      ['visitsTab', 'Visits', 'item on'], ['patientsTab', 'Patients', 'item'], ['askTab', 'Ask Orvel', 'item'],
      ['settingsTab', 'Settings', 'item'], ['sideNew', 'New visit', 'primary'],
    ]);
    // New visit while a visit is open: the form again, the row unmarked.
    await click(app, main, '.list-pane .item');
    assert.ok(await has(main, '.list-pane .item.on'));
    await click(app, main, '#sideNew');
    assert.ok(await has(main, '#start'));
    assert.ok(!(await has(main, '.list-pane .item.on')));

    // A recording: the last button shows its time and finishes it.
    recStats(app, { ...LIVE, elapsed: 75 });
    await ticks(app, 1);
    assert.equal(await text(main, '#recTime'), '1:15');
    assert.equal(await main.getAttribute('#sideStop', 'title'), 'Finish visit (Ctrl+R)');
    // Patients is marked, but the recording stays in front.
    await click(app, main, '#patientsTab');
    assert.ok(await has(main, '#patientsTab.on'));
    assert.ok(await has(main, '#stop'));
    // New visit only brings the Visits page back.
    await click(app, main, '#visitsTab');
    assert.ok(await has(main, '#stop'));

    app.mock.answer('stop_recording', 'appt-7');
    await click(app, main, '#sideStop');
    assert.deepEqual(app.mock.callsOf('stop_recording').map((c) => c.args), [{ sendNow: true }]);
    recStats(app, { recording: false });
    await ticks(app, 1);
    assert.ok(await has(main, '#sideNew'));
  } finally {
    await app.close();
  }
});

test('Patients while a visit is open saves the changed note and closes the visit', async () => {
  const { app, main } = await launch({
    pages: 'main',
    answers: {
      visits: [v('a', '2026-03-09T11:00:00Z')],
      visit: { status: 'review', note: 'N', patient: 'Patient a', transcript: 'T' },
    },
  });
  try {
    await click(app, main, '.list-pane .item');
    await main.fill('#note', 'N edited');
    await click(app, main, '#patientsTab');
    assert.deepEqual(app.mock.callsOf('save_note').map((c) => c.args), [{ id: 'a', note: 'N edited' }]);
    assert.ok((await text(main, '.detail')).includes('Choose a patient to see their visits.'));
  } finally {
    await app.close();
  }
});

test('the popover lists the five latest visits only on the new-visit screen', async () => {
  const seven = Array.from({ length: 7 }, (_, i) => v(`r${i}`, `2026-03-09T1${i}:00:00Z`));
  const { app, orv } = await launch({ answers: { visits: seven, visit: { status: 'review', note: 'N', patient: 'Patient r0' } } });
  try {
    const names = () => orv.$$eval('.list .item .name', (ns) => ns.map((n) => n.textContent));
    assert.equal(await text(orv, 'h3 >> text=Recent'), 'Recent');
    assert.deepEqual(await names(), ['Patient r0', 'Patient r1', 'Patient r2', 'Patient r3', 'Patient r4']);
    await click(app, orv, '.list .item');
    assert.ok(!(await has(orv, 'text=Recent')), 'an open visit replaces the form and the list');
    await click(app, orv, '#backToNew');
    assert.ok(await has(orv, 'text=Recent'));
    recStats(app, { ...LIVE });
    await ticks(app, 1);
    assert.ok(!(await has(orv, 'text=Recent')), 'not while recording');
  } finally {
    await app.close();
  }
});

test('the popover shows no Recent list without visits', async () => {
  const { app, orv } = await launch({ session: snapshot(), answers: { visits: [] } });
  try {
    assert.ok(await has(orv, '#start'));
    assert.ok(!(await has(orv, 'text=Recent')));
  } finally {
    await app.close();
  }
});

test('a redraw that lands while a button is pressed waits, so the click still counts', async () => {
  const { app, main } = await launch({ pages: 'main' });
  try {
    const box = await main.locator('#settingsTab').boundingBox();
    await main.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await main.mouse.down();
    const before = await redraws(main);
    // Another window's change of the shared settings redraws the page.
    await main.evaluate(() => window.dispatchEvent(new StorageEvent('storage')));
    assert.equal(await redraws(main), before, 'no redraw while the button is held');
    await main.mouse.up();
    await main.waitForSelector('#signout');
    assert.ok((await redraws(main)) > before);
  } finally {
    await app.close();
  }
});

test('lists asked for by the last account never show in the next one\'s window', async () => {
  const { app, main } = await launch({ pages: 'main', session: snapshot({ signedIn: false }) });
  try {
    const late = { delay: 5000 };
    app.mock.answer('session', snapshot())
      .answer('visits', [v('a1', '2026-03-09T11:00:00Z', 'review', 'Ann Lee')], late)
      .answer('me', { name: 'Dr Ann Hill', email: 'ann@hill.test', clinic: 'Hill Clinic' }, late)
      .answer('patients', [{ id: 'p1', name: 'Ann Lee' }], late);
    await emit(app, 'session', true);
    app.mock.answer('session', snapshot({ signedIn: false }));
    await emit(app, 'session', false);
    // The next clinician signs in; the service answers them at once.
    app.mock.answer('session', snapshot()).answer('visits', []).answer('patients', [])
      .answer('me', { name: 'Dr Bo Chen', email: 'bo@lake.test', clinic: 'Lake Clinic' });
    await emit(app, 'session', true);
    await app.clock.runFor(5000);
    await quiet(app);
    await click(app, main, '#filter-all');
    const page = await text(main);
    assert.ok(!page.includes('Ann Lee'), 'no visit of the last clinic');
    assert.ok(!page.includes('Ann Hill'), 'the last clinician\'s name is gone');
    await main.fill('#patientName', 'ann');
    await quiet(app);
    assert.ok(!(await has(main, '.list .item')), 'no patient of the last clinic');
  } finally {
    await app.close();
  }
});
