// The Settings page: the account card, the microphone choice and its check,
// the signing switch in both windows, the links and the account actions.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { LIVE, click, closeAll, emit, has, launch, lastArgs, quiet, recStats, snapshot, text, ticks } from './flows.mjs';
import { SETTINGS } from './dist.mjs';

after(closeAll);

const RETURNING = { welcomed: '1', micPrimed: '1' };

async function onSettings(options = {}) {
  const out = await launch({ pages: 'main', ...options });
  await click(out.app, out.main, '#settingsTab');
  return out;
}

const checkCalls = (app) => app.mock.calls.map((c) => c.cmd).filter((c) => c === 'mic_check_start' || c === 'mic_check_stop');
const bars = (page) => page.$$eval('#micCheck i', (is) => is.map((i) => i.style.height));

test('the account card, before and after the account is known', async (t) => {
  const cases = [
    ['not loaded', null, { avatar: '?', text: [] }],
    ['loaded', { name: 'Dr. Ann Lee', email: 'ann@clinic.test', clinic: 'Lee Clinic' },
      { avatar: 'AL', text: ['Dr. Ann Lee', 'ann@clinic.test', 'Lee Clinic'] }],
  ];
  for (const [name, me, want] of cases) {
    await t.test(name, async () => {
      const { app, main } = await onSettings({ answers: { me } });
      try {
        assert.equal(await text(main, '.card.row .avatar'), want.avatar);
        const card = await text(main, '.card.row');
        for (const s of want.text) assert.ok(card.includes(s), s);
        if (!me) assert.ok(!card.includes('@'));
      } finally {
        await app.close();
      }
    });
  }
});

test('a remembered microphone that is unplugged stays chosen; Automatic stores "" and checks with null', async () => {
  const { app, main } = await onSettings({
    prefs: { ...RETURNING, mic: 'Headset' },
    answers: { mics: { names: ['Desk Mic', 'USB Mic'], default: 'Desk Mic' } },
  });
  try {
    const options = await main.$$eval('#micPicker option', (os) => os.map((o) => [o.value, o.textContent]));
    assert.deepEqual(options, [['', 'Automatic'], ['Desk Mic', 'Desk Mic'], ['USB Mic', 'USB Mic'], ['Headset', 'Headset (not connected)']]);
    assert.equal(await main.inputValue('#micPicker'), 'Headset');
    assert.deepEqual(lastArgs(app, 'mic_check_start'), { name: 'Headset' }, 'the check starts with the stored name');

    await main.selectOption('#micPicker', '');
    await quiet(app);
    assert.equal(await main.evaluate(() => localStorage.getItem('mic')), '');
    assert.deepEqual(lastArgs(app, 'mic_check_start'), { name: null });
    await main.selectOption('#micPicker', 'USB Mic');
    await quiet(app);
    assert.deepEqual(lastArgs(app, 'mic_check_start'), { name: 'USB Mic' });
  } finally {
    await app.close();
  }
});

test('the meter scrolls the levels in place; leaving stops the check and coming back starts at the floor', async () => {
  const { app, main } = await onSettings();
  try {
    const levels = [0.5, 0.01];
    app.mock.answer('mic_check_level', () => levels.shift() ?? 0);
    await ticks(app, 2);
    const h = await bars(main);
    assert.equal(h.length, 28);
    assert.deepEqual(h.slice(-3), ['4%', '50%', '4%'], 'newest on the right, never under the floor');
    assert.ok(h.slice(0, 25).every((x) => x === '4%'));

    app.mock.calls.length = 0;
    await click(app, main, '#visitsTab');
    assert.deepEqual(checkCalls(app).slice(0, 1), ['mic_check_stop']);
    const asked = app.mock.callsOf('mic_check_level').length;
    await ticks(app, 3);
    assert.equal(app.mock.callsOf('mic_check_level').length, asked, 'no level off the page');

    app.mock.answer('mic_check_level', 0);
    await click(app, main, '#settingsTab');
    assert.equal(checkCalls(app).at(-1), 'mic_check_start');
    await ticks(app, 1);
    assert.ok((await bars(main)).every((x) => x === '4%'), 'all bars back at the floor');
  } finally {
    await app.close();
  }
});

test('the check stops while the window is hidden and after a page change that beat a slow start', async () => {
  const { app, main } = await onSettings();
  try {
    const setHidden = (hidden) => main.evaluate((v) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => v });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    app.mock.calls.length = 0;
    await setHidden(true);
    await quiet(app);
    assert.deepEqual(checkCalls(app), ['mic_check_stop']);
    await ticks(app, 3);
    assert.equal(app.mock.callsOf('mic_check_level').length, 0, 'no level while hidden');
    await setHidden(false);
    await quiet(app);
    assert.deepEqual(checkCalls(app), ['mic_check_stop', 'mic_check_start']);

    // A slow start that lands after the clinician left.
    app.mock.answer('mic_check_start', null, { delay: 1000 });
    await click(app, main, '#visitsTab');
    await click(app, main, '#settingsTab');
    await click(app, main, '#askTab');
    app.mock.calls.length = 0;
    await app.clock.runFor(1000);
    await quiet(app);
    assert.equal(checkCalls(app).at(-1), 'mic_check_stop', 'the late start is stopped again');
  } finally {
    await app.close();
  }
});

test('the sign-out confirmation warns when signing out would lose a recording', async (t) => {
  const SAFE = 'You can sign back in any time.';
  const LOST = "A recording that hasn't been sent will be lost.";
  const own = { id: 'l1', name: 'Ann', at: null, theirs: false, unowned: false };
  const cases = [
    ['nothing waiting', snapshot(), false, SAFE],
    ['an own visit waiting', snapshot({ waiting: [own] }), false, LOST],
    ['an unowned visit waiting', snapshot({ waiting: [{ ...own, unowned: true }] }), false, LOST],
    ['only another account\'s visit', snapshot({ waiting: [{ ...own, theirs: true }] }), false, SAFE],
    ['a recording runs', snapshot({ recording: true }), true, LOST],
  ];
  for (const [name, session, recording, want] of cases) {
    await t.test(name, async () => {
      const { app, main } = await launch({ pages: 'main', session });
      try {
        if (recording) recStats(app, { ...LIVE });
        await click(app, main, '#settingsTab');
        await click(app, main, '#signout');
        assert.equal(await text(main, '.card.stack p.small:not(.muted)'), want);
        await click(app, main, '#confirm-signout');
        assert.equal(app.mock.callsOf('sign_out').length, 1);
      } finally {
        await app.close();
      }
    });
  }
});

test('one confirmation at a time; a failed deletion says so and keeps the session', async () => {
  const { app, main } = await onSettings();
  try {
    await click(app, main, '#delete');
    assert.ok((await text(main)).includes("This can't be undone."));
    assert.equal(await main.getAttribute('#confirm-delete', 'class'), 'record');
    await click(app, main, '#signout');
    assert.ok(!(await has(main, '#confirm-delete')) && (await has(main, '#confirm-signout')));
    await click(app, main, '#cancel-signout');
    assert.ok(!(await has(main, '#confirm-signout')));

    app.mock.fail('delete_account', 'offline');
    await click(app, main, '#delete');
    await click(app, main, '#confirm-delete');
    assert.equal(await text(main, '.err'), "Couldn't delete your account. Check your connection and try again.");
    assert.ok(await has(main, '#settingsTab'), 'still signed in');
    // Any navigation clears the question.
    await click(app, main, '#delete');
    await click(app, main, '#visitsTab');
    await click(app, main, '#settingsTab');
    assert.ok(!(await has(main, '#confirm-delete')));
    await emit(app, 'session', false);
    assert.ok(await has(main, '#signIn'));
  } finally {
    await app.close();
  }
});

test('the links open the maker\'s pages and support; a refusal says why', async () => {
  const { app, main } = await onSettings();
  try {
    const site = SETTINGS.ORVELLINE_SITE_URL;
    const cases = [
      ['#linkPrivacy', `${site}/privacy`], ['#linkTerms', `${site}/terms`],
      ['#linkSupport', `mailto:${SETTINGS.ORVELLINE_SUPPORT_EMAIL}`], ['#linkHelp', `${site}/how-it-works`],
      ['#linkConnect', `${site}/connect`],
    ];
    for (const [id, url] of cases) {
      await click(app, main, id);
      assert.deepEqual(lastArgs(app, 'open_link'), { url }, id);
    }
    assert.equal(await text(main, '#linkConnect'), 'Use Orvelline in Claude and ChatGPT');
    app.mock.fail('open_link', 'bad_link');
    await click(app, main, '#linkHelp');
    assert.equal(await text(main, '.err'), "That link can't be opened from Orvelline.");
  } finally {
    await app.close();
  }
});

test('the signing switch changes the visit view in both windows', async () => {
  const visits = [{ id: 'a1', patient: 'Ann Lee', patientId: 'p1', status: 'review', createdAt: '2026-03-09T11:00:00Z' }];
  const { app, main, orv } = await launch({
    pages: 'both',
    answers: { visits, visit: { status: 'review', patient: 'Ann Lee', note: 'Plan.', transcript: 'T', checkNumbers: [] } },
  });
  try {
    await click(app, orv, '.list .item');
    assert.ok(await has(orv, '#copy') && !(await has(orv, '#sign')));
    await click(app, main, '#settingsTab');
    assert.ok(!(await main.isChecked('#signing')));
    assert.ok((await text(main, '.check.plain')).includes('Copy each note into your records system'));
    await click(app, main, '#signing');
    assert.equal(await main.evaluate(() => localStorage.getItem('signing')), '1');
    assert.ok((await text(main, '.check.plain')).includes('Sign each note here; signed notes are locked.'));
    assert.ok(await has(orv, '#sign') && !(await has(orv, '#copy')), 'the other window follows');
    assert.ok((await text(orv)).includes('Check every line before you sign.'));
    await click(app, main, '#signing');
    assert.equal(await main.evaluate(() => localStorage.getItem('signing')), '0');
    assert.ok(await has(orv, '#copy'));
  } finally {
    await app.close();
  }
});
