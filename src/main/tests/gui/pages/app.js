// A stand-in page for shell tests: records every event it hears, so a
// test can read what reached each window.
import { site } from "./rules.mjs";

const names = ["session", "recording", "sending", "visits", "sent", "send-failed",
  "auto-stopped", "confirm-quit", "expired", "update"];
window.__events = [];
window.__site = site;
window.__listening = Promise.all(names.map((name) =>
  window.orvelline.listen(name, (e) => window.__events.push({ event: e.event, payload: e.payload }))));
