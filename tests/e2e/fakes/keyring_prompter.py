#!/usr/bin/python3
"""The desktop's system prompter on a private bus, for end-to-end tests.

gnome-keyring asks the person for a keyring password through gcr's system
prompter (org.gnome.keyring.SystemPrompter). This one shows nothing: it reports
each prompt on standard output and holds it until standard input says what the
person did. Lines out (JSON):

  {"event": "ready"}                            the name is owned
  {"event": "prompt", "type": "password", "message": ...}   a prompt is showing
  {"event": "answered", "reply": "no"}          the held prompt got its answer
  {"event": "stopped"}                          the caller is done prompting

Lines in: "dismiss" (the person closes the prompt) or "answer PASSWORD" (types
PASSWORD and continues). The password travels as gcr does it, through its secret
exchange (Diffie-Hellman and AES), so gnome-keyring can read it.

The bus name to own may be given as the argument; gnome-keyring uses the usual
name unless GNOME_KEYRING_TEST_PROMPTER names another.
"""
import json
import sys

import gi

gi.require_version("Gcr", "3")
from gi.repository import Gcr, Gio, GLib  # noqa: E402

PROMPTER_XML = """
<node><interface name="org.gnome.keyring.internal.Prompter">
  <method name="BeginPrompting"><arg name="callback" type="o" direction="in"/></method>
  <method name="PerformPrompt">
    <arg name="callback" type="o" direction="in"/><arg name="type" type="s" direction="in"/>
    <arg name="properties" type="a{sv}" direction="in"/><arg name="exchange" type="s" direction="in"/>
  </method>
  <method name="StopPrompting"><arg name="callback" type="o" direction="in"/></method>
</interface></node>"""
CALLBACK = "org.gnome.keyring.internal.Prompter.Callback"

bus = Gio.bus_get_sync(Gio.BusType.SESSION)
exchanges = {}  # (caller, callback path) -> that caller's Gcr.SecretExchange
held = []  # prompts waiting for an answer, oldest first


def say(message):
    print(json.dumps(message), flush=True)


def call_back(caller, path, method, parameters):
    bus.call(caller, path, CALLBACK, method, parameters, None, Gio.DBusCallFlags.NO_AUTO_START, -1, None, None)


def prompt_ready(caller, path, reply, exchange_text):
    call_back(caller, path, "PromptReady", GLib.Variant("(sa{sv}s)", (reply, {}, exchange_text)))


def on_call(connection, sender, path, interface, method, params, invocation):
    callback = params.unpack()[0]
    key = (sender, callback)
    if method == "BeginPrompting":
        invocation.return_value(None)
        # Ready at once (one caller at a time is all the tests need), with our
        # half of the key agreement.
        exchanges[key] = Gcr.SecretExchange.new(None)
        prompt_ready(sender, callback, "", exchanges[key].begin())
    elif method == "PerformPrompt":
        _, kind, properties, their_exchange = params.unpack()
        exchange = exchanges.get(key)
        if exchange is None or not exchange.receive(their_exchange):
            invocation.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs", "no prompting begun, or a bad secret exchange")
            return
        invocation.return_value(None)
        held.append(key)
        say({"event": "prompt", "type": kind, "message": properties.get("message", ""),
             "description": properties.get("description", "")})
    elif method == "StopPrompting":
        invocation.return_value(None)
        exchanges.pop(key, None)
        if key in held:
            held.remove(key)
        call_back(sender, callback, "PromptDone", None)
        say({"event": "stopped"})


def on_command(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    command, _, password = line.rstrip("\n").partition(" ")
    if command not in ("dismiss", "answer") or not held:
        say({"event": "error", "line": line.strip(), "held": len(held)})
        return True
    caller, callback = held.pop(0)
    exchange = exchanges[(caller, callback)]
    if command == "dismiss":
        reply, sent = "no", exchange.send(None, -1)
    else:
        reply, sent = "yes", exchange.send(password, len(password.encode()))
    prompt_ready(caller, callback, reply, sent)
    say({"event": "answered", "reply": reply})
    return True


def main():
    name = sys.argv[1] if len(sys.argv) > 1 else "org.gnome.keyring.SystemPrompter"
    node = Gio.DBusNodeInfo.new_for_xml(PROMPTER_XML)
    bus.register_object("/org/gnome/keyring/Prompter", node.interfaces[0], on_call, None, None)
    # 4: do not queue for a name that is taken.
    owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
    if owned.unpack()[0] != 1:
        sys.exit(f"keyring_prompter: {name} is taken")
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_command)
    say({"event": "ready", "name": name})
    loop.run()


loop = GLib.MainLoop()
if __name__ == "__main__":
    main()
