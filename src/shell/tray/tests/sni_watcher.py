#!/usr/bin/env python3
"""A minimal StatusNotifier watcher and host for tray tests.

sni_watcher.py OUT.json LABEL: owns org.kde.StatusNotifierWatcher on the
session bus, prints "ready", waits for an item to register, reads its
properties and menu (first snapshot), waits for a line on stdin, reads them
again (second snapshot), clicks the menu item labelled LABEL, writes both
snapshots to OUT.json and exits. Gives up after 20 s.
"""
import json
import os
import sys
import threading

from gi.repository import Gio, GLib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../../../tests/support"))
from status_notifier_watcher import serve  # noqa: E402

out_path, label = sys.argv[1], sys.argv[2]
result = {"snapshots": []}


def snapshot(owner, path):
    props = bus.call_sync(owner, path, "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), None,
                          Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    menu_path = props.get("Menu", "/")
    _, layout = bus.call_sync(owner, menu_path, "com.canonical.dbusmenu", "GetLayout",
                              GLib.Variant("(iias)", (0, -1, [])), None,
                              Gio.DBusCallFlags.NONE, 5000, None).unpack()
    entries = []
    for child in layout[2]:
        cid, cprops, _ = child
        if cprops.get("visible", True) and "label" in cprops:
            entries.append({"id": cid, "label": cprops["label"]})
    return {k: props.get(k) for k in ("Id", "Title", "IconName", "IconThemePath", "Status")} | {
        "menu_path": menu_path, "menu": entries}


def inspect(owner, path):
    result["snapshots"].append(snapshot(owner, path))
    print("first", flush=True)

    def wait_stdin():
        sys.stdin.readline()
        GLib.idle_add(second, owner, path)

    threading.Thread(target=wait_stdin, daemon=True).start()


def second(owner, path):
    snap = snapshot(owner, path)
    result["snapshots"].append(snap)
    target = [e["id"] for e in snap["menu"] if e["label"] == label]
    if target:
        bus.call_sync(owner, snap["menu_path"], "com.canonical.dbusmenu", "Event",
                      GLib.Variant("(isvu)", (target[0], "clicked", GLib.Variant("s", ""), 0)),
                      None, Gio.DBusCallFlags.NONE, 5000, None)
        result["clicked"] = target[0]
    with open(out_path, "w") as f:
        json.dump(result, f)
    loop.quit()
    return False


bus, loop = serve(
    lambda owner, path: GLib.timeout_add(300, lambda: inspect(owner, path) and False))
GLib.timeout_add_seconds(20, lambda: sys.exit(1))
loop.run()
