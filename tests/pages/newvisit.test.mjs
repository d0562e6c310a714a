// The new-visit form: what a start sends, how a refused start reads, the
// consent e-mail and the standing warnings.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { SETTINGS } from './dist.mjs';
import {
  RETURNING, called, click, closeAll, emit, has, lastArgs, launch, quiet, snapshot, text,
} from './flows.mjs';

after(closeAll);

const MIC_BLOCKED =
  "Orvelline can't use the microphone. In your desktop's sound settings, choose it as the input and make sure it isn't muted.";
const PATIENTS = [{ id: 'p1', name: 'Ann Lee', dob: '1970-02-03' }, { id: 'p2', name: 'Bo Chen' }];
const TEMPLATES = [{ id: 't2', name: 'Dental' }];

test('a start sends the visit\'s choices', async (t) => {
  const unnamed = /^Unnamed, Mar 9, 2026, \d{1,2}:\d{2}\s[AP]M$/;
  const base = { video: false, consent: 'verbal', template: null, mic: null, patientId: null };
  const cases = [
    ['nothing chosen', {}, async () => {}, { ...base, patientName: unnamed }],
    ['a patient picked from the list', {}, async (page, app) => {
      await page.fill('#patientName', 'ann');
      await quiet(app);
      await click(app, page, '.list .item');
      assert.equal(await text(page, '.card.row b'), 'Ann Lee');
    }, { ...base, patientId: 'p1', patientName: 'Ann Lee' }],
    ['a typed name is never matched to a patient', {}, async (page) => {
      await page.fill('#patientName', '  Bo Chen  ');
    }, { ...base, patientName: 'Bo Chen' }],
    ['video, written consent, a known template and a chosen microphone',
      { mode: 'video', template: 't2', mic: 'USB Mic' },
      async (page, app) => click(app, page, '#consent-written'),
      { ...base, video: true, consent: 'written', template: 't2', mic: 'USB Mic', patientName: unnamed }],
  ];
  for (const [name, prefs, setup, want, failures] of cases) {
    await t.test(name, async () => {
      const { app, page } = await launch({
        prefs: { ...RETURNING, ...prefs }, answers: { patients: PATIENTS, templates: TEMPLATES }, failures,
      });
      try {
        await setup(page, app);
        await click(app, page, '#start');
        const { patientName, ...rest } = lastArgs(app, 'start_recording');
        const { patientName: wantName, ...wantRest } = want;
        assert.deepEqual(rest, wantRest);
        if (wantName instanceof RegExp) assert.match(patientName, wantName);
        else assert.equal(patientName, wantName);
        assert.equal(await text(page, 'h2'), wantName instanceof RegExp ? patientName : wantName, 'the screen\'s title');
      } finally {
        await app.close();
      }
    });
  }
});

test('a remembered template is sent unless the account\'s loaded list lacks it', async (t) => {
  const cases = [
    ['the list could not be loaded', 't2', (m) => m.fail('templates', 'offline'), 't2'],
    // The command's null: an empty body, or one without a "templates" array.
    ['the answer holds no list', 't2', (m) => m.answer('templates', null), 't2'],
    ['the answer\'s templates are no list', 't2', (m) => m.answer('templates', { id: 't2' }), 't2'],
    ['the list is still loading', 't2', (m) => m.answer('templates', TEMPLATES, { delay: 3600000 }), 't2'],
    ['the loaded list holds it', 't2', (m) => m.answer('templates', TEMPLATES), 't2'],
    ['the loaded list lacks it', 'gone', (m) => m.answer('templates', TEMPLATES), null],
    ['the loaded list is empty', 't2', (m) => m.answer('templates', []), null],
  ];
  for (const [name, remembered, script, want] of cases) {
    await t.test(name, async () => {
      const { app, page } = await launch({ session: snapshot({ signedIn: false }), prefs: { ...RETURNING, template: remembered } });
      try {
        script(app.mock);
        app.mock.answer('session', snapshot());
        await emit(app, 'session', true);
        await click(app, page, '#start');
        assert.equal(lastArgs(app, 'start_recording').template, want);
      } finally {
        await app.close();
      }
    });
  }
});

test('a template list asked for by the last account is never taken as the next one\'s', async () => {
  const { app, page } = await launch({ session: snapshot({ signedIn: false }), prefs: { ...RETURNING, template: 't2' } });
  try {
    app.mock.answer('session', snapshot()).answer('templates', [{ id: 't9', name: 'Their clinic' }], { delay: 5000 });
    await emit(app, 'session', true);
    app.mock.answer('session', snapshot({ signedIn: false }));
    await emit(app, 'session', false);
    // The next clinician signs in; their list cannot be loaded.
    app.mock.answer('session', snapshot()).fail('templates', 'offline');
    await emit(app, 'session', true);
    await app.clock.runFor(5000);
    await quiet(app);
    assert.ok(!(await has(page, '#template')), 'no template of the last clinic');
    await click(app, page, '#start');
    assert.equal(lastArgs(app, 'start_recording').template, 't2');
  } finally {
    await app.close();
  }
});

test('a refused start says why and stays on the form', async (t) => {
  const cases = [
    ['No microphone found. Plug one in and try again.', MIC_BLOCKED, true],
    ["Orvelline can't use the microphone. Allow it in your computer's privacy settings, then try again.", MIC_BLOCKED, true],
    ['keychain_locked',
      "Orvelline can't unlock its keyring. Unlock your login keyring (or sign in to your computer again), then reopen Orvelline.", false],
    ['Updating Orvelline. One moment.', 'Updating Orvelline. One moment.', false],
    ["This audio device's format isn't supported.", "This audio device's format isn't supported.", false],
    ['signed_out', 'Please sign in again.', false],
  ];
  for (const [rejection, want, settings] of cases) {
    await t.test(rejection, async () => {
      const { app, page } = await launch({ answers: { mics: { names: [], default: null, soundSettings: true } } });
      try {
        app.mock.fail('start_recording', rejection, { delay: 500 });
        await click(app, page, '#start');
        assert.equal(await text(page, '#start'), 'Starting…');
        assert.ok(await page.isDisabled('#start'));
        await app.clock.runFor(500);
        await quiet(app);
        assert.equal(await text(page, '.err'), want);
        assert.equal(await text(page, '#start'), 'They agreed · Start recording');
        assert.equal(await has(page, '#openSettings'), settings);
        if (settings) {
          await click(app, page, '#openSettings');
          assert.deepEqual(lastArgs(app, 'open_privacy'), { what: 'mic' });
        }
      } finally {
        await app.close();
      }
    });
  }
});

test('the consent e-mail goes to the clinician, or says where the form is', async (t) => {
  const cases = [
    ['with the account', { me: { name: 'Dr Ann Lee', email: 'ann@clinic.test', clinic: 'Hill Clinic' } }, {},
      /^mailto:ann%40clinic\.test\?subject=Recording%20your%20visit%3A%20consent%20form&body=Hi%20/],
    ['without the account', {}, { me: 'offline' }, null],
  ];
  for (const [name, answers, failures, want] of cases) {
    await t.test(name, async () => {
      const { app, page } = await launch({ answers, failures });
      try {
        await click(app, page, '#consent-written');
        assert.ok((await text(page)).includes("We don't offer business associate agreements yet."));
        await click(app, page, '#emailConsent');
        if (want) {
          assert.ok(await called(app, 'open_link'), 'the draft opens');
          assert.match(lastArgs(app, 'open_link').url, want);
          assert.ok(lastArgs(app, 'open_link').url.includes('Hill%20Clinic%20%5Bphone%5D'));
        } else {
          assert.equal(app.mock.callsOf('open_link').length, 0);
          const host = new URL(SETTINGS.ORVELLINE_SITE_URL).host;
          assert.equal(await text(page, '.err'), `Couldn't open your email app. The form is at ${host}/consent-form.`);
        }
      } finally {
        await app.close();
      }
    });
  }
});

test('the standing warnings of the new-visit form', async (t) => {
  const cases = [
    ['two unreadable visits', snapshot({ unreadable: 2 }),
      "Orvelline can't unlock 2 waiting visits. Unlock your login keyring, then reopen Orvelline.", '#quitToUnlock'],
    ['one unreadable visit', snapshot({ unreadable: 1 }),
      "Orvelline can't unlock a waiting visit. Unlock your login keyring, then reopen Orvelline.", '#quitToUnlock'],
    ['a locked vault', snapshot({ locked: true }),
      "Orvelline can't unlock its keyring. Unlock your login keyring (or sign in to your computer again), then reopen Orvelline.", '#quitToUnlock'],
    ['an unencrypted disk', snapshot({ diskEncrypted: false }), "This computer's disk isn't encrypted.", null],
    ['an undetermined disk', snapshot({ diskEncrypted: null }), null, null],
    ['an update', snapshot({ update: '2.1.0' }), 'Orvelline 2.1.0 is ready.', '#installUpdate'],
  ];
  for (const [name, session, says, button] of cases) {
    await t.test(name, async () => {
      const { app, page } = await launch({ session });
      try {
        const cards = (await page.locator('#app .card').allInnerTexts()).join('\n');
        if (says) assert.ok(cards.includes(says), `${says} in\n${cards}`);
        else assert.equal(cards, '');
        if (button === '#installUpdate') {
          app.mock.fail('install_update', 'Finish and send the visit first, then update.');
          await click(app, page, button);
          assert.equal(await text(page, '.err'), 'Finish and send the visit first, then update.');
          await click(app, page, 'button:text-is("Later")');
          assert.ok(!(await has(page, '#installUpdate')));
        }
      } finally {
        await app.close();
      }
    });
  }
});
