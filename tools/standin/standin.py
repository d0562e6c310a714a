#!/usr/bin/env python3
"""A local stand-in for the cloud note-writing service.

Serves the service's HTTP interface on 127.0.0.1 with one demo account
(demo@orvelline.test / demo-password), one organisation, patients, note
templates, appointments whose status moves on after their audio arrives, and
questions whose answers become ready after a few polls. `make run` points the
app at it; tests start one per suite and drive it through /_control:

  GET  /health                 "ok" once the server listens
  GET  /_control/requests      every request so far: method, path, version,
                               headers (in the order sent), body (base64), and
                               the status answered once it is sent
  POST /_control/script        answer the next requests to a path in a scripted
                               way: {"path", "method"?, "times"?, "status"?,
                               "json"? | "body"? | "body_base64"?, "headers"?, "stall"? (seconds
                               before answering, the body read), "stall_body"? (seconds
                               before closing, the body left unread), "drop"? (close without an
                               answer), "truncate"? (promise a longer body, send
                               half, close)}
  POST /_control/config        {"step_seconds": s} how fast visits advance
  POST /_control/clear-requests  forget the requests so far
  POST /_control/clear-scripts   forget the scripts: the service answers as itself
  POST /_control/reset         forget requests and scripts, reseed the data
  POST /_control/remove-template  {"id"}: the clinic no longer has that template

Python 3 standard library only.
"""

import argparse
import base64
import datetime
import json
import os
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEMO_EMAIL = "demo@orvelline.test"
DEMO_PASSWORD = "demo-password"


def iso(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


def new_id(prefix):
    return prefix + "-" + uuid.uuid4().hex[:12]


NOTE_TEMPLATE = (
    "Subjective\n{name} came in for a follow-up of blood pressure and sleep. "
    "Reports better energy since the last visit; no chest pain, no dizziness.\n\n"
    "Objective\nBP 128/82, pulse 72. Weight 74 kg.\n\n"
    "Assessment\nHypertension, improving on current treatment.\n\n"
    "Plan\nContinue lisinopril 10 mg daily. Recheck blood pressure in 6 weeks. "
    "Metformin 500 mg with dinner.")
TRANSCRIPT = (
    "Clinician: How have you been since the last visit?\n"
    "Patient: Better. I'm sleeping more and I have more energy.\n"
    "Clinician: Any chest pain or dizziness?\n"
    "Patient: No, none.\n"
    "Clinician: Your blood pressure is 128 over 82 today, pulse 72, weight 74.\n"
    "Clinician: Let's keep the lisinopril at 10 and check again in 6 weeks.")
# Numbers the note holds that were never said.
CHECK_NUMBERS = ["500"]


class World:
    """Everything the service knows. One lock guards all of it."""

    def __init__(self):
        self.lock = threading.Lock()
        self.step_seconds = 2.0
        self.seed()

    def seed(self):
        now = time.time()
        self.user = {"id": "user-demo", "name": "Dr. Demo Clinician", "email": DEMO_EMAIL}
        self.org = {"id": "org-demo", "name": "Halden Family Practice", "slug": "halden"}
        self.tokens = {}
        self.active_org = {}
        self.patients = [
            {"id": "pat-ada", "name": "Ada Lovelace", "dob": "1985-12-10"},
            {"id": "pat-grace", "name": "Grace Hopper", "dob": "1966-12-09"},
            {"id": "pat-alan", "name": "Alan Turing", "dob": "1972-06-23"},
        ]
        self.templates = [
            {"id": "tpl-soap", "name": "SOAP note"},
            {"id": "tpl-follow-up", "name": "Follow-up visit"},
            {"id": "tpl-intake", "name": "New patient intake"},
        ]
        self.appointments = {}
        self._seed_appointment("apt-review", "pat-ada", now - 3600, "review", "verbal")
        self._seed_appointment("apt-signed", "pat-grace", now - 86400 - 1800, "signed", "written")
        self._seed_appointment("apt-failed", "pat-alan", now - 2 * 86400, "failed", "verbal",
                               transcript=False, audio=False)
        self.questions = {}
        self.latest_question = None

    def _seed_appointment(self, aid, pid, created, status, consent, transcript=True, audio=True):
        name = self.patient_name(pid) or "the patient"
        self.appointments[aid] = {
            "id": aid, "patientId": pid, "createdAt": iso(created), "status": status,
            "note": NOTE_TEMPLATE.format(name=name) if status in ("review", "signed") else None,
            "transcript": TRANSCRIPT if transcript else None,
            "checkNumbers": list(CHECK_NUMBERS) if transcript else [],
            "hasAudio": audio,
            "signedAt": iso(created + 1200) if status == "signed" else None,
            "consent": {"method": consent, "at": iso(created)},
            "templateId": None,
            "_uploaded": None, "_retried": None,
        }

    def patient_name(self, pid):
        for p in self.patients:
            if p["id"] == pid:
                return p["name"]
        return None

    def advance(self, a):
        """Moves a visit on by the time since its audio arrived (or a retry)."""
        start = a["_retried"] or a["_uploaded"]
        if start is None or a["status"] not in ("transcribing", "drafting"):
            return
        elapsed = time.time() - start
        step = self.step_seconds
        if elapsed >= 2 * step:
            a["status"] = "review"
            a["transcript"] = TRANSCRIPT
            a["checkNumbers"] = list(CHECK_NUMBERS)
            a["note"] = NOTE_TEMPLATE.format(name=self.patient_name(a["patientId"]) or "The patient")
        elif elapsed >= step:
            a["status"] = "drafting"
            a["transcript"] = TRANSCRIPT

    def public(self, a):
        self.advance(a)
        return {k: v for k, v in a.items() if not k.startswith("_")}


class Control:
    """The request log and the scripted failures of the test interface."""

    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        self.scripts = []
        self.cancel = threading.Event()

    def reset(self):
        with self.lock:
            self.requests = []
            self.scripts = []
            self.cancel.set()
            self.cancel = threading.Event()

    def take_script(self, method, path):
        with self.lock:
            for s in self.scripts:
                if s.get("method") not in (None, method):
                    continue
                want = s["path"]
                if want.endswith("*") and not path.startswith(want[:-1]):
                    continue
                if not want.endswith("*") and path != want:
                    continue
                if s.get("times") is not None:
                    s["times"] -= 1
                    if s["times"] <= 0:
                        self.scripts.remove(s)
                return s, self.cancel
        return None, self.cancel


WORLD = World()
CONTROL = Control()


class ApiError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "OrvellineStandIn/1.0"

    def log_message(self, fmt, *args):  # quiet: tests read the log through /_control
        pass

    # -- plumbing ----------------------------------------------------------------

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PATCH(self):
        self.handle_any("PATCH")

    def do_PUT(self):
        self.handle_any("PUT")

    def do_DELETE(self):
        self.handle_any("DELETE")

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send(self, status, payload=None, raw=None, headers=None):
        body = raw if raw is not None else (b"" if payload is None and status == 204
                                            else json.dumps(payload).encode())
        # 204 and 304 answers end at their head: bytes after it would be read
        # as the start of the next answer on a kept-alive connection.
        bodiless = status in (204, 304)
        logged = getattr(self, "logged", None)
        if logged is not None:
            with CONTROL.lock:
                logged["status"] = status
        self.send_response(status)
        if raw is None and not bodiless:
            self.send_header("Content-Type", "application/json")
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if not bodiless:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not bodiless:
            self.wfile.write(body)

    def handle_any(self, method):
        path = self.path.split("?", 1)[0]
        if path == "/health":
            self.read_body()
            return self.send(200, raw=b"ok")
        if path.startswith("/_control/"):
            return self.control(method, path[len("/_control/"):], self.read_body())

        rel = path[1:]
        script, cancel = CONTROL.take_script(method, rel)
        stops_reading = script is not None and script.get("stall_body")
        body = b"" if stops_reading else self.read_body()
        self.logged = {
            "method": method, "path": self.path, "version": self.request_version,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": base64.b64encode(body).decode(),
        }
        with CONTROL.lock:
            CONTROL.requests.append(self.logged)
        if stops_reading:
            # The body is left unread, so the client's upload stalls mid-way.
            cancel.wait(float(script["stall_body"]))
            self.close_connection = True
            return
        if script is not None:
            if script.get("stall"):
                cancel.wait(float(script["stall"]))
            if script.get("drop"):
                self.close_connection = True
                return
            if script.get("truncate"):
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.write(b'{"truncated": ')
                self.wfile.flush()
                self.close_connection = True
                return
            if "status" in script:
                raw = script["body"].encode() if "body" in script else None
                if "json" in script:
                    raw = json.dumps(script["json"]).encode()
                if "body_base64" in script:
                    raw = base64.b64decode(script["body_base64"])
                return self.send(int(script["status"]), raw=raw if raw is not None else b"",
                                 headers=script.get("headers"))
        try:
            with WORLD.lock:
                status, payload = self.route(method, rel, body)
            self.send(status, payload)
        except ApiError as e:
            self.send(e.status, {"message": e.message})

    def control(self, method, what, body):
        if method == "GET" and what == "requests":
            with CONTROL.lock:
                return self.send(200, CONTROL.requests)
        data = json.loads(body or b"{}")
        if method == "POST" and what == "script":
            if "path" not in data:
                return self.send(400, {"message": "path is required"})
            with CONTROL.lock:
                CONTROL.scripts.append(data)
            return self.send(200, {})
        if method == "POST" and what == "config":
            with WORLD.lock:
                if "step_seconds" in data:
                    WORLD.step_seconds = float(data["step_seconds"])
            return self.send(200, {})
        if method == "POST" and what == "clear-requests":
            with CONTROL.lock:
                CONTROL.requests = []
            return self.send(200, {})
        if method == "POST" and what == "clear-scripts":
            with CONTROL.lock:
                CONTROL.scripts = []
            return self.send(200, {})
        if method == "POST" and what == "remove-template":
            with WORLD.lock:
                WORLD.templates = [t for t in WORLD.templates if t["id"] != data.get("id")]
            return self.send(200, {})
        if method == "POST" and what == "reset":
            CONTROL.reset()
            with WORLD.lock:
                WORLD.seed()
            return self.send(200, {})
        return self.send(404, {"message": "no such control"})

    # -- the service -------------------------------------------------------------

    def session_token(self):
        auth = self.headers.get("Authorization") or ""
        if not auth.startswith("Bearer "):
            return None
        token = auth[len("Bearer "):]
        return token if token in WORLD.tokens else None

    def require_session(self):
        token = self.session_token()
        if token is None:
            raise ApiError(401, "Sign in first.")
        return token

    @staticmethod
    def json_body(body):
        try:
            value = json.loads(body or b"null")
        except ValueError:
            raise ApiError(400, "The body is not JSON.")
        return value if isinstance(value, dict) else {}

    def route(self, method, rel, body):
        parts = rel.split("/")
        w = WORLD

        if rel == "api/auth/sign-in/email" and method == "POST":
            data = self.json_body(body)
            if data.get("email") != DEMO_EMAIL or data.get("password") != DEMO_PASSWORD:
                raise ApiError(401, "Invalid email or password.")
            token = uuid.uuid4().hex + uuid.uuid4().hex
            w.tokens[token] = w.user["id"]
            return 200, {"redirect": False, "token": token, "user": dict(w.user)}
        if rel == "api/auth/sign-out" and method == "POST":
            token = self.session_token()
            if token:
                w.tokens.pop(token, None)
            return 200, {"success": True}
        if rel == "api/auth/get-session" and method == "GET":
            token = self.session_token()
            if token is None:
                return 200, None
            return 200, {"session": {"token": token, "activeOrganizationId": w.active_org.get(token)},
                         "user": dict(w.user)}

        token = self.require_session()
        if rel == "api/auth/organization/list" and method == "GET":
            return 200, [dict(w.org)]
        if rel == "api/auth/organization/set-active" and method == "POST":
            data = self.json_body(body)
            if data.get("organizationId") != w.org["id"]:
                raise ApiError(403, "Not a member of that organization.")
            w.active_org[token] = w.org["id"]
            return 200, dict(w.org)
        if rel == "api/auth/organization/get-full-organization" and method == "GET":
            return 200, dict(w.org, members=[{"userId": w.user["id"], "role": "owner"}])
        if rel == "api/v1/account/delete" and method == "POST":
            for t in [t for t, u in w.tokens.items() if u == w.user["id"]]:
                del w.tokens[t]
            return 200, {"success": True}

        if parts[:2] == ["api", "v1"]:
            return self.route_v1(method, parts[2:], body)
        raise ApiError(404, "No such endpoint.")

    def route_v1(self, method, parts, body):
        w = WORLD
        if parts == ["patients"]:
            if method == "GET":
                return 200, {"patients": list(w.patients)}
            if method == "POST":
                data = self.json_body(body)
                if not isinstance(data.get("name"), str):
                    raise ApiError(400, "A patient needs a name.")
                patient = {"id": new_id("pat"), "name": data["name"], "dob": None}
                w.patients.append(patient)
                return 201, patient
        if parts == ["templates"] and method == "GET":
            return 200, {"templates": list(w.templates)}

        if parts == ["appointments"]:
            if method == "GET":
                return 200, {"appointments": [w.public(a) for a in w.appointments.values()]}
            if method == "POST":
                return self.create_appointment(self.json_body(body))
        if len(parts) >= 2 and parts[0] == "appointments":
            a = w.appointments.get(parts[1])
            if a is None:
                raise ApiError(404, "No such appointment.")
            w.advance(a)
            rest = parts[2:]
            if rest == [] and method == "GET":
                return 200, w.public(a)
            if rest == [] and method == "PATCH":
                note = self.json_body(body).get("note")
                if not isinstance(note, str):
                    raise ApiError(400, "The note must be text.")
                if a["status"] == "signed":
                    raise ApiError(409, "A signed note can't be changed.")
                a["note"] = note
                return 200, w.public(a)
            if rest == ["status"] and method == "GET":
                return 200, {"status": a["status"]}
            if rest == ["sign"] and method == "POST":
                if a["status"] != "review":
                    raise ApiError(409, "Only a note in review can be signed.")
                a["status"] = "signed"
                a["signedAt"] = iso(time.time())
                return 200, w.public(a)
            if rest == ["retry"] and method == "POST":
                if a["status"] != "failed":
                    raise ApiError(409, "Only a failed visit can be retried.")
                if not a["hasAudio"] and not a["transcript"]:
                    raise ApiError(409, "The recording wasn't kept.")
                a["status"] = "transcribing"
                a["_retried"] = time.time()
                return 200, w.public(a)
            if rest == ["audio"] and method == "POST":
                return self.receive_audio(a, body)

        if parts == ["ask"]:
            if method == "POST":
                question = self.json_body(body).get("question")
                if not isinstance(question, str):
                    raise ApiError(400, "Ask a question.")
                q = {"id": new_id("ask"), "question": question, "polls": 0}
                w.questions[q["id"]] = q
                w.latest_question = q["id"]
                return 200, self.answer(q)
            if method == "GET":
                latest = w.questions.get(w.latest_question)
                return 200, {"latest": {"id": latest["id"], "question": latest["question"]}
                             if latest else None}
        if len(parts) == 2 and parts[0] == "ask" and method == "GET":
            q = w.questions.get(parts[1])
            if q is None:
                raise ApiError(404, "No such question.")
            q["polls"] += 1
            return 200, self.answer(q)
        raise ApiError(404, "No such endpoint.")

    def create_appointment(self, data):
        w = WORLD
        consent = data.get("consent")
        if not isinstance(consent, dict) or consent.get("method") not in ("written", "verbal"):
            raise ApiError(400, "Consent is required.")
        pid = data.get("patientId")
        if not isinstance(pid, str) or w.patient_name(pid) is None:
            raise ApiError(400, "Unknown patient.")
        tid = data.get("templateId")
        if tid is not None and not any(t["id"] == tid for t in w.templates):
            raise ApiError(400, "Unknown template.")
        now = time.time()
        consent_at = data.get("consentAt")
        aid = new_id("apt")
        w.appointments[aid] = {
            "id": aid, "patientId": pid, "createdAt": iso(now), "status": "recording",
            "note": None, "transcript": None, "checkNumbers": [], "hasAudio": False,
            "signedAt": None,
            "consent": {"method": consent["method"],
                        "at": consent_at if isinstance(consent_at, str) else iso(now)},
            "templateId": tid, "_uploaded": None, "_retried": None,
        }
        return 201, {"id": aid, "status": "recording"}

    def receive_audio(self, a, body):
        if a["hasAudio"] and a["status"] != "recording":
            raise ApiError(409, "This visit already has its audio.")
        kind = self.headers.get("Content-Type") or ""
        if not body or not (kind.startswith("multipart/form-data")
                            or kind == "application/octet-stream"):
            raise ApiError(415, "Send the recording as audio.")
        a["hasAudio"] = True
        a["status"] = "transcribing"
        a["_uploaded"] = time.time()
        return 200, {"id": a["id"], "status": a["status"], "bytes": len(body)}

    @staticmethod
    def answer(q):
        w = WORLD
        visits = [{"visitId": a["id"], "patient": w.patient_name(a["patientId"]),
                   "date": a["createdAt"]}
                  for a in w.appointments.values() if a["transcript"]][:3]
        out = {"id": q["id"], "question": q["question"], "visits": visits}
        if q["polls"] < 3:
            out["status"] = "working"
            return out
        out["status"] = "ready"
        out["claims"] = [{
            "quote": "Your blood pressure is 128 over 82 today, pulse 72, weight 74.",
            "patient": v["patient"], "date": v["date"], "start": 21.5, "kind": "finding",
            "speaker": "clinician", "visitId": v["visitId"],
        } for v in visits]
        return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8787, help="0 picks a free port")
    parser.add_argument("--port-file", help="write the port here once listening")
    parser.add_argument("--step-seconds", type=float, default=2.0,
                        help="how long each processing stage of a visit takes")
    args = parser.parse_args()
    WORLD.step_seconds = args.step_seconds

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, args.port_file)
    print(f"stand-in service listening on http://127.0.0.1:{port}", flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
