"""Taking the port over from a leftover server of ours (its application was killed), and never
signalling anything else: the pid file names the process and its start time (so a reused pid never
matches), its command line must show our script, and it must hold the port's listener itself."""

import errno
import os
import signal
import stat
import time

from . import folders, procfs


def state_dir(env):
    return folders.state_dir(env)


def pid_file(env, port):
    return os.path.join(state_dir(env), f"usage-server-{port}.pid")


def open_state_dir(env):
    """The state directory as a descriptor, made if missing and kept private (0700). A link in its
    place or a directory of another user is refused: what is written there is trusted later."""
    path = state_dir(env)
    os.makedirs(path, mode=0o700, exist_ok=True)
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    try:
        status = os.fstat(fd)
        if status.st_uid != os.getuid():
            raise OSError(errno.EPERM, "the state directory belongs to another user")
        if stat.S_IMODE(status.st_mode) != 0o700:
            os.fchmod(fd, 0o700)
        return fd
    except BaseException:
        os.close(fd)
        raise


def _read_record(path):
    """(pid, start time) from the pid file, or None. Neither a link nor anything but a regular file
    is read: a FIFO there would hold the start for good."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        pid, start = os.read(fd, 64).decode("ascii").split()
        return int(pid), start
    except (OSError, ValueError):
        return None
    finally:
        os.close(fd)


def is_our_server(pid, proc="/proc"):
    """A Python interpreter whose script is a server.py, like the one the launcher starts."""
    try:
        with open(os.path.join(proc, str(pid), "cmdline"), "rb") as f:
            argv = f.read().decode("utf-8", "replace").split("\0")
    except OSError:
        return False
    script = next((arg for arg in argv[1:] if not arg.startswith("-")), "")
    return "python" in os.path.basename(argv[0]) and os.path.basename(script) == "server.py"


def holds_port(pid, port, proc="/proc"):
    try:
        return port in procfs.listening_ports(pid, proc)
    except OSError:
        return False


def _gone(pid, proc):
    fields = procfs.stat_fields(pid, proc)
    return not fields or fields[0] == "Z"


def take_over(env, port, proc="/proc", patience=3.0):
    """Stops the leftover server of ours named in the port's pid file; True when there was one."""
    record = _read_record(pid_file(env, port))
    if record is None:
        return False
    pid, start = record
    if pid == os.getpid() or procfs.start_time(pid, proc) != start or not is_our_server(pid, proc) \
            or not holds_port(pid, port, proc):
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
    directory = open_state_dir(env)
    try:
        name = os.path.basename(pid_file(env, port))
        partial = f"{name}.{os.getpid()}"
        try:
            os.unlink(partial, dir_fd=directory)
        except FileNotFoundError:
            pass
        fd = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600,
                     dir_fd=directory)
        try:
            with os.fdopen(fd, "w", encoding="ascii") as f:
                f.write(f"{os.getpid()} {procfs.start_time(os.getpid())}\n")
            os.replace(partial, name, src_dir_fd=directory, dst_dir_fd=directory)
        except BaseException:
            os.unlink(partial, dir_fd=directory)  # a full disk leaves no half-written file behind
            raise
    finally:
        os.close(directory)


def remove_pid_file(env, port):
    path = pid_file(env, port)
    record = _read_record(path)
    if record and record[0] == os.getpid():
        try:
            os.unlink(path)
        except OSError:
            pass
