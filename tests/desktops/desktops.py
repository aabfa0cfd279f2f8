"""Real compositors started headless, a session bus, the usage server's demo figures and the
application inside them, and what each compositor says about its windows."""

import fcntl
import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gio, GLib, Gtk  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
BINARY = Path(os.environ.get("QS_BINARY", REPO / "build/release/quotasphere"))
APP_ID = "com.quotasphere.desktop"
# The desktop entry as the build configures it from packaging/.
DESKTOP_ENTRY = BINARY.parent / "packaging" / f"{APP_ID}.desktop"
# sway refuses to run as root; it runs as a user of its own.
DESKTOP_USER = "qsdesktop"
SCREEN = (1600, 1000)
ARTIFACTS = Path(os.environ.get("QS_DESKTOP_ARTIFACTS", REPO / "tests/desktops/artifacts"))


def wait_for(what, check, timeout=30.0, every=0.2):
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(every)


def installed(*programs):
    return all(shutil.which(program) for program in programs)


class Processes:
    """Children started here, each ended by its own process group at the end."""

    def __init__(self):
        self.children = []

    def start(self, args, log, **kwargs):
        out = open(log, "wb")
        child = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                 start_new_session=True, **kwargs)
        out.close()
        self.children.append(child)
        return child

    def stop(self):
        for child in reversed(self.children):
            if child.poll() is None:
                try:
                    os.killpg(child.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for child in reversed(self.children):
            try:
                child.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait()
        self.children.clear()


def port_open(port):
    with socket.socket() as probe:
        probe.settimeout(0.5)
        return probe.connect_ex(("127.0.0.1", port)) == 0


class PortLock:
    """The usage server's contract port is shared with every other run on this machine. Held
    once by the whole run (run.py) or by each desktop's tests; taken again inside, it is a no-op."""

    held = 0

    def __enter__(self):
        if PortLock.held == 0:
            PortLock.file = open("/tmp/qs-port-8000.lock", "a")
            fcntl.flock(PortLock.file, fcntl.LOCK_EX)
        PortLock.held += 1
        return self

    def __exit__(self, *_):
        PortLock.held -= 1
        if PortLock.held == 0:
            fcntl.flock(PortLock.file, fcntl.LOCK_UN)
            PortLock.file.close()


class DesktopCase(unittest.TestCase):
    """One desktop's tests: its session started once by `start`, under the port lock, and ended
    however the start went."""

    desktop = None

    @classmethod
    def setUpClass(cls):
        cls.lock = PortLock().__enter__()
        cls.session = Session(cls.desktop)
        try:
            cls.start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()
        cls.lock.__exit__()


def desktop_user():
    """The user sway runs as (made once); None where users cannot be made (not root)."""
    try:
        return pwd.getpwnam(DESKTOP_USER)
    except KeyError:
        if os.geteuid() != 0:
            return None
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", DESKTOP_USER],
                       check=True)
        return pwd.getpwnam(DESKTOP_USER)


class Session:
    """One desktop's run: a folder, a session bus, the demo usage server, the processes."""

    def __init__(self, name):
        self.name = name
        self.dir = Path(tempfile.mkdtemp(prefix=f"qs-desktop-{name}-"))
        os.chmod(self.dir, 0o755)
        self.processes = Processes()
        self.env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": str(self.dir / "home"),
                    "XDG_RUNTIME_DIR": str(self.dir / "run")}
        for folder in ("home", "run"):
            (self.dir / folder).mkdir(mode=0o700)
        self.app_log = self.dir / "app.log"
        self.app = None

    def start_bus(self):
        daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True,
                                  env=self.env)
        self.processes.children.append(daemon)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = daemon.stdout.readline().decode().strip()
        self.bus = Gio.DBusConnection.new_for_address_sync(
            self.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def start_usage_server(self, args=("--demo",)):
        wait_for("port 8000 free", lambda: not port_open(8000), timeout=15)
        self.processes.start(["python3", str(REPO / "server/server.py"), *args], self.dir / "server.log",
                             env={**os.environ, "HOME": self.env["HOME"]})
        wait_for("usage server on 8000", lambda: port_open(8000))

    def install_entry(self):
        """The desktop entry and the icons where a desktop looks them up, as the package puts them;
        the data folder."""
        data = Path(self.env["HOME"]) / "data"
        (data / "applications").mkdir(parents=True, exist_ok=True)
        shutil.copy(DESKTOP_ENTRY, data / "applications")
        shutil.copytree(BINARY.parent / "app/shell/icons/hicolor", data / "icons/hicolor", dirs_exist_ok=True)
        return data

    def start_app(self, extra_env=None):
        home = Path(self.env["HOME"])
        self.install_entry()
        env = {**self.env, "XDG_DATA_HOME": str(home / "data"), "XDG_CONFIG_HOME": str(home / "config"),
               "XDG_CACHE_HOME": str(home / "cache"), "XDG_STATE_HOME": str(home / "state"),
               "XDG_DATA_DIRS": f"{home / 'data'}:/usr/local/share:/usr/share", **(extra_env or {})}
        self.app = self.processes.start([str(BINARY)], self.app_log, env=env)
        return self.app

    def app_output(self):
        return self.app_log.read_text(errors="replace") if self.app_log.exists() else ""

    def criticals(self):
        return [line for line in self.app_output().splitlines() if "CRITICAL" in line]

    def stop(self):
        self.processes.stop()
        # The application's output and the compositor's, for a failure to be read.
        for log in self.dir.glob("*.log"):
            keep(log, f"{self.name}-{log.name}")
        shutil.rmtree(self.dir, ignore_errors=True)

    # --- the tray, as a status area reads it ---------------------------------------------

    def call(self, name, path, interface, method, args=None, reply=None):
        return self.bus.call_sync(name, path, interface, method, args,
                                  GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 5000,
                                  None).unpack()

    def property(self, name, path, interface, prop):
        return self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (interface, prop)), "(v)")[0]

    def tray_item(self):
        """The application's StatusNotifierItem, as (bus name, object path), once registered."""
        watcher = ("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher")
        try:
            items = self.property(*watcher, "RegisteredStatusNotifierItems")
        except GLib.Error:
            return None
        for item in items:
            name, _, path = item.partition("/")
            return name, "/" + path if path else "/StatusNotifierItem"
        return None

    def tray_icon_file(self, item):
        """The file a status area draws the tray icon from: its theme path first, then the theme."""
        interface = "org.kde.StatusNotifierItem"
        name = self.property(*item, interface, "IconName")
        theme_path = self.property(*item, interface, "IconThemePath")
        if not name or name.startswith("/"):
            return name, None  # a path is no name: hosts draw it as a missing icon
        # Some hosts search the item's folder alone, others add it to the installed themes.
        for search in ([theme_path] if theme_path else [], Gtk.IconTheme.new().get_search_path() + [theme_path]):
            theme = Gtk.IconTheme.new()
            theme.set_search_path([path for path in search if path])
            info = theme.lookup_icon(name, 22, 0)
            if info:
                return name, info.get_filename()
        return name, None

    def choose_tray_item(self, label):
        """Clicks the tray menu's item of that label, as a status area does."""
        item = wait_for("the tray icon", self.tray_item)
        menu = self.property(*item, "org.kde.StatusNotifierItem", "Menu")
        _, layout = self.call(item[0], menu, "com.canonical.dbusmenu", "GetLayout",
                              GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        for entry_id, props, _ in layout[2]:
            if props.get("label") == label:
                self.call(item[0], menu, "com.canonical.dbusmenu", "Event",
                          GLib.Variant("(isvu)", (entry_id, "clicked", GLib.Variant("s", ""), 0)))
                return
        raise AssertionError(f"no tray item {label!r} in {[p.get('label') for _, p, _ in layout[2]]}")


# --- pictures -------------------------------------------------------------------------


def accessible_tree(session, depth):
    """The application's accessible nodes as (depth, role, name), read through AT-SPI."""
    run = subprocess.run(["/usr/bin/python3", str(Path(__file__).parent / "atspi_tree.py"),
                          f"{APP_ID},Quotasphere", str(depth)], capture_output=True, text=True, timeout=60,
                         env=session.env)
    if run.returncode != 0:
        raise AssertionError(f"the application is not in the AT-SPI tree: {run.stderr[-2000:]}")
    return [(node["depth"], node["role"], node["name"]) for node in map(json.loads, run.stdout.splitlines())]


def load_rgb(path):
    """A screenshot as (width, height, rows of (r, g, b)), through ImageMagick's plain text."""
    out = subprocess.run(["convert", str(path), "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    size = subprocess.run(["identify", "-format", "%w %h", str(path)], check=True, capture_output=True,
                          text=True).stdout.split()
    width, height = int(size[0]), int(size[1])
    return width, height, out


def coloured_box(path, region, is_colour):
    """The bounding box (x0, y0, x1, y1) of the pixels inside region (x0, y0, x1, y1) that
    is_colour(r, g, b) picks, and how many there are."""
    width, _, data = load_rgb(path)
    x0, y0, x1, y1 = region
    found, box = 0, [x1, y1, x0, y0]
    for y in range(y0, y1, 2):
        row = y * width * 3
        for x in range(x0, x1, 2):
            r, g, b = data[row + 3 * x:row + 3 * x + 3]
            if is_colour(r, g, b):
                found += 1
                box = [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]
    return found, box


def claude_orange(r, g, b):
    """The Claude orb's ring and liquid: a strong orange."""
    return r > 200 and 80 < g < 190 and b < 90


def keep(path, name):
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    target = ARTIFACTS / name
    shutil.copy(path, target)
    return target


def sway_tree(session):
    out = subprocess.run(["swaymsg", "-s", session.sway_socket, "-t", "get_tree"], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def sway_windows(tree):
    """Every window of sway's tree, tiled and floating."""
    found = []
    stack = [tree]
    while stack:
        node = stack.pop()
        if node.get("type") in ("con", "floating_con") and (node.get("app_id") or node.get("window_properties")):
            found.append(node)
        stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
    return found


# --- X11 ------------------------------------------------------------------------------


def start_xvfb(session):
    """Xvfb on a free display; its number is set in the session's environment."""
    read, write = os.pipe()
    session.processes.start(["Xvfb", "-displayfd", str(write), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                             "-nolisten", "tcp"], session.dir / "xvfb.log", pass_fds=(write,))
    os.close(write)
    with os.fdopen(read) as display:
        session.env["DISPLAY"] = ":" + display.readline().strip()


def x11(session, *command):
    return subprocess.run(list(command), check=True, capture_output=True, text=True, env=session.env).stdout


def x11_windows(session, name):
    """The ids of the mapped or minimised windows whose WM_CLASS instance is `name`."""
    try:
        out = x11(session, "xdotool", "search", "--classname", f"^{name}$")
    except subprocess.CalledProcessError:
        return []
    return [int(line) for line in out.split()]


def x11_property(session, window, name):
    return x11(session, "xprop", "-id", str(window), name).split("=", 1)[-1].strip()


def x11_geometry(session, window):
    """(x, y, width, height) of a window on the screen."""
    values = {}
    for line in x11(session, "xdotool", "getwindowgeometry", "--shell", str(window)).split():
        key, _, value = line.partition("=")
        values[key] = int(value) if value.lstrip("-").isdigit() else value
    return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]


def x11_shot(session, name):
    path = session.dir / f"{name}.png"
    x11(session, "import", "-window", "root", str(path))
    keep(path, f"{session.name}-{name}.png")
    return path


def start_status_area(session, *options):
    """The end-to-end suite's fake desktop session: a StatusNotifierWatcher with a host
    registered, as a desktop's status area offers (and its notification service unless
    `--tray-only`). Its log says which items registered."""
    log = session.dir / "status-area.log"
    out = open(log, "wb")
    # Its standard input stays open: it ends when that closes.
    fake = subprocess.Popen(["/usr/bin/python3", str(REPO / "tests/e2e/fakes/desktop_session.py"), *options],
                            stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT, start_new_session=True,
                            env=session.env)
    out.close()
    session.processes.children.append(fake)
    wait_for("the status area", lambda: '"ready"' in log.read_text())
    return lambda: '"event": "item"' in log.read_text()


def orbs_in_middle(case, path, rect):
    """Asserts the dashboard at rect (x, y, width, height) in the screenshot has its row of orbs
    in the middle third of its height, not at its top: Claude's orb, the first of the row, below
    the header's window buttons (also orange-red)."""
    x, y, w, h = rect
    found, box = coloured_box(path, (x, y + 60, x + w // 3, y + h), claude_orange)
    case.assertGreater(found, 50, f"no Claude orb in the dashboard at {rect} in {path.name}")
    middle = (box[1] + box[3]) / 2 - y
    case.assertGreater(middle, h * 0.3, f"orbs at {box} in {rect}")
    case.assertLess(middle, h * 0.7, f"orbs at {box} in {rect}")


def rect_of(window):
    """(x, y, width, height) of a window as the KWin and GNOME tests describe it."""
    return tuple(window[k] for k in "xywh")


def widget_painted(case, path, rect):
    """Asserts the screenshot shows Claude's orb inside the widget's rect (x, y, width, height)."""
    x, y, w, h = rect
    found, _ = coloured_box(path, (x, y, x + w, y + h), claude_orange)
    case.assertGreater(found, 50, f"no Claude orb where the widget is, {rect}, in {path.name}")


def whole_when_maximised(case, window, size, shot):
    """Waits for window() (a dict with x, y, w, h) to take size (w, h), then asserts the orbs in
    the middle of it in shot()."""
    rect = wait_for("the dashboard maximised", lambda: next(
        (r for r in [rect_of(window())] if r[2:] == tuple(size)), None))
    time.sleep(3)
    orbs_in_middle(case, shot(), rect)


def private_system_bus(session):
    """A system bus of the session's own, for a compositor that asks it (logind, accounts) and
    must not reach the machine's."""
    config = session.dir / "system-bus.conf"
    socket_path = session.dir / "system_bus_socket"
    config.write_text(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path={socket_path}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/></policy></busconfig>
""")
    session.processes.start(["dbus-daemon", "--config-file", str(config), "--nofork", "--nopidfile"],
                            session.dir / "system-bus.log")
    wait_for("the system bus", socket_path.exists)
    return f"unix:path={socket_path}"
