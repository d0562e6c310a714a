"""The tray icon of the real app and where its small window "orv" opens, under
Xvfb with openbox: in an XEmbed tray (trayer) at the bottom or top edge of
the screen, and as a StatusNotifierItem with a host on the test bus. The
places are read from the X server, as the clinician sees them."""
import glob
import json
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tests/support"))
from harness import App, wait_for  # noqa: E402
from xembed_tray import xembed_tray_running  # noqa: E402

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else None
HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tests/support/status_notifier_host.py")
RUNTIME = os.environ.get("XDG_RUNTIME_DIR", "")


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=20).stdout


def geometry(window):
    """(x, y, width, height) of an X window on the screen, in physical pixels."""
    info = run("xwininfo", "-id", window)
    values = [int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))
              for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")]
    return tuple(values) + (("IsViewable" in info),)


def windows_of(pid):
    return [w for w in run("xdotool", "search", "--pid", str(pid)).split() if w]


def icon_folders():
    return sorted(glob.glob(os.path.join(RUNTIME, "orvelline-tray-*")))


class BigScreen:
    """An X server of its own, 2560 x 1600 with openbox, for a window of 760 x
    1200 physical pixels (scale 2) to fit; DISPLAY points at it until closed."""

    def __init__(self):
        read, write = os.pipe()
        self.procs = [subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "2560x1600x24",
                                        "-nolisten", "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)]
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        self.display = os.environ["DISPLAY"]
        os.environ["DISPLAY"] = ":" + number
        wait_for(lambda: subprocess.run(["xdpyinfo"], capture_output=True).returncode == 0, what="X server")
        self.procs.append(subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL))
        wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"),
                 what="openbox")

    def close(self):
        for proc in reversed(self.procs):
            proc.terminate()
            proc.wait(10)
        os.environ["DISPLAY"] = self.display


class Trayer:
    def __init__(self, edge):
        self.proc = subprocess.Popen(["trayer", "--edge", edge, "--align", "center", "--widthtype", "pixel",
                                      "--width", "60", "--height", "28", "--SetDockType", "true"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(xembed_tray_running, what="trayer's tray")

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        wait_for(lambda: not xembed_tray_running(), what="trayer gone")


class Host:
    """tests/support/status_notifier_host.py: a StatusNotifier host on the bus."""

    def __init__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        assert self.proc.stdout.readline().strip() == "ready"

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


class TrayWindow(unittest.TestCase):
    def setUp(self):
        self.app = None
        self.closers = []

    def tearDown(self):
        if self.app:
            self.app.close()
        for close in reversed(self.closers):
            close()

    def start(self, env=None):
        self.app = App(BINARY, env=env)
        return self.app

    def orv_geometry(self):
        """orv's X window: the app's window that is not main's (980 x 680, or twice that)."""
        main = self.app.window("main")
        for w in windows_of(self.app.proc.pid):
            g = geometry(w)
            if g[4] and g[2] >= 300 and (g[2], g[3]) not in ((main["width"], main["height"]),
                                                          (2 * main["width"], 2 * main["height"])):
                return g[:4]
        return None

    def icon_rect(self):
        """The icon's window: the app's only small one."""
        for w in windows_of(self.app.proc.pid):
            g = geometry(w)
            if g[4] and 4 < g[2] <= 64 and 4 < g[3] <= 64:
                return g[:4]
        return None

    def click(self, rect):
        x, y, w, h = rect
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], check=True,
                       timeout=20)

    def make_orv_page_tall(self):
        # A page taller than the window must not stretch it: the real one is.
        self.app.eval("document.body.style.minHeight = '1500px'; return true", "orv")

    def check_xembed(self, edge, scale):
        if scale != 1:
            self.closers.append(BigScreen().close)
        trayer = Trayer(edge)
        self.closers.append(trayer.close)
        self.start({"GDK_SCALE": str(scale)} if scale != 1 else None)
        self.make_orv_page_tall()
        icon = wait_for(self.icon_rect, what="the icon in trayer")
        x, y, w, h = icon
        width, height = 380 * scale, 600 * scale
        above = y - height
        at = (x + w // 2 - width // 2, above if above >= 0 else y + h)
        # GTK moves a window in logical pixels: at scale 2, to even ones.
        want = (at[0] - at[0] % scale, at[1] - at[1] % scale, width, height)
        if edge == "bottom":
            self.assertGreaterEqual(above, 0, "a bottom icon has room above")
        else:
            self.assertLess(above, 0, "a top icon opens the window below")

        self.click(icon)
        wait_for(lambda: self.app.window("orv")["visible"], what="orv shown by a left click")
        try:
            wait_for(lambda: self.orv_geometry() == want, what="orv placed", timeout=15)
        finally:
            self.assertEqual(self.orv_geometry(), want, f"icon at {icon}")
        self.assertFalse(self.app.window("orv")["resizable"])
        self.click(icon)
        wait_for(lambda: not self.app.window("orv")["visible"], what="orv hidden by a second click")

    def test_bottom_tray_opens_orv_380_by_600_right_above_the_icon(self):
        self.check_xembed("bottom", 1)

    def test_top_tray_opens_orv_right_below_the_icon(self):
        self.check_xembed("top", 1)

    def test_at_scale_two_orv_opens_at_the_icon_in_physical_pixels(self):
        self.check_xembed("top", 2)

    def test_status_notifier_host_activates_orv_at_its_point_and_uses_the_menu(self):
        host = Host()
        self.closers.append(host.close)
        # A run that was killed left its folder behind.
        stale = os.path.join(RUNTIME, "orvelline-tray-Ab12Cd")
        os.makedirs(stale)
        open(os.path.join(stale, "orvelline-tray-idle.png"), "wb").close()
        app = self.start()
        self.make_orv_page_tall()
        wait_for(lambda: host.ask("item")["item"], what="the item registered")
        self.assertFalse(os.path.exists(stale), "a stale icon folder is removed at start")
        folders = icon_folders()
        self.assertEqual(len(folders), 1, folders)
        props = host.ask("props")
        self.assertEqual(props["IconThemePath"], folders[0])
        self.assertTrue(os.path.isfile(os.path.join(folders[0], props["IconName"] + ".png")), props["IconName"])

        for point, want in (((900, 700), (710, 100, 380, 600)),    # room above the point
                            ((640, 20), (450, 20, 380, 600))):     # none: below it
            self.assertEqual(host.ask("activate %d %d" % point), {})
            wait_for(lambda: app.window("orv")["visible"], what=f"orv shown at {point}")
            try:
                wait_for(lambda: self.orv_geometry() == want, what=f"orv at {want}", timeout=15)
            finally:
                self.assertEqual(self.orv_geometry(), want)
            self.assertEqual(host.ask("activate %d %d" % point), {})
            wait_for(lambda: not app.window("orv")["visible"], what="orv hidden by a second activation")

        app.request(op="close", window="main")
        wait_for(lambda: not app.window("main")["visible"], what="main hidden")
        self.assertIn("clicked", host.ask("click Open Orvelline"))
        wait_for(lambda: app.window("main")["visible"], what="main shown by Open Orvelline")

        # The app may end before its answer to the click leaves.
        self.assertRegex(json.dumps(host.ask("click Quit Orvelline")), "clicked|NoReply")
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(icon_folders(), [], "the icon folder is removed at exit")

    def test_activation_at_the_right_end_of_the_screen_keeps_orv_wholly_on_screen(self):
        host = Host()
        self.closers.append(host.close)
        app = self.start()
        self.make_orv_page_tall()
        wait_for(lambda: host.ask("item")["item"], what="the item registered")

        def activate_and_check(point, want, what):
            self.assertEqual(host.ask("activate %d %d" % point), {})
            wait_for(lambda: app.window("orv")["visible"], what=f"orv shown by {what}")
            try:
                wait_for(lambda: self.orv_geometry() == want, what=f"orv at {want}", timeout=15)
            finally:
                self.assertEqual(self.orv_geometry(), want, what)
            # openbox itself pulls a window back onto the screen: the program's
            # own target must already lie there.
            self.assertEqual(app.window("orv")["moved_to"], list(want[:2]), what)
            self.assertEqual(host.ask("activate %d %d" % point), {})
            wait_for(lambda: not app.window("orv")["visible"], what="orv hidden by a second activation")

        # 1280 x 800 with no panel: centred at x 1275 the window would end at 1465.
        activate_and_check((1275, 790), (900, 190, 380, 600), "an activation at the right end")
        # A host that does not know where its icon is: where it was, on screen.
        activate_and_check((0, 0), (900, 190, 380, 600), "Activate(0, 0)")

    def main_window_id(self):
        main = self.app.window("main")
        for w in windows_of(self.app.proc.pid):
            g = geometry(w)
            if g[4] and (g[2], g[3]) == (main["width"], main["height"]):
                return w
        return None

    def test_a_panel_that_takes_the_focus_on_press_closes_orv_with_its_second_click(self):
        host = Host()
        self.closers.append(host.close)
        app = self.start()
        wait_for(lambda: host.ask("item")["item"], what="the item registered")
        main = wait_for(self.main_window_id, what="main's X window")

        def open_orv():
            self.assertEqual(host.ask("activate 640 700"), {})
            wait_for(lambda: app.window("orv")["active"], what="orv shown with the focus")

        def press_that_takes_the_focus():
            subprocess.run(["xdotool", "windowactivate", "--sync", main], check=True, timeout=20)

        # The press moves the focus away, which hides orv; the activation of
        # the same click follows at once and must leave it hidden. Only a try
        # whose activation came within the same click's time tells.
        for _ in range(5):
            open_orv()
            start = time.monotonic()
            press_that_takes_the_focus()
            self.assertEqual(host.ask("activate 640 700"), {})
            elapsed = time.monotonic() - start
            shown = app.window("orv")["visible"]
            if elapsed < 0.25:
                self.assertFalse(shown, f"orv shown again by the click that closed it ({elapsed:.3f} s)")
                break
            if shown:
                self.assertEqual(host.ask("activate 640 700"), {})
            wait_for(lambda: not app.window("orv")["visible"], what="orv hidden")
        else:
            self.fail("no press and activation within 0.25 s in five tries")

        # A click a second after the focus went elsewhere opens it again.
        open_orv()
        press_that_takes_the_focus()
        lost_at = time.monotonic()
        wait_for(lambda: not app.window("orv")["visible"], what="orv hidden by the lost focus")
        time.sleep(max(0.0, lost_at + 1.0 - time.monotonic()))
        self.assertEqual(host.ask("activate 640 700"), {})
        wait_for(lambda: app.window("orv")["visible"], what="orv shown by a click 1 s later")


if __name__ == "__main__":
    unittest.main(verbosity=2)
