"""KWin (KDE Plasma's compositor), headless: the application on Wayland, a widget a layer surface
above a focused terminal and at its place, the dashboard whole maximised, closing without a status
area; as KWin's own scripting and screenshots say."""

import json
import os
import shutil
import subprocess
import time
import unittest
import uuid

import desktops as d

# KWin's stacking layers, as its scripting reports them.
NORMAL_LAYER, ABOVE_LAYER = 2, 4
# What a script reports of each window.
DESCRIBE = """
function describe(c) {
  var g = c.frameGeometry;
  return {cls: c.resourceClass, entry: c.desktopFileName, caption: c.caption, pid: c.pid,
          x11: c.windowId !== undefined, x: g.x, y: g.y, w: g.width, h: g.height, layer: c.layer,
          stack: c.stackingOrder, active: c.active, minimized: c.minimized};
}
function each(act) {
  var list = workspace.clientList();
  for (var i = 0; i < list.length; i++) act(list[i]);
}
"""


@unittest.skipUnless(d.installed("kwin_wayland", "xterm", "convert"), "kwin_wayland, xterm or ImageMagick missing")
class KWin(d.DesktopCase):
    desktop = "kwin"

    @classmethod
    def start(cls):
        s = cls.session
        cls.kwin_log = s.dir / "kwin.log"
        s.start_bus()
        # KWin starts the terminal on its XWayland and so tells the X display it made. An xterm:
        # foot dies of a division by zero on KWin's virtual output, which has no physical size.
        display = s.dir / "display"
        terminal = s.dir / "terminal.sh"
        terminal.write_text(f'#!/bin/sh\necho "$DISPLAY" > {display}\nexec xterm -name xterm\n')
        terminal.chmod(0o755)
        args = ["--virtual", "--width", str(d.SCREEN[0]), "--height", str(d.SCREEN[1]), "--socket", "wayland-qs",
                "--xwayland", "--no-lockscreen", str(terminal)]
        # Screenshots through its D-Bus are otherwise only for the programs its desktop entries name.
        env = {**s.env, "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1"}
        try:
            s.processes.start(["kwin_wayland", *args], cls.kwin_log, env=env)
        except PermissionError:
            # Its file capability (CAP_SYS_RESOURCE) cannot be granted here, so exec refuses it: a
            # copy has none.
            copy = s.dir / "kwin_wayland"
            shutil.copy(shutil.which("kwin_wayland"), copy)
            s.processes.start([str(copy), *args], cls.kwin_log, env=env)
        d.wait_for("KWin's X display", lambda: display.exists() and display.read_text().strip())
        s.env.update({"WAYLAND_DISPLAY": "wayland-qs", "DISPLAY": display.read_text().strip(),
                      "XDG_CURRENT_DESKTOP": "KDE", "XDG_SESSION_TYPE": "wayland"})
        d.wait_for("the terminal", lambda: cls.window(lambda w: w["cls"] == "xterm"))
        s.start_usage_server()
        s.start_app()
        d.wait_for("the dashboard", cls.dashboard, timeout=60)
        time.sleep(4)  # the orbs' first figures

    @classmethod
    def script(cls, body):
        """Runs a KWin script, whose say(value) is returned here."""
        s = cls.session
        marker = "qs-" + uuid.uuid4().hex[:12]
        path = s.dir / f"{marker}.js"
        path.write_text(f"{DESCRIBE}\nfunction say(v) {{ print('{marker} ' + JSON.stringify(v)); }}\n{body}\n")
        scripting = ("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting")
        (number,) = s.call(*scripting, "loadScript", d.GLib.Variant("(ss)", (str(path), marker)), "(i)")
        try:
            s.call("org.kde.KWin", f"/{number}", "org.kde.kwin.Script", "run")
            # print() goes to KWin's standard error.
            line = d.wait_for(f"script {marker}'s answer", lambda: next(
                (line for line in cls.kwin_log.read_text(errors="replace").splitlines() if f"js: {marker} " in line),
                None), timeout=10)
        finally:
            s.call(*scripting, "unloadScript", d.GLib.Variant("(s)", (marker,)), "(b)")
        return json.loads(line.split(f"js: {marker} ", 1)[1])

    @classmethod
    def dashboard(cls):
        return cls.window(lambda w: w["cls"] == d.APP_ID and w["caption"] == "Quotasphere")

    @classmethod
    def windows(cls):
        return cls.script("var all = []; each(function (c) { all.push(describe(c)); }); say(all);")

    @classmethod
    def window(cls, pick):
        return next((w for w in cls.windows() if pick(w)), None)

    def act(self, caption, action):
        """Runs `action` (a script statement on c) on the window of that caption."""
        self.script(f"each(function (c) {{ if (c.caption === {json.dumps(caption)}) {{ {action}; }} }}); say(0);")

    def shot(self, name):
        """The whole screen, as KWin draws it (ScreenShot2: raw ARGB32 through a pipe)."""
        s = self.session
        read, write = os.pipe()
        fds = d.Gio.UnixFDList.new()
        fds.append(write)
        os.close(write)
        reply, _ = s.bus.call_with_unix_fd_list_sync(
            "org.kde.KWin.ScreenShot2", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureArea",
            d.GLib.Variant("(iiuua{sv}h)", (0, 0, *d.SCREEN, {}, 0)), d.GLib.VariantType("(a{sv})"),
            d.Gio.DBusCallFlags.NONE, 10000, fds, None)
        image = reply.unpack()[0]
        with os.fdopen(read, "rb") as pipe:
            raw = pipe.read(image["stride"] * image["height"])
        path = s.dir / f"{name}.png"
        # Little-endian ARGB32 is B, G, R, A in memory.
        subprocess.run(["convert", "-size", f"{image['stride'] // 4}x{image['height']}", "-depth", "8", "bgra:-",
                        "-alpha", "off", str(path)], input=raw, check=True)
        d.keep(path, f"kwin-{name}.png")
        return path

    def test_1_it_runs_on_wayland_named_as_its_desktop_entry(self):
        dashboard = self.dashboard()
        self.assertFalse(dashboard["x11"], "the dashboard went through XWayland")
        self.assertEqual(dashboard["entry"] + ".desktop", d.DESKTOP_ENTRY.name)
        self.assertEqual(dashboard["layer"], NORMAL_LAYER)

    def test_2_closed_without_a_status_area_it_is_minimised(self):
        self.act("Quotasphere", "c.closeWindow()")
        d.wait_for("the dashboard minimised", lambda: self.dashboard()["minimized"])
        # Back as a click in the task bar brings it. Another start cannot: KWin grants no
        # activation token to a program started without one.
        self.act("Quotasphere", "c.minimized = false")
        d.wait_for("the dashboard shown again", lambda: not self.dashboard()["minimized"])

    def test_3_a_widget_stays_above_the_focused_terminal_where_it_was_put(self):
        s = self.session
        d.wait_for("the tray icon registered", d.start_status_area(s))
        s.choose_tray_item("Pop out Claude")
        pid = self.dashboard()["pid"]
        widget = lambda: self.window(lambda w: w["pid"] == pid and w["caption"] != "Quotasphere")  # noqa: E731
        placed = d.wait_for("the widget", widget)
        time.sleep(3)
        self.assertFalse(placed["x11"])
        self.assertEqual(placed["layer"], ABOVE_LAYER)
        self.assertEqual(d.rect_of(placed), (d.SCREEN[0] - 240 - 166, 30, 240, 300))

        # The terminal over the widget's place, then given the focus.
        self.act("xterm", f"c.frameGeometry = {{x: {placed['x'] - 200}, y: 0, width: 700, height: 500}}")
        self.act("xterm", "workspace.activeClient = c")
        time.sleep(1)
        terminal = self.window(lambda w: w["cls"] == "xterm")
        self.assertTrue(terminal["active"], "the terminal did not take the focus")
        self.assertEqual((terminal["x"], terminal["y"]), (placed["x"] - 200, 0))
        now = widget()
        self.assertGreater(now["stack"], terminal["stack"], "the terminal covers the widget")
        self.assertEqual(d.rect_of(now), d.rect_of(placed))
        d.widget_painted(self, self.shot("widget-over-terminal"), d.rect_of(placed))
        s.choose_tray_item("Pop out Claude")  # closes it again
        d.wait_for("the widget closed", lambda: widget() is None)

    def test_4_the_dashboard_is_whole_maximised(self):
        self.act("Quotasphere", "c.setMaximize(true, true); workspace.activeClient = c")
        area = self.script("say(workspace.clientArea(KWin.MaximizeArea, 0, 1));")
        d.whole_when_maximised(self, self.dashboard, (area["width"], area["height"]),
                               lambda: self.shot("dashboard-maximised"))

    def test_5_no_critical_in_the_output(self):
        self.assertEqual(self.session.criticals(), [], self.session.app_output()[-4000:])


if __name__ == "__main__":
    unittest.main()
