#!/usr/bin/python3
"""Runs end-to-end flows on the real app and prints one line per flow and a
closing count; exits 1 when any flow failed. A flow also fails when a start
of the app wrote a CRITICAL line to its standard error.

usage: run.py APP STANDIN_SCRIPT ARTIFACT_DIR FLOW...
"""

import faulthandler
import os
import socket
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fixture import Failure, Skip  # noqa: E402
from flows import FLOWS, Context  # noqa: E402


def show_page(ctx, name):
    """What the last window showed, for the log and as a picture."""
    if not ctx.apps:
        return
    app = ctx.apps[-1]
    try:
        app.screenshot(os.path.join(ctx.artifacts, f"{name}-failed.png"))
        print("      the page said: " + app.js("return document.body.innerText")[:800]
              .replace("\n", " | "), flush=True)
    except Exception:
        print("      the page could not be read", flush=True)
    try:
        # What the service was asked, without bodies (they hold passwords).
        asked = [f"{r['method']} {r['path']} {r.get('status', 'no answer')}"
                 for r in ctx.standin.requests()][-40:]
        print("      the service was asked:\n        " + "\n        ".join(asked), flush=True)
    except Exception:
        pass
    try:
        with open(app.log.name) as f:
            tail = [line for line in f.read().splitlines() if line.strip()][-40:]
        print("      the driver said:\n        " + "\n        ".join(tail), flush=True)
    except OSError:
        pass
    tail = [line for line in app.stderr_lines() if line.strip()][-40:]
    print("      the app said:\n        " + "\n        ".join(tail), flush=True)


def main():
    binary, standin, artifacts, *names = sys.argv[1:]
    # A step that hangs shows where, before the test's time limit ends the run
    # without a word; no call to the driver waits for ever.
    faulthandler.dump_traceback_later(270, exit=True)
    socket.setdefaulttimeout(90)
    names = names or list(FLOWS)
    passed, failed, skipped = 0, 0, 0
    for name in names:
        began = time.monotonic()
        # A picture from an earlier failed run would be mistaken for this one's.
        stale = os.path.join(artifacts, f"{name}-failed.png")
        if os.path.exists(stale):
            os.remove(stale)
        ctx = Context(binary, standin, artifacts)
        try:
            FLOWS[name](ctx)
            # Closed first, so what the app says as it ends counts too.
            ctx.close()
            ctx.expect_no_criticals()
            passed += 1
            print(f"ok    {name} ({time.monotonic() - began:.0f} s)", flush=True)
        except Skip as e:
            skipped += 1
            print(f"skip  {name}: {e} (every step before it passed)", flush=True)
        except Failure as e:
            failed += 1
            print(f"FAIL  {name}: {e}", flush=True)
            show_page(ctx, name)
        except Exception:
            failed += 1
            print(f"FAIL  {name}: error\n{traceback.format_exc()}", flush=True)
            show_page(ctx, name)
        finally:
            ctx.close()
    print(f"{passed} passed, {failed} failed, {skipped} skipped", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
