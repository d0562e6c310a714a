#!/usr/bin/python3
"""A StatusNotifier host for tests: the watcher on the session bus plus what a
desktop panel does with an item, driven one command a line on stdin.

Prints "ready" once it owns org.kde.StatusNotifierWatcher, then answers each
line with one JSON line:
  item              {"item": bool}: an item has registered
  props             the item's properties, ToolTip as {"title", "description"}
                    and IconPixmap as [{"width", "height", "bytes", "sha256"}]
  menu              [{"id", "label"}] of the visible menu entries (dbusmenu)
  click LABEL       {"clicked": id}: the menu entry labelled LABEL was clicked
  pixel X Y         the four bytes of IconPixmap's first image at pixel X, Y
  activate X Y      {}: a left click on the icon at screen point X, Y
  context X Y       {}: a request for the item's own context menu at X, Y
  signals           the names of the signals the item sent so far
A failure answers {"error": text}. Ends at the end of stdin or after 280 s.
"""
import hashlib
import json
import os
import sys
import threading

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from status_notifier_watcher import serve  # noqa: E402

ITEM = "org.kde.StatusNotifierItem"
items = []  # (owner, object path)
signals = []


def on_item(owner, path):
    items.append((owner, path))
    bus.signal_subscribe(None, ITEM, None, path, None, Gio.DBusSignalFlags.NONE,
                         lambda conn, sender, path, iface, name, params: signals.append(name))


bus, loop = serve(on_item)


def call(path, iface, method, args, dest=None):
    owner = dest or items[-1][0]
    return bus.call_sync(owner, path, iface, method, args, None, Gio.DBusCallFlags.NONE, 5000,
                         None).unpack()


def props():
    p = call(items[-1][1], "org.freedesktop.DBus.Properties", "GetAll", GLib.Variant("(s)", (ITEM,)))[0]
    icon, _, title, description = p.get("ToolTip", ("", [], "", ""))
    p["ToolTip"] = {"title": title, "description": description}
    p["IconPixmap"] = [{"width": w, "height": h, "bytes": len(data),
                        "sha256": hashlib.sha256(bytes(data)).hexdigest()}
                       for w, h, data in p.get("IconPixmap", [])]
    return p


def pixel(x, y):
    p = call(items[-1][1], "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (ITEM, "IconPixmap")))[0]
    width, _, data = p[0]
    at = (y * width + x) * 4
    return list(bytes(data[at:at + 4]))


def menu():
    _, layout = call(props()["Menu"], "com.canonical.dbusmenu", "GetLayout",
                     GLib.Variant("(iias)", (0, -1, [])))
    return [{"id": cid, "label": cprops["label"]} for cid, cprops, _ in layout[2]
            if cprops.get("visible", True) and "label" in cprops]


def click(label):
    target = [e["id"] for e in menu() if e["label"] == label]
    if not target:
        return {"error": "no entry " + label}
    call(props()["Menu"], "com.canonical.dbusmenu", "Event",
         GLib.Variant("(isvu)", (target[0], "clicked", GLib.Variant("s", ""), 0)))
    return {"clicked": target[0]}


def answer(line):
    verb, *args = line.split()
    try:
        if verb == "item":
            reply = {"item": bool(items)}
        elif not items:
            reply = {"error": "no item"}
        elif verb == "props":
            reply = props()
        elif verb == "pixel":
            reply = pixel(int(args[0]), int(args[1]))
        elif verb == "menu":
            reply = menu()
        elif verb == "click":
            reply = click(" ".join(args))
        elif verb in ("activate", "context"):
            method = "Activate" if verb == "activate" else "ContextMenu"
            call(items[-1][1], ITEM, method, GLib.Variant("(ii)", (int(args[0]), int(args[1]))))
            reply = {}
        elif verb == "signals":
            reply = list(signals)
        else:
            reply = {"error": "unknown command " + verb}
    except GLib.Error as e:
        reply = {"error": e.message}
    print(json.dumps(reply), flush=True)
    return False


def read_stdin():
    for line in sys.stdin:
        if line.strip():
            GLib.idle_add(answer, line)
    GLib.idle_add(loop.quit)


threading.Thread(target=read_stdin, daemon=True).start()
GLib.timeout_add_seconds(280, loop.quit)
loop.run()
