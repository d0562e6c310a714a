#!/usr/bin/python3
"""A StatusNotifier watcher on the session bus that clicks tray menu items on
request, so a flow can use the tray menu as a clinician would.

Prints "ready" once it owns org.kde.StatusNotifierWatcher. Each line
"click LABEL" on stdin clicks the menu item labelled LABEL of the most recently
registered item and answers "clicked" or "no item" / "no entry". Ends at the
end of stdin or after 280 s.
"""
import os
import sys
import threading

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from status_notifier_watcher import serve  # noqa: E402

items = []  # (owner, object path)
bus, loop = serve(lambda owner, path: items.append((owner, path)))


def call(owner, path, iface, method, args):
    return bus.call_sync(owner, path, iface, method, args, None, Gio.DBusCallFlags.NONE, 5000,
                         None).unpack()


def click(label):
    if not items:
        return "no item"
    owner, path = items[-1]
    props = call(owner, path, "org.freedesktop.DBus.Properties", "GetAll",
                 GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)))[0]
    menu = props.get("Menu", "/")
    _, layout = call(owner, menu, "com.canonical.dbusmenu", "GetLayout",
                     GLib.Variant("(iias)", (0, -1, [])))
    for cid, cprops, _ in layout[2]:
        if cprops.get("label") == label and cprops.get("visible", True):
            call(owner, menu, "com.canonical.dbusmenu", "Event",
                 GLib.Variant("(isvu)", (cid, "clicked", GLib.Variant("s", ""), 0)))
            return "clicked"
    return "no entry"


def answer(line):
    try:
        verb, _, label = line.strip().partition(" ")
        reply = click(label) if verb == "click" else "unknown"
    except GLib.Error as e:
        reply = "error " + e.message
    print(reply, flush=True)
    return False


def read_stdin():
    for line in sys.stdin:
        GLib.idle_add(answer, line)
    GLib.idle_add(loop.quit)


threading.Thread(target=read_stdin, daemon=True).start()
GLib.timeout_add_seconds(280, loop.quit)
loop.run()
