// Decisions that both windows share and that need neither the page nor the
// back end. Pure functions: no state, no storage, no commands. Words come in
// as the word list; the consent e-mail comes in as the document's text.

const GENERAL = 'Something went wrong. Please try again.';

// Texts for the codes the back end rejects with. Anything not listed here is
// either a sentence the back end wrote for the clinician or the general text,
// so a raw code or a service response never reaches the screen.
const CODE_TEXTS = new Map([
  ['offline', "Can't reach Orvelline. Check your connection and try again."],
  ['signed_out', 'Please sign in again.'],
  ['no_clinic', "Your account isn't linked to a clinic yet. Email @ORVELLINE_SUPPORT_EMAIL@ and we'll fix it."],
  ['server_429', "Orvelline is at today's visit limit. Your recording is saved on this computer; send it tomorrow."],
  ['server_403', 'Only the clinician who recorded this visit can do that.'],
  ['owner_unknown', "Which account recorded this visit? If it was you, choose It's mine to send it; otherwise discard it."],
  ['keychain_locked', "Orvelline can't unlock its keyring. Unlock your login keyring (or sign in to your computer again), then reopen Orvelline."],
  ['other_account', 'A visit recorded by another account is waiting. Sign in as them to send it, or discard it.'],
  ['unreadable', "This recording can't be opened on this computer any more. Discard it and record the visit again."],
  ['server_409', "Orvelline couldn't accept this recording. Send it again, or discard it and record the visit again."],
  ['bad_link', "That link can't be opened from Orvelline."],
]);

const TONES = new Map([
  ['recording', 'grey'],
  ['transcribing', 'ink'],
  ['drafting', 'ink'],
  ['review', 'amber'],
  ['signed', 'leaf'],
  ['failed', 'coral'],
]);

const WORKING = new Set(['recording', 'transcribing', 'drafting']);
const FILTER_KEYS = ['all', 'review', 'working', 'signed', 'failed'];

const CONSENT_HEADING = '## Email the clinician can send';
const CONSENT_SUBJECT = 'Recording your visit: consent form';
const CONSENT_END = "*Don't include";

// Rows whose creation time can't be read still get a group, after the days.
const UNDATED = 'Date unknown';

export const CAPTURE_SILENT_SECS = 3;

const own = (obj, key) => obj != null && typeof obj === 'object' && Object.hasOwn(obj, key);
const text = (v) => (typeof v === 'string' ? v : '');

// The flagged numbers that are still in the note, in note order, once per
// occurrence. Numbers compare by value as the service writes them: 2.50 is 2.5.
export function unsaidNumbers(note, flagged = []) {
  const wanted = new Set((Array.isArray(flagged) ? flagged : []).filter((f) => typeof f === 'string'));
  if (wanted.size === 0) return [];
  const found = [];
  for (const [digits] of text(note).matchAll(/\d+(?:\.\d+)?/g)) {
    const number = String(Number(digits));
    if (wanted.has(number)) found.push(number);
  }
  return found;
}

export function statusOf(raw, words) {
  const labels = words?.status;
  const label = own(labels, raw) && typeof labels[raw] === 'string' ? labels[raw] : raw;
  return [label, TONES.get(raw) ?? 'grey'];
}

export function working(s) {
  return WORKING.has(s);
}

export function say(code) {
  if (typeof code !== 'string' || code === '') return GENERAL;
  if (CODE_TEXTS.has(code)) return CODE_TEXTS.get(code);
  if (!code.startsWith('server_') && code.includes(' ')) return code;
  return GENERAL;
}

const two = (n) => String(n).padStart(2, '0');

export function clock(secs) {
  const s = Math.max(0, Math.floor(Number(secs) || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = two(s % 60);
  return h > 0 ? `${h}:${two(m)}:${r}` : `${m}:${r}`;
}

const dayKey = (d) => `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;

function readTime(value) {
  if (typeof value !== 'string' || value === '') return null;
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? null : d;
}

// Groups rows by local calendar day, in the order the days first appear.
// "Yesterday" is the calendar day before today, not 24 hours ago: across a
// daylight-saving change the two differ.
export function byDay(rows, now = new Date()) {
  const today = new Date(now);
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1, 12);
  const todayKey = dayKey(today);
  const yesterdayKey = dayKey(yesterday);
  const groups = new Map();
  for (const row of Array.isArray(rows) ? rows : []) {
    const at = readTime(row?.createdAt);
    let label = UNDATED;
    if (at) {
      const key = dayKey(at);
      if (key === todayKey) label = 'Today';
      else if (key === yesterdayKey) label = 'Yesterday';
      else label = at.toLocaleDateString(undefined, { weekday: 'long', month: 'short', day: 'numeric' });
    }
    if (!groups.has(label)) groups.set(label, []);
    groups.get(label).push(row);
  }
  return [...groups];
}

export function filters(words) {
  const labels = Array.isArray(words?.filters) ? words.filters : [];
  return FILTER_KEYS.map((key, i) => [key, typeof labels[i] === 'string' ? labels[i] : key]);
}

export function filterVisits(rows, filter) {
  if (filter === 'all') return rows;
  const list = Array.isArray(rows) ? rows : [];
  if (filter === 'working') return list.filter((row) => working(row?.status));
  return list.filter((row) => row?.status === filter);
}

// The consent e-mail as a mailto link addressed to the clinician, with their
// name and clinic filled in. Nothing about a patient goes into it.
export function consentEmail(md, me) {
  const doc = text(md);
  const section = doc.slice(doc.indexOf(CONSENT_HEADING));
  const subjectLine = section.split('\n').find((line) => line.startsWith('Subject: '));
  const subject = subjectLine ? subjectLine.slice('Subject: '.length).trim() : CONSENT_SUBJECT;

  const subjectAt = section.indexOf('Subject:');
  let start = 0;
  if (subjectAt >= 0) {
    const lineEnd = section.indexOf('\n', subjectAt);
    start = lineEnd < 0 ? section.length : lineEnd + 1;
  }
  const endAt = section.indexOf(CONSENT_END, start);
  let body = (endAt < 0 ? section.slice(start) : section.slice(start, endAt)).trim();

  const name = text(me?.name);
  const clinic = text(me?.clinic);
  // Replacer functions keep "$&" and friends in a name literal.
  if (name) body = body.replace('[Clinician name]', () => name);
  body = body.replace('[Clinic name and phone]', () => `${clinic || '[Clinic name]'} [phone]`);

  const to = text(me?.email);
  return `mailto:${encodeURIComponent(to)}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}

export function captureStopped(rec) {
  if (rec == null || typeof rec !== 'object') return false;
  return (
    rec.recording === true &&
    rec.diskFull !== true &&
    rec.reconnecting !== true &&
    typeof rec.silentSecs === 'number' &&
    rec.silentSecs >= CAPTURE_SILENT_SECS
  );
}
