// Ask Orvel: sending a question, following its answer, the slow and failed
// states, the last question coming back, and runs that a newer one replaced.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { click, closeAll, emit, has, launch, quiet, text } from './flows.mjs';

after(closeAll);

const LINES = [
  { quote: 'Come back in 2 weeks.', patient: 'Ann Lee', date: '2026-03-08', start: 0, kind: 'audio', speaker: 'clinician', visitId: 'a1' },
  { quote: 'Knee hurts.', patient: 'Bo Chen', date: '2026-03-01', start: 3725, kind: 'audio', speaker: 'other', visitId: 'b2' },
  { quote: 'Review in 2 weeks.', patient: 'Ann Lee', date: '2026-03-08', start: null, kind: 'note', speaker: 'patient', visitId: 'a1' },
];
const VISITS = [
  { visitId: 'a1', patient: 'Ann Lee', date: '2026-03-08' },
  { visitId: 'b2', patient: 'Bo Chen', date: '2026-03-01' },
  { visitId: 'c3', patient: 'Cy Dao', date: '2026-02-20' },
];

async function onAsk(options = {}) {
  const out = await launch({ pages: 'main', ...options });
  await click(out.app, out.main, '#askTab');
  return out;
}

const step = async (app, ms) => {
  await app.clock.runFor(ms);
  await quiet(app);
};

async function type(app, page, q) {
  await page.fill('#askField', q);
  await quiet(app);
}

test('a question needs three characters, by button and by Enter', async () => {
  const { app, main } = await onAsk();
  try {
    await type(app, main, '  ab  ');
    assert.ok(await main.isDisabled('#askButton'));
    await main.press('#askField', 'Enter');
    await quiet(app);
    assert.equal(app.mock.callsOf('ask').length, 0);
    await type(app, main, '  abc ');
    assert.ok(await main.isEnabled('#askButton'));
    // Enter that ends a composition is not a send.
    await main.$eval('#askField', (el) => el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true })));
    await quiet(app);
    assert.equal(app.mock.callsOf('ask').length, 0);
    app.mock.answer('ask', { id: 'q1', status: 'ready', claims: [] });
    await main.press('#askField', 'Enter');
    await quiet(app);
    assert.deepEqual(app.mock.callsOf('ask').map((c) => c.args), [{ question: 'abc' }]);
    assert.ok((await text(main)).includes('Not said in your visits.'));
  } finally {
    await app.close();
  }
});

test('an answer that is ready at once shows its lines without following', async (t) => {
  for (const zone of ['America/New_York', 'Pacific/Auckland']) {
    await t.test(zone, async () => {
      const { app, main } = await onAsk({ timezoneId: zone });
      try {
        app.mock.answer('ask', { id: 'q1', status: 'ready', claims: LINES });
        await type(app, main, 'When do they come back?');
        await click(app, main, '#askButton');
        await step(app, 5000);
        assert.equal(app.mock.callsOf('ask_answer').length, 0);
        const rows = await main.$$eval('#askAnswer .item', (els) => els.map((e) => [...e.querySelectorAll('.who > span')].map((s) => s.textContent)));
        assert.deepEqual(rows, [
          ['“Come back in 2 weeks.”', 'Ann Lee, 3/8/2026, at 0:00, said by the clinician'],
          ['“Knee hurts.”', 'Bo Chen, 3/1/2026, at 62:05, said by someone else'],
          ['“Review in 2 weeks.”', 'Ann Lee, 3/8/2026, from the note, said by the patient'],
        ]);
        assert.equal(await main.getAttribute('#askAnswer', 'aria-label'), 'Answer');
        assert.ok(!(await has(main, '#askExample-0')), 'no examples beside an answer');
        // A line opens its visit and the page stays Ask.
        app.mock.answer('visit', { status: 'review', patient: 'Bo Chen', note: 'N' });
        await click(app, main, '#askAnswer .item >> nth=1');
        assert.deepEqual(app.mock.callsOf('visit').at(-1).args, { id: 'b2' });
        assert.ok(await has(main, '#askTab.on'));
        assert.equal(await main.inputValue('#note'), 'N');
      } finally {
        await app.close();
      }
    });
  }
});

test('while working: the visits it looks in, lines as they arrive, then the answer', async (t) => {
  for (const [n, want] of [[1, 'Looking in 1 visit:'], [3, 'Looking in 3 visits:']]) {
    await t.test(want, async () => {
      const { app, main } = await onAsk();
      try {
        app.mock.answer('ask', { id: 'q1', status: 'working', visits: VISITS.slice(0, n), claims: [] });
        const answers = [
          { id: 'q1', status: 'working', claims: [] },
          { id: 'q1', status: 'working', claims: LINES.slice(0, 1) },
          { id: 'q1', status: 'ready', claims: LINES.slice(0, 2) },
        ];
        app.mock.answer('ask_answer', () => answers.shift());
        await type(app, main, 'Who comes back?');
        await click(app, main, '#askButton');
        assert.equal(await text(main, '#askStatus'), want);
        assert.equal(await main.locator('.stack > .list .item').count(), n);
        await type(app, main, 'Typing is fine meanwhile');
        assert.ok(await main.isDisabled('#askButton'), 'nothing is sent while busy');
        await step(app, 699);
        assert.equal(app.mock.callsOf('ask_answer').length, 0, 'the first request waits 700 ms');
        await step(app, 1);
        await step(app, 700);
        assert.equal(await main.locator('#askAnswer .item').count(), 1, 'a line shows as it arrives');
        assert.ok(await has(main, '#askStatus'), 'still working');
        await step(app, 700);
        assert.deepEqual(app.mock.callsOf('ask_answer').map((c) => c.args), [{ id: 'q1' }, { id: 'q1' }, { id: 'q1' }]);
        assert.equal(await main.locator('#askAnswer .item').count(), 2);
        assert.ok(!(await has(main, '#askStatus')));
        await step(app, 5000);
        assert.equal(app.mock.callsOf('ask_answer').length, 3);
      } finally {
        await app.close();
      }
    });
  }
});

test('a failed run says what to do; Try again asks again', async (t) => {
  const cases = [
    ['ask refused as too many', (m) => m.fail('ask', 'server_429'), "You've asked a lot of questions. Try again in a minute."],
    ['ask offline', (m) => m.fail('ask', 'offline'), 'Something went wrong. Tap Try again.'],
    ['the answer failed', (m) => m.answer('ask', { id: 'q1', status: 'working' }).answer('ask_answer', { id: 'q1', status: 'failed' }),
      'Something went wrong. Tap Try again.'],
    ['following refused as too many', (m) => m.answer('ask', { id: 'q1', status: 'working' }).fail('ask_answer', 'server_429'),
      "You've asked a lot of questions. Try again in a minute."],
  ];
  for (const [name, script, want] of cases) {
    await t.test(name, async () => {
      const { app, main } = await onAsk();
      try {
        script(app.mock);
        await type(app, main, 'Any question');
        await click(app, main, '#askButton');
        await step(app, 700);
        assert.equal(await text(main, '.err[role="alert"]'), `${want} Try again`);
        app.mock.answer('ask', { id: 'q2', status: 'ready', claims: LINES.slice(0, 1) });
        await click(app, main, '#askRetry');
        assert.deepEqual(app.mock.callsOf('ask').at(-1).args, { question: 'Any question' });
        assert.ok(!(await has(main, '.err')));
        assert.equal(await main.locator('#askAnswer .item').count(), 1);
      } finally {
        await app.close();
      }
    });
  }
});

test('signed out mid-run: the run falls silent and the next account starts empty', async () => {
  const { app, main } = await onAsk();
  try {
    app.mock.answer('ask', { id: 'q1', status: 'working', visits: VISITS }, { delay: 1000 });
    app.mock.answer('ask_answer', { id: 'q1', status: 'ready', claims: LINES });
    app.mock.answer('ask_latest', null);
    await type(app, main, 'Old account question');
    await click(app, main, '#askButton');
    await emit(app, 'session', false);
    await step(app, 5000);
    assert.equal(app.mock.callsOf('ask_answer').length, 0, 'the replaced run never follows');
    await emit(app, 'session', true);
    await click(app, main, '#askTab');
    assert.equal(await main.inputValue('#askField'), '');
    assert.ok(!(await has(main, '#askAnswer')) && !(await has(main, '#askStatus')));
  } finally {
    await app.close();
  }
});

test('the last question comes back, unless one was typed meanwhile', async (t) => {
  await t.test('reopened', async () => {
    const { app, main } = await launch({ pages: 'main' });
    try {
      app.mock.answer('ask_latest', { question: 'Who comes back?', id: 'q9' });
      app.mock.answer('ask_answer', { id: 'q9', status: 'ready', claims: LINES.slice(0, 1) });
      await click(app, main, '#askTab');
      assert.equal(await main.inputValue('#askField'), 'Who comes back?');
      assert.ok(await has(main, '#askStatus'));
      await step(app, 700);
      assert.deepEqual(app.mock.callsOf('ask_answer').map((c) => c.args), [{ id: 'q9' }]);
      assert.equal(await main.locator('#askAnswer .item').count(), 1);
      // With an answer on the page, choosing Ask again asks for nothing.
      await click(app, main, '#visitsTab');
      await click(app, main, '#askTab');
      assert.equal(app.mock.callsOf('ask_latest').length, 1);
    } finally {
      await app.close();
    }
  });
  await t.test('typed meanwhile', async () => {
    const { app, main } = await launch({ pages: 'main' });
    try {
      app.mock.answer('ask_latest', { question: 'Who comes back?', id: 'q9' }, { delay: 500 });
      await click(app, main, '#askTab');
      await type(app, main, 'My own new question');
      await step(app, 2000);
      assert.equal(await main.inputValue('#askField'), 'My own new question');
      assert.equal(app.mock.callsOf('ask_answer').length, 0);
    } finally {
      await app.close();
    }
  });
  await t.test('a failed look-up leaves the page empty', async () => {
    const { app, main } = await launch({ pages: 'main' });
    try {
      app.mock.fail('ask_latest', 'offline');
      await click(app, main, '#askTab');
      assert.equal(await main.inputValue('#askField'), '');
      assert.ok(await has(main, '#askExample-0'));
      assert.ok(!(await has(main, '.err')));
      await click(app, main, '#askExample-1');
      assert.equal(await main.inputValue('#askField'), 'What did she say about her knee last time?');
      assert.equal(app.mock.callsOf('ask').length, 0, 'an example is not sent');
    } finally {
      await app.close();
    }
  });
});
