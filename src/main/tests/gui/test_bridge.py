"""Calls and events between the pages and the back end, in the real windows."""
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, wait_for  # noqa: E402

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else None


class Bridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = App(BINARY)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def test_calls_resolve_or_reject_with_plain_strings_alike_in_both_windows(self):
        cases = [
            ("e2e_log", {"line": "anything"}, {"ok": None}),
            ("test_echo", {"line": "from a worker", "extra": [1]}, {"ok": {"line": "from a worker"}}),
            ("test_fail", {"text": "no_update"}, {"err": "no_update", "type": "string"}),
            ("test_fail", {"text": "Finish and send the visit first, then update."},
             {"err": "Finish and send the visit first, then update.", "type": "string"}),
            ("nope", {}, {"err": "Command nope not found", "type": "string"}),
            ("Session", {}, {"err": "Command Session not found", "type": "string"}),
            ("e2e_log", {}, {"err": "invalid args `line` for command `e2e_log`: command e2e_log missing required key line",
                             "type": "string"}),
            ("e2e_log", {"line": 7}, {"err": "invalid args `line` for command `e2e_log`: invalid type: integer, "
                                             "expected a string", "type": "string"}),
            ("plugin:window|close", {}, {"err": "Command plugin:window|close not allowed by ACL", "type": "string"}),
            ("plugin:app|exit", {}, {"err": "Command plugin:app|exit not allowed by ACL", "type": "string"}),
            ("plugin:opener|open_url", {"url": "https://example.com"},
             {"err": "Command plugin:opener|open_url not allowed by ACL", "type": "string"}),
            ("plugin:window|is_visible", {}, {"err": "Command plugin:window|is_visible not found", "type": "string"}),
        ]
        for window in ("main", "orv"):
            for command, args, want in cases:
                with self.subTest(window=window, command=command, args=args):
                    self.assertEqual(self.app.invoke(command, args, window), want)

    def test_bytes_are_refused_by_the_argument_frame(self):
        got = self.app.eval("try { await window.orvelline.invoke('e2e_log', new Uint8Array([1, 2])); }"
                            " catch (e) { return e; }")
        self.assertEqual(got, "invalid args `line` for command `e2e_log`: command e2e_log expected a value for key "
                              "line but the IPC call used a bytes payload")

    def test_malformed_messages_are_refused_and_the_app_goes_on(self):
        refused = {"ok": False, "error": "The request could not be read. Please try again."}
        messages = [
            '{"cmd": "e2e_log", "args": {"line": "x"}, "bytes": "yes"}',
            '{"cmd": "e2e_log", "args": {"line": "x"}, "bytes": 1}',
            '{"cmd": "e2e_log", "args": {"line": "x"}, "bytes": null}',
            '{"cmd": "e2e_log", "args": {"line": "x"}, "bytes": {}}',
            '{"args": {"line": "x"}}',
            '{"cmd": 5}',
            '[]',
            'not json',
            5,
            None,
            {"cmd": "e2e_log", "args": {"line": "x"}},
        ]
        for label in ("main", "orv"):
            for message in messages:
                with self.subTest(window=label, message=message):
                    got = self.app.eval(
                        "try { return { reply: JSON.parse("
                        "await window.webkit.messageHandlers.orvelline.postMessage(%s)) }; }"
                        " catch (e) { return { thrown: String(e) }; }" % json.dumps(message), label)
                    self.assertEqual(got, {"reply": refused})
                    self.assertTrue(self.app.alive())
            self.assertEqual(self.app.invoke("e2e_log", {"line": "still here"}, label), {"ok": None})

    def test_many_calls_at_once_each_get_their_own_answer(self):
        got = self.app.eval("const calls = []; for (let i = 0; i < 40; i++) calls.push("
                            "window.orvelline.invoke('test_echo', {line: 'n' + i}).then(r => r.line));"
                            " return await Promise.all(calls);")
        self.assertEqual(got, ["n%d" % i for i in range(40)])

    def test_an_event_from_a_worker_reaches_both_windows_as_data(self):
        tricky = "</script><img src=x onerror=\"window.__pwned=1\">'); window.__pwned = 2; ('"
        payloads = ["appt-1", True, None, 3, {"b": 1, "a": [tricky]}, tricky]
        for label in ("main", "orv"):
            self.app.eval("window.__events.length = 0", label)
        for payload in payloads:
            self.assertEqual(self.app.invoke("test_emit", {"event": "sent", "payload": json.dumps(payload)}),
                             {"ok": None})
        self.app.invoke("test_emit", {"event": "bad name", "payload": "1"})
        for label in ("main", "orv"):
            got = wait_for(lambda: len(self.app.events(label)) >= len(payloads) and self.app.events(label),
                           what=f"events in {label}")
            self.assertEqual(got, [{"event": "sent", "payload": p} for p in payloads], label)
            self.assertIsNone(self.app.eval("return window.__pwned ?? null", label))

    def test_a_listener_can_be_removed(self):
        got = self.app.eval("""
            const seen = [];
            const stop = await window.orvelline.listen('expired', (e) => seen.push(e.payload));
            await window.orvelline.invoke('test_emit', {event: 'expired', payload: '1'});
            for (let i = 0; i < 200 && seen.length < 1; i++) await new Promise(r => setTimeout(r, 25));
            stop();
            await window.orvelline.invoke('test_emit', {event: 'expired', payload: '2'});
            await new Promise(r => setTimeout(r, 300));
            return seen;""")
        self.assertEqual(got, [1])

    def test_navigation_away_is_refused_and_window_open_opens_nothing(self):
        for target in ["https://example.com/", "http://localhost/", "orvelline://localhost:8080/main.html",
                       "file:///etc/passwd", "about:blank"]:
            with self.subTest(target=target):
                self.app.eval("location.href = %s; return null" % json.dumps(target))
                time.sleep(0.3)
                self.assertEqual(self.app.window("main")["uri"], "orvelline://localhost/main.html")
                self.app.request(op="navigate", window="orv", url=target)
                time.sleep(0.3)
                self.assertEqual(self.app.window("orv")["uri"], "orvelline://localhost/index.html")
        self.assertIsNone(self.app.eval("return window.open('orvelline://localhost/index.html')"))
        self.assertIsNone(self.app.eval("return window.open('https://example.com/')"))
        self.assertEqual(self.app.eval("return document.body.dataset.window"), "main")

    def test_pages_run_only_their_own_scripts_under_the_policy(self):
        headers = self.app.eval("const r = await fetch('/main'); return [r.status,"
                                " document.contentType, r.headers.get('content-security-policy')];")
        self.assertEqual(headers[0], 200)
        self.assertEqual(headers[1], "text/html")
        self.assertEqual(self.app.eval("return document.contentType", "orv"), "text/html")
        script_src = [d for d in headers[2].split("; ") if d.startswith("script-src ")]
        self.assertEqual(len(script_src), 1, headers[2])
        sources = script_src[0].split(" ")[1:]
        self.assertEqual(sources[0], "'self'")
        self.assertEqual([len(s) for s in sources[1:]], [53, 53])
        policies = self.app.eval("const out = {}; for (const p of ['/app.js', '/rules.mjs', '/app.css', '/orvel/x.svg'])"
                                 " { const r = await fetch(p); out[p] = r.headers.get('content-security-policy')"
                                 " !== null; } return out;")
        self.assertEqual(policies, {"/app.js": False, "/rules.mjs": False, "/app.css": False, "/orvel/x.svg": True},
                         "only pages, also a page reached through a fallback, carry the policy")
        self.assertEqual(self.app.eval("return window.__site"), "https://site.example")
        self.assertIsNone(self.app.eval("return window.__inlineRan ?? null"), "inline handlers do not run")
        self.assertEqual(self.app.eval("return getComputedStyle(document.getElementById('styled')).color"),
                         "rgb(0, 0, 0)", "style attributes are not applied")
        blocked = self.app.eval("try { await fetch('https://example.com/'); return 'fetched'; }"
                                " catch (e) { return 'refused'; }")
        self.assertEqual(blocked, "refused")


if __name__ == "__main__":
    unittest.main(verbosity=2)
