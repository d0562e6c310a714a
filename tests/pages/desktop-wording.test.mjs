// Texts that send the clinician somewhere on their computer speak of this
// desktop, and "Open Settings" shows only where the desktop has sound
// settings to open.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { LIVE, RETURNING, click, closeAll, has, lastArgs, launch, quiet, snapshot, text, ticks } from './flows.mjs';

after(closeAll);

const OTHER_PLATFORM = /Windows|BitLocker|\bMac\b|macOS|ms-settings|Privacy & security/;
const MICS = { names: ['Desk Mic'], default: 'Desk Mic' };

// Each place that tells the clinician where to go, and how to bring it up.
const PLACES = [
  ['the blocked microphone', { failures: { start_recording: 'No microphone found. Plug one in and try again.' } },
    async (app, page) => click(app, page, '#start'), '.err'],
  ['the capture-stopped card',
    { session: snapshot({ recording: true }), answers: { rec_stats: { ...LIVE, silentSecs: 5 } } },
    async (app) => ticks(app, 1), '#captureStopped'],
  ['the microphone primer', { prefs: { welcomed: '1' } }, async (app, page) => click(app, page, '#start'), '#app'],
  ['the disk notice', { session: snapshot({ diskEncrypted: false }) }, async () => {}, '#app'],
  ['the locked keyring', { session: snapshot({ locked: true }) }, async () => {}, '#app'],
  ['unreadable visits', { session: snapshot({ unreadable: 2 }) }, async () => {}, '#app'],
  ['a start refused for the keyring', { failures: { start_recording: 'keychain_locked' } },
    async (app, page) => click(app, page, '#start'), '.err'],
];

test('no text names another platform', async (t) => {
  for (const [name, options, bringUp, where] of PLACES) {
    await t.test(name, async () => {
      const { app, page } = await launch(options);
      try {
        await bringUp(app, page);
        const shown = await text(page, where);
        assert.ok(shown.trim().length > 0, `${name} shows something`);
        assert.doesNotMatch(shown, OTHER_PLATFORM);
      } finally {
        await app.close();
      }
    });
  }
});

test('the disk notice offers no settings button', async () => {
  for (const soundSettings of [true, false]) {
    const { app, page } = await launch({
      session: snapshot({ diskEncrypted: false }), answers: { mics: { ...MICS, soundSettings } },
    });
    try {
      assert.ok((await text(page)).includes("This computer's disk isn't encrypted."));
      assert.equal(await has(page, '#openSettings'), false);
    } finally {
      await app.close();
    }
  }
});

test('"Open Settings" shows only where the desktop has sound settings', async (t) => {
  const mics = [
    ['sound settings', { ...MICS, soundSettings: true }, true],
    ['no sound settings', { ...MICS, soundSettings: false }, false],
    ['an answer that does not say', MICS, false],
  ];
  const screens = [
    ['a refused start', {}, async (app, page) => {
      app.mock.fail('start_recording', "Orvelline can't use the microphone. Allow it in your computer's privacy settings, then try again.");
      await click(app, page, '#start');
    }],
    ['the capture-stopped card', { session: snapshot({ recording: true }) }, async (app) => {
      app.mock.answer('rec_stats', { ...LIVE, silentSecs: 5 });
      await ticks(app, 1);
    }],
  ];
  for (const [screen, options, bringUp] of screens) {
    for (const [name, answer, offered] of mics) {
      await t.test(`${screen}, ${name}`, async () => {
        const { app, page } = await launch({ prefs: RETURNING, ...options, answers: { mics: answer } });
        try {
          await bringUp(app, page);
          await quiet(app);
          assert.equal(await has(page, '#openSettings'), offered);
          if (offered) {
            await click(app, page, '#openSettings');
            assert.deepEqual(lastArgs(app, 'open_privacy'), { what: 'mic' });
          }
        } finally {
          await app.close();
        }
      });
    }
  }
});
