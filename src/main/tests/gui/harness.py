"""Starts the app under test and looks into its windows through the test
control socket (test builds only)."""
import json
import os
import signal
import socket
import subprocess
import time

DEADLINE = 45.0


def wait_for(predicate, timeout=DEADLINE, what="condition"):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        last = predicate()
        if last:
            return last
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


class App:
    count = 0

    def __init__(self, binary, args=(), env=None, wait_ready=True):
        App.count += 1
        tmp = os.environ["ORV_TEST_TMP"]
        self.control = os.path.join(tmp, f"control-{os.getpid()}-{App.count}.sock")
        full_env = dict(os.environ, ORVELLINE_TEST_CONTROL=self.control)
        full_env.update(env or {})
        self.log = open(os.path.join(tmp, f"app-{App.count}.log"), "w+")
        self.proc = subprocess.Popen([binary, *args], env=full_env, stdout=self.log, stderr=subprocess.STDOUT)
        self.sock = None
        if wait_ready:
            self.connect()
            for label in ("main", "orv"):
                # The view shows about:blank until its page commits.
                wait_for(lambda: self.eval("if (!window.__listening) return false;"
                                           " await window.__listening; return true", label),
                         what=f"page of {label}")

    def connect(self):
        def attempt():
            if self.proc.poll() is not None:
                raise AssertionError(f"app ended early with {self.proc.returncode}: {self.output()}")
            if not os.path.exists(self.control):
                return None
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(self.control)
            except OSError:
                s.close()
                return None
            return s
        self.sock = wait_for(attempt, what="control socket")
        self.sock.settimeout(DEADLINE)
        self.reader = self.sock.makefile("r")

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()[-4000:]

    def request(self, **op):
        self.sock.sendall((json.dumps(op) + "\n").encode())
        line = self.reader.readline()
        if not line:
            raise AssertionError(f"control socket closed: {self.output()}")
        reply = json.loads(line)
        if "error" in reply:
            raise AssertionError(f"{op}: {reply['error']}")
        return reply["value"]

    def eval(self, js, window="main"):
        """Runs the body of an async function in the page; returns its JSON value."""
        return self.request(op="eval", window=window, js=js)

    def fire(self, js, window="main"):
        """Runs page script that ends the app: the reply may never come."""
        self.sock.sendall((json.dumps({"op": "eval", "window": window, "js": js}) + "\n").encode())

    def invoke(self, command, args=None, window="main"):
        """Calls a command from the page: {"ok": value} or {"err": text, "type": typeof}."""
        return self.eval(
            "try { return { ok: await window.orvelline.invoke(%s, %s) }; }"
            " catch (e) { return { err: typeof e === \"string\" ? e : String(e), type: typeof e }; }" % (json.dumps(command), json.dumps(args if args is not None else {})),
            window)

    def window(self, label):
        return self.request(op="window", window=label)

    def events(self, label):
        return self.eval("return window.__events", label)

    def wait_exit(self, timeout=DEADLINE):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"app did not end: {self.output()}")

    def alive(self):
        return self.proc.poll() is None

    def signal(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)

    def close(self):
        if self.sock:
            self.sock.close()
        if self.alive():
            self.proc.kill()
            self.proc.wait(5)
        self.log.close()
