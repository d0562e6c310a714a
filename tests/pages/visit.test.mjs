// The visit view: the number check before a copy or a signature, signing,
// autosave and late loads.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { click, closeAll, has, launch, quiet, redraws, text } from './flows.mjs';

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

test('the number check holds back a copy until the flagged numbers are ticked', async (t) => {
  const cases = [
    // name, note, transcript, checkNumbers, banner (null: hidden), box label
    ['two flagged', 'BP 120/80, 2.50 mg', 'x', ['120', '2.5'],
      "Double-check these numbers. They aren't in what was said: 120, 2.5", 'I checked the flagged numbers'],
    ['one flagged', 'Take 5 mg daily', 'x', ['5'],
      "Double-check this number. It isn't in what was said: 5", 'I checked the flagged number'],
    ['a repeat is listed each time', 'Dose 2.50 mg twice, then 2.5 mg', 'x', ['2.5'],
      "Double-check these numbers. They aren't in what was said: 2.5, 2.5", 'I checked the flagged numbers'],
    ['no transcript: nothing flagged', 'BP 120/80, 2.50 mg', null, ['120', '2.5'], null, null],
    ['compared by value as text', 'Dose 2.5 mg', 'x', ['2.50'], null, null],
  ];
  for (const [name, note, transcript, checkNumbers, banner, box] of cases) {
    await t.test(name, async () => {
      const { app, main } = await opened(review({ note, transcript, checkNumbers }));
      try {
        assert.equal(await main.isVisible('#flag'), banner !== null);
        if (banner) assert.equal(await text(main, '#flag'), banner);
        assert.equal(await has(main, '#checked'), box !== null);
        assert.equal(await main.isDisabled('#copy'), box !== null);
        if (box) {
          assert.ok((await text(main, '.check')).startsWith(box));
          await click(app, main, '#checked');
          assert.ok(await main.isEnabled('#copy'));
        }
        await click(app, main, '#copy');
        assert.deepEqual(app.mock.callsOf('copy_note').map((c) => c.args), [{ text: note }]);
        assert.equal(await text(main, '#copy'), 'Copied ✓');
      } finally {
        await app.close();
      }
    });
  }
});

test('editing moves the banner in place; a copy or Ctrl+C checks the note as it is now', async () => {
  const { app, main } = await opened(review({ note: 'Plan: rest.', checkNumbers: ['120'] }));
  try {
    assert.ok(await main.isEnabled('#copy'));
    const before = await redraws(main);
    await main.fill('#note', 'BP 120/80');
    await quiet(app);
    assert.equal(await text(main, '#flag'), "Double-check this number. It isn't in what was said: 120");
    assert.equal(await redraws(main), before, 'typing does not redraw');
    // The button was drawn enabled; the copy itself refuses and shows the check.
    await click(app, main, '#copy');
    assert.equal(app.mock.callsOf('copy_note').length, 0);
    assert.equal(await main.evaluate(() => document.activeElement.id), 'checked');
    await main.focus('#note');
    await main.keyboard.press('Control+c');
    await quiet(app);
    assert.equal(app.mock.callsOf('copy_note').length, 0, 'Ctrl+C goes through the same check');

    await main.fill('#note', 'BP fine');
    await quiet(app);
    assert.ok(await main.isHidden('#flag'), 'the banner goes with the last flagged number');
    await main.keyboard.press('Control+c');
    await quiet(app);
    assert.deepEqual(app.mock.callsOf('copy_note').map((c) => c.args), [{ text: 'BP fine' }]);
  } finally {
    await app.close();
  }
});

test('signing re-checks the note as edited, saves it, then signs', async () => {
  const signed = review({ status: 'signed', note: 'BP 120/80', signedAt: '2026-03-09T12:00:00Z' });
  const { app, main } = await opened(review({ checkNumbers: ['120'] }), { prefs: { welcomed: '1', micPrimed: '1', signing: '1' } });
  try {
    assert.ok(!(await has(main, '#copy')), 'no copy button while signing is on');
    await click(app, main, '#sign');
    assert.ok(await main.isEnabled('#confirmSign'), 'nothing flagged yet');
    await main.fill('#note', 'BP 120/80');
    await quiet(app);
    await click(app, main, '#confirmSign');
    assert.equal(app.mock.callsOf('sign_note').length, 0, 'an unchecked number is never signed');
    assert.ok(await has(main, '.card #checked'), 'the check shows in the card');
    assert.ok(await main.isDisabled('#confirmSign'));

    await click(app, main, '#checked');
    app.mock.answer('visit', signed);
    await click(app, main, '#confirmSign');
    const order = app.mock.calls.map((c) => c.cmd).filter((c) => c === 'save_note' || c === 'sign_note');
    assert.deepEqual(order, ['save_note', 'sign_note']);
    assert.deepEqual(app.mock.callsOf('save_note')[0].args, { id: 'a1', note: 'BP 120/80' });
    assert.match(await text(main), /Signed .+\. This is the final note for the visit\./);
    assert.equal(await text(main, '#signedNote'), 'BP 120/80');
    assert.ok(!(await has(main, '#sign')) && (await has(main, '#copy')), 'a signed note can still be copied');
  } finally {
    await app.close();
  }
});

test('with signing on, flagged numbers show their check above the actions', async () => {
  const { app, main } = await opened(review({ note: 'BP 120/80', checkNumbers: ['120'] }),
    { prefs: { welcomed: '1', micPrimed: '1', signing: '1' } });
  try {
    assert.ok(await has(main, '#checked'));
    await click(app, main, '#copyLink');
    assert.equal(app.mock.callsOf('copy_note').length, 0);
    assert.equal(await main.evaluate(() => document.activeElement.id), 'checked');
  } finally {
    await app.close();
  }
});

test('a refused signature says who may sign', async (t) => {
  for (const [code, want] of [['server_403', 'Only the clinician who recorded this visit can sign it.'],
    ['server_409', 'Only the clinician who recorded this visit can sign it.'],
    ['offline', "Can't reach Orvelline. Check your connection and try again."]]) {
    await t.test(code, async () => {
      const { app, main } = await opened(review(), { prefs: { welcomed: '1', micPrimed: '1', signing: '1' } });
      try {
        app.mock.fail('sign_note', code);
        await click(app, main, '#sign');
        await click(app, main, '#confirmSign');
        assert.equal(await text(main, '.err[role="alert"]'), want);
        assert.equal(await text(main, '#confirmSign'), 'Sign note', 'no longer busy');
      } finally {
        await app.close();
      }
    });
  }
});

test('edits are saved once, 1.5 s after the last keystroke, and before another visit opens', async () => {
  const { app, main } = await opened(review(), { visits: [row('a1'), row('b2', 'Bo Chen')] });
  try {
    await main.locator('#note').pressSequentially(' More.');
    await quiet(app);
    await step(app, 1499);
    assert.equal(app.mock.callsOf('save_note').length, 0);
    await step(app, 1);
    assert.deepEqual(app.mock.callsOf('save_note').map((c) => c.args), [{ id: 'a1', note: 'Plan: rest. More.' }]);
    await step(app, 10000);
    assert.equal(app.mock.callsOf('save_note').length, 1, 'nothing new, nothing saved');

    await main.locator('#note').pressSequentially(' Again.');
    app.mock.answer('visit', review({ patient: 'Bo Chen', note: 'Other note.' }));
    await click(app, main, '.list-pane .item >> nth=1');
    assert.deepEqual(app.mock.callsOf('save_note')[1].args, { id: 'a1', note: 'Plan: rest. More. Again.' });
    assert.equal(await main.inputValue('#note'), 'Other note.');
    await step(app, 5000);
    assert.equal(app.mock.callsOf('save_note').length, 2);
  } finally {
    await app.close();
  }
});

test('a late load of a visit left behind changes nothing', async () => {
  const { app, main } = await launch({
    pages: 'main',
    answers: { visits: [row('a1'), row('b2', 'Bo Chen')] },
  });
  try {
    // The first read is slow, the second quick.
    let first = true;
    app.mock.answer('visit', (args) => {
      const v = review({ patient: args.id === 'a1' ? 'Ann Lee' : 'Bo Chen', note: args.id });
      if (first) { first = false; return new Promise((ok) => setTimeout(() => ok(v), 300)); }
      return v;
    });
    await main.click('.list-pane .item >> nth=0');
    await click(app, main, '.list-pane .item >> nth=1');
    await new Promise((ok) => setTimeout(ok, 400));
    await quiet(app);
    assert.equal(await main.inputValue('#note'), 'b2');
    assert.equal(await text(main, '.detail h2'), 'Bo Chen');
  } finally {
    await app.close();
  }
});
