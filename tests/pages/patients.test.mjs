// The Patients page: search by name, visit counts by id, the empty texts, and
// a chosen patient carried over to the next recording.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { click, closeAll, has, launch, lastArgs, quiet, text } from './flows.mjs';

after(closeAll);

const PATIENTS = [
  { id: 'p1', name: 'Joanne Smith', dob: '1 Feb 1950' },
  { id: 'p2', name: 'Bo Chen' },
  { id: 'p3', name: 'Ann Lee' },
  { id: 'p4', name: null },
];
const visit = (id, patientId, patient, createdAt = '2026-03-09T10:00:00Z') => ({ id, patientId, patient, status: 'review', createdAt });
// Tied by id only: the row named "Bo Chen" belongs to p1.
const VISITS = [visit('v1', 'p1', 'Joanne Smith'), visit('v2', 'p3', 'Ann Lee'), visit('v3', 'p1', 'Bo Chen'), visit('v4', 'p1', 'Joanne Smith')];

async function onPatients(answers = {}) {
  const out = await launch({ pages: 'main', answers: { patients: PATIENTS, visits: VISITS, ...answers } });
  await click(out.app, out.main, '#patientsTab');
  return out;
}

const rows = (page) => page.$$eval('.list-pane .item', (els) => els.map((e) =>
  [e.querySelector('.name').textContent, e.querySelector('.when').textContent]));

async function search(app, page, q) {
  await page.fill('#patientSearch', q);
  await quiet(app);
}

test('the list counts visits by id and searches names only', async (t) => {
  const { app, main } = await onPatients();
  try {
    const cases = [
      ['', [['Joanne Smith', 'Born 1 Feb 1950 · 3 visits'], ['Bo Chen', '0 visits'], ['Ann Lee', '1 visit'],
        ['Unnamed patient', '0 visits']]],
      [' ANN ', [['Joanne Smith', 'Born 1 Feb 1950 · 3 visits'], ['Ann Lee', '1 visit']]],
      ['1950', []],
      ['zed', []],
    ];
    for (const [q, want] of cases) {
      await t.test(JSON.stringify(q), async () => {
        await search(app, main, q);
        assert.deepEqual(await rows(main), want);
        if (!want.length) assert.equal(await text(main, '.list-pane p.muted'), 'No patient matches that search.');
        assert.equal(await main.evaluate(() => document.activeElement.id), 'patientSearch', 'typing keeps the focus');
      });
    }
  } finally {
    await app.close();
  }
});

test('without patients the list says where they come from', async () => {
  const { app, main } = await onPatients({ patients: [] });
  try {
    assert.equal(await text(main, '.list-pane p.muted'), "No patients yet. They're added when you record a visit.");
    assert.equal(await text(main, '.detail p.muted'), 'Choose a patient to see their visits.');
  } finally {
    await app.close();
  }
});

test('a chosen patient shows their visits and is the patient of the next recording', async () => {
  const { app, main } = await onPatients({ visit: { status: 'review', patient: 'Ann Lee', note: 'Plan.', transcript: 'T' } });
  try {
    await click(app, main, '.list-pane .item >> text=Ann Lee');
    assert.equal(await text(main, '.detail h2'), 'Ann Lee');
    assert.equal(await main.locator('.detail .item').count(), 1);
    await click(app, main, '.list-pane .item >> text=Bo Chen');
    assert.equal(await text(main, '.detail p.muted'), 'No visits yet.');
    await click(app, main, '.list-pane .item >> text=Ann Lee');

    // A visit opened here has a way back to the patient; leaving saves the edit.
    await click(app, main, '.detail .item');
    await main.fill('#note', 'Plan. Edited.');
    await click(app, main, '#backToPatient');
    assert.deepEqual(app.mock.callsOf('save_note').map((c) => c.args), [{ id: 'v2', note: 'Plan. Edited.' }]);
    assert.equal(await text(main, '.detail h2'), 'Ann Lee');

    await click(app, main, '.detail .item');
    await main.fill('#note', 'Plan. Again.');
    await click(app, main, '.list-pane .item >> text=Joanne Smith');
    assert.deepEqual(lastArgs(app, 'save_note'), { id: 'v2', note: 'Plan. Again.' }, 'choosing a patient saves first');
    assert.equal(await main.locator('.detail .item').count(), 3);

    await click(app, main, '#sideNew');
    assert.ok((await text(main, '.detail')).includes('Joanne Smith'), 'preselected on the new-visit form');
    await click(app, main, '#start');
    assert.equal(lastArgs(app, 'start_recording').patientId, 'p1');
    assert.equal(lastArgs(app, 'start_recording').patientName, 'Joanne Smith');
  } finally {
    await app.close();
  }
});

test('a chosen patient no longer in the list shows the choosing state', async () => {
  const { app, main } = await onPatients();
  try {
    await click(app, main, '.list-pane .item >> text=Bo Chen');
    app.mock.answer('patients', PATIENTS.filter((p) => p.id !== 'p2'));
    await click(app, main, '#patientsTab');
    assert.equal(await text(main, '.detail p.muted'), 'Choose a patient to see their visits.');
    assert.ok(!(await has(main, '.list-pane .item.on')));
  } finally {
    await app.close();
  }
});
