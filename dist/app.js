// The whole user interface of both windows: the main window ("main.html") and the
// tray popover ("index.html"). Each window runs its own copy with its own state S;
// the two meet only through local storage and the back end's events and snapshots.
//
// Every value from the service or the clinician enters the page as a text node or a
// property value, never as markup: `h` is the only way elements are made.

import {
  say, statusOf, working, clock, byDay, filters, filterVisits,
  unsaidNumbers, consentEmail, captureStopped,
} from "./rules.mjs";

// Build settings, filled in when the assets are embedded: the maker's web site and the
// support address.
const SITE = "@ORVELLINE_SITE_URL@".replace(/\/+$/, "") + "/";
const SUPPORT = "@ORVELLINE_SUPPORT_EMAIL@";
const SITE_HOST = (() => {
  try { return new URL(SITE).host; } catch { return SITE; }
})();

const UNEXPECTED = "Something went wrong on this screen. Your recordings are safe. Try again, or reopen Orvelline.";
const RECOVERED = "Orvelline closed during your last visit, but the recording was saved. Sending it now.";
const RECOVERED_SENT = "Orvelline closed during your last visit, but the recording was saved and sent. Here's the note.";
const AUTO_STOPPED = "The visit reached 3 hours, so recording stopped. It's saved and being sent.";
const MIC_BLOCKED = "Orvelline can't use the microphone. In your desktop's sound settings, choose it as the input and make sure it isn't muted.";
const WRONG_PASSWORD = "That email and password don't match. Check them and try again.";
const TAKING_LONG = 600000;
const LEVEL_FLOOR = 0.04;
const BARS = 28;

let W = {};
let orv = false;
let app = null;

const floorLevels = () => Array(BARS).fill(LEVEL_FLOOR);
const askStart = () => ({ q: "", error: "", claims: null, looking: [], busy: false, slow: false });

const S = {
  signedIn: false, visits: [], me: null, page: "visits", patients: [], templates: [],
  patientId: null, query: "", filter: "all", ask: askStart(), flow: "ready",
  visitId: null, visit: null, note: "", saved: "", tab: "note", checked: false,
  copied: false, needCheck: false, confirmSign: false, mics: { names: [] },
  diskEncrypted: null, update: null, updateLater: false, workingSince: 0, name: "",
  waiting: [], expiredShown: false, consent: "verbal", levels: floorLevels(),
  patientLevels: floorLevels(), primer: false, privacy: null, notice: null,
  confirmQuit: false, checks: 0, rec: {}, error: null, busy: false, confirm: null,
};

// Bookkeeping that is not drawn.
let noticeKind = null;   // which notice S.notice holds: "recovered", "expired", "auto" or "other"
let askRun = 0;          // advanced whenever the Ask state is reset, so an older run falls silent
let ownSends = 0;        // this window's own stop_recording / send_unsent calls still pending
let starts = 0;          // this window's start_recording calls still pending
let quitting = false;    // "finish and quit" is under way
let dropPassword = false; // the next redraw empties the password field
let longShownFor = -1;   // workingSince of the visit whose taking-longer card was drawn
let startedHere = false; // the running recording was started by this window, which knows its title
let autoStop = null;     // an auto-stopped visit not yet reported: { before } the snapshot's sent and waiting visits
let revealQuit = false;  // the quit card was asked for and has not been brought into view yet
let account = 0;         // advanced whenever the signed-in account may change, so an answer for the last one falls silent
let templatesLoaded = false; // S.templates is the signed-in account's list as the service gave it

// ---------------------------------------------------------------------------
// Small helpers

const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Service values are read through these two, so an odd record can never break a screen.
const txt = (v) => (typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : "");
const list = (v) => (Array.isArray(v) ? v : []);
const num = (v) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const word = (...path) => {
  let v = W;
  for (const k of path) v = v && typeof v === "object" ? v[k] : undefined;
  return typeof v === "string" ? v : "";
};

const call = (cmd, args = {}) => window.orvelline.invoke(cmd, args);
const payloadOf = (ev) => (ev && typeof ev === "object" && "payload" in ev ? ev.payload : ev);

function pref(key) {
  try { return localStorage.getItem(key); } catch { return null; }
}
function setPref(key, value) {
  try { localStorage.setItem(key, value); } catch { /* storage full or blocked: the choice lasts this draw only */ }
}
const signing = () => pref("signing") === "1";
const video = () => pref("mode") === "video";

function setNotice(text, kind) {
  S.notice = text;
  noticeKind = text ? kind : null;
}

// ---------------------------------------------------------------------------
// Element builder

// Keys that would put markup into the page; a value from the service must never reach them.
const MARKUP_KEYS = new Set(["innerHTML", "outerHTML", "srcdoc"]);

function h(tag, props, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (v === null || v === undefined || v === false) continue;
    if (MARKUP_KEYS.has(k)) throw new Error("h: refused key " + k);
    if (k.startsWith("on")) {
      if (typeof v !== "function") throw new Error("h: listener is not a function: " + k);
      el.addEventListener(k.slice(2), v);
    } else if (k === "class") {
      el.className = v;
    } else if (k in el) {
      el[k] = v;
    } else {
      el.setAttribute(k, v === true ? "" : String(v));
    }
  }
  for (const c of children.flat(1)) {
    if (c === null || c === undefined || c === false) continue;
    el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return el;
}

// ---------------------------------------------------------------------------
// Shared pieces of the screens

function initials(name) {
  const words = txt(name).split(" ").filter((w) => w && !/^(dr\.?|doctor)$/i.test(w));
  const s = words.slice(0, 2).map((w) => w[0].toUpperCase()).join("");
  return s || "?";
}
const avatar = (name) => h("span", { class: "avatar", "aria-hidden": "true" }, initials(name));

function chip(status) {
  const [label, tone] = statusOf(txt(status), W);
  return h("span", { class: "chip " + tone }, label);
}

function when(iso) {
  const d = new Date(txt(iso));
  if (Number.isNaN(d.getTime())) return "";
  return d.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });
}

const face = (mood, small) =>
  h("img", { src: "orvel/" + mood + ".svg", alt: "", class: small ? "face small" : "face" });

const errLine = () => (S.error ? h("p", { class: "err", role: "alert" }, S.error) : null);
const noticeLine = () => (S.notice ? h("p", { class: "card", role: "status" }, S.notice) : null);

const linkButton = (label, onclick, id) => h("button", { type: "button", class: "link", id, onclick }, label);

async function openUrl(url) {
  try {
    await call("open_link", { url });
  } catch (code) {
    S.error = say(code);
    render();
  }
}

// The lists that belong to one account go with it.
function forgetAccount() {
  account += 1;
  S.templates = [];
  templatesLoaded = false;
}

function fail(code) {
  if (code === "signed_out") {
    S.signedIn = false;
    forgetAccount();
    render();
    return true;
  }
  S.error = say(code);
  render();
  return false;
}

// ---------------------------------------------------------------------------
// Rendering

// A redraw replaces every element. One that lands between the press and the
// release of a button takes the button away and loses the click, so redraws
// wait while a pointer is pressed, and run once the click that follows the
// release has been handled. A press that never ends holds them for a second.
let pressed = false;
let redrawHeld = false;
let pressTimer = 0;

function holdRedraws() {
  pressed = true;
  clearTimeout(pressTimer);
  pressTimer = setTimeout(releaseRedraws, 1000);
}

function releaseRedraws() {
  clearTimeout(pressTimer);
  if (!pressed) return;
  pressed = false;
  if (redrawHeld) {
    redrawHeld = false;
    setTimeout(render, 0);
  }
}

document.addEventListener("pointerdown", holdRedraws, true);
for (const type of ["pointerup", "pointercancel"]) document.addEventListener(type, releaseRedraws, true);
window.addEventListener("blur", releaseRedraws);

function render() {
  if (!app) return;
  if (pressed) {
    redrawHeld = true;
    return;
  }
  const focused = document.activeElement;
  const focusId = focused && focused !== document.body ? focused.id : "";
  let caret = null;
  let selection = null;
  try {
    if (focusId && typeof focused.selectionStart === "number") {
      caret = focused.selectionStart;
      selection = [focused.selectionStart, focused.selectionEnd, focused.selectionDirection];
    }
  } catch { /* fields without a caret */ }
  // The password is never kept in S, but a redraw while it is typed must not lose it.
  const pw = $("password");
  const password = pw && !dropPassword ? pw.value : "";
  dropPassword = false;

  const scrolled = paneScrolls();

  let content;
  try {
    content = orv ? popoverView() : mainView();
  } catch {
    S.error = UNEXPECTED;
    try {
      content = [h("section", { class: orv ? "stack" : "pane wide" }, h("div", { class: "stack" }, face("oops"), errLine()))];
    } catch {
      content = [document.createTextNode(UNEXPECTED)];
    }
  }
  const nodes = content.flat(1).filter((c) => c instanceof Node);
  const newPw = findIn(nodes, "password");
  if (newPw && password) newPw.value = password;
  const kept = keepField(nodes, focused, focusId);
  app.replaceChildren(...nodes);

  keepScroll(scrolled);
  if (focusId) {
    const el = $(focusId);
    if (el && document.activeElement !== el) {
      // The panes are back where they were, and so is the field.
      el.focus({ preventScroll: true });
      try {
        if (kept && selection) el.setSelectionRange(...selection);
        else if (caret !== null) el.setSelectionRange(caret, caret);
      } catch { /* the field keeps its own caret */ }
    }
  } else if (document.activeElement === document.body || !document.activeElement) {
    const wanted = app.querySelector("[data-focus]");
    if (wanted) wanted.focus();
  }
  revealQuitCard();
}

// The quit card is drawn near the top of the recording screen, while the
// pane keeps its place through the redraw: scrolled down, the quit would
// look ignored.
function revealQuitCard() {
  if (!S.confirmQuit) revealQuit = false;
  const card = revealQuit && $("stopQuit");
  if (!card) return;
  revealQuit = false;
  card.closest(".card").scrollIntoView({ block: "nearest" });
}

function findIn(nodes, id) {
  for (const n of nodes) {
    if (!(n instanceof Element)) continue;
    if (n.id === id) return n;
    const found = n.querySelector("#" + CSS.escape(id));
    if (found) return found;
  }
  return null;
}

// The field being typed in stays the same element when the redraw would draw
// it unchanged, so its caret, its selection and the keys still on their way
// keep their place; fresh, it would take the caret to its start (an e-mail
// field cannot even tell where its caret is).
function keepField(nodes, focused, focusId) {
  if (!focusId || !focused.matches("input:not([type=checkbox]):not([type=radio]), textarea")) return false;
  const fresh = findIn(nodes, focusId);
  if (!fresh || fresh.value !== focused.value || !sameField(fresh, focused)) return false;
  fresh.replaceWith(focused);
  return true;
}

// The same attributes, leaving aside the mark of the field to focus first,
// which goes once the field holds text.
function sameField(a, b) {
  const [x, y] = [a.cloneNode(false), b.cloneNode(false)];
  for (const c of [x, y]) c.removeAttribute("data-focus");
  return x.isEqualNode(y);
}

// A redraw rebuilds the scrolling panes, which would start again at the top.
// Each keeps its place while it shows the same thing: a list on its page, any
// other pane on the same screen.
function paneKeys() {
  const screen = [S.signedIn, S.page, S.flow, S.visitId, S.page === "patients" ? S.patientId : ""].join("|");
  return [...app.querySelectorAll(".pane")].map((pane, i) =>
    [pane, `${i} ${pane.className} ${pane.classList.contains("list-pane") ? S.signedIn + "|" + S.page : screen}`]);
}

function paneScrolls() {
  return new Map(paneKeys().map(([pane, key]) => [key, [pane.scrollTop, pane.scrollLeft]]));
}

function keepScroll(scrolled) {
  for (const [pane, key] of paneKeys()) {
    const at = scrolled.get(key);
    if (at) [pane.scrollTop, pane.scrollLeft] = at;
  }
}

function popoverView() {
  if (!S.signedIn) return [signInView()];
  return [flowView(), S.flow === "ready" ? recent() : null];
}

function flowView() {
  switch (S.flow) {
    case "recording": return recordingView();
    case "sending": return steps(0);
    case "unsent": return unsentView();
    case "visit": return visitView();
    default: return readyView();
  }
}

// ---------------------------------------------------------------------------
// Loading data

async function refresh() {
  if (!S.signedIn) return;
  // An answer that arrives after the account changed is the last clinician's:
  // their visits and patients must never show in the next one's window.
  const asked = account;
  const current = () => S.signedIn && asked === account;
  try {
    const visits = list(await call("visits"));
    if (current()) S.visits = visits;
  } catch (code) {
    if (code === "signed_out" && current()) { fail(code); return; }
  }
  if (!current()) return;
  if (S.me === null) {
    let me = null;
    try { me = await call("me"); } catch { me = null; }
    if (!current()) return;
    S.me = me;
  }
  if (!list(S.templates).length) {
    try {
      const templates = await call("templates");
      // An answer without a list is no list: a remembered template still stands.
      if (Array.isArray(templates) && current()) {
        S.templates = templates;
        templatesLoaded = true;
      }
    } catch { /* not loaded: a remembered template still stands */ }
  }
  if (!current()) return;
  try {
    const patients = list(await call("patients"));
    if (current()) S.patients = patients;
  } catch { /* keep the old list */ }
  if (!S.signedIn) return;
  try {
    const m = await call("mics");
    if (m && typeof m === "object") S.mics = m;
  } catch { /* keep the old value */ }
  if (!S.signedIn) return;
  let snap;
  try { snap = await call("session"); } catch { snap = {}; }
  if (!snap || typeof snap !== "object") snap = {};
  S.diskEncrypted = typeof snap.diskEncrypted === "boolean" ? snap.diskEncrypted : null;
  S.locked = snap.locked === true;
  S.unreadable = num(snap.unreadable);
  S.waiting = list(snap.waiting);
  if (num(snap.expired) > 0 && !S.expiredShown) {
    S.expiredShown = true;
    setNotice(expiredWords(snap.expired), "expired");
  }
  if (typeof snap.update === "string") S.update = snap.update;
  render();
}

// ---------------------------------------------------------------------------
// The 200 ms tick

function pushLevel(levels, v) {
  levels.shift();
  levels.push(Math.max(LEVEL_FLOOR, num(v)));
}
// The tick writes only what changed: every write makes the engine lay out
// and repaint, five times a second for as long as a visit records.
function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}
function setBars(id, levels) {
  const meter = $(id);
  if (!meter) return;
  meter.querySelectorAll("i").forEach((bar, i) => {
    const height = Math.round(num(levels[i]) * 100) + "%";
    if (bar.style.height !== height) bar.style.height = height;
  });
}

function recHint(r) {
  const elapsed = num(r.elapsed);
  if (r.diskFull === true)
    return "This computer is out of space, so recording stopped. What was recorded is saved: stop to send it, then free some space.";
  if (typeof r.warnAt === "number" && elapsed >= r.warnAt) {
    const m = Math.max(1, Math.ceil((num(r.limitAt) - elapsed) / 60));
    return `This visit stops recording at 3 hours, in ${m} minutes.`;
  }
  if (r.reconnecting === true) return "Your microphone changed. Reconnecting… the recording so far is safe.";
  if (r.tracksCapped === true)
    return "A long video visit: from here it's kept as one combined recording, so who said what is estimated.";
  if (r.video === true && num(r.patientQuietSecs) >= 15)
    return "Not hearing the call. Is the visit playing on this computer?";
  return "";
}

// The visits a snapshot shows as sent last and as waiting, to tell when one more arrives.
const sentAndWaiting = (snap) => ({
  lastSent: txt(snap && snap.lastSent) || null,
  waiting: list(snap && snap.waiting).map((w) => txt(w && w.id)),
});

async function sendingCheck() {
  let snap;
  try { snap = await call("session"); } catch { return; }
  if (!snap || typeof snap !== "object" || snap.sending === true) return;
  // A finish or send of this window's own is still running: its answer decides the flow.
  if (S.flow !== "sending" || ownSends > 0) return;
  // An auto-stopped visit is joined and sealed before its upload begins: until
  // then nothing sends and it does not wait yet, which is no end of its send.
  if (autoStop) {
    const { before } = autoStop;
    const now = sentAndWaiting(snap);
    const arrived = before
      ? now.lastSent !== before.lastSent || now.waiting.some((id) => !before.waiting.includes(id))
      : snap.unsent === true;
    if (!arrived) return;
    autoStop = null;
  }
  S.waiting = list(snap.waiting);
  if (snap.unsent === true) {
    S.flow = "unsent";
    if (S.waiting.every((w) => w && w.theirs === true)) S.error = say("other_account");
  } else {
    S.flow = "ready";
    setNotice(null);
  }
  render();
  refresh();
}

async function tick() {
  if (!S.signedIn) return;
  if (checkWanted()) {
    let level = 0;
    try { level = await call("mic_check_level"); } catch { level = 0; }
    pushLevel(S.levels, level);
    setBars("micCheck", S.levels);
  }
  // The taking-longer card must appear when its time comes, not at the next unrelated redraw.
  if (S.flow === "visit" && S.visit && working(txt(S.visit.status)) &&
      longShownFor !== S.workingSince && Date.now() - S.workingSince > TAKING_LONG) {
    longShownFor = S.workingSince;
    render();
  }
  if (S.flow === "sending") {
    S.checks += 1;
    if (S.checks % 10 === 0 && ownSends === 0) sendingCheck();
  }
  let st;
  try { st = await call("rec_stats"); } catch { st = {}; }
  if (!st || typeof st !== "object") st = {};
  if (!S.signedIn) return;
  const recording = st.recording === true;
  if (!recording) {
    startedHere = false;
    // Questions about a recording end with it; the next one must not find them armed.
    S.confirmQuit = false;
    if (S.confirm === "discard") S.confirm = null;
  }
  if (recording && S.flow !== "recording" && S.flow !== "sending") {
    S.flow = "recording";
    // Only the window that started the recording knows the patient's name.
    if (!startedHere) S.recordingFor = undefined;
    // An error of the screen left behind is not about this recording.
    S.error = null;
    render();
  } else if (!recording && S.flow === "recording") {
    S.flow = "ready";
    render();
    refresh();
    return;
  } else if (!recording) {
    return;
  }
  const hint = recHint(st);
  const prev = S.rec || {};
  const changed = (prev.hint || "") !== hint || captureStopped(prev) !== captureStopped(st) ||
    prev.video !== st.video || prev.reconnecting !== st.reconnecting ||
    prev.device !== st.device || prev.note !== st.note;
  S.rec = { ...st, hint };
  if (changed) render();
  pushLevel(S.levels, st.you);
  pushLevel(S.patientLevels, st.patient);
  const t = clock(num(st.elapsed));
  document.querySelectorAll(".timer").forEach((el) => setText(el, t));
  setText($("recTime"), t);
  setBars("you", S.levels);
  setBars("patient", S.patientLevels);
}

// ---------------------------------------------------------------------------
// Events from the back end

function onSession(p) {
  S.signedIn = p === true;
  forgetAccount();
  if (!S.signedIn) {
    clearTimeout(saveTimer);
    S.flow = "ready";
    S.visits = [];
    S.me = null;
    S.visitId = null;
    S.visit = null;
    S.confirm = null;
    autoStop = null;
    S.page = "visits";
    S.ask = askStart();
    askRun += 1;
    // The next account must never see this one's lists or its half-filled visit.
    S.patients = [];
    S.patientId = null;
    S.name = "";
    S.waiting = [];
  }
  render();
  refresh();
}

function onSent(id) {
  autoStop = null;
  if (S.flow === "unsent" || S.flow === "sending") {
    const recovered = S.notice && noticeKind === "recovered";
    openVisit(txt(id), recovered ? RECOVERED_SENT : null);
  } else {
    refresh();
  }
}

function onSendFailed(code) {
  autoStop = null;
  if (S.flow !== "unsent" && S.flow !== "sending") return;
  setNotice(null);
  S.flow = "unsent";
  S.error = unsentWords(code);
  render();
}

const EVENTS = {
  session: onSession,
  visits: () => refresh(),
  sending: () => {
    if (S.flow === "unsent") S.flow = "sending";
    render();
  },
  sent: onSent,
  "send-failed": onSendFailed,
  update: (v) => {
    S.update = txt(v) || null;
    render();
  },
  expired: (n) => {
    setNotice(expiredWords(n), "expired");
    refresh();
  },
  "auto-stopped": () => {
    const guard = { before: null };
    autoStop = guard;
    S.flow = "sending";
    setNotice(AUTO_STOPPED, "auto");
    render();
    // Sealing takes far longer than this read, so it shows the visits from before this one.
    call("session").then((snap) => { guard.before = sentAndWaiting(snap); }, () => {});
  },
  "confirm-quit": () => {
    S.confirmQuit = true;
    revealQuit = true;
    S.page = "visits";
    render();
  },
};

// ---------------------------------------------------------------------------
// Keys and unexpected errors

function nothingSelected() {
  const sel = document.getSelection();
  if (sel && !sel.isCollapsed && String(sel)) return false;
  const el = document.activeElement;
  try {
    if (el && typeof el.selectionStart === "number" && el.selectionStart !== el.selectionEnd) return false;
  } catch { /* no selection on this element */ }
  return true;
}

function onKey(e) {
  if (!(e.ctrlKey || e.metaKey)) return;
  const k = (e.key || "").toLowerCase();
  if (k === "r") {
    e.preventDefault();
    // A held key repeats; it must not start a visit and finish it a moment later.
    if (e.repeat) return;
    if (S.flow === "recording") stopRec();
    else startRec();
  } else if (k === "c") {
    if (S.flow === "visit" && nothingSelected()) {
      e.preventDefault();
      copyNow();
    }
  }
}

function onUnexpected(e) {
  e.preventDefault();
  S.error = UNEXPECTED;
  render();
}

// ---------------------------------------------------------------------------
// Sign-in, welcome and microphone primer

function signInView() {
  const form = h("form", { class: "stack", onsubmit: signIn },
    face(S.error ? "oops" : "idle", true),
    h("h1", null, "Sign in"),
    h("p", { class: "muted" }, "Record the visit, get an honest note."),
    h("label", { class: "field" }, "Email",
      h("input", {
        type: "email", id: "email", autocomplete: "username", required: true,
        // Not the autofocus attribute: WebKit acts on it at a later rendering
        // update, which can take the focus from the password being typed.
        value: S.email || "", "data-focus": !S.email,
        oninput: (e) => { S.email = e.target.value; },
      })),
    h("label", { class: "field" }, "Password",
      h("input", { type: "password", id: "password", autocomplete: "current-password", required: true })),
    errLine(),
    h("button", { class: "primary big", type: "submit", id: "signIn", disabled: S.busy },
      S.busy ? "Signing in…" : "Sign in"),
    h("p", { class: "small muted" }, "New to Orvelline? ",
      linkButton("Create account", () => openUrl(SITE + "sign-up"), "createAccount")),
    linkButton(word("forgotPassword"), () => openUrl(SITE + "forgot-password"), "forgot"));
  return form;
}

async function signIn(e) {
  e.preventDefault();
  if (S.busy) return;
  const email = $("email") ? $("email").value : "";
  const password = $("password") ? $("password").value : "";
  S.email = email;
  S.busy = true;
  S.error = null;
  render();
  try {
    await call("sign_in", { email, password });
  } catch (code) {
    S.busy = false;
    S.error = code === "signed_out" ? WRONG_PASSWORD : say(code);
    dropPassword = true;
    render();
    return;
  }
  S.signedIn = true;
  S.busy = false;
  S.me = null;
  forgetAccount();
  let snap;
  try { snap = await call("session"); } catch { snap = {}; }
  S.waiting = list(snap && snap.waiting);
  if (S.waiting.some((w) => w && w.theirs !== true)) {
    S.flow = "sending";
  } else if (S.waiting.length) {
    S.flow = "unsent";
    S.error = say("other_account");
  }
  render();
  refresh();
}

function welcomeView() {
  return h("div", { class: "stack" },
    face("idle"),
    h("h2", null, "Welcome to Orvelline"),
    h("p", null, word("welcome")),
    h("button", {
      class: "primary big", id: "welcomeGo",
      onclick: () => { setPref("welcomed", "1"); render(); },
    }, word("startVisit")));
}

function primerView() {
  return h("div", { class: "stack" },
    face("idle"),
    h("h2", null, "Before your first visit"),
    h("p", null, word("micPrimer")),
    h("p", { class: "muted small" }, "Your desktop may ask to use the microphone. Choose Allow."),
    h("button", {
      class: "primary big", id: "primerGo",
      onclick: () => { setPref("micPrimed", "1"); S.primer = false; startRec(); },
    }, "Continue"),
    linkButton("Not now", () => { S.primer = false; render(); }));
}

// ---------------------------------------------------------------------------
// New visit

function radio(label, id, on, onclick) {
  return h("button", {
    type: "button", role: "radio", id, class: on ? "on" : null,
    "aria-checked": on ? "true" : "false", onclick,
  }, label);
}

function modePicker() {
  const v = video();
  const choose = (m) => () => { setPref("mode", m); render(); };
  return h("div", { class: "tabs", role: "radiogroup", "aria-label": "Kind of visit" },
    radio("In person", "modeInPerson", !v, choose("person")),
    radio("Video visit", "modeVideo", v, choose("video")));
}

function consentPicker() {
  const choose = (c) => () => { S.consent = c; render(); };
  return h("div", { class: "tabs", role: "radiogroup", "aria-label": "How the patient agreed" },
    ["verbal", "written"].map((c) => radio(word("consent", c), "consent-" + c, S.consent === c, choose(c))));
}

// Offered only where the desktop has sound settings that can be opened.
function privacyButton(what = S.privacy) {
  if (!what || !(S.mics && S.mics.soundSettings === true)) return null;
  return h("button", { type: "button", id: "openSettings", onclick: () => call("open_privacy", { what }) },
    "Open Settings");
}

function micPicker(action, label = "Microphone", id = "micPicker") {
  const names = list(S.mics && S.mics.names).filter((n) => typeof n === "string");
  const chosen = pref("mic") || "";
  const options = [h("option", { value: "", selected: chosen === "" }, "Automatic")];
  for (const n of names) options.push(h("option", { value: n, selected: n === chosen }, n));
  if (chosen && !names.includes(chosen))
    options.push(h("option", { value: chosen, selected: true }, chosen + " (not connected)"));
  return h("label", { class: "field" }, label,
    h("select", {
      id,
      onchange: (e) => {
        const v = e.target.value;
        setPref("mic", v);
        action(v || null);
      },
    }, options));
}

function updateBanner() {
  if (!S.update || S.updateLater || S.flow === "recording") return null;
  return h("div", { class: "card stack", role: "status" },
    h("b", null, `Orvelline ${S.update} is ready.`),
    h("div", { class: "row" },
      h("button", {
        class: "primary", id: "installUpdate",
        onclick: async () => {
          try { await call("install_update"); } catch (code) { S.error = say(code); render(); }
        },
      }, "Restart to update"),
      h("button", { onclick: () => { S.updateLater = true; render(); } }, "Later")));
}

function lockedWarning() {
  const n = num(S.unreadable);
  if (!(n > 0) && S.locked !== true) return null;
  const text = n > 0
    ? "Orvelline can't unlock " + (n === 1 ? "a waiting visit" : `${n} waiting visits`) +
      ". Unlock your login keyring, then reopen Orvelline."
    : say("keychain_locked");
  return h("div", { class: "card stack", role: "alert" },
    face("oops", true),
    h("p", null, text),
    h("p", { class: "small muted" }, "Nothing is deleted while it's locked."),
    h("button", { class: "primary", id: "quitToUnlock", onclick: () => call("quit_now") }, "Quit Orvelline"));
}

function diskWarning() {
  if (S.diskEncrypted !== false) return null;
  return h("div", { class: "card stack" },
    h("p", { class: "small" },
      "This computer's disk isn't encrypted. Ask your computer's administrator to set up disk encryption so recordings and notes on it stay private."));
}

function chosenPatient() {
  if (S.patientId === null || S.patientId === undefined) return null;
  return list(S.patients).find((p) => p && p.id === S.patientId) || null;
}

function patientField() {
  const p = chosenPatient();
  if (p) {
    return h("div", { class: "card row spread" },
      h("div", { class: "row" }, avatar(p.name), h("b", null, txt(p.name))),
      linkButton("Change", () => { S.patientId = null; S.name = ""; render(); }, "changePatient"));
  }
  const typed = txt(S.name).trim();
  const q = typed.toLowerCase();
  const input = h("input", {
    id: "patientName", placeholder: word("patientField"), "aria-label": word("patientField"),
    autocomplete: "off", value: S.name,
    oninput: (e) => { S.name = e.target.value; render(); },
  });
  input.spellcheck = false;
  const matches = q
    ? list(S.patients).filter((x) => x && txt(x.name).toLowerCase().includes(q)).slice(0, 5)
    : [];
  return h("div", { class: "stack", style: "gap:6px" },
    input,
    matches.length ? h("div", { class: "list" }, matches.map((x) =>
      h("button", {
        type: "button", class: "item",
        onclick: () => { S.patientId = x.id; S.name = ""; render(); },
      },
      avatar(x.name),
      h("span", { class: "who" },
        h("span", { class: "name" }, txt(x.name)),
        txt(x.dob) ? h("span", { class: "when" }, "Born " + txt(x.dob)) : null)))) : null,
    h("p", { class: "small muted" }, typed
      ? `Pick from the list, or "${typed}" is added as a new patient.`
      : "Leave empty to add this visit as “Unnamed” with today's date and time."));
}

function templateSelect() {
  const templates = list(S.templates).filter((t) => t && typeof t === "object");
  if (!templates.length) return null;
  const chosen = pref("template") || "";
  return h("label", { class: "field" }, "Note template",
    h("select", { id: "template", onchange: (e) => setPref("template", e.target.value) },
      h("option", { value: "", selected: chosen === "" }, "SOAP note"),
      templates.map((t) => h("option", { value: txt(t.id), selected: chosen !== "" && txt(t.id) === chosen }, txt(t.name)))));
}

function readyView() {
  if (S.primer) return primerView();
  if (pref("welcomed") !== "1") return welcomeView();
  const written = S.consent === "written";
  return h("div", { class: "stack" },
    face(S.error ? "oops" : "idle", true),
    updateBanner(),
    noticeLine(),
    lockedWarning(),
    diskWarning(),
    modePicker(),
    h("div", { class: "band" },
      h("h3", null, "First, ask your patient"),
      h("p", { class: "quote" }, "“Is it OK if I record our visit to help write your note?”"),
      consentPicker(),
      written ? h("button", { type: "button", id: "emailConsent", onclick: emailConsent }, "Email me the consent form") : null,
      written ? h("p", { class: "small muted" }, word("baa")) : null),
    templateSelect(),
    S.waiting.length ? waitingCard() : null,
    patientField(),
    errLine(),
    privacyButton(),
    h("button", { class: "record big", id: "start", disabled: !!S.starting, onclick: () => startRec() },
      S.starting ? "Starting…" : "They agreed · Start recording"),
    h("p", { class: "small muted", style: "text-align:center;margin-top:-6px" }, word("consent", "saved")),
    video() ? h("p", { class: "small muted" }, "Records the call's sound and your microphone together. Headphones are fine.") : null,
    h("p", { class: "small muted" }, "Ctrl+" + "R starts and stops recording."));
}

async function startRec() {
  if (!S.signedIn || S.flow === "recording" || S.flow === "sending") return;
  S.error = null;
  S.privacy = null;
  if (pref("micPrimed") !== "1") {
    S.primer = "mic";
    S.flow = "ready";
    S.page = "visits";
    render();
    return;
  }
  starts += 1;
  S.starting = true;
  render();
  const patient = chosenPatient();
  const typed = txt(S.name).trim();
  const patientName = (patient && txt(patient.name)) || typed ||
    "Unnamed, " + new Date().toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
  const template = pref("template");
  // The service refuses a template the account does not have, and the visit
  // could then never be sent: once the account's list has loaded, only a
  // template it holds goes. Until then the clinician's choice stands.
  const knownTemplate = template &&
    (!templatesLoaded || list(S.templates).some((t) => t && txt(t.id) === template));
  const isVideo = video();
  try {
    await call("start_recording", {
      video: isVideo,
      consent: S.consent,
      template: knownTemplate ? template : null,
      mic: pref("mic") || null,
      patientId: patient ? txt(patient.id) || null : null,
      patientName,
    });
    S.recordingFor = patientName;
    startedHere = true;
    S.flow = "recording";
    S.page = "visits";
    S.rec = { elapsed: 0, video: isVideo };
    S.levels = floorLevels();
    S.patientLevels = floorLevels();
    // Questions left open by the last recording do not carry over to this one.
    S.confirmQuit = false;
    if (S.confirm === "discard") S.confirm = null;
  } catch (msg) {
    if (typeof msg === "string" && msg.includes("microphone")) {
      S.privacy = "mic";
      S.error = MIC_BLOCKED;
    } else {
      S.error = say(msg);
    }
  } finally {
    starts -= 1;
    S.starting = starts > 0;
  }
  render();
}

async function emailConsent() {
  let md;
  try {
    const r = await fetch("consent.md");
    if (!r.ok) throw new Error("consent.md " + r.status);
    md = await r.text();
  } catch {
    consentFallback();
    return;
  }
  if (S.me === null) {
    const asked = account;
    let me = null;
    try { me = await call("me"); } catch { me = null; }
    if (asked === account) S.me = me;
  }
  // Without the clinician's own address the draft would go nowhere.
  if (!S.me || typeof S.me !== "object" || !txt(S.me.email)) {
    consentFallback();
    return;
  }
  await openUrl(consentEmail(md, S.me));
}

function consentFallback() {
  S.error = `Couldn't open your email app. The form is at ${SITE_HOST}/consent-form.`;
  render();
}

// ---------------------------------------------------------------------------
// Recording

function meter(id, label, levels) {
  const m = h("div", { class: "meter", id, "aria-hidden": "true" },
    levels.map((v) => h("i", { style: "height:" + Math.round(num(v) * 100) + "%" })));
  if (!label) return m;
  return h("div", { class: "stack", style: "gap:4px" }, h("h3", null, label), m);
}

function recordingView() {
  const r = S.rec || {};
  const isVideo = r.video === true;
  const device = txt(r.device);
  const note = txt(r.note);
  return h("div", { class: "stack" },
    face(r.reconnecting === true || r.hint ? "paused" : "recording", true),
    h("h2", { style: "text-align:center" }, S.recordingFor || "Recording"),
    S.confirmQuit ? h("div", { class: "card stack" },
      h("b", null, "A visit is still recording."),
      h("p", { class: "small muted" },
        "Finish it first, or keep recording. If you finish and quit, the recording is saved and sent the next time Orvelline opens."),
      h("div", { class: "row" },
        h("button", { class: "primary", id: "stopQuit", disabled: quitting, onclick: finishAndQuit },
          word("finishVisit") + " and quit"),
        h("button", { onclick: () => { S.confirmQuit = false; render(); } }, "Keep recording"))) : null,
    h("div", { class: "row", style: "justify-content:center" },
      h("span", { class: "dot" }),
      h("b", null, isVideo ? "Recording the video visit" : "Recording")),
    h("div", { class: "timer", "aria-live": "off" }, clock(num(r.elapsed))),
    isVideo
      ? h("div", { class: "meters" }, meter("you", "You", S.levels), meter("patient", "Patient", S.patientLevels))
      : meter("you", null, S.levels),
    h("button", { class: "primary big", id: "stop", onclick: () => stopRec() }, word("finishVisit")),
    captureStopped(r) ? h("div", { class: "card stack alert", role: "alert", id: "captureStopped" },
      h("b", { class: "err" }, word("captureStopped")),
      h("p", null, word("captureStoppedHelp")),
      h("p", { class: "small" }, "Check it isn't muted, and in your desktop's sound settings, choose it as the input."),
      h("div", { class: "row" },
        micPicker((name) => call("set_mic", { name }), word("switchMic"), "switchMic"),
        h("button", { class: "primary", id: "resumeCapture", onclick: () => call("resume_capture") }, "Resume")),
      privacyButton("mic")) : null,
    r.hint
      ? h("p", { class: "err", style: "text-align:center" }, r.hint)
      : h("p", { class: "small muted", style: "text-align:center" }, "Talk the way you normally do. Say numbers out loud."),
    errLine(),
    h("p", { class: "small muted", id: "micNote", style: "text-align:center" },
      note || (device ? "Using " + device : "")),
    micPicker((name) => call("set_mic", { name })),
    S.confirm === "discard"
      ? h("div", { class: "row spread" },
        h("span", { class: "small err" }, "Discard? It can't be recovered."),
        h("button", { class: "small", id: "discardRecording", onclick: discardRecording }, "Discard recording"))
      : linkButton("Discard", () => { S.confirm = "discard"; render(); }, "discard"));
}

async function stopRec() {
  if (S.flow !== "recording") return;
  const sent = await ownSend("stop_recording", { sendNow: true });
  if (!sent) return;
  S.name = "";
  S.patientId = null;
  S.consent = "verbal";
  openVisit(txt(sent.id));
}

// This window's own send: finishing a recording, or sending the waiting
// visit. While it runs the page shows "sending" and the checks of the
// background sender leave it alone. Gives { id } once the service holds the
// audio; on a failure the page says why (`settled` may take a code first,
// else the visit is left waiting) and null comes back.
async function ownSend(cmd, args, settled = () => false) {
  S.flow = "sending";
  S.error = null;
  render();
  ownSends += 1;
  try {
    return { id: await call(cmd, args) };
  } catch (code) {
    if (code === "signed_out") {
      fail(code);
    } else if (!settled(code)) {
      S.flow = "unsent";
      S.error = unsentWords(code);
      render();
      // The visit this send left waiting is listed, here and on the form.
      refresh();
    }
    return null;
  } finally {
    ownSends -= 1;
  }
}

async function discardRecording() {
  await call("discard", {});
  S.flow = "ready";
  S.error = null;
  S.confirm = null;
  render();
}

async function finishAndQuit() {
  // A second click would quit while the first stop is still sealing the visit.
  if (quitting) return;
  quitting = true;
  render();
  try {
    try { await call("stop_recording", { sendNow: false }); } catch { /* sealed or not, it waits for the next start */ }
    await call("quit_now");
  } finally {
    quitting = false;
  }
}

// ---------------------------------------------------------------------------
// Sending and unsent visits

const RETRY_WORDS = "Your recording is saved on this computer. Orvelline keeps trying to send it, or press Send again.";
const OWN_WORDS = new Set(["server_429", "other_account", "owner_unknown", "unreadable", "server_409"]);

function unsentWords(code) {
  const c = typeof code === "string" ? code : "";
  if (OWN_WORDS.has(c)) return say(c);
  if (c === "offline" || c.startsWith("server_5")) return RETRY_WORDS;
  if (c.includes(" ") && !c.startsWith("server_")) return c;
  return `Your recording is saved on this computer, but Orvelline couldn't send it. Try again, or email ${SUPPORT}.`;
}

function expiredWords(n) {
  const one = n === 1;
  return (one ? "A recording" : `${n} recordings`) + " that couldn't be sent within 3 days " +
    (one ? "was" : "were") + " deleted from this computer, to keep patient audio from piling up.";
}

const STEP_NAMES = ["Sending", "Transcribing", "Writing your note"];
const STEP_FACES = ["sending", "transcribing", "writing"];

function steps(stage) {
  const late = stage > 0 && Date.now() - S.workingSince > TAKING_LONG;
  return h("div", { class: "stack" },
    face(STEP_FACES[stage]),
    S.notice ? h("p", { class: "card" }, S.notice) : null,
    h("div", { class: "card steps" }, STEP_NAMES.map((name, i) =>
      h("div", { class: i < stage ? "step done" : i === stage ? "step on" : "step" },
        h("b", null, i < stage ? "✓" : ""), h("span", null, name)))),
    h("p", { class: "small muted" }, "Usually ready in about a minute. Feel free to see your next patient."),
    late ? h("div", { class: "card stack" },
      h("p", { class: "small" },
        "This is taking longer than usual. Orvelline keeps checking; your recording is safe on our server."),
      h("button", { id: "checkNow", onclick: () => { if (S.visitId) load(S.visitId); } }, "Check now")) : null);
}

async function sendUnsent() {
  const sent = await ownSend("send_unsent", {}, (code) => {
    if (code !== "nothing_unsent") return false;
    S.flow = "ready";
    render();
    return true;
  });
  if (sent) openVisit(txt(sent.id));
}

async function claimWaiting(id) {
  try {
    await call("claim_visit", { id });
  } catch (code) {
    S.error = say(code);
    render();
    return;
  }
  S.error = null;
  sendUnsent();
}

async function discardWaiting(id) {
  await call("discard", { id });
  S.confirm = null;
  const snap = await call("session");
  S.waiting = list(snap && snap.waiting);
  if (!S.waiting.length) {
    S.flow = "ready";
    S.error = null;
  }
  render();
}

function waitingRow(w) {
  const id = txt(w.id);
  const theirs = w.theirs === true;
  const at = typeof w.at === "number" && Number.isFinite(w.at)
    ? new Date(w.at * 1000).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" })
    : "";
  let action;
  if (w.unowned === true && !theirs) {
    action = h("button", { class: "small", id: "claim-" + id, onclick: () => claimWaiting(id) }, "It's mine");
  } else if (S.confirm === "discard-" + id) {
    action = h("div", { class: "row" },
      h("button", { class: "small record", id: "confirmDiscard-" + id, onclick: () => discardWaiting(id) }, "Discard"),
      h("button", { class: "small", onclick: () => { S.confirm = null; render(); } }, "Keep"));
  } else {
    action = linkButton("Discard", () => { S.confirm = "discard-" + id; render(); }, "discard-" + id);
  }
  return h("div", { class: "item", style: "cursor:default" },
    h("span", { class: "who" },
      h("span", { class: "name" }, (txt(w.name) || "Visit") + (theirs ? " (recorded by another account)" : "")),
      h("span", { class: "when" }, at)),
    action);
}

function signOutHere() {
  // Signing out deletes this clinician's own and unowned waiting visits.
  const loses = list(S.waiting).some((w) => w && w.theirs !== true);
  if (loses) {
    S.confirm = "signout";
    render();
  } else {
    call("sign_out");
  }
}

function unsentView() {
  const waiting = list(S.waiting).filter((w) => w && typeof w === "object");
  const n = waiting.length;
  const otherAccount = S.error === say("other_account");
  return h("div", { class: "stack" },
    face("oops"),
    h("h2", null, n > 1 ? `${n} visits not sent yet` : "Not sent yet"),
    h("p", { class: "muted" }, S.error || "Saved on this computer until it's sent."),
    otherAccount
      ? h("button", { class: "primary big", id: "signOutOther", onclick: signOutHere }, "Sign out")
      : h("button", { class: "primary big", id: "retryUpload", onclick: () => sendUnsent() }, "Send again"),
    otherAccount && S.confirm === "signout" ? h("div", { class: "card stack" },
      h("p", { class: "small" }, "A recording that hasn't been sent will be lost."),
      h("div", { class: "row" },
        h("button", { class: "primary", id: "confirm-signout", onclick: () => call("sign_out") }, "Sign out"),
        h("button", { onclick: () => { S.confirm = null; render(); } }, "Cancel"))) : null,
    h("div", { class: "list" }, waiting.filter((w) => txt(w.id)).map(waitingRow)),
    typeof S.confirm === "string" && S.confirm.startsWith("discard-")
      ? h("p", { class: "small err" }, "A discarded recording can't be recovered.") : null,
    h("p", { class: "small muted" }, "A recording that can't be sent within 3 days is deleted from this computer."),
    linkButton("← Back", () => { leaveUnsent(); render(); }, "unsentBack"));
}

// The visits keep waiting, and the new-visit form counts them. A question
// about one of them ends with the screen that asked it.
function leaveUnsent() {
  S.flow = "ready";
  S.error = null;
  S.confirm = null;
}

function waitingCard() {
  const n = S.waiting.length;
  return h("div", { class: "card stack" },
    h("p", { class: "small" }, n === 1 ? "1 recording is waiting to send." : `${n} recordings are waiting to send.`),
    h("div", { class: "row" },
      h("button", { class: "primary", id: "sendWaiting", onclick: () => sendUnsent() }, "Send now"),
      h("button", { id: "seeWaiting", onclick: () => { S.flow = "unsent"; S.error = null; render(); } }, "See them")));
}

// ---------------------------------------------------------------------------
// An open visit: opening, loading and following its status

const LOST_TOUCH = "Lost touch with Orvelline. Come back to this visit to check on it.";
const SLOW_OPEN = "This is taking longer than usual. Check your connection, then try again.";
const NOT_YOURS = "Only the clinician who recorded this visit can sign it.";
const SAVE_AFTER = 1500;
let saveTimer = null;

function openVisit(id, notice = null) {
  // The visit being left keeps what was typed into it.
  save();
  setTimeout(() => {
    if (S.visitId === id && !S.visit && !S.error) {
      S.error = SLOW_OPEN;
      render();
    }
  }, 15000);
  S.workingSince = Date.now();
  setNotice(notice, "other");
  S.flow = "visit";
  S.visitId = id;
  S.visit = null;
  S.note = "";
  S.saved = "";
  S.tab = "note";
  S.checked = false;
  S.copied = false;
  S.needCheck = false;
  S.confirmSign = false;
  S.error = null;
  render();
  load(id);
}

async function load(id) {
  let v;
  try {
    v = await call("visit", { id });
  } catch (code) {
    if (S.visitId === id) fail(code);
    return;
  }
  if (S.visitId !== id) return;
  S.visit = v && typeof v === "object" ? v : {};
  S.note = txt(S.visit.note);
  S.saved = S.note;
  render();
  if (working(txt(S.visit.status))) poll(id);
}

// The lists beside the open visit show what its poll has learnt; a poll
// that learnt no status leaves the row as it was.
function listStatus(id, status) {
  if (!txt(status)) return;
  for (const r of list(S.visits)) if (r && typeof r === "object" && txt(r.id) === id) r.status = status;
}

async function poll(id) {
  let delay = 3000;
  let misses = 0;
  const open = () => S.visitId === id && S.visit && working(txt(S.visit.status));
  while (open()) {
    await sleep(delay);
    if (S.visitId !== id) return;
    try {
      const st = await call("status", { id });
      misses = 0;
      if (S.visitId !== id || !S.visit) return;
      if (!working(txt(st))) { listStatus(id, st); load(id); return; }
      if (st !== S.visit.status) { S.visit.status = st; listStatus(id, st); render(); }
    } catch (code) {
      const c = txt(code);
      if (c === "signed_out" || (c.startsWith("server_4") && c !== "server_429")) {
        if (S.visitId === id) fail(c);
        return;
      }
      misses += 1;
      if (misses >= 3) {
        if (S.visitId === id) {
          S.error = LOST_TOUCH;
          render();
        }
        return;
      }
    }
    delay = Math.min(delay * 1.5, 30000);
  }
}

async function save() {
  clearTimeout(saveTimer);
  saveTimer = null;
  const v = S.visit;
  if (!v || txt(v.status) !== "review" || S.note === S.saved) return;
  const id = S.visitId;
  const note = S.note;
  try {
    await call("save_note", { id, note });
  } catch {
    return; // the text stays in S.note; the next save or the signing sends it
  }
  if (S.visitId === id) S.saved = note;
}

// The numbers of the edited note that the service found nowhere in what was said.
function flagged() {
  const v = S.visit;
  if (!v || !txt(v.transcript)) return [];
  return unsaidNumbers(S.note, list(v.checkNumbers));
}
const readyToUse = (nums = flagged()) => !nums.length || S.checked;

function holdForCheck() {
  S.needCheck = true;
  render();
  const box = $("checked");
  if (box) box.focus();
}

async function copyNow() {
  const v = S.visit;
  if (!v || !["review", "signed"].includes(txt(v.status)) || !S.note.trim()) return;
  if (!readyToUse()) { holdForCheck(); return; }
  try {
    await call("copy_note", { text: S.note });
    S.copied = true;
  } catch {
    S.error = "Couldn't copy the note. Try again.";
  }
  render();
}

async function sign() {
  const v = S.visit;
  if (S.busy || !v || txt(v.status) !== "review" || !signing() || !S.note.trim()) return;
  // The note may have changed since the card was drawn: check it as it is now.
  if (!readyToUse()) { S.confirmSign = true; holdForCheck(); return; }
  const id = S.visitId;
  S.busy = true;
  S.error = null;
  render();
  try {
    clearTimeout(saveTimer);
    saveTimer = null;
    if (S.note !== S.saved) {
      const note = S.note;
      await call("save_note", { id, note });
      if (S.visitId === id) S.saved = note;
    }
    await call("sign_note", { id });
    if (S.visitId === id) {
      S.confirmSign = false;
      load(id);
    }
  } catch (code) {
    if (S.visitId === id) S.error = code === "server_403" || code === "server_409" ? NOT_YOURS : say(code);
  }
  S.busy = false;
  render();
}

async function retryVisit(id) {
  try {
    await call("retry", { id });
  } catch (code) {
    if (S.visitId === id) fail(code);
    return;
  }
  if (S.visitId === id) load(id);
}

function leaveVisit() {
  save();
  S.flow = "ready";
  S.visitId = null;
  S.error = null;
  setNotice(null);
}

function backButton() {
  if (orv) return linkButton("← New visit", () => { leaveVisit(); render(); refresh(); }, "backToNew");
  if (S.page === "patients") return linkButton("← All their visits", () => { leaveVisit(); render(); }, "backToPatient");
  return null;
}

function visitHead(v) {
  return h("div", { class: "row" },
    avatar(v.patient),
    h("div", { class: "stack", style: "gap:4px" },
      h("h2", null, txt(v.patient) || "Visit"),
      chip(v.status)));
}

function timeOf(at) {
  if (typeof at === "number" && Number.isFinite(at)) return new Date(at < 1e12 ? at * 1000 : at);
  const d = new Date(txt(at));
  return Number.isNaN(d.getTime()) ? null : d;
}

function consentLine(v) {
  const c = v.consent && typeof v.consent === "object" ? v.consent : null;
  const method = c ? txt(c.method) : "";
  if (!method) return null;
  const at = timeOf(c.at);
  const how = (word("consent", method) || method).toLowerCase();
  const time = at ? ", " + at.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" }).toLowerCase() : "";
  return h("p", { class: "small muted" }, "Consent: " + how + time);
}

function flagText(nums) {
  return "Double-check " + (nums.length === 1 ? "this number. It isn't" : "these numbers. They aren't") +
    " in what was said: " + nums.join(", ");
}

function numberCheck(nums) {
  if (!nums.length) return null;
  return h("label", { class: "check" },
    h("input", {
      type: "checkbox", id: "checked", checked: S.checked,
      onchange: (e) => { S.checked = e.target.checked; S.needCheck = false; render(); },
    }),
    h("span", null,
      h("b", null, "I checked the flagged " + (nums.length === 1 ? "number" : "numbers")),
      h("br"),
      h("span", { class: "err" }, "Not in what was said: " + nums.join(", "))));
}

// Typing never redraws: the banner and the copy label follow in place.
function onNoteInput(e) {
  S.note = e.target.value;
  S.copied = false;
  clearTimeout(saveTimer);
  saveTimer = setTimeout(save, SAVE_AFTER);
  const nums = flagged();
  const flag = $("flag");
  if (flag) {
    flag.hidden = !nums.length;
    flag.textContent = nums.length ? flagText(nums) : "";
  }
  const copy = $("copy");
  if (copy) copy.textContent = "Copy note";
  const link = $("copyLink");
  if (link) link.textContent = "Copy note";
}

function noteBody(v, nums) {
  if (S.tab === "transcript") return h("div", { class: "card note" }, txt(v.transcript) || "No transcript.");
  if (txt(v.status) === "review") {
    const editor = h("textarea", { id: "note", "aria-label": "Note", value: S.note, oninput: onNoteInput });
    editor.spellcheck = true;
    return [
      h("p", { class: "small muted" }, signing()
        ? "This is an AI draft. Check every line before you sign."
        : "This is an AI draft. Check every line before you use it."),
      h("div", { class: "flag", id: "flag", hidden: !nums.length }, nums.length ? flagText(nums) : ""),
      editor,
    ];
  }
  const at = timeOf(v.signedAt);
  const time = at ? " " + at.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" }) : "";
  return [
    h("p", { class: "small", style: "color:var(--leaf);font-weight:var(--weight-strong)" },
      `Signed${time}. This is the final note for the visit.`),
    h("div", { class: "card note", id: "signedNote" }, S.note),
  ];
}

function visitActions(v, nums) {
  const blank = !S.note.trim();
  const ready = readyToUse(nums);
  if (txt(v.status) === "review" && signing()) {
    const copyLink = linkButton(S.copied ? "Copied" : "Copy note", () => copyNow(), "copyLink");
    if (S.confirmSign) {
      return h("div", { class: "card stack" },
        h("b", null, "Sign this note"),
        h("p", { class: "small muted" }, "Signing makes this the final note for the visit. It can't be edited afterwards."),
        numberCheck(nums),
        h("div", { class: "row" },
          h("button", { class: "primary", id: "confirmSign", disabled: S.busy || !ready || blank, onclick: () => sign() },
            S.busy ? "Signing…" : "Sign note"),
          h("button", { id: "cancelSign", onclick: () => { S.confirmSign = false; render(); } }, "Cancel")),
        copyLink);
    }
    // The check stands above the actions whenever numbers are flagged, so a held-back copy shows why.
    return [
      numberCheck(nums),
      h("button", {
        class: "primary big", id: "sign", disabled: blank,
        onclick: () => { S.confirmSign = true; render(); },
      }, "Review and sign"),
      copyLink,
    ];
  }
  return [
    S.needCheck || (nums.length && !S.copied) ? numberCheck(nums) : null,
    h("button", { class: "primary big", id: "copy", disabled: blank || !ready, onclick: () => copyNow() },
      S.copied ? "Copied ✓" : "Copy note"),
  ];
}

function failedView(v) {
  const id = S.visitId;
  let text, button;
  if (txt(v.transcript)) {
    text = "The transcript is safe. Orvel couldn't write the note, so try again.";
  } else if (v.hasAudio !== false) {
    text = "Orvel couldn't transcribe the recording. Trying again often works.";
  } else {
    text = "The recording wasn't kept. Record this visit again to get a note.";
    button = h("button", {
      class: "primary", id: "recordAgain",
      onclick: () => { S.flow = "ready"; S.page = "visits"; S.visitId = null; render(); },
    }, "Record again");
  }
  button ??= h("button", { class: "primary", id: "retry", onclick: () => retryVisit(id) }, "Try again");
  return h("div", { class: "stack" },
    backButton(), face("oops"), visitHead(v),
    h("div", { class: "card stack" },
      h("b", { class: "err" }, "This visit didn't finish"),
      h("p", { class: "muted" }, text),
      button),
    errLine());
}

function visitView() {
  const v = S.visit;
  if (!v) {
    return h("div", { class: "stack" },
      backButton(),
      errLine() || h("p", { class: "muted" }, "Loading…"),
      S.error ? h("button", { id: "openAgain", onclick: () => openVisit(S.visitId) }, "Try again") : null);
  }
  const status = txt(v.status);
  if (working(status)) {
    return h("div", { class: "stack" },
      backButton(), visitHead(v), errLine(), steps(status === "drafting" ? 2 : 1));
  }
  if (status === "failed") return failedView(v);
  const nums = flagged();
  const tab = (key, label) => h("button", {
    type: "button", role: "tab", id: "tab-" + key, class: S.tab === key ? "on" : null,
    "aria-selected": S.tab === key ? "true" : "false",
    onclick: () => { S.tab = key; render(); },
  }, label);
  return h("div", { class: "stack" },
    backButton(),
    face(S.error ? "oops" : S.copied ? "copied" : "ready", true),
    noticeLine(),
    visitHead(v),
    consentLine(v),
    errLine(),
    h("div", { class: "tabs", role: "tablist" }, tab("note", "Note"), tab("transcript", "Transcript")),
    noteBody(v, nums),
    visitActions(v, nums));
}

// ---------------------------------------------------------------------------
// Main window layout and the visit lists

function visitItem(row) {
  const id = txt(row && row.id);
  return h("button", {
    type: "button", class: "item" + (id && id === S.visitId ? " on" : ""),
    onclick: () => openVisit(id),
  },
  avatar(row.patient),
  h("span", { class: "who" },
    h("span", { class: "name" }, txt(row.patient) || "Unnamed patient"),
    h("span", { class: "row" }, h("span", { class: "when" }, when(row.createdAt)), chip(row.status))));
}

const visitRows = () => list(S.visits).filter((r) => r && typeof r === "object");

function recent() {
  const rows = visitRows().slice(0, 5);
  if (!rows.length) return null;
  return h("div", { class: "stack", style: "gap:6px;margin-top:18px" },
    h("h3", null, "Recent"),
    h("div", { class: "list" }, rows.map(visitItem)));
}

// The microphone check runs only while Settings shows in a visible main window.
const checkWanted = () => !orv && S.signedIn && S.page === "settings" && !document.hidden;

async function micCheckStart(name) {
  try { await call("mic_check_start", { name }); } catch { return; }
  // The page was left (or the window hidden) while the start was on its way.
  if (!checkWanted()) micCheckStop();
}
const micCheckStop = () => call("mic_check_stop").catch(() => {});

function onVisibility() {
  if (orv || !S.signedIn || S.page !== "settings") return;
  if (document.hidden) {
    micCheckStop();
  } else {
    S.levels = floorLevels();
    render();
    micCheckStart(pref("mic") || null);
  }
}

function sidebar() {
  const nav = $("nav");
  if (!nav) return;
  if (!S.signedIn) { nav.replaceChildren(); return; }
  const item = (page, label, id, onclick) =>
    h("button", { type: "button", class: "item" + (S.page === page ? " on" : ""), id, onclick }, label);
  const go = (page) => {
    save();
    S.page = page;
    S.confirm = null;
  };
  const last = S.flow === "recording"
    ? h("button", {
      type: "button", class: "primary", id: "sideStop", title: word("finishVisit") + " (Ctrl+R)",
      onclick: () => stopRec(),
    }, h("span", { class: "row", style: "justify-content:center" },
      h("span", { class: "dot" }), h("span", { id: "recTime" }, clock(num(S.rec && S.rec.elapsed))),
      word("finishVisit")))
    : h("button", {
      type: "button", class: "primary", id: "sideNew", title: "Ctrl+R",
      onclick: () => {
        save();
        S.page = "visits";
        if (S.flow === "visit") leaveVisit();
        if (S.flow === "unsent") leaveUnsent();
        if (S.flow === "ready") S.visitId = null;
        render();
      },
    }, word("newVisit"));
  nav.replaceChildren(
    item("visits", word("visits"), "visitsTab", () => { go("visits"); render(); }),
    item("patients", "Patients", "patientsTab", () => {
      go("patients");
      if (S.flow === "visit") S.flow = "ready";
      S.visitId = null;
      render();
      refresh();
    }),
    item("ask", word("ask", "title"), "askTab", () => { go("ask"); render(); reopenAsk(); }),
    item("settings", "Settings", "settingsTab", () => {
      go("settings");
      S.levels = floorLevels();
      render();
      refresh();
      micCheckStart(pref("mic") || null);
    }),
    h("span", { class: "grow" }),
    last);
}

function visitsPage() {
  const rows = visitRows();
  const groups = byDay(filterVisits(rows, S.filter));
  return [
    h("section", { class: "pane list-pane" },
      h("div", { class: "stack" },
        h("h1", null, word("visits")),
        h("div", { class: "filters", role: "radiogroup", "aria-label": "Show" },
          filters(W).map(([key, label]) => h("button", {
            type: "button", class: "chip" + (S.filter === key ? " on" : ""), role: "radio",
            "aria-checked": S.filter === key ? "true" : "false", id: "filter-" + key,
            onclick: () => { S.filter = key; render(); },
          }, label))),
        groups.length
          ? groups.map(([label, items]) => h("div", { class: "stack", style: "gap:4px" },
            h("h3", null, label), h("div", { class: "list" }, items.map(visitItem))))
          : h("p", { class: "muted" }, rows.length ? "No visits here." : "No visits yet. Start one when your patient agrees."))),
    h("section", { class: "pane detail" }, flowView()),
  ];
}

function mainView() {
  sidebar();
  if (!S.signedIn) {
    return [h("section", { class: "pane wide" },
      h("div", { class: "stack", style: "max-width:380px;margin:40px auto 0" }, signInView()))];
  }
  if (S.page !== "settings") micCheckStop();
  if (S.page === "settings") return [settingsView()];
  const elsewhere = ["recording", "sending", "unsent"].includes(S.flow);
  if (S.page === "ask" && !elsewhere) {
    return [h("section", { class: "pane wide" }, S.flow === "visit" ? visitView() : askView())];
  }
  if (S.page === "patients" && !elsewhere) return patientsView();
  return visitsPage();
}

// ---------------------------------------------------------------------------
// Ask Orvel

const ASK_POLL = 700;
const ASK_SLOW = 60000;
const ASK_LIMIT = 180000;

const askWords = (code) => (code === "server_429" ? word("ask", "busy") : word("ask", "error"));

function askClock(secs) {
  const s = Math.floor(num(secs));
  return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
}

function askBy(speaker) {
  const i = ["clinician", "patient", "other"].indexOf(speaker);
  if (i < 0) return "";
  const words = W.ask && Array.isArray(W.ask.speakers) ? W.ask.speakers : [];
  return ", " + txt(words[i]);
}

// A visit's year-month-day, taken at local noon so no time zone moves it to another day.
function askDate(text) {
  const t = txt(text);
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(t);
  if (!m) return t;
  return new Date(+m[1], +m[2] - 1, +m[3], 12).toLocaleDateString();
}

function askFailed(code) {
  if (code === "signed_out") {
    S.ask.busy = false;
    S.ask.looking = [];
    fail(code);
    return;
  }
  S.ask.error = askWords(code);
  S.ask.busy = false;
  S.ask.looking = [];
  if (S.page === "ask") render();
}

async function runAsk(text) {
  const question = txt(text).trim();
  if (question.length < 3 || S.ask.busy) return;
  const run = ++askRun;
  Object.assign(S.ask, { busy: true, slow: false, error: "", claims: null, looking: [] });
  render();
  let first;
  try {
    first = await call("ask", { question });
  } catch (code) {
    if (run === askRun) askFailed(code);
    return;
  }
  if (run === askRun) followAsk(first, run);
}

async function followAsk(first, run) {
  let r = first && typeof first === "object" ? first : {};
  S.ask.looking = list(r.visits);
  if (S.ask.looking.length && S.page === "ask") render();
  const started = Date.now();
  try {
    while (r.status === "working") {
      await sleep(ASK_POLL);
      if (run !== askRun) return;
      const waited = Date.now() - started;
      if (waited > ASK_SLOW && !S.ask.slow) { S.ask.slow = true; render(); }
      if (waited > ASK_LIMIT) throw "timeout";
      r = await call("ask_answer", { id: txt(r.id) });
      if (!r || typeof r !== "object") r = {};
      if (run !== askRun) return;
      if (list(r.claims).length) { S.ask.claims = list(r.claims); render(); }
    }
    if (run !== askRun) return;
    if (r.status !== "ready") throw "failed";
    S.ask.claims = list(r.claims);
  } catch (code) {
    if (run === askRun) askFailed(code);
    return;
  }
  S.ask.busy = false;
  S.ask.looking = [];
  if (S.page === "ask") render();
}

async function reopenAsk() {
  if (S.ask.busy || S.ask.claims !== null) return;
  const run = askRun;
  const typed = S.ask.q;
  let latest = null;
  try { latest = await call("ask_latest"); } catch { latest = null; }
  if (!latest || typeof latest !== "object" || !txt(latest.id)) return;
  // A question asked or typed meanwhile, or another account signed in, wins.
  if (run !== askRun || S.ask.busy || S.ask.claims !== null || S.ask.q !== typed) return;
  Object.assign(S.ask, { q: txt(latest.question), error: "", slow: false, busy: true });
  const next = ++askRun;
  render();
  followAsk({ status: "working", id: txt(latest.id) }, next);
}

function askView() {
  const A = S.ask;
  const canSend = () => !S.ask.busy && S.ask.q.trim().length >= 3;
  const field = h("textarea", {
    id: "askField", rows: 2, maxLength: 300, value: A.q,
    oninput: (e) => {
      S.ask.q = e.target.value;
      const b = $("askButton");
      if (b) b.disabled = !canSend();
    },
    onkeydown: (e) => {
      // Enter that ends a composition (an input method) is not a send.
      if (e.key !== "Enter" || e.shiftKey || e.isComposing || e.keyCode === 229) return;
      e.preventDefault();
      runAsk(S.ask.q);
    },
  });
  const visits = list(A.looking).filter((v) => v && typeof v === "object");
  const claims = A.claims === null ? null : list(A.claims).filter((c) => c && typeof c === "object");
  const n = visits.length;
  let status = null;
  if (A.busy) {
    status = (n ? `Looking in ${n} ${n === 1 ? "visit" : "visits"}:` : word("ask", "working")) +
      (A.slow ? " Still working. You can wait here." : "");
  }
  const claimMeta = (c) => txt(c.patient) + ", " + askDate(c.date) +
    (typeof c.start === "number" && Number.isFinite(c.start) ? ", at " + askClock(c.start)
      : c.kind === "note" ? ", from the note" : "") + askBy(c.speaker);
  return h("div", { class: "stack" },
    h("h1", null, word("ask", "title")),
    h("label", { class: "field" }, word("ask", "prompt"), field),
    h("button", { class: "primary", id: "askButton", disabled: !canSend(), onclick: () => runAsk(S.ask.q) },
      word("ask", "button")),
    h("p", { class: "muted" }, word("ask", "privacy")),
    !A.busy && claims === null && !A.error
      ? h("div", { class: "filters" }, list(W.ask && W.ask.examples).map((q, i) => h("button", {
        type: "button", class: "chip", id: "askExample-" + i,
        onclick: () => { S.ask.q = txt(q); render(); },
      }, txt(q))))
      : null,
    status !== null ? h("p", { role: "status", id: "askStatus" }, status) : null,
    A.busy && n ? h("div", { class: "list" }, visits.map((v) => h("button", {
      type: "button", class: "item", onclick: () => openVisit(txt(v.visitId)),
    }, txt(v.patient) + ", " + askDate(v.date)))) : null,
    A.error ? h("p", { class: "err", role: "alert" }, A.error, " ",
      linkButton("Try again", () => runAsk(S.ask.q), "askRetry")) : null,
    !A.busy && claims !== null && !claims.length ? h("p", { role: "status" }, word("ask", "nothing")) : null,
    claims && claims.length ? h("div", { class: "list", "aria-label": "Answer", id: "askAnswer" },
      claims.map((c) => h("button", {
        type: "button", class: "item", onclick: () => openVisit(txt(c.visitId)),
      }, h("span", { class: "who" },
        h("span", null, "“" + txt(c.quote) + "”"),
        h("span", { class: "small muted" }, claimMeta(c)))))) : null);
}

// ---------------------------------------------------------------------------
// Patients

const patientName = (p) => txt(p && p.name) || "Unnamed patient";
const hasId = (p) => p && typeof p === "object" && p.id !== null && p.id !== undefined;
const visitsOf = (p) => visitRows().filter((r) => r.patientId === p.id);

function patientsView() {
  const all = list(S.patients).filter(hasId);
  const q = S.query.trim().toLowerCase();
  const shown = q ? all.filter((p) => txt(p.name).toLowerCase().includes(q)) : all;
  const search = h("input", {
    type: "search", id: "patientSearch", placeholder: "Search patients", autocomplete: "off", value: S.query,
    oninput: (e) => { S.query = e.target.value; render(); },
  });
  search.spellcheck = false;
  const row = (p) => {
    const count = visitsOf(p).length;
    const parts = [];
    if (txt(p.dob)) parts.push("Born " + txt(p.dob));
    parts.push(count + (count === 1 ? " visit" : " visits"));
    return h("button", {
      type: "button", class: "item" + (p.id === S.patientId ? " on" : ""),
      onclick: () => {
        save();
        S.patientId = p.id;
        S.flow = "ready";
        S.visitId = null;
        render();
      },
    }, avatar(patientName(p)), h("span", { class: "who" },
      h("span", { class: "name" }, patientName(p)),
      h("span", { class: "when" }, parts.join(" · "))));
  };
  return [
    h("section", { class: "pane list-pane" },
      h("div", { class: "stack" },
        h("h1", null, "Patients"),
        search,
        shown.length
          ? h("div", { class: "list" }, shown.map(row))
          : h("p", { class: "muted" }, q ? "No patient matches that search." : "No patients yet. They're added when you record a visit."))),
    h("section", { class: "pane detail" }, patientDetail(all)),
  ];
}

function patientDetail(all) {
  if (S.flow === "visit") return visitView();
  const p = S.patientId === null ? null : all.find((x) => x.id === S.patientId);
  if (!p) {
    return h("div", { class: "stack" },
      face("idle", true),
      h("p", { class: "muted", style: "text-align:center" }, "Choose a patient to see their visits."));
  }
  const rows = visitsOf(p);
  return h("div", { class: "stack" },
    h("div", { class: "row" },
      avatar(patientName(p)),
      h("div", { class: "stack", style: "gap:4px" },
        h("h2", null, patientName(p)),
        txt(p.dob) ? h("span", { class: "small muted" }, "Born " + txt(p.dob)) : null)),
    rows.length ? h("div", { class: "list" }, rows.map(visitItem)) : h("p", { class: "muted" }, "No visits yet."));
}

// ---------------------------------------------------------------------------
// Settings

const UNSENT_LOST = "A recording that hasn't been sent will be lost.";
const DELETE_FAILED = "Couldn't delete your account. Check your connection and try again.";

// Signing out deletes a running recording and this clinician's own and unowned waiting visits.
const signOutLoses = () =>
  S.flow === "recording" || S.flow === "unsent" || list(S.waiting).some((w) => w && w.theirs !== true);

async function deleteAccount() {
  try {
    await call("delete_account");
  } catch {
    S.error = DELETE_FAILED;
    render();
  }
}

function accountAction(key, label, text, confirmClass, onconfirm) {
  return [
    h("button", { id: key, onclick: () => { S.confirm = key; S.error = null; render(); } }, label),
    S.confirm === key ? h("div", { class: "card stack" },
      h("p", { class: "small" }, text),
      h("div", { class: "row" },
        h("button", { class: confirmClass, id: "confirm-" + key, onclick: onconfirm }, label),
        h("button", { id: "cancel-" + key, onclick: () => { S.confirm = null; render(); } }, "Cancel"))) : null,
  ];
}

function settingsView() {
  const me = S.me && typeof S.me === "object" ? S.me : {};
  const on = signing();
  const box = h("input", {
    type: "checkbox", id: "signing", checked: on,
    onchange: (e) => { setPref("signing", e.target.checked ? "1" : "0"); render(); },
  });
  return h("section", { class: "pane wide" }, h("div", { class: "stack" },
    h("h1", null, "Settings"),
    h("div", { class: "card row" },
      avatar(me.name),
      h("div", { class: "stack", style: "gap:2px" },
        h("b", null, txt(me.name) || " "),
        h("span", { class: "small muted" }, txt(me.email)),
        txt(me.clinic) ? h("span", { class: "small muted" }, txt(me.clinic)) : null)),
    h("div", { class: "card stack" },
      micPicker((name) => micCheckStart(name)),
      h("div", { class: "meter", id: "micCheck", "aria-hidden": "true" }, S.levels.map(() => h("i"))),
      h("p", { class: "small muted" },
        "Talk and watch the bars move. Automatic uses your computer's microphone and switches to a headset when you plug one in.")),
    h("label", { class: "check plain" }, box,
      h("span", null,
        h("b", null, "Sign notes in Orvelline"), h("br"),
        h("span", { class: "muted" }, on
          ? "Sign each note here; signed notes are locked."
          : "Copy each note into your records system and sign it there. Turn this on to sign in Orvelline instead."))),
    h("div", { class: "row" },
      linkButton("Privacy", () => openUrl(SITE + "privacy"), "linkPrivacy"),
      linkButton("Terms", () => openUrl(SITE + "terms"), "linkTerms"),
      linkButton("Email support", () => openUrl("mailto:" + SUPPORT), "linkSupport")),
    h("div", { class: "row" },
      linkButton("Help", () => openUrl(SITE + "how-it-works"), "linkHelp"),
      linkButton(word("connect"), () => openUrl(SITE + "connect"), "linkConnect")),
    errLine(),
    accountAction("signout", "Sign out",
      signOutLoses() ? UNSENT_LOST : "You can sign back in any time.", "primary", () => call("sign_out")),
    accountAction("delete", "Delete account",
      "This can't be undone. Your login and personal details are deleted. Signed notes are kept as your clinic's clinical records, as the law requires.",
      "record", deleteAccount)));
}

// ---------------------------------------------------------------------------
// Start

async function start() {
  orv = document.body.dataset.view === "orv";
  app = $("app");
  try {
    const r = await fetch("strings.json");
    if (!r.ok) throw new Error("strings.json " + r.status);
    W = await r.json();
  } catch {
    if (app) app.replaceChildren(h("p", { class: "err", role: "alert" }, "Orvelline couldn't load this window. Reopen Orvelline."));
    return;
  }
  document.addEventListener("keydown", onKey);
  window.addEventListener("storage", () => render());
  document.addEventListener("visibilitychange", onVisibility);
  window.addEventListener("error", onUnexpected);
  window.addEventListener("unhandledrejection", onUnexpected);
  const openMain = $("openMain");
  if (openMain) openMain.addEventListener("click", () => call("open_main"));
  for (const [name, fn] of Object.entries(EVENTS)) {
    window.orvelline.listen(name, (ev) => fn(payloadOf(ev)));
  }

  let snap;
  try { snap = await call("session"); } catch { snap = {}; }
  if (!snap || typeof snap !== "object") snap = {};
  S.signedIn = snap.signedIn === true;
  S.waiting = list(snap.waiting);
  if (snap.recording === true) S.flow = "recording";
  else if (snap.unsent === true) S.flow = S.signedIn ? "sending" : "unsent";
  else S.flow = "ready";
  if (snap.recovered === true) setNotice(RECOVERED, "recovered");
  render();
  refresh();
  if (snap.recovered === true && snap.unsent !== true && txt(snap.lastSent))
    openVisit(txt(snap.lastSent), RECOVERED_SENT);
  setInterval(tick, 200);
}

start();
