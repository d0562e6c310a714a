// The rules module as the pages get it (build settings filled in), one table
// per export.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { SETTINGS, importServed, servedText } from './dist.mjs';

const rules = await importServed('rules.mjs');
const W = JSON.parse(servedText('strings.json'));
const CONSENT = servedText('consent.md');
const GENERAL = 'Something went wrong. Please try again.';

test('exports exactly the rules the front end imports', () => {
  assert.deepEqual(Object.keys(rules).sort(), [
    'CAPTURE_SILENT_SECS', 'byDay', 'captureStopped', 'clock', 'consentEmail', 'filterVisits',
    'filters', 'say', 'statusOf', 'unsaidNumbers', 'working',
  ]);
  assert.equal(rules.CAPTURE_SILENT_SECS, 3);
});

test('unsaidNumbers keeps flagged numbers still in the note, compared by value', () => {
  const cases = [
    ['Dose 2.50 mg twice, then 2.5 mg', ['2.5'], ['2.5', '2.5']],
    ['Dose 2.50 mg twice, then 2.5 mg', ['2.50'], []],
    ['Take 007 tablets', ['7', '007'], ['7']],
    ['3.0 ml, 000 left', ['3', '0'], ['3', '0']],
    ['1,000 units', ['1', '0', '1000', '1,000'], ['1', '0']],
    ['Temperature -5 today', ['-5', '5'], ['5']],
    ['Version 1.2.3', ['1.2', '3', '2.3'], ['1.2', '3']],
    ['Ends in 12. Starts .5', ['12', '0.5', '5'], ['12', '5']],
    ['BP 120/80, pulse 80, BP 120', ['80', '120'], ['120', '80', '80', '120']],
    ['1e5 and 0x10', ['1', '5', '0', '10', '100000'], ['1', '5', '0', '10']],
    ['ID 1234567890123456789012345', ['1.2345678901234568e+24'], ['1.2345678901234568e+24']],
    ['Arabic-Indic ٣ is not a digit here', ['3'], []],
    ['No digits at all', ['1'], []],
    ['Dose 5 mg', [], []],
    ['Dose 5 mg', [5, null], []],
    ['', ['5'], []],
  ];
  for (const [note, flagged, want] of cases) {
    assert.deepEqual(rules.unsaidNumbers(note, flagged), want, `${note} / ${JSON.stringify(flagged)}`);
  }
  assert.deepEqual(rules.unsaidNumbers('Dose 5 mg'), [], 'flagged defaults to empty');
});

test('statusOf gives the word-list label and the tone; unknown statuses show as they are, grey', () => {
  const cases = [
    ['recording', ['Recording', 'grey']],
    ['transcribing', ['Transcribing', 'ink']],
    ['drafting', ['Writing note', 'ink']],
    ['review', ['Note ready', 'amber']],
    ['signed', ['Signed', 'leaf']],
    ['failed', ['Needs attention', 'coral']],
    ['archived', ['archived', 'grey']],
    ['toString', ['toString', 'grey']],
    ['', ['', 'grey']],
  ];
  for (const [raw, want] of cases) assert.deepEqual(rules.statusOf(raw, W), want, raw);
  assert.deepEqual(rules.statusOf('review', { status: { review: 'Look now' } }), ['Look now', 'amber']);
  assert.deepEqual(rules.statusOf('review', {}), ['review', 'amber']);
});

test('working holds for the three statuses before a note is ready', () => {
  const cases = [
    ['recording', true], ['transcribing', true], ['drafting', true],
    ['review', false], ['signed', false], ['failed', false], ['Recording', false], [undefined, false],
  ];
  for (const [s, want] of cases) assert.equal(rules.working(s), want, String(s));
});

test('say turns codes into their texts, passes back-end sentences, and hides everything else', () => {
  const cases = [
    ['offline', "Can't reach Orvelline. Check your connection and try again."],
    ['signed_out', 'Please sign in again.'],
    ['no_clinic', `Your account isn't linked to a clinic yet. Email ${SETTINGS.ORVELLINE_SUPPORT_EMAIL} and we'll fix it.`],
    ['server_429', "Orvelline is at today's visit limit. Your recording is saved on this computer; send it tomorrow."],
    ['server_403', 'Only the clinician who recorded this visit can do that.'],
    ['owner_unknown', "Which account recorded this visit? If it was you, choose It's mine to send it; otherwise discard it."],
    ['keychain_locked', "Orvelline can't unlock its keyring. Unlock your login keyring (or sign in to your computer again), then reopen Orvelline."],
    ['other_account', 'A visit recorded by another account is waiting. Sign in as them to send it, or discard it.'],
    ['unreadable', "This recording can't be opened on this computer any more. Discard it and record the visit again."],
    ['server_409', "Orvelline couldn't accept this recording. Send it again, or discard it and record the visit again."],
    ['bad_link', "That link can't be opened from Orvelline."],
    ['No microphone found. Plug one in and try again.', 'No microphone found. Plug one in and try again.'],
    ['server_500 Internal error with patient text', GENERAL],
    ['server_500', GENERAL],
    ['server_502', GENERAL],
    ['server_', GENERAL],
    ['bad_id', GENERAL],
    ['not_recording', GENERAL],
    ['nothing_unsent', GENERAL],
    ['busy', GENERAL],
    ['no_update', GENERAL],
    ['copy_failed', GENERAL],
    ['OFFLINE', GENERAL],
    ['', GENERAL],
    [null, GENERAL],
    [undefined, GENERAL],
    [42, GENERAL],
    [{ toString: () => 'a b' }, GENERAL],
    [['offline'], GENERAL],
  ];
  for (const [code, want] of cases) assert.equal(rules.say(code), want, JSON.stringify(code));
});

test('clock writes minutes and seconds, or hours once there are any', () => {
  const cases = [
    [0, '0:00'], [0.99, '0:00'], [59.9, '0:59'], [60, '1:00'], [65, '1:05'], [600, '10:00'],
    [3599, '59:59'], [3600, '1:00:00'], [3909, '1:05:09'], [9900, '2:45:00'], [10800, '3:00:00'],
    [36000, '10:00:00'],
  ];
  for (const [secs, want] of cases) assert.equal(rules.clock(secs), want, String(secs));
});

// Runs fn with the process in another time zone (Node rereads TZ on change).
function inZone(tz, fn) {
  const before = process.env.TZ;
  process.env.TZ = tz;
  try {
    return fn();
  } finally {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
  }
}

const at = (y, mo, d, h, mi = 0) => ({ createdAt: new Date(y, mo - 1, d, h, mi).toISOString() });
const shape = (groups) => groups.map(([label, rows]) => [label, rows.length]);

test('byDay groups by local calendar day in any time zone', () => {
  for (const tz of ['UTC', 'America/New_York', 'Asia/Kolkata', 'Pacific/Auckland', 'America/Santiago']) {
    inZone(tz, () => {
      const now = new Date(2026, 0, 7, 9, 0);
      const rows = [at(2026, 1, 7, 8, 59), at(2026, 1, 7, 0, 5), at(2026, 1, 6, 23, 55), at(2026, 1, 6, 0, 1),
        at(2026, 1, 5, 12), at(2015, 1, 5, 12), at(2025, 12, 31, 23, 59)];
      const groups = rules.byDay(rows, now);
      assert.deepEqual(shape(groups), [['Today', 2], ['Yesterday', 2], ['Monday, Jan 5', 2], ['Wednesday, Dec 31', 1]], tz);
      assert.deepEqual(groups.flatMap(([, r]) => r), rows, `${tz}: rows keep their order`);
    });
  }
});

test('"Yesterday" is the calendar day before today, also across a daylight-saving change', () => {
  const cases = [
    // Spring forward: 24 hours before 00:30 on Monday is still Saturday.
    ['America/New_York', [2026, 3, 9, 0, 30], [2026, 3, 8, 12], 'Yesterday'],
    ['America/New_York', [2026, 3, 9, 0, 30], [2026, 3, 7, 23, 30], 'Saturday, Mar 7'],
    // Fall back: 24 hours before 23:30 on Sunday is still Sunday.
    ['America/New_York', [2026, 11, 1, 23, 30], [2026, 10, 31, 12], 'Yesterday'],
    ['America/New_York', [2026, 11, 1, 23, 30], [2026, 11, 1, 0, 30], 'Today'],
    ['Europe/London', [2026, 3, 30, 0, 15], [2026, 3, 29, 0, 10], 'Yesterday'],
    ['Europe/London', [2026, 3, 30, 0, 15], [2026, 3, 28, 23, 50], 'Saturday, Mar 28'],
    ['Australia/Lord_Howe', [2026, 4, 6, 0, 10], [2026, 4, 5, 0, 5], 'Yesterday'],
  ];
  for (const [tz, [y, mo, d, h, mi], created, want] of cases) {
    inZone(tz, () => {
      const now = new Date(y, mo - 1, d, h, mi);
      assert.equal(rules.byDay([at(...created)], now)[0][0], want, `${tz} ${now.toISOString()}`);
    });
  }
});

test('byDay puts unreadable times in one group after the days, and takes now by default', () => {
  const today = { createdAt: new Date().toISOString() };
  const odd = [{ createdAt: 'not a time' }, {}, { createdAt: null }, { createdAt: 0 }];
  assert.deepEqual(shape(rules.byDay([today, ...odd])), [['Today', 1], ['Date unknown', 4]]);
  assert.deepEqual(rules.byDay([], new Date()), []);
  const now = Date.UTC(2026, 5, 15, 12);
  assert.deepEqual(shape(rules.byDay([{ createdAt: '2026-06-15T11:00:00Z' }], now)), [['Today', 1]], 'now as a number');
});

test('filters label the five filters from the word list; filterVisits shows their rows', () => {
  assert.deepEqual(rules.filters(W), [
    ['all', 'All'], ['review', 'Note ready'], ['working', 'Writing'], ['signed', 'Signed'], ['failed', 'Needs attention'],
  ]);
  const rows = ['recording', 'transcribing', 'drafting', 'review', 'signed', 'failed', 'archived', 'review']
    .map((status, i) => ({ id: String(i), status }));
  const ids = (list) => list.map((r) => r.id).join('');
  const cases = [
    ['review', '37'], ['working', '012'], ['signed', '4'], ['failed', '5'], ['archived', '6'], ['drafting', '2'], ['nope', ''],
  ];
  for (const [filter, want] of cases) assert.equal(ids(rules.filterVisits(rows, filter)), want, filter);
  assert.equal(rules.filterVisits(rows, 'all'), rows, '"all" is the list itself');
});

const decode = (link) => {
  const m = /^mailto:([^?]*)\?subject=([^&]*)&body=(.*)$/s.exec(link);
  assert.ok(m, link);
  return { to: decodeURIComponent(m[1]), subject: decodeURIComponent(m[2]), body: decodeURIComponent(m[3]), raw: m };
};

test('consentEmail makes the consent e-mail of the shipped document, addressed to the clinician', () => {
  const cases = [
    [{ name: 'Dr Ana Ruiz', email: 'ana+notes@clinic.test', clinic: 'Bay Clinic' }, 'ana+notes@clinic.test', 'Dr Ana Ruiz', 'Bay Clinic [phone]'],
    [{ name: 'Dr Ana Ruiz', email: 'ana@clinic.test' }, 'ana@clinic.test', 'Dr Ana Ruiz', '[Clinic name] [phone]'],
    [{ name: '', email: 'a@b.test', clinic: '' }, 'a@b.test', '[Clinician name]', '[Clinic name] [phone]'],
    [{ name: "$& $1 $$ $' O'Neil", email: 'x@y.test', clinic: '$`Clinic$&' }, 'x@y.test', "$& $1 $$ $' O'Neil", '$`Clinic$& [phone]'],
    [null, '', '[Clinician name]', '[Clinic name] [phone]'],
  ];
  for (const [me, to, nameLine, clinicLine] of cases) {
    const link = rules.consentEmail(CONSENT, me);
    const mail = decode(link);
    assert.equal(mail.to, to);
    assert.equal(mail.subject, 'Recording your visit: consent form');
    assert.ok(mail.body.startsWith('Hi [patient first name],\n'), mail.body);
    assert.ok(mail.body.endsWith(`\n${nameLine}\n${clinicLine}`), mail.body);
    assert.ok(mail.body.includes('[date]'), 'the date is left for the clinician');
    assert.ok(mail.body.includes(`${SETTINGS.ORVELLINE_SITE_URL}/consent-form`), 'links the printable form');
    assert.ok(!mail.body.includes("Don't include") && !mail.body.includes('@ORVELLINE_'), mail.body);
    // encodeURIComponent throughout: no raw @, space, line break or & in the link.
    assert.doesNotMatch(link.slice('mailto:'.length), /[@ \n&](?!body=)/);
    assert.ok(link.includes('%0A'));
  }
  assert.ok(rules.consentEmail(CONSENT, null).startsWith('mailto:?subject='));
  assert.ok(rules.consentEmail(CONSENT, { email: 'ana@clinic.test' }).startsWith('mailto:ana%40clinic.test?subject='));
});

test('consentEmail falls back to its defaults on a document missing a marker', () => {
  const cases = [
    ['no heading', 'Subject: Other\nHello\n*Don\'t include x', 'Recording your visit: consent form', 'x'],
    ['no subject line', '## Email the clinician can send\nHi\n[Clinician name]\n*Don\'t include', 'Recording your visit: consent form', '## Email the clinician can send\nHi\nAna'],
    ['no end marker', '# T\n## Email the clinician can send\nSubject:  Hello there \nHi [Clinician name],\nbye\n', 'Hello there', 'Hi Ana,\nbye'],
    ['subject only', '## Email the clinician can send\nSubject: Only', 'Only', ''],
  ];
  for (const [what, md, subject, body] of cases) {
    const mail = decode(rules.consentEmail(md, { name: 'Ana', email: 'a@b.test' }));
    assert.equal(mail.subject, subject, what);
    assert.equal(mail.body, body, what);
  }
});

test('captureStopped: a running recording with 3 s of exact silence, not while the input reconnects or the disk is full', () => {
  const cases = [
    [{ recording: true, silentSecs: 3 }, true],
    [{ recording: true, silentSecs: 12.5, diskFull: false, reconnecting: false }, true],
    [{ recording: true, silentSecs: 2.9 }, false],
    [{ recording: true, silentSecs: 3, reconnecting: true }, false],
    [{ recording: true, silentSecs: 3, diskFull: true }, false],
    [{ recording: false, silentSecs: 30 }, false],
    [{ recording: true }, false],
    [{ recording: true, silentSecs: '5' }, false],
    [{}, false],
    [null, false],
    [undefined, false],
  ];
  for (const [rec, want] of cases) assert.equal(rules.captureStopped(rec), want, JSON.stringify(rec));
});
