#!/usr/bin/python3
"""A StatusNotifier watcher on the session bus that clicks tray menu items on
request, so a flow can use the tray menu as a clinician would.

Prints "ready" once it owns org.kde.StatusNotifierWatcher. Each line
"click LABEL" on stdin clicks the menu item labelled LABEL of the most recently
registered item and answers "clicked" or "no item" / "no entry". Ends at the
end of stdin or after 280 s.
"""
import sys
import threading

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

loop = GLib.MainLoop()
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
items = []  # (owner, object path)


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


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        owner, item_path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        items.append((owner, item_path))
        conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                         "StatusNotifierItemRegistered", GLib.Variant("(s)", (owner + item_path,)))
    invocation.return_value(None)


def on_get(conn, sender, path, iface, name):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", [o + p for o, p in items]),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0)}[name]


node = Gio.DBusNodeInfo.new_for_xml(XML)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)
Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                               lambda conn, name: print("ready", flush=True), None)
threading.Thread(target=read_stdin, daemon=True).start()
GLib.timeout_add_seconds(280, loop.quit)
loop.run()
