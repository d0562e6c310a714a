// Visits that wait on this computer: the words for a failed send, the unsent
// screen's rows, claiming and discarding, the waiting card, and the periodic
// check of a send under way.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { SETTINGS } from './dist.mjs';
import {
  LIVE, click, closeAll, emit, has, lastArgs, launch, quiet, recStats, snapshot, text, ticks,
} from './flows.mjs';

after(closeAll);

const at = 1773057600; // 2026-03-09 12:00 UTC
const OWN = { id: '000001773057600000-aaaaaaaa', name: 'Ann Lee', at, theirs: false, unowned: false };
const UNOWNED = { id: '000001773057650000-cccccccc', name: null, at: null, theirs: false, unowned: true };
const THEIRS = { id: '000001773057700000-bbbbbbbb', name: 'Bo Chen', at, theirs: true, unowned: false };
const OTHER_ACCOUNT = 'A visit recorded by another account is waiting. Sign in as them to send it, or discard it.';
const KEEPS_TRYING = 'Your recording is saved on this computer. Orvelline keeps trying to send it, or press Send again.';
const SUPPORT = `Your recording is saved on this computer, but Orvelline couldn't send it. Try again, or email ${SETTINGS.ORVELLINE_SUPPORT_EMAIL}.`;

const waitingOf = (...visits) => snapshot({ unsent: visits.length > 0, waiting: visits });

test('a failed send is put in words the clinician can act on', async () => {
  const cases = [
    ['server_429', "Orvelline is at today's visit limit. Your recording is saved on this computer; send it tomorrow."],
    ['other_account', OTHER_ACCOUNT],
    ['owner_unknown', "Which account recorded this visit? If it was you, choose It's mine to send it; otherwise discard it."],
    ['unreadable', "This recording can't be opened on this computer any more. Discard it and record the visit again."],
    ['server_409', "Orvelline couldn't accept this recording. Send it again, or discard it and record the visit again."],
    ['offline', KEEPS_TRYING],
    ['server_503', KEEPS_TRYING],
    ['server_500', KEEPS_TRYING],
    ['The recording couldn\'t be saved. Please record the visit again.', 'The recording couldn\'t be saved. Please record the visit again.'],
    ['server_400', SUPPORT],
    ['server_ oddly spaced', SUPPORT],
    ['busy', SUPPORT],
    ['', SUPPORT],
  ];
  const { app, page } = await launch({ session: waitingOf(OWN) });
  try {
    for (const [code, want] of cases) {
      await emit(app, 'sending'); // back to the send under way, so the failure applies
      await emit(app, 'send-failed', code);
      assert.equal(await text(page, 'h2 + p.muted'), want, code);
    }
  } finally {
    await app.close();
  }
});

test('the unsent screen lists each waiting visit with its one action', async () => {
  const noId = { ...OWN, id: '' };
  const { app, page } = await launch({ session: waitingOf(OWN, THEIRS, UNOWNED, noId) });
  try {
    await emit(app, 'send-failed', 'owner_unknown');
    assert.equal(await text(page, 'h2'), '4 visits not sent yet');
    const rows = await page.locator('.list .item').evaluateAll((items) => items.map((row) => ({
      name: row.querySelector('.name').textContent,
      when: row.querySelector('.when').textContent !== '',
      actions: [...row.querySelectorAll('button')].map((b) => `${b.id}:${b.textContent}`),
    })));
    assert.deepEqual(rows, [
      { name: 'Ann Lee', when: true, actions: [`discard-${OWN.id}:Discard`] },
      { name: 'Bo Chen (recorded by another account)', when: true, actions: [`discard-${THEIRS.id}:Discard`] },
      { name: 'Visit', when: false, actions: [`claim-${UNOWNED.id}:It's mine`] },
    ]);
    assert.ok(await has(page, '#retryUpload'));
    assert.ok((await text(page)).includes('A recording that can\'t be sent within 3 days is deleted from this computer.'));
  } finally {
    await app.close();
  }
});

test('one visit waiting: the singular heading', async () => {
  const { app, page } = await launch({ session: waitingOf(OWN) });
  try {
    await emit(app, 'send-failed', 'offline');
    assert.equal(await text(page, 'h2'), 'Not sent yet');
  } finally {
    await app.close();
  }
});

test('discarding a waiting visit asks in its own row, one row at a time', async () => {
  const { app, page } = await launch({ session: waitingOf(OWN, THEIRS) });
  try {
    await emit(app, 'send-failed', 'offline');
    const warning = 'A discarded recording can\'t be recovered.';
    await click(app, page, `#discard-${OWN.id}`);
    assert.ok(await has(page, `#confirmDiscard-${OWN.id}`));
    assert.ok((await text(page)).includes(warning));
    await click(app, page, `#discard-${THEIRS.id}`);
    assert.ok(!(await has(page, `#confirmDiscard-${OWN.id}`)), 'only one row asks');
    assert.ok(await has(page, `#confirmDiscard-${THEIRS.id}`));
    await click(app, page, 'button:text-is("Keep")');
    assert.ok(!(await has(page, `#confirmDiscard-${THEIRS.id}`)));
    assert.ok(!(await text(page)).includes(warning));
    assert.equal(app.mock.callsOf('discard').length, 0, 'nothing discarded by asking');

    await click(app, page, `#discard-${THEIRS.id}`);
    app.mock.answer('session', waitingOf(OWN));
    await click(app, page, `#confirmDiscard-${THEIRS.id}`);
    assert.deepEqual(lastArgs(app, 'discard'), { id: THEIRS.id });
    assert.equal(await text(page, 'h2'), 'Not sent yet');
    assert.equal(await page.locator('.list .item').count(), 1);

    await click(app, page, `#discard-${OWN.id}`);
    app.mock.answer('session', waitingOf());
    await click(app, page, `#confirmDiscard-${OWN.id}`);
    assert.ok(await has(page, '#start'), 'the last one discarded: back to the new-visit form');
    assert.equal(await page.locator('.err').count(), 0);
  } finally {
    await app.close();
  }
});

test('"It\'s mine" claims the visit and sends; a refused claim says why', async () => {
  const { app, page } = await launch({ session: waitingOf(UNOWNED), answers: { visit: { status: 'review', note: 'N' } } });
  try {
    await emit(app, 'send-failed', 'owner_unknown');
    app.mock.fail('claim_visit', 'unreadable');
    await click(app, page, `#claim-${UNOWNED.id}`);
    assert.deepEqual(lastArgs(app, 'claim_visit'), { id: UNOWNED.id });
    assert.equal(await text(page, 'h2 + p.muted'),
      "This recording can't be opened on this computer any more. Discard it and record the visit again.");
    assert.equal(app.mock.callsOf('send_unsent').length, 0);

    app.mock.answer('claim_visit', null).answer('send_unsent', 'appt-4');
    await click(app, page, `#claim-${UNOWNED.id}`);
    assert.equal(app.mock.callsOf('send_unsent').length, 1);
    assert.deepEqual(lastArgs(app, 'visit'), { id: 'appt-4' });
  } finally {
    await app.close();
  }
});

test('Send again and Send now end where send_unsent says', async (t) => {
  const cases = [
    ['sent', (m) => m.answer('send_unsent', 'appt-5'), '#note'],
    ['nothing left', (m) => m.fail('send_unsent', 'nothing_unsent'), '#start'],
    ['offline', (m) => m.fail('send_unsent', 'offline'), '#retryUpload', KEEPS_TRYING],
    ['another account first', (m) => m.fail('send_unsent', 'other_account'), '#signOutOther', OTHER_ACCOUNT],
    ['signed out', (m) => m.fail('send_unsent', 'signed_out'), '#signIn'],
  ];
  for (const [name, script, want, says] of cases) {
    await t.test(name, async () => {
      const { app, page } = await launch({
        session: waitingOf(OWN), answers: { visit: { status: 'review', note: 'N', patient: 'Ann Lee' } },
      });
      try {
        await emit(app, 'send-failed', 'offline');
        await click(app, page, '#unsentBack');
        assert.equal(await text(page, '.card p.small'), '1 recording is waiting to send.');
        script(app.mock);
        await click(app, page, '#sendWaiting');
        assert.ok(await has(page, want), `${want} in\n${await text(page)}`);
        if (says) assert.equal(await text(page, 'h2 + p.muted'), says);
      } finally {
        await app.close();
      }
    });
  }
});

test('the clinician\'s own failed send shows what waits, there and after Back', async () => {
  const { app, page } = await launch({ session: snapshot({ recording: true }), answers: { rec_stats: { ...LIVE } } });
  try {
    // The finish sealed the visit before its upload was refused.
    app.mock.answer('session', waitingOf(OWN)).fail('stop_recording', 'server_422');
    recStats(app, { recording: false });
    await click(app, page, '#stop');
    await quiet(app);
    assert.ok(await has(page, `#discard-${OWN.id}`), `the waiting visit's row in\n${await text(page)}`);
    await click(app, page, '#unsentBack');
    assert.equal(await text(page, '.card p.small'), '1 recording is waiting to send.');
  } finally {
    await app.close();
  }
});

test('a Discard question left open goes with the unsent screen, whichever way out', async (t) => {
  const cases = [
    ['New visit', '#sideNew'],
    ['Back', '#unsentBack'],
  ];
  for (const [name, way] of cases) {
    await t.test(name, async () => {
      const { app, page } = await launch({ pages: 'main', session: waitingOf(OWN) });
      try {
        await emit(app, 'send-failed', 'offline');
        await click(app, page, `#discard-${OWN.id}`);
        assert.ok(await has(page, `#confirmDiscard-${OWN.id}`));
        await click(app, page, way);
        assert.ok(await has(page, '#start'), `the new-visit form in\n${await text(page)}`);
        await click(app, page, '#seeWaiting');
        assert.ok(!(await has(page, `#confirmDiscard-${OWN.id}`)), 'no question armed');
        assert.ok(await has(page, `#discard-${OWN.id}`));
        assert.ok(!(await text(page)).includes('A discarded recording can\'t be recovered.'));
      } finally {
        await app.close();
      }
    });
  }
});

test('See them and Back move between the form and the unsent screen', async () => {
  const { app, page } = await launch({ session: waitingOf(OWN, THEIRS) });
  try {
    await emit(app, 'send-failed', 'offline');
    await click(app, page, '#unsentBack');
    assert.equal(await text(page, '.card p.small'), '2 recordings are waiting to send.');
    await click(app, page, '#seeWaiting');
    assert.equal(await text(page, 'h2'), '2 visits not sent yet');
    assert.equal(await text(page, 'h2 + p.muted'), "Saved on this computer until it's sent.");
  } finally {
    await app.close();
  }
});

test('the periodic check ends a finished send by what is left waiting', async (t) => {
  const cases = [
    ['nothing waits', waitingOf(), '#start', null],
    ['own and another account\'s visit wait', waitingOf(THEIRS, OWN), '#retryUpload', "Saved on this computer until it's sent."],
    ['only another account\'s visit waits', waitingOf(THEIRS), '#signOutOther', OTHER_ACCOUNT],
  ];
  for (const [name, after, want, says] of cases) {
    await t.test(name, async () => {
      const { app, page } = await launch({ session: snapshot({ ...waitingOf(OWN), sending: true }) });
      try {
        await ticks(app, 10);
        assert.ok(await has(page, '.steps'), 'still sending while the snapshot says so');
        app.mock.answer('session', after);
        await ticks(app, 9);
        assert.ok(await has(page, '.steps'), 'checked only every tenth tick');
        await ticks(app, 1);
        assert.ok(await has(page, want), `${want} in\n${await text(page)}`);
        if (says) assert.equal(await text(page, 'h2 + p.muted'), says);
      } finally {
        await app.close();
      }
    });
  }
});

test('the periodic check leaves a window alone while its own finish is pending', async () => {
  const { app, page } = await launch({
    session: snapshot({ recording: true }),
    answers: { rec_stats: { ...LIVE }, visit: { status: 'review', note: 'N' } },
  });
  try {
    app.mock.answer('stop_recording', 'appt-6', { delay: 5000 });
    app.mock.answer('session', waitingOf(OWN)); // sealed and waiting, upload not begun yet
    recStats(app, { recording: false });
    await click(app, page, '#stop');
    await ticks(app, 20);
    assert.ok(await has(page, '.steps'), 'the finish under way still shows');
    await app.clock.runFor(1000);
    await quiet(app);
    assert.deepEqual(lastArgs(app, 'visit'), { id: 'appt-6' });
    assert.ok(await has(page, '#note'));
  } finally {
    await app.close();
  }
});

test('an auto-stopped visit keeps its send and its notice until it is reported sent or waiting', async (t) => {
  const notice = "The visit reached 3 hours, so recording stopped. It's saved and being sent.";
  // Each case: the snapshot while the visit is joined and sealed (no recording,
  // no upload yet, the visit not waiting yet), the report that ends it, and where it ends.
  const later = (session) => (app) => { app.mock.answer('session', session); return ticks(app, 10); };
  const cases = [
    ['"sent" arrives', snapshot(), (app) => emit(app, 'sent', 'appt-8'), '#note'],
    ['"send-failed" arrives', snapshot(), (app) => emit(app, 'send-failed', 'offline'), '#retryUpload'],
    ['the snapshot shows it waiting behind an older one', waitingOf(THEIRS), later(waitingOf(THEIRS, OWN)), '#retryUpload'],
    ['the snapshot shows it sent', snapshot({ lastSent: 'appt-1' }), later(snapshot({ lastSent: 'appt-8' })), '#start'],
  ];
  for (const [name, sealing, report, want] of cases) {
    await t.test(name, async () => {
      const { app, page } = await launch({
        session: snapshot({ recording: true }),
        answers: { rec_stats: { ...LIVE }, visit: { status: 'review', note: 'N', patient: 'Ann Lee' } },
      });
      try {
        app.mock.answer('session', sealing);
        recStats(app, { recording: false });
        await emit(app, 'auto-stopped');
        await ticks(app, 30);
        assert.ok(await has(page, '.steps'), 'still sending');
        assert.equal(await text(page, 'p.card'), notice);
        await report(app);
        assert.ok(await has(page, want), `${want} in\n${await text(page)}`);
        if (want === '#start') assert.ok(!(await text(page)).includes(notice), 'the notice goes with the send');
      } finally {
        await app.close();
      }
    });
  }
});

test('an auto-stop whose finishing fails leaves the send, says why, and lets the next visit start', async (t) => {
  const kept = "The recording couldn't be finished. It's kept on this computer and will be sent the next time Orvelline opens.";
  const lost = "The recording couldn't be saved. Please record the visit again.";
  // Each case: what the back end says, and where and how the next visit is started.
  const cases = [
    [kept, 'New visit, then the record button, in the main window', 'main', async (app, page) => {
      await click(app, page, '#sideNew');
      await click(app, page, '#start');
    }],
    [lost, 'Ctrl+R in the main window', 'main', (app, page) => page.keyboard.press('Control+r')],
    [kept, 'Ctrl+R in the popover', 'orv', (app, page) => page.keyboard.press('Control+r')],
    [lost, 'Back, then the record button, in the popover', 'orv', async (app, page) => {
      await click(app, page, '#unsentBack');
      await click(app, page, '#start');
    }],
    // Nothing was kept and nothing waits, so Send again finds nothing to send
    // and gives way to the form.
    [lost, 'Send again, then the record button, in the popover', 'orv', async (app, page) => {
      app.mock.fail('send_unsent', 'nothing_unsent');
      await click(app, page, '#retryUpload');
      await click(app, page, '#start');
    }],
  ];
  const screen = { main: '.detail', orv: '#app' };
  for (const [said, how, where, startNext] of cases) {
    await t.test(`${said.slice(0, 30)}…, then ${how}`, async () => {
      const { app, ...pages } = await launch({
        pages: 'both', session: snapshot({ recording: true }), answers: { rec_stats: { ...LIVE } },
      });
      try {
        // Nothing waits: a recording kept unsealed is no waiting visit.
        app.mock.answer('session', snapshot());
        recStats(app, { recording: false });
        await emit(app, 'auto-stopped');
        await ticks(app, 10);
        await emit(app, 'send-failed', said);
        const shown = {};
        for (const [name, page] of Object.entries(pages)) {
          assert.ok(!(await has(page, '.steps')), `${name}: the sending steps are gone`);
          assert.equal(await text(page, 'h2 + p.muted'), said, name);
          shown[name] = await text(page, screen[name]);
        }

        const page = pages[where];
        recStats(app, { ...LIVE });
        await startNext(app, page);
        await quiet(app);
        assert.equal(app.mock.callsOf('start_recording').length, 1, 'the next visit starts');
        assert.ok(await has(page, '#stop'), `the recording screen in\n${await text(page)}`);

        // The clinician's own Finish failing the same way ends on the same screen.
        app.mock.fail('stop_recording', said);
        recStats(app, { recording: false });
        await click(app, page, '#stop');
        assert.equal(await text(page, screen[where]), shown[where]);
      } finally {
        await app.close();
      }
    });
  }
});

test('Send again after a finish that kept the recording sends it, or says again that it is kept', async (t) => {
  const kept = "The recording couldn't be finished. It's kept on this computer and will be sent the next time Orvelline opens.";
  const cases = [
    ['sealed and sent now', (m) => m.answer('send_unsent', 'appt-7'), '#note'],
    ['the disk is still full', (m) => m.fail('send_unsent', kept), '#retryUpload', kept],
  ];
  for (const [name, script, want, says] of cases) {
    await t.test(name, async () => {
      const { app, page } = await launch({
        session: snapshot({ recording: true }), answers: { rec_stats: { ...LIVE }, visit: { status: 'review', note: 'N', patient: 'Ann Lee' } },
      });
      try {
        // Nothing waits: a recording kept unsealed is no waiting visit.
        app.mock.answer('session', snapshot()).fail('stop_recording', kept);
        recStats(app, { recording: false });
        await click(app, page, '#stop');
        assert.equal(await text(page, 'h2 + p.muted'), kept);
        script(app.mock);
        await click(app, page, '#retryUpload');
        assert.equal(app.mock.callsOf('send_unsent').length, 1);
        assert.ok(await has(page, want), `${want} in\n${await text(page)}`);
        if (says) assert.equal(await text(page, 'h2 + p.muted'), says);
        if (says) assert.ok(!(await has(page, '#start')), 'still on the unsent screen');
      } finally {
        await app.close();
      }
    });
  }
});

test('Sign out on the unsent screen asks first when it would delete the clinician\'s own visits', async (t) => {
  const warning = "A recording that hasn't been sent will be lost.";
  const cases = [
    ['only another account\'s visits', [THEIRS], false],
    ['another account\'s visit first, an own one behind it', [THEIRS, OWN], true],
    ['another account\'s visit and an unowned one', [THEIRS, UNOWNED], true],
  ];
  for (const [name, waiting, asks] of cases) {
    await t.test(name, async () => {
      const { app, page } = await launch({ session: waitingOf(...waiting) });
      try {
        await emit(app, 'send-failed', 'other_account');
        await click(app, page, '#signOutOther');
        assert.equal((await text(page)).includes(warning), asks);
        assert.equal(app.mock.callsOf('sign_out').length, asks ? 0 : 1);
        if (!asks) return;
        await click(app, page, 'button:text-is("Cancel")');
        assert.ok(!(await text(page)).includes(warning));
        await click(app, page, '#signOutOther');
        await click(app, page, '#confirm-signout');
        assert.equal(app.mock.callsOf('sign_out').length, 1);
      } finally {
        await app.close();
      }
    });
  }
});
