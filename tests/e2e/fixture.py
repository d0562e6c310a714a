"""Shared parts of the end-to-end flows: the stand-in service, a test
microphone fed a known tone, the app driven through WebKitWebDriver, and small
readers for the page, the visits folder, the clipboard and recorded audio.

Every flow runs inside tests/harness/services (private D-Bus with an unlocked
keyring, PulseAudio with "mic" fed through "micsink" and "spk", Xvfb with
openbox), so HOME, the app's data folder and the keyring start empty.
"""

import base64
import json
import math
import os
import shlex
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import wave
from email.parser import BytesParser
from email.policy import HTTP

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.webkitgtk.options import Options as WebKitGTKOptions

DEMO_EMAIL = "demo@orvelline.test"
DEMO_PASSWORD = "demo-password"
RATE = 16000
APP_ID = "com.haldenindustries.orvelline"


class Skip(Exception):
    """The flow needs a part of the app that is not built yet."""


class Failure(AssertionError):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def wait_until(fn, what, timeout=20.0, every=0.1):
    """Polls fn until it returns something truthy; fails with `what` after timeout."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            got = fn()
            if got:
                return got
        except (WebDriverException, OSError, ValueError) as e:
            last_error = e
        time.sleep(every)
    raise Failure(f"timed out after {timeout:.0f} s waiting for {what}"
                  + (f" (last error: {last_error})" if last_error else ""))


def repeat_until(act, what, effect, effect_what, timeout=30.0, tries=3):
    """Waits for `act` to succeed, then for `effect` to come true within 5 s;
    an act that had no effect is made again, up to `tries` times."""
    for _ in range(tries):
        wait_until(act, what, timeout=timeout)
        try:
            wait_until(effect, effect_what, timeout=5)
            return
        except Failure:
            pass
    raise Failure(f"no {effect_what} after {tries} tries")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def scratch():
    root = os.environ.get("ORV_TEST_TMP") or tempfile.gettempdir()
    return tempfile.mkdtemp(dir=root, prefix="e2e-")


# --------------------------------------------------------------------------
# The stand-in service


class StandIn:
    def __init__(self, script, step_seconds=0.5):
        folder = scratch()
        port_file = os.path.join(folder, "port")
        self.proc = subprocess.Popen(
            [sys.executable, script, "--port", "0", "--port-file", port_file,
             "--step-seconds", str(step_seconds)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = wait_until(lambda: os.path.exists(port_file) and open(port_file).read().strip(),
                          "the stand-in service to listen", timeout=10)
        self.port = int(text)
        self.url = f"http://127.0.0.1:{self.port}"

    def _call(self, method, what, data=None):
        body = None if data is None else json.dumps(data).encode()
        req = urllib.request.Request(self.url + "/_control/" + what, data=body, method=method,
                                     headers={"Content-Type": "application/json"})
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(req, timeout=10) as r:
            return json.loads(r.read() or b"null")

    def requests(self):
        return self._call("GET", "requests")

    def script(self, **rule):
        self._call("POST", "script", rule)

    def clear_scripts(self):
        self._call("POST", "clear-scripts", {})

    def configure(self, **settings):
        """Changes how the service behaves, e.g. step_seconds (how fast visits advance)."""
        self._call("POST", "config", settings)

    def calls(self, method, path_test):
        """Logged requests with this method whose path (without the query) passes path_test."""
        out = []
        for r in self.requests():
            path = r["path"].split("?", 1)[0]
            if r["method"] == method and path_test(path):
                r = dict(r, body=base64.b64decode(r["body"]))
                out.append(r)
        return out

    def uploads(self):
        return self.calls("POST", lambda p: p.startswith("/api/v1/appointments/")
                          and p.endswith("/audio"))

    def appointments_made(self):
        return self.calls("POST", lambda p: p == "/api/v1/appointments")

    def patients_made(self):
        return self.calls("POST", lambda p: p == "/api/v1/patients")

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def upload_audio(request):
    """The WAV files of one logged upload, by part name ("main" for a bare body)."""
    kind = dict((k.lower(), v) for k, v in request["headers"]).get("content-type", "")
    if not kind.startswith("multipart/"):
        return {"main": request["body"]}
    msg = BytesParser(policy=HTTP).parsebytes(
        b"Content-Type: " + kind.encode() + b"\r\n\r\n" + request["body"])
    return {part.get_param("name", header="content-disposition"): part.get_payload(decode=True)
            for part in msg.iter_parts()}


# --------------------------------------------------------------------------
# Audio: a known tone in, decoded samples out


def write_tone(path, freq, seconds, amplitude=0.3):
    frames = bytearray()
    for i in range(int(seconds * RATE)):
        v = amplitude * math.sin(2 * math.pi * freq * i / RATE)
        frames += struct.pack("<h", int(v * 32767))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))
    return path


def decode_wav(data):
    """Decodes any WAV sox reads (IMA ADPCM included) to 16 kHz mono floats."""
    folder = scratch()
    src = os.path.join(folder, "in.wav")
    with open(src, "wb") as f:
        f.write(data)
    raw = subprocess.run(["sox", src, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1",
                          "-r", str(RATE), "-"], check=True, capture_output=True).stdout
    count = len(raw) // 2
    return [s / 32768 for s in struct.unpack(f"<{count}h", raw[:count * 2])]


def goertzel(samples, freq):
    """Amplitude of one frequency in a block of samples."""
    k = 2 * math.cos(2 * math.pi * freq / RATE)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    power = s1 * s1 + s2 * s2 - k * s1 * s2
    return 2 * math.sqrt(max(power, 0.0)) / len(samples)


def tone_seconds(samples, freq, amplitude, others=(250, 440, 1000, 1700)):
    """Seconds of audio in which `freq` stands at about `amplitude` and far above
    every other probe frequency."""
    block = RATE // 10
    good = 0
    for start in range(0, len(samples) - block, block):
        b = samples[start:start + block]
        a = goertzel(b, freq)
        if 0.5 * amplitude < a < 1.5 * amplitude and all(goertzel(b, o) < a / 20 for o in others):
            good += 1
    return good / 10


class TestMic:
    """Plays a file into "micsink" at real-time pace, looping, so the test
    microphone "mic" hears it."""

    def __init__(self):
        self.proc = None

    def play(self, path, sink="micsink"):
        self.stop()
        self.proc = subprocess.Popen(
            ["bash", "-c", 'while :; do paplay --latency-msec=20 -d "$2" "$1" || exit; done',
             "feed", path, sink], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)

    def stop(self):
        if self.proc is not None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait()
            self.proc = None


def play_into(sink, path):
    """Plays a file once into a PulseAudio sink (e.g. "spk", the Speakers)."""
    return subprocess.Popen(["paplay", "--latency-msec=20", "-d", sink, path],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# --------------------------------------------------------------------------
# The app


def visits_dir():
    base = os.environ.get("XDG_DATA_HOME") or os.path.join(os.environ["HOME"], ".local/share")
    return os.path.join(base, APP_ID, "visits")


def visit_folders():
    d = visits_dir()
    if not os.path.isdir(d):
        return {}
    return {name: sorted(os.listdir(os.path.join(d, name))) for name in sorted(os.listdir(d))}


def clipboard():
    """The clipboard's text, "" when it is empty, None when its owner did not answer."""
    try:
        r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                           timeout=3)
    except subprocess.TimeoutExpired:
        return None
    return r.stdout.decode() if r.returncode == 0 else ""


def clipboard_targets():
    """The forms the clipboard's owner offers, [] when it holds nothing."""
    try:
        r = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"],
                           capture_output=True, timeout=3)
    except subprocess.TimeoutExpired:
        return []
    return r.stdout.decode().split() if r.returncode == 0 else []


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(") ", 1)[1].split()[1])


def app_pids(binary, driver):
    """Processes running the app binary that `driver` started (through the
    wrapper that notes its exit code). Other suites may run the same binary at
    the same time; theirs are never ours."""
    real = os.path.realpath(binary)
    out = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{pid}/exe") != real:
                continue
            parent = parent_of(pid)
            if parent == driver or parent_of(parent) == driver:
                out.append(int(pid))
        except (OSError, ValueError, IndexError):
            pass
    return out


def exit_code_wrapper(binary):
    """A launcher for the driver that runs the app as its child and writes the
    app's exit code and standard error to files next to it: the driver reaps
    whatever it starts and drops its output, so neither could be read
    otherwise. Returns the launcher and the two files."""
    folder = scratch()
    launcher = os.path.join(folder, "orvelline")
    code_file = os.path.join(folder, "exit-code")
    stderr_file = os.path.join(folder, "stderr")
    with open(launcher, "w") as f:
        f.write("#!/bin/sh\n"
                f"{shlex.quote(os.path.realpath(binary))} \"$@\" 2>>{shlex.quote(stderr_file)}\n"
                f"echo $? > {shlex.quote(code_file)}\n")
    os.chmod(launcher, 0o755)
    return launcher, code_file, stderr_file


def x_windows(*criteria):
    """The X windows `xdotool search` finds with these criteria."""
    return subprocess.run(["xdotool", "search", *criteria], capture_output=True, text=True,
                          timeout=10).stdout.split()


def x_geometry(window):
    """(x, y, width, height) of an X window on the screen, None unless it is shown."""
    info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True,
                          timeout=10).stdout
    fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
    if fields.get("Map State") != "IsViewable":
        return None
    return tuple(int(fields[key]) for key in ("Absolute upper-left X", "Absolute upper-left Y",
                                              "Width", "Height"))


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1].split()[0] != "Z"
    except OSError:
        return False


# Timings shortened for tests; the defaults are minutes.
FAST = {
    "ORVELLINE_SENDER_DELAY_MS": "4000",
    "ORVELLINE_SENDER_BUSY_MS": "500",
    "ORVELLINE_CLIPBOARD_CLEAR_MS": "10000",
    "ORVELLINE_REGISTRATION_WAIT_MS": "3000",
    "ORV_REQUEST_TIMEOUT_MS": "8000",
    "ORV_CONNECT_TIMEOUT_MS": "3000",
    "ORVELLINE_TRAY_TICK_MS": "300",
}


class App:
    """One run of the app under WebKitWebDriver, driving its main window."""

    def __init__(self, binary, service_url, env=None):
        self.binary = binary
        full_env = dict(os.environ, ORVELLINE_SERVICE_URL=service_url,
                        no_proxy="127.0.0.1,localhost", **FAST)
        full_env.update(env or {})
        port = free_port()
        self.log = open(os.path.join(scratch(), "webdriver.log"), "w")
        # The driver starts the app, which inherits the driver's environment.
        self.driver_proc = subprocess.Popen(
            ["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"], env=full_env,
            stdout=self.log, stderr=subprocess.STDOUT)
        wait_until(lambda: socket.create_connection(("127.0.0.1", port), timeout=1).close() or True,
                   "WebKitWebDriver to listen", timeout=10, every=0.05)
        options = WebKitGTKOptions()
        launcher, self.code_file, self.stderr_file = exit_code_wrapper(binary)
        options.binary_location = launcher
        options.add_argument("--automation")
        options.set_capability("browserName", "Orvelline")
        self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
        self.driver.set_script_timeout(30)
        self.pid = wait_until(lambda: next(iter(app_pids(binary, self.driver_proc.pid)), None),
                              "the app's process")
        wait_until(lambda: self.js("return !!(window.orvelline && document.getElementById('app')"
                                   " && document.getElementById('app').childElementCount)"),
                   "the main window to draw", timeout=60)

    # -- the page ------------------------------------------------------------

    def js(self, code, *args):
        return self.driver.execute_script(code, *args)

    def invoke(self, command, args=None):
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.orvelline.invoke(arguments[0], arguments[1]).then("
            " v => done({ok: v === undefined ? null : v}), e => done({err: String(e)}));",
            command, args or {})

    def find(self, css, timeout=30.0):
        return wait_until(lambda: next((e for e in self.driver.find_elements(By.CSS_SELECTOR, css)
                                        if e.is_displayed()), None),
                          f"'{css}' on the page", timeout=timeout)

    def has(self, css):
        # Asked in one step in the page, so a redraw cannot pull it from under us.
        return self.js("return [...document.querySelectorAll(arguments[0])]"
                       ".some(e => e.getClientRects().length > 0)", css)

    def usable(self, css):
        """The first shown and enabled element matching css, found afresh: a
        redraw replaces elements under the driver."""
        return next((e for e in self.driver.find_elements(By.CSS_SELECTOR, css)
                     if e.is_displayed() and e.is_enabled()), None)

    def click(self, css, timeout=30.0, until=None):
        """Clicks the element once it stands still. With `until`, a click
        after which `until()` does not come true within 5 s is made again
        (for steps that are safe to repeat, such as opening a page): a layout
        that moves between aiming and pressing makes a click miss."""
        def attempt():
            el = self.usable(css)
            if el is None:
                return False
            before = el.rect
            time.sleep(0.1)
            if el.rect != before:
                return False
            el.click()
            return True
        what = f"'{css}' to be there and enabled"
        if until is None:
            wait_until(attempt, what, timeout=timeout)
        else:
            repeat_until(attempt, what, until, f"effect of clicking '{css}'", timeout=timeout)

    def click_text(self, css, text, timeout=30.0):
        """Clicks the first visible element matching css whose text contains `text`."""
        def attempt():
            el = next((e for e in self.driver.find_elements(By.CSS_SELECTOR, css)
                       if e.is_displayed() and text in e.text), None)
            if el is None:
                return False
            el.click()
            return True
        wait_until(attempt, f"'{css}' with the text '{text}'", timeout=timeout)

    def type(self, css, text):
        """Replaces what the field holds with `text`, through real keys:
        select all, then type. The page redraws a field as it is typed into,
        and a redraw that lands between finding the field and typing (a
        notice arriving) takes the focus away; then the step is done again."""
        def focus_and_type():
            el = self.usable(css)
            if el is None:
                return False
            el.click()
            (ActionChains(self.driver).key_down(Keys.CONTROL).send_keys("a").key_up(Keys.CONTROL)
             .send_keys(text).perform())
            return True

        def typed():
            return self.js("const e = document.querySelector(arguments[0]);"
                           "return e ? e.value : null", css) == text

        repeat_until(focus_and_type, f"'{css}' to take keys", typed, f"'{text}' in '{css}'")

    def text(self, css="#app"):
        self.find(css)
        return self.js("const e = document.querySelector(arguments[0]); return e ? e.innerText : ''", css)

    def wait_text(self, needle, css="body", timeout=30.0):
        return wait_until(lambda: needle in self.js(
            "const e = document.querySelector(arguments[0]); return e ? e.innerText : ''", css),
                          f"the text '{needle}'", timeout=timeout)

    def drag_across(self, css):
        """Presses the mouse at the left end of the element and lets go at its
        right end, as a clinician selecting its text would."""
        el = self.find(css)
        width = el.rect["width"]
        (ActionChains(self.driver).move_to_element_with_offset(el, -width / 2 + 2, 0)
         .click_and_hold().move_by_offset(width - 4, 0).release().perform())

    def selected_text(self):
        return self.js("return String(document.getSelection())")

    def user_select(self, css):
        """How the engine lets the element's text be selected."""
        return self.js("const e = document.querySelector(arguments[0]);"
                       "return e ? getComputedStyle(e).getPropertyValue('-webkit-user-select') : null",
                       css)

    def ctrl(self, key):
        ActionChains(self.driver).key_down(Keys.CONTROL).send_keys(key).key_up(Keys.CONTROL).perform()

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.driver.get_screenshot_as_file(path)

    # -- what the X server shows ------------------------------------------------

    def x_window(self):
        """The X window of the main window: the app's largest shown window
        (the tray window is smaller, and hidden unless opened)."""
        def find():
            sizes = []
            for wid in x_windows("--onlyvisible", "--pid", str(self.pid)):
                shown = x_geometry(wid)
                if shown:
                    sizes.append((shown[2] * shown[3], wid))
            return max(sizes)[1] if sizes else None
        return wait_until(find, "the main window on the X screen", timeout=20)

    def unpainted(self, css):
        """How much of the element's box the X server shows unlike WebKit's own
        drawing of it: the share of pixels that differ by more than a little,
        0.0 when the screen shows what the page drew. WebDriver and WebKit's
        snapshots read the page, not the window: only the X capture shows what
        a person sees."""
        folder = scratch()
        drawn = os.path.join(folder, "drawn.png")
        shown = os.path.join(folder, "shown.png")
        el = self.find(css)
        rect = self.js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                       "return [Math.round(r.x), Math.round(r.y), Math.round(r.width),"
                       " Math.round(r.height), window.devicePixelRatio]", css)
        x, y, w, h, scale = rect
        check(scale == 1, f"pixel checks assume scale 1, the page has {scale}")
        with open(drawn, "wb") as f:
            f.write(el.screenshot_as_png)
        subprocess.run(["import", "-window", self.x_window(), "-crop", f"{w}x{h}+{x}+{y}",
                        "+repage", "-depth", "8", shown], check=True, timeout=30)
        out = subprocess.run(["compare", "-metric", "AE", "-fuzz", "12%", drawn, shown, "null:"],
                             capture_output=True, text=True, timeout=30)
        try:
            differing = float(out.stderr.split()[0])
        except (IndexError, ValueError):
            raise Failure(f"could not compare the capture of '{css}': {out.stderr.strip()}")
        return differing / max(1, w * h)

    def expect_painted(self, css, what):
        """Fails unless the X window shows the element as the page drew it.
        A repaint may trail the page on a loaded machine; an unpainted window
        stays unpainted, so a generous wait costs nothing when all is well."""
        last = [1.0]

        def painted():
            last[0] = self.unpainted(css)
            return last[0] <= 0.05
        try:
            wait_until(painted, f"{what} to be painted", timeout=15, every=0.5)
        except Failure:
            path = os.path.join(scratch(), "unpainted.png")
            subprocess.run(["import", "-window", self.x_window(), path], timeout=30)
            raise Failure(f"{what}: the window does not show '{css}' as the page drew it "
                          f"({last[0]:.0%} of its pixels differ; the screen is in {path})")

    # -- the process ----------------------------------------------------------

    def exited(self, timeout=15.0):
        wait_until(lambda: not alive(self.pid), "the app to end", timeout=timeout)

    def exit_code(self):
        """The app's exit code once it has ended (a signal shows as 128 + its number)."""
        text = wait_until(lambda: os.path.exists(self.code_file)
                          and open(self.code_file).read().strip(),
                          "the app's exit code", timeout=10)
        return int(text)

    def stderr_lines(self):
        """What the app and its web processes wrote to standard error so far."""
        try:
            with open(self.stderr_file, errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def kill(self, sig=signal.SIGKILL):
        os.kill(self.pid, sig)
        self.exited()

    def close(self):
        try:
            self.driver.quit()
        except Exception:
            pass  # the app may have ended already, or keeps its windows
        if alive(self.pid):
            os.kill(self.pid, signal.SIGTERM)
            try:
                self.exited(5)
            except Failure:
                os.kill(self.pid, signal.SIGKILL)
        self.driver_proc.terminate()
        self.driver_proc.wait(10)
        self.log.close()


# --------------------------------------------------------------------------
# Steps shared by several flows


def sign_in(app, password=DEMO_PASSWORD):
    # Keys meant for the password have been seen landing at the start of the
    # address under load, after the address was checked; both fields are
    # checked together before the form is sent.
    for _ in range(3):
        app.type("#email", DEMO_EMAIL)
        app.type("#password", password)
        if app.js("const e = document.getElementById('email'),"
                  " p = document.getElementById('password');"
                  "return !!e && !!p && e.value === arguments[0] && p.value === arguments[1]",
                  DEMO_EMAIL, password):
            break
    else:
        raise Failure("the sign-in fields would not hold the address and the password")
    app.click("#signIn")


def sign_in_and_pass_welcome(app):
    sign_in(app)
    app.click("#welcomeGo", until=lambda: app.has("#start"))


def choose_new_patient(app, name):
    app.type("#patientName", name)


def choose_listed_patient(app, typed, name):
    app.type("#patientName", typed)
    # The suggestions under the field, not the visit list beside it.
    app.click_text(".detail button.item", name)
    app.find("#changePatient")


def start_with_button(app):
    app.click("#start")
    # The first start of all shows the microphone primer before it records.
    wait_until(lambda: app.has("#primerGo") or app.has(".timer"), "the primer or the recording")
    if app.has("#primerGo"):
        app.click("#primerGo")
    app.find(".timer", timeout=15)


def timer_seconds(app):
    parts = [int(p) for p in app.text(".timer").strip().split(":")]
    total = 0
    for p in parts:
        total = total * 60 + p
    return total


def meter_peak(app, css="#you"):
    """The tallest bar of a level meter, 0 to 100."""
    return app.js(
        "const m = document.querySelector(arguments[0]); if (!m) return -1;"
        "return Math.max(...[...m.querySelectorAll('i')].map(i => parseFloat(i.style.height) || 0));",
        css)
