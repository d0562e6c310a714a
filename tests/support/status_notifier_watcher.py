"""A StatusNotifier watcher on the session bus, for tests that reach the app's
tray item the way a desktop's tray would.

    bus, loop = serve(on_item)

owns org.kde.StatusNotifierWatcher on the session bus, prints "ready" once the
name is owned, and calls on_item(owner, object_path) on the GLib loop for each
item that registers. The caller runs `loop`.
"""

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


def serve(on_item):
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    items = []

    def on_call(conn, sender, path, iface, method, params, invocation):
        invocation.return_value(None)
        if method != "RegisterStatusNotifierItem":
            return
        # An item names either its object path (on the caller's connection)
        # or its bus name (at the usual path).
        service = params.unpack()[0]
        owner, item_path = ((sender, service) if service.startswith("/")
                            else (service, "/StatusNotifierItem"))
        items.append(owner + item_path)
        conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                         "StatusNotifierItemRegistered", GLib.Variant("(s)", (owner + item_path,)))
        on_item(owner, item_path)

    def on_get(conn, sender, path, iface, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]

    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)
    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher",
                                   Gio.BusNameOwnerFlags.NONE,
                                   lambda conn, name: print("ready", flush=True), None)
    return bus, loop
