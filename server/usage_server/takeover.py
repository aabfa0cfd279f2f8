"""Taking the port over from a leftover server of ours (its application was killed), and never
signalling anything else: the pid file names the process and its start time (so a reused pid never
matches), and its command line must show our script."""

import os
import signal
import time


def pid_file(env, port):
    state = env.get("XDG_STATE_HOME") or os.path.join(os.path.expanduser("~"), ".local", "state")
    return os.path.join(state, "Gaugewell", f"usage-server-{port}.pid")


def _stat(pid, proc="/proc"):
    """The fields of /proc/PID/stat after the command name (state first), or None."""
    try:
        with open(os.path.join(proc, str(pid), "stat"), encoding="ascii", errors="replace") as f:
            return f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None


def _start_time(pid, proc="/proc"):
    fields = _stat(pid, proc)
    return fields[19] if fields and len(fields) > 19 else None


def _read_record(path):
    """(pid, start time) from the pid file, or None."""
    try:
        with open(path, encoding="ascii") as f:
            pid, start = f.read(64).split()
        return int(pid), start
    except (OSError, ValueError):
        return None


def is_our_server(pid, proc="/proc"):
    """A Python interpreter whose script is a server.py, like the one the launcher starts."""
    try:
        with open(os.path.join(proc, str(pid), "cmdline"), "rb") as f:
            argv = f.read().decode("utf-8", "replace").split("\0")
    except OSError:
        return False
    script = next((arg for arg in argv[1:] if not arg.startswith("-")), "")
    return "python" in os.path.basename(argv[0]) and os.path.basename(script) == "server.py"


def _gone(pid, proc):
    fields = _stat(pid, proc)
    return not fields or fields[0] == "Z"


def take_over(env, port, proc="/proc", patience=3.0):
    """Stops the leftover server of ours named in the port's pid file; True when there was one."""
    record = _read_record(pid_file(env, port))
    if record is None:
        return False
    pid, start = record
    if pid == os.getpid() or _start_time(pid, proc) != start or not is_our_server(pid, proc):
        return False
    for signum in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.kill(pid, signum)
        except ProcessLookupError:
            return True
        except PermissionError:
            return False  # another user's process: not ours to stop
        deadline = time.monotonic() + patience
        while time.monotonic() < deadline:
            if _gone(pid, proc):
                return True
            time.sleep(0.05)
    return True


def write_pid_file(env, port):
    path = pid_file(env, port)
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    partial = f"{path}.{os.getpid()}"
    with open(partial, "w", encoding="ascii") as f:
        f.write(f"{os.getpid()} {_start_time(os.getpid())}\n")
    os.replace(partial, path)


def remove_pid_file(env, port):
    path = pid_file(env, port)
    record = _read_record(path)
    if record and record[0] == os.getpid():
        try:
            os.unlink(path)
        except OSError:
            pass
