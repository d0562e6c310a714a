// The recording screen: the hints and the capture-stopped card, finishing,
// finishing and quitting, discarding.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import {
  LIVE, RETURNING, click, closeAll, emit, has, lastArgs, launch, quiet, recStats, snapshot, text, ticks,
} from './flows.mjs';

after(closeAll);

const PATIENTS = [{ id: 'p1', name: 'Ann Lee', dob: '1970-02-03' }, { id: 'p2', name: 'Bo Chen' }];
const REVIEW = { id: 'appt-9', status: 'review', patient: 'Ann Lee', note: 'Plan: rest.', transcript: 'Rest.', checkNumbers: [] };

test('the statistics decide the hint, the picture and the capture-stopped card', async () => {
  const { app, page } = await launch({ session: snapshot({ recording: true }), answers: { rec_stats: { ...LIVE } } });
  try {
    const stats = recStats(app, { ...LIVE });
    const quietLine = 'Talk the way you normally do. Say numbers out loud.';
    const cases = [
      ['warning time', { elapsed: 9900 }, 'This visit stops recording at 3 hours, in 15 minutes.', false],
      ['the last half minute still counts one', { elapsed: 10770 }, 'This visit stops recording at 3 hours, in 1 minutes.', false],
      ['out of space wins over reconnecting and silence', { diskFull: true, reconnecting: true, silentSecs: 9 },
        'This computer is out of space, so recording stopped. What was recorded is saved: stop to send it, then free some space.', false],
      ['reconnecting', { reconnecting: true, silentSecs: 9 }, 'Your microphone changed. Reconnecting… the recording so far is safe.', false],
      ['tracks capped', { video: true, tracksCapped: true },
        "A long video visit: from here it's kept as one combined recording, so who said what is estimated.", false],
      ['a quiet call', { video: true, patientQuietSecs: 15 }, 'Not hearing the call. Is the visit playing on this computer?', false],
      ['a quiet room in person', { patientQuietSecs: 400 }, null, false],
      ['3 s of digital silence', { silentSecs: 3 }, null, true],
      ['2 s of digital silence', { silentSecs: 2 }, null, false],
      ['silence, then sound again', { silentSecs: 7 }, null, true],
      ['sound again', { silentSecs: 0 }, null, false],
    ];
    for (const [name, change, hint, card] of cases) {
      stats.now = { ...LIVE, ...change };
      await ticks(app, 1);
      const shown = await page.locator('#app p.err:not([role])').allInnerTexts();
      assert.deepEqual(shown, hint ? [hint] : [], name);
      if (!hint) assert.ok((await text(page)).includes(quietLine), name);
      assert.equal(await has(page, '#captureStopped'), card, `${name}: card`);
      const paused = Boolean(hint) || change.reconnecting === true;
      assert.equal(await page.getAttribute('img.face', 'src'), paused ? 'orvel/paused.svg' : 'orvel/recording.svg', name);
    }
  } finally {
    await app.close();
  }
});

test('the capture-stopped card switches or resumes the input; the device line names it', async () => {
  const { app, page } = await launch({
    session: snapshot({ recording: true }),
    answers: { rec_stats: { ...LIVE, silentSecs: 5, video: true }, mics: { names: ['Desk Mic', 'USB Headset'], default: 'Desk Mic' } },
    prefs: { ...RETURNING, mic: 'Old Headset' },
  });
  try {
    await ticks(app, 1);
    assert.equal(await text(page, '#micNote'), 'Using Desk Mic');
    assert.ok(await has(page, '#you') && await has(page, '#patient'), 'two meters on a video visit');
    const options = await page.locator('#switchMic option').allInnerTexts();
    assert.deepEqual(options, ['Automatic', 'Desk Mic', 'USB Headset', 'Old Headset (not connected)']);
    assert.equal(await page.inputValue('#switchMic'), 'Old Headset');
    await page.selectOption('#switchMic', 'USB Headset');
    await quiet(app);
    assert.deepEqual(lastArgs(app, 'set_mic'), { name: 'USB Headset' });
    await page.selectOption('#micPicker', '');
    await quiet(app);
    assert.deepEqual(lastArgs(app, 'set_mic'), { name: null });
    assert.equal(await page.evaluate(() => localStorage.getItem('mic')), '');
    await click(app, page, '#resumeCapture');
    assert.equal(app.mock.callsOf('resume_capture').length, 1);

    recStats(app, { ...LIVE, note: "Your chosen microphone, Old Headset, isn't connected. Using Desk Mic." });
    await ticks(app, 1);
    assert.equal(await text(page, '#micNote'), "Your chosen microphone, Old Headset, isn't connected. Using Desk Mic.");
  } finally {
    await app.close();
  }
});

async function recordFor(app, page) {
  await page.fill('#patientName', 'ann');
  await quiet(app);
  await click(app, page, '.list .item');
  await click(app, page, '#consent-written');
  await click(app, page, '#start');
  recStats(app, { ...LIVE });
  await ticks(app, 1);
}

test('finishing sends the visit and opens it; the next form starts fresh', async () => {
  const { app, page } = await launch({ answers: { patients: PATIENTS, stop_recording: 'appt-9', visit: REVIEW } });
  try {
    await recordFor(app, page);
    await page.keyboard.press('Control+r');
    await quiet(app);
    assert.deepEqual(lastArgs(app, 'stop_recording'), { sendNow: true });
    assert.deepEqual(lastArgs(app, 'visit'), { id: 'appt-9' });
    assert.equal(await page.inputValue('#note'), 'Plan: rest.');
    recStats(app, { recording: false });
    await click(app, page, '#backToNew');
    assert.equal(await page.inputValue('#patientName'), '');
    assert.equal(await page.getAttribute('#consent-verbal', 'aria-checked'), 'true');
  } finally {
    await app.close();
  }
});

test('a finish that cannot send keeps the visit and the form', async (t) => {
  const cases = [
    ['offline', '#retryUpload', 'Your recording is saved on this computer. Orvelline keeps trying to send it, or press Send again.'],
    ['The recording couldn\'t be saved. Please record the visit again.', '#retryUpload',
      'The recording couldn\'t be saved. Please record the visit again.'],
    ['signed_out', '#signIn', null],
  ];
  for (const [rejection, want, says] of cases) {
    await t.test(rejection, async () => {
      const { app, page } = await launch({ answers: { patients: PATIENTS } });
      try {
        await recordFor(app, page);
        app.mock.fail('stop_recording', rejection);
        recStats(app, { recording: false });
        await click(app, page, '#stop');
        assert.ok(await has(page, want), `${want} in\n${await text(page)}`);
        if (!says) return;
        assert.equal(await text(page, 'p.muted:not(.small)'), says);
        await click(app, page, '#unsentBack');
        assert.equal(await text(page, '.card.row b'), 'Ann Lee', 'the patient is kept');
        assert.equal(await page.getAttribute('#consent-written', 'aria-checked'), 'true', 'the consent is kept');
      } finally {
        await app.close();
      }
    });
  }
});

test('finish and quit stops once, then quits, however often it is clicked', async () => {
  const { app, page } = await launch({ session: snapshot({ recording: true }), answers: { rec_stats: { ...LIVE } } });
  try {
    await emit(app, 'confirm-quit');
    assert.equal(await text(page, '#stopQuit'), 'Finish visit and quit');
    app.mock.answer('stop_recording', '', { delay: 2000 });
    await page.click('#stopQuit');
    await page.evaluate(() => document.getElementById('stopQuit')?.click());
    await page.locator('#stopQuit').dblclick({ force: true }).catch(() => {});
    await quiet(app);
    assert.deepEqual(app.mock.callsOf('stop_recording').map((c) => c.args), [{ sendNow: false }]);
    assert.equal(app.mock.callsOf('quit_now').length, 0, 'no quit while the visit is being sealed');
    await app.clock.runFor(2000);
    await quiet(app);
    assert.equal(app.mock.callsOf('quit_now').length, 1);
  } finally {
    await app.close();
  }
});

test('Keep recording closes the quit card; a failed stop still quits', async () => {
  const { app, page } = await launch({ session: snapshot({ recording: true }), answers: { rec_stats: { ...LIVE } } });
  try {
    await emit(app, 'confirm-quit');
    await click(app, page, 'button:text-is("Keep recording")');
    assert.ok(!(await has(page, '#stopQuit')));
    await emit(app, 'confirm-quit');
    app.mock.fail('stop_recording', 'not_recording');
    await click(app, page, '#stopQuit');
    assert.equal(app.mock.callsOf('quit_now').length, 1);
  } finally {
    await app.close();
  }
});

test('discarding asks first, then drops the recording and returns to the form', async () => {
  const { app, page } = await launch({ session: snapshot({ recording: true }), answers: { rec_stats: { ...LIVE } } });
  try {
    await click(app, page, '#discard');
    assert.ok((await text(page)).includes("Discard? It can't be recovered."));
    assert.equal(app.mock.callsOf('discard').length, 0);
    recStats(app, { recording: false });
    await click(app, page, '#discardRecording');
    assert.deepEqual(lastArgs(app, 'discard'), {});
    assert.ok(await has(page, '#start'));
  } finally {
    await app.close();
  }
});

test('a question left open about one recording is not armed for the next', async (t) => {
  const cases = [
    ['the discard question', (app, orv) => click(app, orv, '#discard'), '#discardRecording'],
    ['the quit card', (app) => emit(app, 'confirm-quit'), '#stopQuit'],
  ];
  for (const [name, ask, armed] of cases) {
    await t.test(name, async () => {
      const { app, main, orv } = await launch({
        pages: 'both', session: snapshot({ recording: true }), answers: { rec_stats: { ...LIVE }, visit: REVIEW },
      });
      try {
        await ask(app, orv);
        assert.ok(await has(orv, armed), 'asked in the popover');
        // The visit is finished from the main window, and the next one started there.
        app.mock.answer('stop_recording', 'appt-9');
        recStats(app, { recording: false });
        await click(app, main, '#stop');
        await ticks(app, 1);
        await click(app, main, '#sideNew');
        await click(app, main, '#start');
        recStats(app, { ...LIVE });
        await ticks(app, 1);
        assert.ok(await has(orv, '#stop'), 'the popover follows the new recording');
        assert.ok(!(await has(orv, armed)), `${armed} in\n${await text(orv)}`);
      } finally {
        await app.close();
      }
    });
  }
});

test('a quit asked while a visit is open over the recording still asks there', async () => {
  const { app, main } = await launch({
    pages: 'main',
    session: snapshot({ recording: true }),
    answers: {
      rec_stats: { ...LIVE }, visit: REVIEW,
      visits: [{ id: 'appt-9', patient: 'Ann Lee', status: 'review', createdAt: '2026-03-09T11:00:00Z' }],
    },
  });
  try {
    await click(app, main, '.list-pane .item');
    assert.ok(await has(main, '#note'));
    await emit(app, 'confirm-quit');
    await ticks(app, 1);
    assert.ok(await has(main, '#stopQuit'), 'the recording screen is back with the quit card');
  } finally {
    await app.close();
  }
});

test('the quit card comes into view in a recording screen scrolled to its end', async () => {
  const { app, main } = await launch({
    pages: 'main',
    session: snapshot({ recording: true }),
    // A video visit whose sound stopped: the longest recording screen.
    answers: { rec_stats: { ...LIVE, video: true, silentSecs: 5 } },
  });
  try {
    await main.setViewportSize({ width: 980, height: 480 }); // a main window made smaller
    await ticks(app, 1);
    const scrolled = await main.evaluate(() => {
      const pane = document.querySelector('.detail');
      pane.scrollTop = pane.scrollHeight;
      return pane.scrollTop;
    });
    assert.ok(scrolled > 0, 'the recording screen is longer than the window');
    await emit(app, 'confirm-quit');
    const shown = await main.evaluate(() => {
      const pane = document.querySelector('.detail').getBoundingClientRect();
      return [...document.querySelectorAll('#stopQuit, #stopQuit + button')].map((b) => {
        const r = b.getBoundingClientRect();
        return `${b.textContent}: ${r.top >= pane.top && r.bottom <= pane.bottom ? 'in view' : 'out of view'}`;
      });
    });
    assert.deepEqual(shown, ['Finish visit and quit: in view', 'Keep recording: in view']);
  } finally {
    await app.close();
  }
});
