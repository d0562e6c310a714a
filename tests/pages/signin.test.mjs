// Sign-in, the welcome screen and the microphone primer.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { SETTINGS } from './dist.mjs';
import { click, closeAll, emit, has, lastArgs, launch, quiet, snapshot, text } from './flows.mjs';

after(closeAll);

const SIGNED_OUT = snapshot({ signedIn: false });
const OWN = { id: '000001773057600000-aaaaaaaa', name: 'Ann Lee', at: 1773057600, theirs: false, unowned: false };
const UNOWNED = { id: '000001773057650000-cccccccc', name: null, at: null, theirs: false, unowned: true };
const THEIRS = { id: '000001773057700000-bbbbbbbb', name: 'Bo Chen', at: 1773057700, theirs: true, unowned: false };

async function fillForm(page, email = 'dr.lee@clinic.test', password = ' s3cret ') {
  await page.fill('#email', email);
  await page.fill('#password', password);
}

test('a failed sign-in keeps the e-mail, empties the password and says why', async (t) => {
  const cases = [
    ['signed_out', "That email and password don't match. Check them and try again."],
    ['no_clinic', `Your account isn't linked to a clinic yet. Email ${SETTINGS.ORVELLINE_SUPPORT_EMAIL} and we'll fix it.`],
    ['offline', "Can't reach Orvelline. Check your connection and try again."],
    ['server_500', 'Something went wrong. Please try again.'],
    ['Sign-in is paused for this clinic. Ask your administrator.', 'Sign-in is paused for this clinic. Ask your administrator.'],
  ];
  for (const [code, want] of cases) {
    await t.test(code, async () => {
      const { app, page } = await launch({ session: SIGNED_OUT });
      try {
        app.mock.fail('sign_in', code, { delay: 1000 });
        await fillForm(page);
        await emit(app, 'update', '2.0.0'); // a redraw while typing keeps what was typed
        assert.equal(await page.inputValue('#password'), ' s3cret ');
        await click(app, page, '#signIn');
        assert.deepEqual(lastArgs(app, 'sign_in'), { email: 'dr.lee@clinic.test', password: ' s3cret ' });
        assert.equal(await text(page, '#signIn'), 'Signing in…');
        assert.ok(await page.isDisabled('#signIn'));
        await app.clock.runFor(1000);
        await quiet(app);
        assert.equal(await text(page, '.err'), want);
        assert.equal(await page.inputValue('#email'), 'dr.lee@clinic.test');
        assert.equal(await page.inputValue('#password'), '');
        assert.equal(await page.getAttribute('img.face', 'src'), 'orvel/oops.svg');
        assert.equal(await text(page, '#signIn'), 'Sign in');
        assert.equal(app.mock.callsOf('visits').length, 0, 'nothing loads while signed out');
      } finally {
        await app.close();
      }
    });
  }
});

test('a successful sign-in goes where the waiting visits say', async (t) => {
  const otherAccount = 'A visit recorded by another account is waiting. Sign in as them to send it, or discard it.';
  const cases = [
    ['nothing waits: the flow stays at the new-visit form', [], '#start'],
    ['an own visit waits: the send shows', [OWN], '.steps'],
    ['an unowned visit waits: the send shows', [UNOWNED], '.steps'],
    ['only another account\'s visit waits: the unsent screen with Sign out', [THEIRS], '#signOutOther', otherAccount],
    ['another account\'s and an own visit wait: the send shows', [THEIRS, OWN], '.steps'],
  ];
  for (const [name, waiting, want, says] of cases) {
    await t.test(name, async () => {
      const { app, page } = await launch({ session: SIGNED_OUT });
      try {
        app.mock.answer('session', snapshot({ unsent: waiting.length > 0, waiting, sending: true }));
        await fillForm(page);
        await click(app, page, '#signIn');
        assert.ok(await has(page, want), `${want} in\n${await text(page)}`);
        if (says) assert.ok((await text(page)).includes(says));
        assert.ok(app.mock.callsOf('me').length >= 1, 'the new account is loaded');
      } finally {
        await app.close();
      }
    });
  }
});

test('the sign-in links open the maker\'s pages; a refused link says so', async () => {
  const { app, page } = await launch({ session: SIGNED_OUT });
  try {
    await click(app, page, '#createAccount');
    assert.deepEqual(lastArgs(app, 'open_link'), { url: `${SETTINGS.ORVELLINE_SITE_URL}/sign-up` });
    app.mock.fail('open_link', 'bad_link');
    await click(app, page, '#forgot');
    assert.deepEqual(lastArgs(app, 'open_link'), { url: `${SETTINGS.ORVELLINE_SITE_URL}/forgot-password` });
    assert.equal(await text(page, '.err'), "That link can't be opened from Orvelline.");
  } finally {
    await app.close();
  }
});

test('the welcome passed in one window is skipped in the other', async () => {
  const { app, main, orv } = await launch({ pages: 'both', prefs: { micPrimed: '1' } });
  try {
    for (const p of [main, orv]) assert.equal(await text(p, 'h2'), 'Welcome to Orvelline');
    await click(app, main, '#welcomeGo');
    for (const p of [main, orv]) assert.ok(await has(p, '#start'), 'new-visit form');
    assert.equal(await orv.evaluate(() => localStorage.getItem('welcomed')), '1');
  } finally {
    await app.close();
  }
});

test('the primer stands before the first recording, from the button and from Ctrl+R', async () => {
  const { app, page } = await launch({ prefs: { welcomed: '1' } });
  try {
    await page.evaluate(() => { window.__loaded = 'once'; });
    await page.keyboard.press('Control+r');
    await quiet(app);
    assert.equal(await page.evaluate(() => window.__loaded), 'once', 'the page did not reload');
    assert.equal(await text(page, 'h2'), 'Before your first visit');
    assert.equal(app.mock.callsOf('start_recording').length, 0);

    await click(app, page, 'button:text-is("Not now")');
    assert.ok(await has(page, '#start'));
    assert.equal(await page.evaluate(() => localStorage.getItem('micPrimed')), null, 'Not now leaves no trace');
    await click(app, page, '#start');
    assert.ok(await has(page, '#primerGo'), 'the next start shows it again');

    await click(app, page, '#primerGo');
    assert.equal(await page.evaluate(() => localStorage.getItem('micPrimed')), '1');
    assert.equal(app.mock.callsOf('start_recording').length, 1, 'Continue starts the recording');
    assert.ok(await has(page, '#stop'));
  } finally {
    await app.close();
  }
});

test('Ctrl+R while signed out neither reloads nor starts', async () => {
  const { app, page } = await launch({ session: SIGNED_OUT });
  try {
    await page.evaluate(() => { window.__loaded = 'once'; });
    await page.keyboard.press('Control+r');
    await page.keyboard.press('Meta+r');
    await quiet(app);
    assert.equal(await page.evaluate(() => window.__loaded), 'once');
    assert.equal(app.mock.callsOf('start_recording').length, 0);
    assert.ok(await has(page, '#signIn'));
  } finally {
    await app.close();
  }
});

test('keys typed around a redraw stay in their field, where they were typed', async () => {
  const { app, page } = await launch({ session: SIGNED_OUT });
  try {
    const fields = () => page.evaluate(() => ({
      focus: document.activeElement.id,
      email: document.getElementById('email').value,
      password: document.getElementById('password').value,
    }));
    await page.click('#email');
    await page.keyboard.type('old@clinic.test');
    await page.keyboard.press('Control+A');
    await emit(app, 'update', '2.0.0'); // a redraw while the address is selected
    await page.keyboard.type('dr.lee@');
    await emit(app, 'update', '2.0.1');
    await page.keyboard.type('clinic.test');
    await page.keyboard.press('Tab');
    await page.keyboard.type('s3c');
    await emit(app, 'update', '2.0.2');
    await page.keyboard.type('ret');
    assert.deepEqual(await fields(), { focus: 'password', email: 'dr.lee@clinic.test', password: 's3cret' });
  } finally {
    await app.close();
  }
});
