// Ask Orvel's time limits: the "still working" line after 60 s and the end
// of the run after 180 s.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { click, closeAll, has, launch, quiet, text } from './flows.mjs';

after(closeAll);

const step = async (app, ms) => {
  await app.clock.runFor(ms);
  await quiet(app);
};

test('after 60 s it says it is still working; after 180 s it gives up', async () => {
  const { app, main } = await launch({ pages: 'main' });
  await click(app, main, '#askTab');
  try {
    app.mock.answer('ask', { id: 'q1', status: 'working' });
    app.mock.answer('ask_answer', { id: 'q1', status: 'working', claims: [] });
    await main.fill('#askField', 'A slow question');
    await click(app, main, '#askButton');
    // Requests go out 700 ms after each answer: the 86th is the first past 60 s.
    for (let i = 1; i <= 85; i++) await step(app, 700);
    assert.equal(await text(main, '#askStatus'), 'Looking through your visits...');
    await step(app, 700);
    assert.equal(await text(main, '#askStatus'), 'Looking through your visits... Still working. You can wait here.');
    for (let i = 87; i <= 257; i++) await step(app, 700);
    assert.ok(!(await has(main, '.err')));
    await step(app, 700);
    assert.equal(await text(main, '.err'), 'Something went wrong. Tap Try again. Try again');
    assert.equal(app.mock.callsOf('ask_answer').length, 257);
    assert.ok(!(await has(main, '#askStatus')));
    await step(app, 5000);
    assert.equal(app.mock.callsOf('ask_answer').length, 257);
  } finally {
    await app.close();
  }
});
