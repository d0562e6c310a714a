"""The flows a clinician walks through, each on a fresh machine (see fixture.py)."""

import os
import select
import subprocess
import sys
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from fixture import (DEMO_EMAIL, DEMO_PASSWORD, App, Failure, StandIn, TestMic, check,
                     choose_listed_patient, choose_new_patient, clipboard, clipboard_targets,
                     decode_wav,
                     meter_peak, play_into, scratch, sign_in, sign_in_and_pass_welcome,
                     start_with_button, timer_seconds, tone_seconds, upload_audio, visit_folders,
                     wait_until, write_tone, x_geometry, x_windows)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from xembed_tray import xembed_tray_running  # noqa: E402

WRONG_PASSWORD = "That email and password don't match. Check them and try again."
RECOVERED = "Orvelline closed during your last visit, but the recording was saved"
MIC_TONE = 660
CALL_TONE = 1300
AMPLITUDE = 0.3


class Context:
    def __init__(self, binary, standin_script, artifacts):
        self.binary = binary
        self.standin_script = standin_script
        self.artifacts = artifacts
        self.apps = []
        self.standin = StandIn(standin_script)
        self.mic = TestMic()
        self.mic_tone = write_tone(os.path.join(scratch(), "mic.wav"), MIC_TONE, 30, AMPLITUDE)

    def start_app(self, env=None):
        app = App(self.binary, self.standin.url, env)
        self.apps.append(app)
        return app

    def close(self):
        for app in self.apps:
            app.close()
        self.mic.stop()
        self.standin.stop()

    def expect_no_criticals(self):
        """Fails when any start of the app wrote a CRITICAL line to standard
        error: GTK and GLib report a broken contract that way and carry on,
        so nothing else in a flow would notice."""
        for number, app in enumerate(self.apps, 1):
            criticals = [line for line in app.stderr_lines() if "CRITICAL" in line]
            check(not criticals, f"start {number} of the app wrote {len(criticals)} CRITICAL "
                  f"line(s) to standard error, the first: {criticals[:1]}")


def keyring_token():
    r = subprocess.run(["secret-tool", "lookup", "service", "orvelline.session", "account", "token"],
                       capture_output=True, timeout=10)
    return r.stdout.decode().strip()


def check_tone(wav, freq, at_least, label):
    seconds = tone_seconds(decode_wav(wav), freq, AMPLITUDE)
    check(seconds >= at_least,
          f"{label}: only {seconds:.1f} s of the {freq} Hz tone in the uploaded audio, "
          f"want at least {at_least} s")


def record_seconds(app, seconds):
    """Lets a recording run until the page's timer shows `seconds`, checking on
    the way that the timer and the level meter move."""
    first = timer_seconds(app)
    wait_until(lambda: meter_peak(app) > 20, "the level meter to rise with the tone", timeout=10)
    wait_until(lambda: timer_seconds(app) >= max(seconds, first + 2), "the timer to run",
               timeout=seconds + 10)


def wait_sealed(folder_count=1):
    """The visits folder holds `folder_count` sealed visits and no plain audio."""
    def sealed():
        folders = visit_folders()
        if len(folders) != folder_count:
            return False
        return all("visit.sealed" in f and "visit.meta" in f for f in folders.values())
    wait_until(sealed, f"{folder_count} sealed visit(s) on disk", timeout=20)
    for name, files in visit_folders().items():
        plain = [f for f in files if f.endswith(".wav") or f == "recording.meta"]
        check(not plain, f"plain files left in visit {name}: {plain}")


def wait_uploads(ctx, count, timeout=40):
    return wait_until(lambda: len(ctx.standin.uploads()) >= count and ctx.standin.uploads(),
                      f"{count} upload(s) at the service", timeout=timeout)


# ---------------------------------------------------------------------------


def first_start(ctx):
    app = ctx.start_app()
    app.wait_text("Sign in")
    app.expect_painted("#signIn", "the sign-in form on a first start")
    check(keyring_token() == "", "a token in the keyring before any sign-in")

    sign_in(app, password="not-the-password")
    app.wait_text(WRONG_PASSWORD)
    check(app.find("#password").get_attribute("value") == "", "the wrong password stays in its field")
    check(keyring_token() == "", "a failed sign-in stored a token")

    sign_in(app)
    app.wait_text("Welcome to Orvelline")
    check(keyring_token() != "", "no token in the keyring after signing in")
    app.screenshot(os.path.join(ctx.artifacts, "main-window-signed-in.png"))
    app.click("#welcomeGo", until=lambda: app.has("#start"))
    app.wait_text("Ada Lovelace")  # the service's visits are listed
    app.expect_painted("#start", "the visits page")
    logins = ctx.standin.calls("POST", lambda p: p.startswith("/api/auth/"))
    check(len([r for r in logins if DEMO_EMAIL.encode() in r["body"]]) == 2,
          f"want two sign-in posts, got {[r['path'] for r in logins]}")

    # The session and the welcome outlive the process.
    app.close()
    app = ctx.start_app()
    app.find("#start")
    check(not app.has("#email"), "the next start asks to sign in again")
    app.expect_painted("#start", "the visits page on a signed-in start")

    # Signed out with a used profile (welcome and primer seen), the next start
    # shows the form; so does a start whose stored token the service refuses.
    app.js("localStorage.setItem('micPrimed', '1')")
    app.invoke("sign_out")
    app.close()
    app = ctx.start_app()
    app.wait_text("Sign in")
    app.expect_painted("#signIn", "the sign-in form on a start with a used profile")
    sign_in(app)
    app.find("#start")
    app.close()
    ctx.standin.script(path="api/v1/*", status=401, times=1, json={"message": "expired"})
    app = ctx.start_app()
    app.wait_text("Sign in")
    app.expect_painted("#signIn", "the sign-in form after a refused token")


def visit_in_person(ctx):
    app = ctx.start_app()
    sign_in_and_pass_welcome(app)
    ctx.mic.play(ctx.mic_tone)

    # With the button: written consent, a new patient. The form is taller than
    # the window; typing the name keeps it where the clinician scrolled it.
    app.click("#consent-written")
    app.js("const p = document.querySelector('.detail'), b = document.getElementById('start');"
           "p.scrollTop += b.getBoundingClientRect().bottom - p.getBoundingClientRect().bottom + 4;")
    scrolled = form_place(app)
    check(0 < scrolled["top"] < scrolled["most"] and scrolled["startShows"],
          f"the new-visit form does not scroll to just show its start button: {scrolled}")
    choose_new_patient(app, "Mira Testpatient")
    typed = form_place(app)
    check(typed["top"] == min(scrolled["top"], typed["most"]),
          f"typing a name moved the form from {scrolled} to {typed}")
    start_with_button(app)
    app.wait_text("Mira Testpatient", css="#app")
    app.expect_painted("#stop", "the recording screen")
    record_seconds(app, 4)
    check(any(f for f in visit_folders().values() if "recording.wav" in f),
          "no recording file while recording")
    app.click("#stop")

    upload = wait_uploads(ctx, 1)
    check(len(upload) == 1, f"{len(upload)} uploads for one visit")
    patients = ctx.standin.patients_made()
    appointments = ctx.standin.appointments_made()
    check(len(patients) == 1 and b"Mira Testpatient" in patients[0]["body"],
          f"want one new patient Mira Testpatient, got {[p['body'] for p in patients]}")
    check(len(appointments) == 1 and b'"written"' in appointments[0]["body"],
          f"want one appointment with written consent, got {[a['body'] for a in appointments]}")
    first_path = upload[0]["path"].rsplit("/", 1)[0]
    check_tone(upload_audio(upload[0]).get("main") or b"", MIC_TONE, 3, "in-person upload")
    wait_until(lambda: visit_folders() == {}, "the sent visit's folder to go", timeout=10)

    # The visit is listed and moves on to review; opened from the list, it copies.
    app.click_text("button.item", "Mira Testpatient")
    app.wait_text("Note ready", css=".detail", timeout=30)
    # The note holds a number never said: copying waits for the check.
    copy = app.find("#copy")
    check(not copy.is_enabled(), "the note can be copied before its numbers are checked")
    app.expect_painted("#copy", "an open visit")
    app.click("#checked")
    app.click("#copy")
    # Read well inside the clear delay: a loaded X server answers slowly.
    note = wait_until(clipboard, "the note on the clipboard", timeout=8)
    check("Metformin 500 mg" in note, f"the clipboard holds {note[:80]!r}, not the note")
    wait_until(lambda: clipboard() == "", "the clipboard to be cleared", timeout=25)

    # Only fields and the note can be selected, so a drag over the heading
    # selects nothing and Ctrl+C copies the note, through the number check.
    check(app.user_select("body") == "none" and app.user_select(".detail h2") == "none",
          f"text outside the fields can be selected: {app.user_select('.detail h2')!r}")
    check(app.user_select("#note") == "text", f"the note reads {app.user_select('#note')!r}")
    app.click_text("button.item", "Mira Testpatient")  # opened again: unchecked again
    wait_until(lambda: app.has("#checked") and not app.find("#checked").is_selected(),
               "the number check to be asked again")
    app.drag_across(".detail h2")
    check(app.selected_text() == "", f"a drag selected {app.selected_text()!r}")
    app.ctrl("c")
    wait_until(lambda: app.js("return document.activeElement.id") == "checked",
               "Ctrl+C to point at the number check")
    check(clipboard() == "", "Ctrl+C copied before the numbers were checked")
    app.click("#checked")
    app.drag_across(".detail h2")
    app.ctrl("c")
    note = wait_until(clipboard, "the note on the clipboard after Ctrl+C", timeout=8)
    check("Metformin 500 mg" in note, f"Ctrl+C put {note[:80]!r} on the clipboard, not the note")
    check("x-kde-passwordManagerHint" in clipboard_targets(),
          "Ctrl+C copied through the page, not through copy_note")

    # With Ctrl+R: a listed patient, so no new patient at the service.
    app.click("#sideNew")
    choose_listed_patient(app, "Grac", "Grace Hopper")
    app.ctrl("r")
    app.find(".timer", timeout=15)
    record_seconds(app, 3)
    app.ctrl("r")
    upload = wait_uploads(ctx, 2)
    check(len(upload) == 2, f"{len(upload)} uploads after two visits")
    check(len(ctx.standin.patients_made()) == 1, "a listed patient was created again")
    check(len(ctx.standin.appointments_made()) == 2, "want one more appointment")
    check_tone(upload_audio(upload[1]).get("main") or b"", MIC_TONE, 2, "Ctrl+R upload")

    # Signing, once switched on in Settings.
    app.click("#settingsTab", until=lambda: app.has("#signing"))
    app.click("#signing", until=lambda: app.find("#signing").is_selected())
    app.click("#visitsTab", until=lambda: not app.has("#signing"))
    app.click_text("button.item", "Mira Testpatient")
    app.click("#sign")
    if not app.find("#checked").is_selected():
        app.click("#checked")
    app.click("#confirmSign")
    app.find("#signedNote")
    signs = ctx.standin.calls("POST", lambda p: p.endswith("/sign"))
    check(len(signs) == 1 and signs[0]["path"].startswith(first_path),
          f"want one signing of the first visit, got {[r['path'] for r in signs]}")


def form_place(app):
    """How far the new-visit pane is scrolled, how far it can be, and whether
    its start button shows inside it."""
    return app.js(
        "const p = document.querySelector('.detail'), s = document.getElementById('start');"
        "const a = p.getBoundingClientRect(), b = s.getBoundingClientRect();"
        "return {top: p.scrollTop, most: p.scrollHeight - p.clientHeight,"
        " startShows: b.top >= a.top && b.bottom <= a.bottom};")


def record_while_service_down(ctx, seconds):
    """Signs in and records a visit while every upload answers 503, until the
    page says it is not sent and it lies sealed on disk; returns the app."""
    app = ctx.start_app()
    sign_in_and_pass_welcome(app)
    ctx.mic.play(ctx.mic_tone)
    ctx.standin.script(path="api/v1/appointments/*", method="POST", status=503,
                       json={"message": "down"})
    start_with_button(app)
    record_seconds(app, seconds)
    app.click("#stop")
    app.wait_text("Not sent yet", timeout=40)
    wait_sealed(1)
    return app


def service_down(ctx):
    record_while_service_down(ctx, 3)
    check(len(ctx.standin.uploads()) >= 3, f"{len(ctx.standin.uploads())} attempts while down")

    # The service is back: the background sender delivers it, once.
    ctx.standin.clear_scripts()
    down = len(ctx.standin.uploads())
    wait_until(lambda: visit_folders() == {}, "the background sender to deliver", timeout=60)
    time.sleep(3)
    uploads = ctx.standin.uploads()
    check(len(uploads) - down <= 1, f"{len(uploads) - down} uploads once the service was back")
    check(len(ctx.standin.appointments_made()) == 1, "the visit was registered twice")
    check_tone(upload_audio(uploads[-1]).get("main") or b"", MIC_TONE, 2, "delivered")


def crash(ctx):
    app = ctx.start_app()
    sign_in_and_pass_welcome(app)
    ctx.mic.play(ctx.mic_tone)
    start_with_button(app)
    record_seconds(app, 4)
    check(any("recording.wav" in f for f in visit_folders().values()), "no recording file")
    app.kill()
    ctx.mic.stop()
    check(any("recording.wav" in f for f in visit_folders().values()),
          "the interrupted recording is gone before the next start")

    app = ctx.start_app()
    app.wait_text(RECOVERED, timeout=30)
    upload = wait_uploads(ctx, 1)
    check(len(upload) == 1, f"{len(upload)} uploads of the recovered visit")
    check_tone(upload_audio(upload[0]).get("main") or b"", MIC_TONE, 2, "recovered upload")
    wait_until(lambda: visit_folders() == {}, "the recovered visit's folder to go", timeout=10)


def quit_now_recovers(ctx):
    app = ctx.start_app()
    sign_in_and_pass_welcome(app)
    ctx.mic.play(ctx.mic_tone)
    start_with_button(app)
    record_seconds(app, 3)
    try:
        app.invoke("quit_now")
    except Exception:
        pass  # the window goes away with the answer
    app.exited()
    ctx.mic.stop()
    app = ctx.start_app()
    app.wait_text(RECOVERED, timeout=30)
    upload = wait_uploads(ctx, 1)
    check_tone(upload_audio(upload[0]).get("main") or b"", MIC_TONE, 2, "recovered after quit_now")


class TrayHost:
    """tray_host.py on the test bus: clicks the app's tray menu items."""

    def __init__(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tray_host.py")
        self.proc = subprocess.Popen(["/usr/bin/python3", script], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        check(self.answer() == "ready", "the tray host did not start")

    def answer(self, timeout=10):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        check(ready, "the tray host did not answer")
        return self.proc.stdout.readline().strip()

    def click(self, label):
        self.proc.stdin.write(f"click {label}\n")
        self.proc.stdin.flush()
        return self.answer()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def tray_quit(ctx):
    host = TrayHost()
    try:
        app = ctx.start_app()
        sign_in_and_pass_welcome(app)
        ctx.mic.play(ctx.mic_tone)
        start_with_button(app)
        record_seconds(app, 3)
        got = wait_until(lambda: (lambda r: r if r != "no item" else None)(host.click("Quit Orvelline")),
                         "the tray item", timeout=10, every=0.5)
        check(got == "clicked", f"the tray menu answered {got!r}")
        # While recording, Quit asks first instead of ending.
        app.find("#stopQuit")
        check(app.has(".timer"), "the recording stopped on Quit")
        app.click("#stopQuit")
        app.exited()
        check(app.exit_code() == 0, f"Finish and quit ended with code {app.exit_code()}")
        ctx.mic.stop()
        wait_sealed(1)
        check(ctx.standin.uploads() == [], "finish and quit sent the visit at once")
        app = ctx.start_app()
        upload = wait_uploads(ctx, 1)
        check_tone(upload_audio(upload[0]).get("main") or b"", MIC_TONE, 2, "sent after the quit")
        wait_until(lambda: visit_folders() == {}, "the sent visit's folder to go", timeout=10)
    finally:
        host.close()


class XEmbedPanel:
    """A panel along the bottom of the screen with an XEmbed system tray
    (trayer), as light desktops have."""

    def __init__(self):
        self.proc = subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(xembed_tray_running, "the panel's tray to take icons", timeout=10)

    def holds_icon(self):
        """Whether the app's tray icon (a window named "orv") is shown inside the panel."""
        panels = list(filter(None, map(x_geometry, x_windows("--onlyvisible", "--class",
                                                             "^trayer$"))))
        icons = list(filter(None, map(x_geometry, x_windows("--classname", "^orv$"))))
        return any(within(icon, panel) for icon in icons for panel in panels)

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


def within(inner, outer):
    """Whether the rectangle `inner` (x, y, width, height) lies inside `outer`."""
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    return w > 0 and h > 0 and ox <= x and oy <= y and x + w <= ox + ow and y + h <= oy + oh


def tray_xembed(ctx):
    """Under a panel with an XEmbed tray the icon docks in the panel, on a
    first start (signed out, a fresh profile) and on a later one."""
    panel = XEmbedPanel()
    try:
        for start in ("a first start", "a later start"):
            app = ctx.start_app()
            app.wait_text("Sign in")
            wait_until(panel.holds_icon, f"the tray icon in the panel on {start}")
            app.close()
    finally:
        panel.close()


def pactl(*args):
    return subprocess.run(["pactl", *args], check=True, capture_output=True, text=True,
                          timeout=10).stdout.strip()


def plug_mic(name, description):
    """A microphone `name` fed through the sink `name`-feed; returns its module ids."""
    sink = pactl("load-module", "module-null-sink", f"sink_name={name}-feed",
                 f"sink_properties=device.description={description}Feed")
    source = pactl("load-module", "module-remap-source", f"source_name={name}",
                   f"master={name}-feed.monitor",
                   f"source_properties=device.description={description}")
    return sink, source


def module_of_source(name):
    for line in pactl("list", "short", "modules").splitlines():
        if f"source_name={name} " in line + " ":
            return line.split()[0]
    raise Failure(f"no module serves the source {name}")


def mic_unplugged(ctx):
    app = ctx.start_app()
    sign_in_and_pass_welcome(app)
    ctx.mic.play(ctx.mic_tone)
    plug_mic("spare", "SpareMic")
    spare_feed = TestMic()
    spare_feed.play(write_tone(os.path.join(scratch(), "spare.wav"), CALL_TONE, 30, AMPLITUDE),
                    sink="spare-feed")
    try:
        start_with_button(app)
        record_seconds(app, 3)
        check("TestMic" in app.text("#micNote"), f"the page names {app.text('#micNote')!r}")

        # The microphone in use goes; the capture moves to the other and says so.
        pactl("unload-module", module_of_source("mic"))
        wait_until(lambda: "TestMic was disconnected. Using SpareMic." in app.text("#micNote"),
                   "a notice naming both microphones", timeout=10)
        before = timer_seconds(app)
        wait_until(lambda: timer_seconds(app) >= before + 3, "the recording to go on", timeout=10)

        # The only microphone goes: the page says capture stopped; plugged back, it resumes.
        pactl("unload-module", module_of_source("spare"))
        app.find("#captureStopped", timeout=10)
        pactl("load-module", "module-remap-source", "source_name=mic", "master=micsink.monitor",
              "source_properties=device.description=TestMic")
        wait_until(lambda: not app.has("#captureStopped"), "the capture to resume", timeout=15)
        wait_until(lambda: meter_peak(app) > 20, "the level to rise again", timeout=10)
        back = timer_seconds(app)
        wait_until(lambda: timer_seconds(app) >= back + 2, "the recording to go on", timeout=10)
        app.click("#stop")
        upload = wait_uploads(ctx, 1)
    finally:
        spare_feed.stop()
    main = upload_audio(upload[0]).get("main") or b""
    check_tone(main, MIC_TONE, 4, "first and last microphone")
    check_tone(main, CALL_TONE, 2, "the spare microphone")


def sign_out_waiting(ctx):
    app = record_while_service_down(ctx, 2)
    app.click("#settingsTab", until=lambda: app.has("#signout"))
    app.click("#signout")
    app.wait_text("A recording that hasn't been sent will be lost.")
    app.click("#confirm-signout")
    app.find("#email")
    check(visit_folders() == {}, f"waiting visits left after signing out: {visit_folders()}")
    check(keyring_token() == "", "the session token outlived signing out")


def video_visit(ctx):
    app = ctx.start_app()
    sign_in_and_pass_welcome(app)
    ctx.mic.play(ctx.mic_tone)
    call_tone = write_tone(os.path.join(scratch(), "call.wav"), CALL_TONE, 20, AMPLITUDE)
    app.click("#modeVideo")
    start_with_button(app)
    speakers = play_into("spk", call_tone)
    try:
        record_seconds(app, 5)
        wait_until(lambda: meter_peak(app, "#patient") > 20, "the patient's meter to rise", timeout=10)
        app.click("#stop")
        upload = wait_uploads(ctx, 1)
    finally:
        speakers.kill()
        speakers.wait()
    parts = upload_audio(upload[0])
    check("call" in parts and "mic" in parts, f"upload parts {sorted(parts)}, want mic and call")
    check_tone(parts["call"], CALL_TONE, 2, "call track")
    check_tone(parts["mic"], MIC_TONE, 2, "mic track")


def typing_under_redraws(ctx):
    """Keys stay in the field that had them, at the place they were typed: the
    sign-in form of a first start, typed into with real keys a few at a time,
    with a clinician's pauses; first as it comes, then while redraws are
    forced from outside (as another window's preference change does)."""
    app = ctx.start_app()
    app.wait_text("Sign in")

    def fields():
        return app.js("const e = document.getElementById('email'), p = document.getElementById('password');"
                      "return [document.activeElement.id, e.value, p.value]")

    def keys(*chain):
        actions = ActionChains(app.driver)
        for step in chain:
            step(actions)
        actions.perform()

    def type_in_pieces(field, text, piece=3, pause=0.3):
        for i in range(0, len(text), piece):
            keys(lambda a: a.send_keys(text[i:i + piece]))
            time.sleep(pause)  # a pause between keys; the page may redraw meanwhile
            got = fields()
            check(got[0] == field, f"keys for #{field} went to #{got[0]}")
            held = got[1 if field == "email" else 2]
            check(held == text[:i + piece], f"#{field} holds {held if field == 'email' else len(held)!r}"
                  f" after {i + piece} keys (the address field holds {got[1]!r})")

    def select_all():
        keys(lambda a: a.key_down(Keys.CONTROL), lambda a: a.send_keys("a"),
             lambda a: a.key_up(Keys.CONTROL))

    def go_to(field, *chain):
        keys(*chain)
        wait_until(lambda: fields()[0] == field, f"the focus to reach #{field}")

    # Straight after the start: the address in one go, the password slowly.
    app.click("#email")
    type_in_pieces("email", DEMO_EMAIL, piece=len(DEMO_EMAIL), pause=0)
    app.click("#password")
    type_in_pieces("password", DEMO_PASSWORD, pause=1.0)

    app.js("window.__storm = setInterval(() => window.dispatchEvent(new StorageEvent('storage')), 25)")
    go_to("email", lambda a: a.key_down(Keys.SHIFT), lambda a: a.send_keys(Keys.TAB),
          lambda a: a.key_up(Keys.SHIFT))
    select_all()
    type_in_pieces("email", DEMO_EMAIL)
    go_to("password", lambda a: a.send_keys(Keys.TAB))
    select_all()
    type_in_pieces("password", DEMO_PASSWORD)
    app.js("clearInterval(window.__storm)")

    keys(lambda a: a.send_keys(Keys.ENTER))
    app.wait_text("Welcome to Orvelline")
    logins = ctx.standin.calls("POST", lambda p: p == "/api/auth/sign-in/email")
    check(len(logins) == 1 and DEMO_EMAIL.encode() in logins[0]["body"]
          and DEMO_PASSWORD.encode() in logins[0]["body"],
          f"{len(logins)} sign-in posts, or not with the address and the password as typed")


FLOWS = {
    "first_start": first_start,
    "visit_in_person": visit_in_person,
    "service_down": service_down,
    "crash": crash,
    "sign_out_waiting": sign_out_waiting,
    "video_visit": video_visit,
    "quit_now_recovers": quit_now_recovers,
    "tray_quit": tray_quit,
    "tray_xembed": tray_xembed,
    "mic_unplugged": mic_unplugged,
    "typing_under_redraws": typing_under_redraws,
}
