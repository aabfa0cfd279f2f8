"""sway (wlroots), headless: widgets as layer surfaces above a focused terminal, the dashboard
tiled, the tray icon in Waybar's tray, and closing without a status area."""

import json
import os
import re
import subprocess
import time
import unittest
from pathlib import Path

import desktops as d

BAR_HEIGHT = 28

# The tray's gauge: calm, under the alert threshold, critical.
STAGE_COLOURS = {
    "4ade80": lambda r, g, b: r < 130 and g > 180 and 90 < b < 170,
    "facc15": lambda r, g, b: r > 200 and g > 170 and b < 90,
    "f43f5e": lambda r, g, b: r > 200 and g < 110 and 50 < b < 140,
}


@unittest.skipUnless(d.installed("sway", "swaymsg", "grim", "foot", "waybar"), "sway, grim, foot or waybar missing")
class Sway(d.DesktopCase):
    desktop = "sway"

    @classmethod
    def start(cls):
        user = d.desktop_user()
        if user is None:
            raise unittest.SkipTest("sway runs as a user of its own, which only root can make")
        s = cls.session
        run = s.dir / "sway-run"
        run.mkdir(mode=0o700)
        os.chown(run, user.pw_uid, user.pw_gid)
        config = s.dir / "sway.conf"
        config.write_text(f"output HEADLESS-1 resolution {d.SCREEN[0]}x{d.SCREEN[1]}\n"
                          "xwayland disable\ndefault_border pixel 2\n")
        s.processes.start(["sway", "-c", str(config)], s.dir / "sway.log", user=user.pw_uid, group=user.pw_gid,
                          extra_groups=[], cwd="/",
                          env={"PATH": "/usr/bin:/bin", "HOME": str(run), "XDG_RUNTIME_DIR": str(run),
                               "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"})
        display = d.wait_for("sway's socket", lambda: (run / "wayland-1").exists() and run / "wayland-1")
        s.sway_socket = str(d.wait_for("sway's IPC socket", lambda: next(run.glob("sway-ipc.*.sock"), None)))
        s.env["WAYLAND_DISPLAY"] = str(display)
        s.start_bus()
        waybar = s.dir / "waybar.json"
        waybar.write_text(json.dumps({"layer": "top", "position": "top", "height": BAR_HEIGHT,
                                      "modules-right": ["tray"], "tray": {"icon-size": 20, "spacing": 4}}))
        cls.waybar = s.processes.start(["waybar", "-c", str(waybar)], s.dir / "waybar.log", env=s.env)
        d.wait_for("Waybar's tray watcher", lambda: cls.watcher_owner() is not None)
        s.processes.start(["foot", "--app-id", "foot"], s.dir / "foot.log", env=s.env)
        d.wait_for("the terminal", lambda: cls.window("foot"))
        s.start_usage_server()
        s.start_app()
        d.wait_for("the dashboard", lambda: cls.window(d.APP_ID), timeout=60)
        time.sleep(4)  # the orbs' first figures

    @classmethod
    def watcher_owner(cls):
        try:
            return cls.session.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetNameOwner", d.GLib.Variant("(s)", ("org.kde.StatusNotifierWatcher",)), "(s)")
        except d.GLib.Error:
            return None

    @classmethod
    def window(cls, app_id):
        return next((w for w in d.sway_windows(d.sway_tree(cls.session)) if w.get("app_id") == app_id), None)

    def sway(self, *command):
        subprocess.run(["swaymsg", "-s", self.session.sway_socket, "--", *command], check=True, capture_output=True)

    def shot(self, name):
        path = self.session.dir / f"{name}.png"
        subprocess.run(["grim", str(path)], check=True, env=self.session.env)
        d.keep(path, f"sway-{name}.png")
        return path

    def orb_box(self, path, region):
        found, box = d.coloured_box(path, region, d.claude_orange)
        self.assertGreater(found, 50, f"no Claude orb in {region} of {path.name}")
        return box

    def test_1_identity_is_the_desktop_entry_and_the_tray_icon_is_a_gauge_in_waybar(self):
        self.assertEqual(self.window(d.APP_ID)["app_id"] + ".desktop", d.DESKTOP_ENTRY.name)
        item = d.wait_for("the tray icon", self.session.tray_item)
        gauge = re.compile(re.escape(d.APP_ID) + r"-gauge-(\d+)-([0-9a-f]{6})")
        name = d.wait_for("the tray's gauge", lambda: gauge.fullmatch(self.session.tray_icon_file(item)[0] or "")
                          and self.session.tray_icon_file(item)[0])
        found = self.session.tray_icon_file(item)[1]
        self.assertIsNotNone(found, f"{name} resolves to no icon file")
        percent, colour = gauge.fullmatch(name).groups()
        self.assertIn(colour, STAGE_COLOURS, name)
        self.assertIn(colour, self.tray_colours(self.shot("tray")), f"Waybar draws no ring of {name}")

        # A stage the figures cross: under a threshold above every figure the ring turns amber,
        # and a critical one loses its red with the colour change off. Waybar draws the new one.
        low, calm = "facc15", "4ade80"
        change, wanted = (({"alertThreshold": 100}, low) if colour == calm else ({"notifyTrayColor": False}, calm))
        preferences = Path(self.session.env["HOME"]) / "config/Gaugewell/preferences.json"
        preferences.parent.mkdir(parents=True, exist_ok=True)
        preferences.write_text(json.dumps(change))
        name = d.wait_for(f"the tray's gauge in #{wanted}",
                          lambda: (n := self.session.tray_icon_file(item)[0]).endswith("-" + wanted) and n)
        self.assertIsNotNone(self.session.tray_icon_file(item)[1], f"{name} resolves to no icon file")
        shown = d.wait_for(f"Waybar drawing #{wanted}", lambda: wanted in self.tray_colours(self.shot("tray-changed")),
                           timeout=10)
        self.assertTrue(shown)
        title = self.session.property(*item, "org.kde.StatusNotifierItem", "Title")
        self.assertRegex(title, r"^Claude 5-hour \d+ % · ")
        preferences.unlink()
        d.wait_for(f"the tray's gauge in #{colour} again",
                   lambda: self.session.tray_icon_file(item)[0].endswith("-" + colour))

    def tray_colours(self, path):
        """The stage colours Waybar's tray, at the bar's right end, draws."""
        region = (d.SCREEN[0] - 120, 0, d.SCREEN[0], BAR_HEIGHT)
        return {colour for colour, near in STAGE_COLOURS.items() if d.coloured_box(path, region, near)[0] >= 4}

    def test_2_a_widget_stays_above_the_focused_terminal_where_it_was_put(self):
        # The terminal alone under the widget: the dashboard waits on another workspace.
        self.sway(f'[app_id="{d.APP_ID}"]', "move", "to", "workspace", "2")
        self.session.choose_tray_item("Pop out Claude")
        time.sleep(4)
        # A layer surface, not a window of the tree: sway tiles no widget.
        ids = [w.get("app_id") for w in d.sway_windows(d.sway_tree(self.session))]
        self.assertEqual(sorted(ids), sorted(["foot", d.APP_ID]))
        # Below Waybar's bar, whose tray gauge may be orange itself.
        right = (d.SCREEN[0] - 520, BAR_HEIGHT, d.SCREEN[0], 420)
        placed = self.orb_box(self.shot("widget"), right)
        self.sway('[app_id="foot"]', "focus")
        focused = next(w for w in d.sway_windows(d.sway_tree(self.session)) if w.get("focused"))
        self.assertEqual(focused["app_id"], "foot")
        time.sleep(1)
        after_focus = self.orb_box(self.shot("widget-over-terminal"), right)
        # The orb's liquid and rings move: its orange spans a few pixels more or less from one
        # picture to the next. A widget the compositor put elsewhere would be hundreds away.
        for a, b in zip(placed, after_focus):
            self.assertAlmostEqual(a, b, delta=16)

        # Dragging it is not tried: a headless sway has no pointer to press with.
        self.session.choose_tray_item("Pop out Claude")  # closes it again
        time.sleep(1)
        self.sway(f'[app_id="{d.APP_ID}"]', "move", "to", "workspace", "1")

    def test_3_the_dashboard_is_whole_tiled(self):
        for layout, name in (("splith", "beside-terminal"), ("tabbed", "alone")):
            self.sway(f'[app_id="{d.APP_ID}"]', "focus")
            self.sway("layout", layout)
            time.sleep(2)
            rect = self.window(d.APP_ID)["rect"]
            d.orbs_in_middle(self, self.shot(f"dashboard-{name}"),
                             (rect["x"], rect["y"], rect["width"], rect["height"]))

    def test_4_closed_without_a_status_area_it_stays(self):
        self.sway(f'[app_id="{d.APP_ID}"]', "kill")
        d.wait_for("the dashboard hidden", lambda: self.window(d.APP_ID) is None)
        # Back through another start, which hands over to the running one.
        subprocess.run([str(d.BINARY)], env={**self.session.env, "XDG_DATA_HOME": self.session.env["HOME"] + "/data"},
                       timeout=30, capture_output=True)
        d.wait_for("the dashboard shown again", lambda: self.window(d.APP_ID))
        d.os.killpg(self.waybar.pid, d.signal.SIGTERM)
        d.wait_for("the tray gone", lambda: self.watcher_owner() is None)
        time.sleep(1)
        self.sway(f'[app_id="{d.APP_ID}"]', "kill")
        time.sleep(2)
        self.assertIsNotNone(self.window(d.APP_ID), "closed without a tray to bring it back, the dashboard went")

    def test_5_no_critical_in_the_output(self):
        self.assertEqual(self.session.criticals(), [], self.session.app_output()[-4000:])


if __name__ == "__main__":
    unittest.main()
