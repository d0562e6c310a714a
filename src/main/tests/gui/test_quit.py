"""Quitting the real app, with and without a recording."""
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, wait_for  # noqa: E402

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else None


class Quit(unittest.TestCase):
    def setUp(self):
        self.app = App(BINARY)

    def tearDown(self):
        self.app.close()

    def test_quit_now_without_a_recording_exits_zero(self):
        self.app.fire("window.orvelline.invoke('quit_now', {}); return null", "orv")
        self.assertEqual(self.app.wait_exit(), 0)

    def test_an_exit_request_without_a_recording_exits_zero(self):
        self.app.signal(signal.SIGTERM)
        self.assertEqual(self.app.wait_exit(), 0)

    def test_an_exit_request_during_a_recording_asks_and_quit_now_ends_it(self):
        self.assertEqual(self.app.invoke("test_set_recording", {"on": True}), {"ok": None})
        self.app.request(op="close", window="main")
        self.app.request(op="show", window="orv")
        wait_for(lambda: not self.app.window("main")["visible"], what="main hidden")
        for attempt in (1, 2):
            self.app.signal(signal.SIGTERM)
            for label in ("main", "orv"):
                got = wait_for(lambda: len(self.app.events(label)) >= attempt and self.app.events(label),
                               what=f"confirm-quit in {label}")
                self.assertEqual(got, [{"event": "confirm-quit", "payload": None}] * attempt)
            time.sleep(0.3)
            self.assertTrue(self.app.alive(), "the recording goes on")
            self.assertTrue(self.app.window("main")["visible"])
            self.assertFalse(self.app.window("orv")["visible"])
        self.app.fire("window.orvelline.invoke('quit_now', {}); return null")
        self.assertEqual(self.app.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
