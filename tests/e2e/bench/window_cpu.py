#!/usr/bin/python3
"""What the app's windows cost in CPU while a screen just sits there, on a
display without a GPU (Xvfb: WebKit composites with Mesa's software GL).

Starts the real app under WebKitWebDriver against the stand-in service with a
test microphone (the end-to-end fixture), drives it to each screen and counts
the CPU time (utime + stime) of the app process and of each of its web
processes over a fixed window; a bare WebKitGTK window showing the same
mascot with the same animation is counted the same way, in the same run.
Then everything again with the desktop's animations switched off (GTK's
gtk-enable-animations=false, which WebKit reports as reduced motion).

It reports and never judges timings: a loaded machine reads high. Run it
inside tests/harness/services --keyring --pulse --wm.

usage: window_cpu.py APP STANDIN_SCRIPT REFERENCE_SCRIPT PICTURES_DIR [SECONDS]
"""

import json
import os
import select
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from fixture import (DEMO_EMAIL, DEMO_PASSWORD, Failure, meter_peak, scratch,  # noqa: E402
                     sign_in, start_with_button, wait_until)
from flows import Context  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
SETTLE = 5.0  # seconds a screen is left alone before counting
HOLD = 1e6  # step of the stand-in that keeps a visit where it is


# --------------------------------------------------------------------------
# Counting CPU


def stat_of(pid):
    """(parent, command name, CPU seconds so far) of a process, None once gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[1]), name, (int(fields[11]) + int(fields[12])) / TICKS


def process_tree(root):
    """The root process and all its descendants: {pid: (name, CPU seconds)}."""
    stats = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            s = stat_of(int(entry))
            if s is not None:
                stats[int(entry)] = s
    tree, todo = {}, [root]
    while todo:
        pid = todo.pop()
        if pid in stats and pid not in tree:
            tree[pid] = stats[pid]
            todo.extend(p for p, s in stats.items() if s[0] == pid)
    return {pid: (name, cpu) for pid, (_, name, cpu) in tree.items()}


def kind(name):
    if name.startswith("WebKitWebProc"):
        return "web"
    if name.startswith("WebKitNetwork"):
        return "network"
    return "app"


def count(root, seconds, xvfb):
    """Percent of one core per process of root's tree over `seconds`, and
    the X server's."""
    load = os.getloadavg()[0]
    before = process_tree(root)
    x_before = stat_of(xvfb)[2] if xvfb else None
    began = time.monotonic()
    time.sleep(seconds)
    after = process_tree(root)
    x_after = stat_of(xvfb)[2] if xvfb else None
    wall = time.monotonic() - began
    used = {pid: (name, 100 * (after[pid][1] - before[pid][1]) / wall)
            for pid, (name, _) in before.items() if pid in after}
    x = 100 * (x_after - x_before) / wall if xvfb else None
    return {"processes": used, "xvfb": x, "load": load}


def row_text(label, r):
    if "missing" in r:
        return f"{label:<52} not measured: {r['missing']}"
    by_kind = {"app": 0.0, "web": [], "network": 0.0}
    for name, pct in r["processes"].values():
        k = kind(name)
        if k == "web":
            by_kind["web"].append(pct)
        else:
            by_kind[k] += pct
    web = " + ".join(f"{p:.1f}" for p in sorted(by_kind["web"], reverse=True)) or "-"
    total = sum(p for _, p in r["processes"].values())
    x = f"{r['xvfb']:6.1f}" if r["xvfb"] is not None else "     -"
    return (f"{label:<52} {by_kind['app']:6.1f} {web:>16} {by_kind['network']:6.1f}"
            f" {total:7.1f} {x} {r['load']:6.1f}")


HEADER = (f"{'screen (% of one core)':<52} {'app':>6} {'web processes':>16} {'net':>6}"
          f" {'all':>7} {'Xvfb':>6} {'load':>6}")


# --------------------------------------------------------------------------
# The screens


def service(url, method, path, data=None, token=None):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    req = urllib.request.Request(url + path, method=method, headers=headers,
                                 data=None if data is None else json.dumps(data).encode())
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(req, timeout=10) as r:
        return json.loads(r.read() or b"null")


def to_visits_page(app):
    first = ("#email", "#welcomeGo", "#start")
    wait_until(lambda: any(app.has(c) for c in first), "a first screen", timeout=60)
    if app.has("#email"):
        sign_in(app)
        wait_until(lambda: app.has("#welcomeGo") or app.has("#start"), "the signed-in page",
                   timeout=60)
    if app.has("#welcomeGo"):
        app.click("#welcomeGo", until=lambda: app.has("#start"))
    app.wait_text("Ada Lovelace", timeout=60)  # the service's visits are listed


def to_recording(ctx, app):
    ctx.mic.play(ctx.mic_tone)
    start_with_button(app)
    wait_until(lambda: meter_peak(app) > 20, "the level meter to rise with the tone")


def to_writing_note(ctx, app):
    """Stops the recording and holds its visit at "drafting". The stand-in
    moves a visit to drafting one step after its audio arrived and to review
    after two; the audio arrived between the stop and the moment we saw it,
    so a step a little shorter than the time since we saw it puts the visit
    past one step and short of two. One read of the visit at that step
    moves it; then the step is made too long to move it again."""
    ctx.standin.configure(step_seconds=HOLD)
    uploads = len(ctx.standin.uploads())
    stopped = time.monotonic()
    app.click("#stop")
    upload = wait_until(lambda: ctx.standin.uploads()[uploads:], "the recording's upload",
                        timeout=60)[0]
    seen = time.monotonic()
    ctx.mic.stop()
    visit = upload["path"].split("?")[0].split("/")[-2]
    token = service(ctx.standin.url, "POST", "/api/auth/sign-in/email",
                    {"email": DEMO_EMAIL, "password": DEMO_PASSWORD})["token"]
    time.sleep(max(0.0, seen + (seen - stopped) + 2 - time.monotonic()))
    ctx.standin.configure(step_seconds=time.monotonic() - seen - 0.5)
    status = service(ctx.standin.url, "GET", f"/api/v1/appointments/{visit}/status",
                     token=token)["status"]
    ctx.standin.configure(step_seconds=HOLD)
    if status != "drafting":
        raise Failure(f"the visit went to '{status}', not to drafting")
    wait_until(lambda: "Writing your note" in app.js(
        "const s = document.querySelector('.step.on'); return s ? s.innerText : ''"),
        "the visit to show the note being written", timeout=90)


# --------------------------------------------------------------------------


def reduced_motion_env():
    config = scratch()
    os.makedirs(os.path.join(config, "gtk-3.0"))
    with open(os.path.join(config, "gtk-3.0", "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-enable-animations=false\n")
    return {"XDG_CONFIG_HOME": config}


def measure_reference(script, picture, motion, env, seconds, xvfb, *policy):
    proc = subprocess.Popen(["/usr/bin/python3", script, picture, motion, *policy],
                            env=dict(os.environ, **env), text=True,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        ready, _, _ = select.select([proc.stdout], [], [], 60)
        if not ready or proc.stdout.readline().strip() != "loaded":
            return {"missing": "the reference window did not load its page"}
        time.sleep(SETTLE)
        return count(proc.pid, seconds, xvfb)
    finally:
        proc.terminate()
        proc.wait(10)


def measure_app(ctx, env, seconds, xvfb, report):
    app = ctx.start_app(env)
    try:
        for label, reach in (("visits page, nothing happening", to_visits_page),
                             ("recording", lambda a: to_recording(ctx, a)),
                             ("a visit writing its note (spinner)",
                              lambda a: to_writing_note(ctx, a))):
            try:
                reach(app)
            except Failure as e:
                report(label, {"missing": str(e)})
                return False
            time.sleep(SETTLE)
            report(label, count(app.pid, seconds, xvfb))
        return True
    finally:
        ctx.mic.stop()
        app.close()


def main():
    binary, standin, reference, pictures, *rest = sys.argv[1:]
    seconds = float(rest[0]) if rest else 20.0
    xvfb = int(os.environ["XVFB_PID"]) if os.environ.get("XVFB_PID") else None
    picture = os.path.join(pictures, "idle.svg")
    artifacts = scratch()
    ctx = Context(binary, standin, artifacts)
    rows = []

    def report(label, r):
        rows.append((label, r))
        print(row_text(label, r), flush=True)

    print(f"CPU over {seconds:.0f} s per screen; 'all' is the app with all its processes;"
          f" load is the 1-minute load average at the start ({os.cpu_count()} cores)", flush=True)
    print(HEADER, flush=True)
    reached = True
    try:
        for mode, env in (("", {}), ("reduced motion: ", reduced_motion_env())):
            report(mode + "reference: bare window, bob",
                   measure_reference(reference, picture, "bob", env, seconds, xvfb))
            if not mode:
                report("reference: bare window, bob, not composited",
                       measure_reference(reference, picture, "bob", env, seconds, xvfb, "never"))
                report("reference: bare window, still",
                       measure_reference(reference, picture, "still", env, seconds, xvfb))
            reached = measure_app(ctx, env, seconds, xvfb,
                                  lambda label, r: report(mode + label, r)) and reached
    finally:
        ctx.close()
    print("\n" + HEADER)
    for label, r in rows:
        print(row_text(label, r))
    return 0 if reached else 1


if __name__ == "__main__":
    sys.exit(main())
