#!/usr/bin/python3
"""A desktop session's services on a private bus, for end-to-end tests.

Owns org.kde.StatusNotifierWatcher (so a StatusNotifierItem registers) and
org.freedesktop.Notifications (recording every notification), and acts as the
status area host: it reads the registered item's properties and drives its
com.canonical.dbusmenu menu. Events go to standard output as JSON lines; requests
come on standard input as JSON lines, each answered by one JSON line:

  {"properties": true}   -> {"properties": {...}}   the item's properties
  {"menu": true}         -> {"menu": [{"id", "label"}]}
  {"click": id}          -> {"clicked": id}         a click on a menu item
  {"invoke": id}         -> {"invoked": id}         a click on a notification
"""
import json
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface></node>"""

NOTIFICATIONS_XML = """
<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION)
items = []  # (bus name, object path) of registered items
next_id = [1]
notify_delay_ms = [0]


def say(message):
    print(json.dumps(message), flush=True)


def plain(value):
    return value.unpack() if isinstance(value, GLib.Variant) else value


def on_watcher_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = params.unpack()
        # An item may name its object path only; the bus name is then the caller's.
        name, item_path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        items.append((name, item_path))
        connection.emit_signal(None, path, interface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (name + item_path,)))
        say({"event": "item", "service": name, "path": item_path})
    invocation.return_value(None)


def on_watcher_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [n + p for n, p in items])
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_notifications_call(connection, sender, path, interface, method, params, invocation):
    if method == "Notify":
        app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
        notification_id = replaces or next_id[0]
        if not replaces:
            next_id[0] += 1
        say({"event": "notify", "id": notification_id, "replaces": replaces, "app": app, "icon": icon,
             "summary": summary, "body": body, "actions": actions,
             "hints": {key: plain(value) for key, value in hints.items()}, "timeout": timeout})
        def answer():
            invocation.return_value(GLib.Variant("(u)", (notification_id,)))
            return False  # once

        if notify_delay_ms[0]:
            GLib.timeout_add(notify_delay_ms[0], answer)
        else:
            answer()
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body", "sound"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "tests", "1", "1.2")))
    else:
        invocation.return_value(None)


def register(xml, path, on_call, on_property=None):
    interface = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
    bus.register_object(path, interface, on_call, on_property, None)


def call(name, path, interface, method, params, reply_type):
    return bus.call_sync(name, path, interface, method, params, GLib.VariantType(reply_type) if reply_type else None,
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()


def item_properties():
    name, path = items[-1]
    (props,) = call(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                    GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")
    return {key: plain(value) for key, value in props.items()}


def menu_items():
    name, _ = items[-1]
    menu_path = item_properties()["Menu"]
    _, layout = call(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                     GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    _, _, children = layout
    return [{"id": child[0], "label": child[1].get("label", "")} for child in children]


def click(item_id):
    name, _ = items[-1]
    menu_path = item_properties()["Menu"]
    call(name, menu_path, "com.canonical.dbusmenu", "Event",
         GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)), None)


def on_request(channel, condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    request = json.loads(line)
    try:
        if "properties" in request:
            say({"properties": item_properties()})
        elif "menu" in request:
            say({"menu": menu_items()})
        elif "click" in request:
            click(request["click"])
            say({"clicked": request["click"]})
        elif "notify_delay_ms" in request:
            # A slow desktop: each Notify is answered this long after it came.
            notify_delay_ms[0] = request["notify_delay_ms"]
            say({"notify_delay_ms": notify_delay_ms[0]})
        elif "invoke" in request:
            bus.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked",
                            GLib.Variant("(us)", (request["invoke"], "default")))
            say({"invoked": request["invoke"]})
    except GLib.Error as error:
        say({"error": error.message})
    return True


register(WATCHER_XML, "/StatusNotifierWatcher", on_watcher_call, on_watcher_property)
register(NOTIFICATIONS_XML, "/org/freedesktop/Notifications", on_notifications_call)
# --tray-only leaves the notifications to the desktop's own service (GNOME Shell's).
owned_names = ["org.kde.StatusNotifierWatcher"] + ([] if "--tray-only" in sys.argv[1:] else ["org.freedesktop.Notifications"])
for owned in owned_names:
    (result,) = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                     GLib.Variant("(su)", (owned, 4)), "(u)")  # 4: do not queue
    if result != 1:
        sys.exit(f"cannot own {owned}")
say({"event": "ready"})

loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_request)
loop.run()
