"""WebKitWebDriver drives the real main window of the app (--automation)."""
import os
import socket
import subprocess
import sys
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import NoSuchWindowException
from selenium.webdriver.webkitgtk.options import Options

BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverSession(unittest.TestCase):
    def test_a_session_calls_the_bridge_in_the_main_window(self):
        port = free_port()
        log = open(os.path.join(os.environ["ORV_TEST_TMP"], "webdriver.log"), "w")
        driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                                       stdout=log, stderr=subprocess.STDOUT)
        try:
            for _ in range(200):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    time.sleep(0.05)
            options = Options()
            options.binary_location = BINARY
            options.add_argument("--automation")
            # The driver checks the name the app reports for its automation session.
            options.set_capability("browserName", "Orvelline")
            driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
            try:
                driver.set_script_timeout(30)
                self.assertEqual(driver.current_url, "orvelline://localhost/main.html")
                got = driver.execute_async_script(
                    "const done = arguments[arguments.length - 1];"
                    "window.orvelline.invoke('test_echo', {line: 'driven'})"
                    "  .then(v => done({ok: v}), e => done({err: e}));")
                self.assertEqual(got, {"ok": {"line": "driven"}})
                got = driver.execute_async_script(
                    "const done = arguments[arguments.length - 1];"
                    "window.orvelline.invoke('e2e_log', {line: 'session step'})"
                    "  .then(v => done({ok: v}), e => done({err: e}));")
                self.assertEqual(got, {"ok": None})
            finally:
                try:
                    driver.quit()
                except NoSuchWindowException:
                    pass  # the app keeps its windows: closing them is not the driver's to do

        finally:
            driver_proc.terminate()
            driver_proc.wait(10)
            log.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
