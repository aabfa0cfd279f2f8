"""X11 under xfwm4 on Xvfb: the window's class, closing with and without a status area, the
dashboard back where it was and whole maximised, a widget above a focused terminal."""

import re
import subprocess
import time
import unittest

import desktops as d


@unittest.skipUnless(d.installed("Xvfb", "xfwm4", "xterm", "xdotool", "xprop", "wmctrl", "import"),
                     "Xvfb, xfwm4, xterm, xdotool, xprop, wmctrl or ImageMagick missing")
class Xfwm4(d.DesktopCase):
    desktop = "xfwm4"

    @classmethod
    def start(cls):
        s = cls.session
        d.start_xvfb(s)
        s.start_bus()
        s.processes.start(["xfwm4", "--compositor=off"], s.dir / "xfwm4.log", env=s.env)
        d.wait_for("xfwm4", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in d.x11(s, "xprop", "-root"))
        s.processes.start(["xterm", "-name", "xterm"], s.dir / "xterm.log", env=s.env)
        d.wait_for("the terminal", lambda: d.x11_windows(s, "xterm"))
        s.start_usage_server()
        s.start_app()
        cls.dashboard = d.wait_for("the dashboard", cls.visible_dashboard, timeout=60)
        time.sleep(4)  # the orbs' first figures

    @classmethod
    def visible_dashboard(cls):
        for window in d.x11_windows(cls.session, d.APP_ID):
            try:
                if "Quotasphere" in d.x11_property(cls.session, window, "WM_NAME") and cls.mapped(window):
                    return window
            except subprocess.CalledProcessError:
                continue  # a window of the start that went between the search and the read
        return None

    @classmethod
    def mapped(cls, window):
        return "window state: Normal" in d.x11(cls.session, "xprop", "-id", str(window), "WM_STATE")

    def reopen(self):
        """Another start of the program, which hands over to the running one."""
        s = self.session
        subprocess.run([str(d.BINARY)], env={**s.env, "XDG_DATA_HOME": s.env["HOME"] + "/data"}, timeout=30,
                       capture_output=True)
        d.wait_for("the dashboard shown again", self.visible_dashboard)

    def state(self, window):
        return d.x11_property(self.session, window, "_NET_WM_STATE")

    def test_1_the_class_is_the_desktop_entry(self):
        wm_class = d.x11_property(self.session, self.dashboard, "WM_CLASS")
        self.assertEqual(wm_class, f'"{d.APP_ID}", "{d.APP_ID}"')
        self.assertEqual(d.DESKTOP_ENTRY.name, d.APP_ID + ".desktop")
        self.assertIn(f"StartupWMClass={d.APP_ID}\n", d.DESKTOP_ENTRY.read_text())

    def test_2_closed_without_a_status_area_it_is_minimised_then_a_tray_takes_over(self):
        s = self.session
        d.x11(s, "wmctrl", "-i", "-c", str(self.dashboard))
        d.wait_for("the dashboard minimised", lambda: "_NET_WM_STATE_HIDDEN" in self.state(self.dashboard))
        self.assertIn("window state: Iconic", d.x11(s, "xprop", "-id", str(self.dashboard), "WM_STATE"))
        self.reopen()

        d.wait_for("the tray icon registered", d.start_status_area(s))
        time.sleep(1)
        d.x11(s, "xdotool", "windowmove", str(self.dashboard), "150", "120")
        time.sleep(1)
        before = d.x11_geometry(s, self.dashboard)
        d.x11(s, "wmctrl", "-i", "-c", str(self.dashboard))
        d.wait_for("the dashboard hidden", lambda: self.visible_dashboard() is None)
        self.assertNotIn("Iconic", d.x11(s, "xprop", "-id", str(self.dashboard), "WM_STATE"))
        self.reopen()
        time.sleep(1)
        after = d.x11_geometry(s, self.visible_dashboard())
        self.assertEqual(after[:2], before[:2], "the dashboard came back elsewhere")

    def test_3_a_widget_stays_above_the_focused_terminal_where_it_was_put(self):
        s = self.session
        self.assertTrue(s.tray_item(), "needs the status area of the test before")
        s.choose_tray_item("Pop out Claude")
        widget = d.wait_for("the widget", lambda: next(
            (w for w in d.x11_windows(s, d.APP_ID) if w != self.dashboard and self.mapped(w)),
            None))
        time.sleep(3)
        self.assertIn("_NET_WM_STATE_ABOVE", self.state(widget))
        placed = d.x11_geometry(s, widget)
        self.assertEqual(placed, (d.SCREEN[0] - 240 - 166, 30, 240, 300))

        # The terminal over the widget's place, then given the focus.
        terminal = d.x11_windows(s, "xterm")[0]
        d.x11(s, "xdotool", "windowmove", str(terminal), str(placed[0] - 200), "0")
        d.x11(s, "xdotool", "windowsize", str(terminal), "700", "500")
        d.x11(s, "xdotool", "windowactivate", "--sync", str(terminal))
        time.sleep(1)
        self.assertEqual(int(d.x11(s, "xdotool", "getactivewindow")), terminal)
        stacking = d.x11(s, "xprop", "-root", "_NET_CLIENT_LIST_STACKING")
        order = [int(w, 16) for w in stacking.split("#", 1)[1].replace(",", " ").split()]
        self.assertGreater(order.index(widget), order.index(terminal), "the terminal covers the widget")
        self.assertEqual(d.x11_geometry(s, widget), placed)
        d.widget_painted(self, d.x11_shot(s, "widget-over-terminal"), placed)
        s.choose_tray_item("Pop out Claude")  # closes it again

    def test_4_the_dashboard_is_whole_maximised(self):
        s = self.session
        dashboard = d.wait_for("the dashboard on screen", self.visible_dashboard)
        d.x11(s, "wmctrl", "-i", "-r", str(dashboard), "-b", "add,maximized_vert,maximized_horz")
        time.sleep(3)
        rect = d.x11_geometry(s, dashboard)
        self.assertGreater(rect[2], d.SCREEN[0] * 0.9)
        self.assertGreater(rect[3], d.SCREEN[1] * 0.85)
        d.orbs_in_middle(self, d.x11_shot(s, "dashboard-maximised"), rect)

    def test_5_a_screen_reader_names_every_control_and_reads_each_orb(self):
        nodes = d.accessible_tree(self.session, 40)
        buttons = {name for _, role, name in nodes if role == "push button"}
        providers = ("Claude", "Codex", "Antigravity")
        self.assertLessEqual({"Close", "Minimize", "Zoom", "Settings", *(f"Pop out {p}" for p in providers)}, buttons)
        meters = [name for _, role, name in nodes if role == "level bar"]
        self.assertEqual([m.split(",")[0] for m in meters], list(providers), meters)
        for meter in meters:
            self.assertRegex(meter, r"^\w+, [^:]+: \d+ % left, resets in ", meter)
        # The countdowns tick each second on screen, but are read to the minute, never as a clock.
        clocks = [name for _, _, name in nodes if re.search(r"\d+:\d\d:\d\d|\d+ s\b", name or "")]
        self.assertEqual(clocks, [])

    def test_6_no_critical_in_the_output(self):
        self.assertEqual(self.session.criticals(), [], self.session.app_output()[-4000:])


if __name__ == "__main__":
    unittest.main()
