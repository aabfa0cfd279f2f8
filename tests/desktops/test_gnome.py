"""GNOME Shell, headless under Wayland: the application through XWayland, named as its desktop
entry; a notification shown by GNOME Shell and its click showing the dashboard; closing without a
status area minimises; a widget above a focused terminal and at its place; the dashboard whole
maximised; as GNOME Shell's own scripting (Eval, in unsafe mode) and screenshots say."""

import json
import time
import unittest
from datetime import datetime, timedelta, timezone

import desktops as d

# What Eval reports of each window: GNOME's own view of it, the app it took it for included.
DESCRIBE = """
const { Meta, Shell } = imports.gi;
const tracker = Shell.WindowTracker.get_default();
const all = global.get_window_actors().map(a => a.meta_window);
const stacked = global.display.sort_windows_by_stacking(all);
const describe = w => {
  const r = w.get_frame_rect();
  const app = tracker.get_window_app(w);
  return {cls: w.get_wm_class(), instance: w.get_wm_class_instance(), title: w.get_title(),
          x11: w.get_client_type() === Meta.WindowClientType.X11, above: w.is_above(),
          x: r.x, y: r.y, w: r.width, h: r.height, focus: w.has_focus(), minimized: w.minimized,
          app: app ? app.get_id() : null, appName: app ? app.get_name() : null, stack: stacked.indexOf(w)};
};
const find = title => all.find(w => w.get_title() === title);
"""


def low_codex_replay(folder):
    """Figures where Codex has 15 % left: below the alert threshold, so the server raises a notice."""
    later = lambda minutes: (datetime.now(timezone.utc) + timedelta(minutes=minutes)).strftime("%Y-%m-%dT%H:%M:%SZ")  # noqa: E731
    full = {"rate_limit_pct": 0, "resetsAt": later(300), "available": True, "stale": False}
    figures = {"claude": {**full, "rate_limit_pct": 40, "rate_limit_pct_secondary": 10, "resetsAt_secondary": later(6000)},
               "codex": {**full, "rate_limit_pct": 85, "resetsAt": later(100), "reset_credits": None},
               "antigravity": {**full, "rate_limit_pct_secondary": 0, "resetsAt_secondary": later(200)}}
    path = folder / "replay.json"
    path.write_text(json.dumps([{"data": figures}]))
    return path


@unittest.skipUnless(d.installed("gnome-shell", "gjs", "Xwayland", "foot", "dbus-daemon"),
                     "gnome-shell, gjs, Xwayland, foot or dbus-daemon missing")
class GnomeShell(d.DesktopCase):
    desktop = "gnome"

    @classmethod
    def start(cls):
        s = cls.session
        s.start_bus()
        # GNOME Shell finds the desktop entry where the package would put it, and the program it
        # runs on its PATH (an entry whose program is missing is no app to it).
        data = s.install_entry()
        programs = s.dir / "bin"
        programs.mkdir()
        (programs / "quotasphere").symlink_to(d.BINARY)
        env = {**s.env, "DBUS_SYSTEM_BUS_ADDRESS": d.private_system_bus(s), "XDG_DATA_HOME": str(data),
               "PATH": f"{programs}:{s.env['PATH']}"}
        s.processes.start(["gnome-shell", "--headless", "--wayland", "--virtual-monitor",
                           f"{d.SCREEN[0]}x{d.SCREEN[1]}", "--wayland-display", "wayland-qs", "--unsafe-mode"],
                          s.dir / "gnome-shell.log", env=env)
        d.wait_for("GNOME Shell", lambda: cls.eval_ok("!Main.layoutManager._startingUp"), timeout=60)
        # It starts in the overview, which covers the windows.
        cls.eval("Main.overview.hide()")
        d.wait_for("the overview hidden", lambda: cls.eval("!Main.overview.visible"))
        display, authority = cls.eval("[imports.gi.GLib.getenv('DISPLAY'), imports.gi.GLib.getenv('XAUTHORITY')]")
        s.env.update({"WAYLAND_DISPLAY": "wayland-qs", "DISPLAY": display, "XAUTHORITY": authority,
                      "XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_TYPE": "wayland"})
        s.processes.start(["foot", "--app-id", "foot"], s.dir / "foot.log", env=s.env)
        d.wait_for("the terminal", lambda: cls.window("foot"))
        s.start_usage_server(["--replay", str(low_codex_replay(s.dir))])
        s.start_app()
        d.wait_for("the dashboard", lambda: cls.window("Quotasphere"), timeout=60)
        time.sleep(4)  # the orbs' first figures

    @classmethod
    def eval(cls, code):
        """The value of a script run inside GNOME Shell (which answers it as JSON)."""
        ok, text = cls.session.call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                                    d.GLib.Variant("(s)", (f"{DESCRIBE}\n(() => {code})()",)), "(bs)")
        if not ok:
            raise AssertionError(f"GNOME Shell refused {code!r}: {text}")
        return json.loads(text) if text else None

    @classmethod
    def eval_ok(cls, code):
        try:
            return cls.eval(code)
        except (d.GLib.Error, AssertionError):
            return False

    @classmethod
    def window(cls, title):
        return cls.eval(f"{{ const w = find({json.dumps(title)}); return w ? describe(w) : null; }}")

    def act(self, title, action):
        """Runs `action` (a statement on w) on the window of that title."""
        self.eval(f"{{ const w = find({json.dumps(title)}); {action}; return 0; }}")

    def shot(self, name):
        path = self.session.dir / f"{name}.png"
        self.session.call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
                          "Screenshot", d.GLib.Variant("(bbs)", (False, False, str(path))), "(bs)")
        d.keep(path, f"gnome-{name}.png")
        return path

    def work_area(self):
        return self.eval("{ const a = global.workspace_manager.get_active_workspace().get_work_area_for_monitor(0);"
                         " return {x: a.x, y: a.y, w: a.width, h: a.height}; }")

    def notices(self):
        """The notifications in GNOME Shell's message tray, each with the app it was filed under."""
        return self.eval("Main.messageTray.getSources().flatMap(s => s.notifications.map(n => "
                         "({app: s.app ? s.app.get_id() : null, source: s.title, title: n.title, body: n.bannerBodyText,"
                         " icon: n.gicon ? n.gicon.to_string() : null})))")

    def test_1_it_runs_through_xwayland_named_as_its_desktop_entry(self):
        dashboard = self.window("Quotasphere")
        self.assertTrue(dashboard["x11"], "on GNOME the widgets need XWayland to stay above")
        self.assertEqual((dashboard["cls"], dashboard["instance"]), (d.APP_ID, d.APP_ID))
        # GNOME took it for the desktop entry's app: its name and icon in the top bar and the dock.
        self.assertEqual((dashboard["app"], dashboard["appName"]), (d.DESKTOP_ENTRY.name, "Quotasphere"))

    def test_2_a_notification_reaches_gnome_shell_and_its_click_shows_the_minimised_dashboard(self):
        notice = d.wait_for("the notification in GNOME Shell", lambda: next(
            (n for n in self.notices() if n["title"] == "Codex quota low"), None), timeout=30)
        self.assertRegex(notice["body"], r"^Codex: 15 % left in the current window, resets in 1:[34]\d$")
        self.assertEqual((notice["app"], notice["source"], notice["icon"]), (d.DESKTOP_ENTRY.name, "Quotasphere", d.APP_ID))
        self.shot("notification")

        # Stock GNOME has no status area: closing keeps the dashboard in the dock, minimised.
        self.act("Quotasphere", "w.delete(global.get_current_time())")
        d.wait_for("the dashboard minimised", lambda: self.window("Quotasphere")["minimized"])
        self.eval("{ Main.messageTray.getSources().forEach(s => s.notifications"
                  ".filter(n => n.title === 'Codex quota low').forEach(n => n.activate())); return 0; }")
        d.wait_for("the dashboard shown by the click", lambda: not self.window("Quotasphere")["minimized"])

    def test_3_a_widget_stays_above_the_focused_terminal_where_it_was_put(self):
        s = self.session
        # A status area, as GNOME's AppIndicator extension gives; its notifications stay GNOME's.
        d.wait_for("the tray icon registered", d.start_status_area(s, "--tray-only"))
        s.choose_tray_item("Pop out Claude")
        widget = lambda: self.eval("{ const w = all.find(w => w.get_wm_class() === '%s' && w.get_title() !== "  # noqa: E731
                                   "'Quotasphere'); return w ? describe(w) : null; }" % d.APP_ID)
        placed = d.wait_for("the widget", widget)
        time.sleep(3)
        self.assertTrue(placed["above"], "the widget does not ask to stay above")
        # Where it was put; GNOME keeps it below its top bar.
        expected = (d.SCREEN[0] - 240 - 166, max(30, self.work_area()["y"]), 240, 300)
        self.assertEqual(d.rect_of(placed), expected)

        # The terminal over the widget's place, then given the focus.
        self.act("foot", f"w.move_resize_frame(true, {expected[0] - 200}, {expected[1]}, 700, 500)")
        self.act("foot", "w.activate(global.get_current_time())")
        time.sleep(1)
        terminal = self.window("foot")
        self.assertTrue(terminal["focus"], "the terminal did not take the focus")
        now = widget()
        self.assertGreater(now["stack"], terminal["stack"], "the terminal covers the widget")
        self.assertEqual(d.rect_of(now), expected)
        d.widget_painted(self, self.shot("widget-over-terminal"), expected)
        s.choose_tray_item("Pop out Claude")  # closes it again
        d.wait_for("the widget closed", lambda: widget() is None)

    def test_4_the_dashboard_is_whole_maximised(self):
        self.act("Quotasphere", "w.maximize(Meta.MaximizeFlags.BOTH); w.activate(global.get_current_time())")
        area = self.work_area()
        d.whole_when_maximised(self, lambda: self.window("Quotasphere"), (area["w"], area["h"]),
                               lambda: self.shot("dashboard-maximised"))

    def test_5_no_critical_in_the_output(self):
        self.assertEqual(self.session.criticals(), [], self.session.app_output()[-4000:])


if __name__ == "__main__":
    unittest.main()
