#!/usr/bin/python3
"""The real app under a display, driven through WebKitWebDriver: the page
signs in against the local stand-in service with window.orvelline.invoke and
reads `me` and `visits`.

usage: e2e_sign_in.py APP STANDIN_SCRIPT
"""

import os
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.webkitgtk.service import Service

DEMO_EMAIL = "demo@orvelline.test"
DEMO_PASSWORD = "demo-password"

INVOKE = """
const done = arguments[arguments.length - 1];
window.orvelline.invoke(arguments[0], arguments[1]).then(
    (value) => done({ok: value === undefined ? null : value}),
    (error) => done({err: error}));
"""


def start_standin(script, folder):
    port_file = os.path.join(folder, "port")
    process = subprocess.Popen([sys.executable, script, "--port", "0", "--port-file", port_file,
                                "--step-seconds", "0.2"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if os.path.exists(port_file):
            text = open(port_file).read().strip()
            if text:
                return process, int(text)
        time.sleep(0.05)
    process.kill()
    raise SystemExit("the stand-in service did not start")


def check(label, got, want):
    if got != want:
        raise SystemExit(f"{label}: got {got!r}, want {want!r}")
    print(f"ok  {label}")


def main():
    app, standin = sys.argv[1], sys.argv[2]
    folder = tempfile.mkdtemp()
    service, port = start_standin(standin, folder)
    driver = None
    try:
        env = dict(os.environ, ORVELLINE_SERVICE_URL=f"http://127.0.0.1:{port}",
                   no_proxy="127.0.0.1,localhost")
        options = webdriver.WebKitGTKOptions()
        options.binary_location = app
        options.add_argument("--automation")
        driver = webdriver.WebKitGTK(options=options,
                                     service=Service(executable_path="WebKitWebDriver", env=env))
        driver.set_script_timeout(30)

        deadline = time.monotonic() + 20
        while not driver.execute_script("return !!(window.orvelline && window.orvelline.invoke)"):
            if time.monotonic() > deadline:
                raise SystemExit("the page never got window.orvelline")
            time.sleep(0.1)

        def invoke(command, args=None):
            return driver.execute_async_script(INVOKE, command, args or {})

        check("session before", invoke("session")["ok"]["signedIn"], False)
        check("wrong password", invoke("sign_in", {"email": DEMO_EMAIL, "password": "nope"}),
              {"err": "signed_out"})
        check("sign_in", invoke("sign_in", {"email": " " + DEMO_EMAIL + " ",
                                            "password": DEMO_PASSWORD}), {"ok": None})
        check("session after", invoke("session")["ok"]["signedIn"], True)
        check("me", invoke("me"), {"ok": {"clinic": "Halden Family Practice",
                                          "email": DEMO_EMAIL, "name": "Dr. Demo Clinician"}})
        visits = invoke("visits")["ok"]
        check("visits, newest first", [(v["id"], v["patient"]) for v in visits],
              [("apt-review", "Ada Lovelace"), ("apt-signed", "Grace Hopper"),
               ("apt-failed", "Alan Turing")])
        check("bad id", invoke("visit", {"id": "a/b"}), {"err": "bad_id"})
        check("sign_out", invoke("sign_out"), {"ok": None})
        check("visits signed out", invoke("visits"), {"err": "signed_out"})
    finally:
        if driver is not None:
            driver.quit()
        service.kill()
        service.wait()


if __name__ == "__main__":
    main()
