"""Preferences in local storage: shared by both windows, kept across quits."""
import os
import stat
import sys
import unittest
import uuid

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, wait_for  # noqa: E402

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else None


class Storage(unittest.TestCase):
    def test_a_preference_written_just_before_quitting_is_there_next_start(self):
        value = uuid.uuid4().hex
        app = App(BINARY)
        try:
            app.eval("localStorage.setItem('pref', %r); return null" % value, "main")
            self.assertEqual(wait_for(lambda: app.eval("return localStorage.getItem('pref')", "orv"),
                                      what="the other window sees it"), value)
            app.fire("localStorage.setItem('late', %r); window.orvelline.invoke('quit_now', {}); return null"
                     % value, "orv")
            self.assertEqual(app.wait_exit(), 0)
        finally:
            app.close()

        again = App(BINARY)
        try:
            for label in ("main", "orv"):
                for key in ("pref", "late"):
                    with self.subTest(window=label, key=key):
                        self.assertEqual(again.eval("return localStorage.getItem(%r)" % key, label), value)
        finally:
            again.close()

    def test_the_apps_folders_are_private(self):
        app = App(BINARY)
        app.close()
        data = os.path.join(os.environ["XDG_DATA_HOME"], "com.haldenindustries.orvelline")
        cache = os.path.join(os.environ["XDG_CACHE_HOME"], "com.haldenindustries.orvelline")
        for folder in (data, os.path.join(data, "webview"), cache):
            with self.subTest(folder=folder):
                self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        self.assertFalse(os.path.exists(os.path.join(data, "visits")), "start-up creates no visits folder")


if __name__ == "__main__":
    unittest.main(verbosity=2)
