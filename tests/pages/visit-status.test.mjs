// The visit view before a note is ready: following a working visit's status,
// the failed states and a read that never comes back.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { click, closeAll, has, launch, quiet, text } from './flows.mjs';

after(closeAll);

const row = (id, patient = 'Ann Lee') => ({ id, patient, patientId: 'p1', status: 'review', createdAt: '2026-03-09T11:00:00Z' });
const review = (over = {}) => ({ status: 'review', patient: 'Ann Lee', note: 'Plan: rest.', transcript: 'We talked.', checkNumbers: [], ...over });

// The main window with one visit in the list, opened.
async function opened(visit, { prefs, visits = [row('a1')] } = {}) {
  const out = await launch({ pages: 'main', prefs, answers: { visits, visit } });
  await click(out.app, out.main, '.list-pane .item');
  return out;
}

const step = async (app, ms) => {
  await app.clock.runFor(ms);
  await quiet(app);
};

test('a working visit is followed at 3, 7.5, 14.25 s and so on', async (t) => {
  // Each case: the answers of successive status calls ('!code' rejects), and
  // what the view shows after the last one.
  const cases = [
    ['a 404 stops at once', ['!server_404'], 1, 'Something went wrong. Please try again.'],
    ['three misses in a row give up', ['!offline', '!server_503', '!server_429'], 3,
      'Lost touch with Orvelline. Come back to this visit to check on it.'],
    ['a success resets the misses', ['!offline', '!offline', 'drafting', '!offline', '!offline', 'drafting'], 7, null],
    ['signed out goes to sign-in', ['!signed_out'], 1, 'Sign in'],
  ];
  const gaps = [3000, 4500, 6750, 10125, 15187.5, 22781.25, 30000];
  for (const [name, answers, stopsAfter, shown] of cases) {
    await t.test(name, async () => {
      const { app, main } = await opened(review({ status: 'transcribing', note: null }));
      try {
        let n = 0;
        app.mock.answer('status', () => {
          const a = answers[n++] ?? 'drafting';
          if (a.startsWith('!')) throw new Error(a.slice(1));
          return a;
        });
        for (let i = 0; i < Math.min(stopsAfter + 1, gaps.length); i++) {
          await step(app, gaps[i] - 1);
          assert.equal(app.mock.callsOf('status').length, i, `${name}: not before ${gaps[i]} ms`);
          await step(app, 1);
          const want = i < stopsAfter ? i + 1 : stopsAfter;
          assert.equal(app.mock.callsOf('status').length, want, `${name}: attempt ${i + 1}`);
          if (i >= stopsAfter) break;
        }
        if (shown) {
          assert.ok((await text(main)).includes(shown), `${name}: ${shown}`);
          await step(app, 120000);
          assert.equal(app.mock.callsOf('status').length, stopsAfter, 'the poll stopped');
        } else {
          assert.ok(!(await has(main, '.err')));
        }
      } finally {
        await app.close();
      }
    });
  }
});

test('a status that is ready loads the note; a changed one moves the chip', async () => {
  const { app, main } = await opened(review({ status: 'transcribing', note: null }));
  try {
    app.mock.answer('status', 'drafting');
    await step(app, 3000);
    assert.equal(await text(main, '.detail .chip'), 'Writing note');
    assert.ok(await has(main, '.step.on'));
    app.mock.answer('status', 'review').answer('visit', review());
    await step(app, 4500);
    assert.equal(await main.inputValue('#note'), 'Plan: rest.');
    await step(app, 60000);
    assert.equal(app.mock.callsOf('status').length, 2);
  } finally {
    await app.close();
  }
});

test('the open visit\'s row in the list follows the poll', async () => {
  const { app, main } = await opened(review({ status: 'transcribing', note: null }),
    { visits: [{ ...row('a1'), status: 'transcribing' }, row('b2', 'Bo Chen')] });
  try {
    const chips = () => main.$$eval('.list-pane .item .chip', (cs) => cs.map((c) => c.textContent));
    assert.deepEqual(await chips(), ['Transcribing', 'Note ready']);
    app.mock.answer('status', 'drafting');
    await step(app, 3000);
    assert.deepEqual(await chips(), ['Writing note', 'Note ready'], 'a working status moves on');
    app.mock.answer('status', 'review').answer('visit', review());
    await step(app, 4500);
    assert.equal(await main.inputValue('#note'), 'Plan: rest.');
    assert.deepEqual(await chips(), ['Note ready', 'Note ready'], 'the note is ready');
    assert.equal(app.mock.callsOf('visits').length, 1, 'without reloading the list');
  } finally {
    await app.close();
  }
});

test('a poll that learns no status leaves the row\'s chip as it was', async (t) => {
  for (const [name, answer] of [['an empty status', ''], ['no status at all', null]]) {
    await t.test(name, async () => {
      const { app, main } = await opened(review({ status: 'transcribing', note: null }),
        { visits: [{ ...row('a1'), status: 'transcribing' }] });
      try {
        app.mock.answer('status', answer);
        await step(app, 3000);
        assert.equal(app.mock.callsOf('status').length, 1);
        assert.deepEqual(await main.$$eval('.list-pane .item .chip', (cs) => cs.map((c) => c.textContent)),
          ['Transcribing']);
      } finally {
        await app.close();
      }
    });
  }
});

test('a failed visit offers what can still work', async (t) => {
  const cases = [
    ['with a transcript', { transcript: 'T' }, 'The transcript is safe. Orvel couldn\'t write the note, so try again.', '#retry'],
    ['audio kept, no transcript', { transcript: null }, 'Orvel couldn\'t transcribe the recording. Trying again often works.', '#retry'],
    ['nothing kept', { transcript: null, hasAudio: false }, 'The recording wasn\'t kept. Record this visit again to get a note.', '#recordAgain'],
  ];
  for (const [name, over, says, button] of cases) {
    await t.test(name, async () => {
      const { app, main } = await opened(review({ status: 'failed', note: null, ...over }));
      try {
        const shown = await text(main, '.detail');
        assert.ok(shown.includes('This visit didn\'t finish') && shown.includes(says), shown);
        assert.ok(await has(main, button));
        app.mock.answer('visit', review());
        await click(app, main, button);
        if (button === '#retry') {
          assert.deepEqual(app.mock.callsOf('retry').map((c) => c.args), [{ id: 'a1' }]);
          assert.equal(await main.inputValue('#note'), 'Plan: rest.');
        } else {
          assert.ok(await has(main, '#start'), 'the new-visit form');
          assert.ok(!(await has(main, '.list-pane .item.on')));
        }
      } finally {
        await app.close();
      }
    });
  }
});

test('a read that never returns says so after 15 s and offers Try again', async () => {
  const { app, main } = await launch({ pages: 'main', answers: { visits: [row('a1')] } });
  try {
    app.mock.answer('visit', review(), { delay: 3600000 });
    await click(app, main, '.list-pane .item');
    assert.ok((await text(main, '.detail')).includes('Loading…'));
    await step(app, 14999);
    assert.ok(!(await has(main, '#openAgain')));
    await step(app, 1);
    assert.ok((await text(main, '.detail')).includes('This is taking longer than usual. Check your connection, then try again.'));
    app.mock.answer('visit', review());
    await click(app, main, '#openAgain');
    assert.equal(await main.inputValue('#note'), 'Plan: rest.');
  } finally {
    await app.close();
  }
});
