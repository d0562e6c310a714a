#!/usr/bin/python3
"""The real app under a display, driven through WebKitWebDriver: the page
signs in against the local stand-in service with window.orvelline.invoke and
reads `me` and `visits`.

usage: e2e_sign_in.py APP STANDIN_SCRIPT
"""

import os
import socket
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import NoSuchWindowException
from selenium.webdriver.webkitgtk.options import Options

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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_driver(folder):
    """WebKitWebDriver on a free loopback port; it starts the app with this
    process's environment."""
    port = free_port()
    log = open(os.path.join(folder, "webdriver.log"), "w")
    process = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                               stdout=log, stderr=subprocess.STDOUT)
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return process, port
        except OSError:
            time.sleep(0.05)
    process.kill()
    raise SystemExit("WebKitWebDriver did not start")


def check(label, got, want):
    if got != want:
        raise SystemExit(f"{label}: got {got!r}, want {want!r}")
    print(f"ok  {label}")


def main():
    app, standin = sys.argv[1], sys.argv[2]
    folder = tempfile.mkdtemp()
    service, port = start_standin(standin, folder)
    os.environ["ORVELLINE_SERVICE_URL"] = f"http://127.0.0.1:{port}"
    os.environ["no_proxy"] = "127.0.0.1,localhost"
    driver_process, driver_port = start_driver(folder)
    driver = None
    try:
        options = Options()
        options.binary_location = app
        options.add_argument("--automation")
        # The driver checks the name the app reports for its automation session.
        options.set_capability("browserName", "Orvelline")
        driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{driver_port}",
                                  options=options)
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
            try:
                driver.quit()
            except NoSuchWindowException:
                pass  # the app keeps its windows; closing them is not the driver's to do
        driver_process.terminate()
        driver_process.wait(10)
        service.kill()
        service.wait()


if __name__ == "__main__":
    main()
