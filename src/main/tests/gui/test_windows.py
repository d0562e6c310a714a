"""Both windows of the real app under Xvfb with a window manager."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, wait_for  # noqa: E402

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else None


def xprop(window_id, *props):
    return subprocess.run(["xprop", "-id", window_id, *props], capture_output=True, text=True, timeout=10).stdout


def visible_window_ids():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Orvelline$"],
                       capture_output=True, text=True, timeout=10)
    return [w for w in r.stdout.split() if w]


class Windows(unittest.TestCase):
    def setUp(self):
        self.app = App(BINARY)

    def tearDown(self):
        self.app.close()

    def test_both_windows_have_their_properties(self):
        main = self.app.window("main")
        orv = self.app.window("orv")
        expected = {
            "main": {"exists": True, "visible": True, "title": "Orvelline", "width": 980, "height": 680,
                     "decorated": True, "resizable": True, "skip_taskbar": False,
                     "uri": "orvelline://localhost/main.html", "min_width": 760, "min_height": 520},
            "orv": {"exists": True, "visible": False, "title": "Orvelline", "width": 380, "height": 600,
                    "decorated": False, "resizable": False, "skip_taskbar": True,
                    "uri": "orvelline://localhost/index.html"},
        }
        for label, got in (("main", main), ("orv", orv)):
            for key, want in expected[label].items():
                with self.subTest(window=label, property=key):
                    self.assertEqual(got[key], want)
        # Centred on the 1280 x 800 screen (the frame may shift it a little).
        self.assertLess(abs(main["x"] - (1280 - 980) // 2), 40, main)
        self.assertLess(abs(main["y"] - (800 - 680) // 2), 60, main)
        self.assertEqual(self.app.eval("return document.body.dataset.window", "main"), "main")
        self.assertEqual(self.app.eval("return document.body.dataset.window", "orv"), "orv")

    def test_the_window_manager_sees_what_the_manifest_asks(self):
        ids = wait_for(visible_window_ids, what="main window on screen")
        self.assertEqual(len(ids), 1, "only main is shown at start")
        hints = xprop(ids[0], "WM_NORMAL_HINTS", "WM_CLASS")
        self.assertIn("minimum size: 760 by 520", hints)
        self.assertIn("com.haldenindustries.orvelline", hints)
        self.app.request(op="show", window="orv")
        ids = wait_for(lambda: len(visible_window_ids()) == 2 and visible_window_ids(), what="orv shown")
        states = [xprop(i, "_NET_WM_STATE") for i in ids]
        self.assertEqual(sum("_NET_WM_STATE_ABOVE" in s and "_NET_WM_STATE_SKIP_TASKBAR" in s for s in states), 1,
                         states)

    def test_closing_main_hides_it_and_open_main_brings_it_back(self):
        self.app.request(op="show", window="orv")
        self.app.request(op="close", window="main")
        wait_for(lambda: not self.app.window("main")["visible"], what="main hidden")
        self.assertTrue(self.app.alive())
        self.assertEqual(self.app.invoke("open_main", {}, "orv"), {"ok": None})
        main = wait_for(lambda: self.app.window("main")["visible"] and self.app.window("main"), what="main shown")
        self.assertTrue(main["exists"])
        wait_for(lambda: not self.app.window("orv")["visible"], what="orv hidden by open_main")

    def test_closing_orv_hides_it_and_it_can_be_shown_again(self):
        self.app.request(op="show", window="orv")
        self.app.request(op="close", window="orv")
        wait_for(lambda: not self.app.window("orv")["visible"], what="orv hidden")
        self.app.request(op="show", window="orv")
        self.assertTrue(wait_for(lambda: self.app.window("orv")["visible"], what="orv shown again"))

    def test_orv_hides_when_it_loses_focus(self):
        self.app.request(op="show", window="orv")
        self.app.request(op="present", window="orv")
        wait_for(lambda: self.app.window("orv")["active"], what="orv focused")
        self.app.request(op="present", window="main")
        wait_for(lambda: not self.app.window("orv")["visible"], what="orv hidden on focus loss")

    def test_a_second_start_brings_the_first_forward_and_exits(self):
        self.app.request(op="close", window="main")
        wait_for(lambda: not self.app.window("main")["visible"], what="main hidden")
        second = subprocess.run([BINARY], timeout=15, capture_output=True, env=dict(os.environ))
        self.assertEqual(second.returncode, 0, second.stderr)
        wait_for(lambda: self.app.window("main")["visible"], what="main brought forward")
        self.assertTrue(self.app.alive())
        # A running instance that cannot be reached still keeps a second one out.
        data = os.path.join(os.environ["XDG_DATA_HOME"], "com.haldenindustries.orvelline")
        os.unlink(os.path.join(data, "instance.sock"))
        second = subprocess.run([BINARY], timeout=15, capture_output=True, env=dict(os.environ))
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertTrue(self.app.alive())
        self.assertFalse(os.path.exists(os.path.join(data, "visits")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
