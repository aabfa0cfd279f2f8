"""One module per provider; each collector turns its sources into an Outcome for a given instant."""

import os
import re
import stat
import sys
import threading


class NotRegularFile(OSError):
    pass


def home(env):
    return env.get("HOME") or os.path.expanduser("~")


def open_regular(path):
    """The file opened for reading in binary, when it is a regular file. A FIFO or a device in the
    place of a login or a log would block a collector for good: the type is checked before opening,
    the open does not wait for a writer, and what was opened is checked again (the path may have
    been swapped in between)."""
    if not stat.S_ISREG(os.stat(path).st_mode):
        raise NotRegularFile("not a regular file")
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise NotRegularFile("not a regular file")
        return os.fdopen(fd, "rb")
    except BaseException:
        os.close(fd)
        raise


def read_small_file(path, limit=1 << 20):
    """The file's bytes, at most `limit`; a larger file is an error rather than a memory hog."""
    with open_regular(path) as f:
        data = f.read(limit + 1)
    if len(data) > limit:
        raise ValueError("file too large")
    return data


def format_wait(seconds):
    seconds = int(round(seconds))
    if seconds < 120:
        return f"{seconds} s"
    return f"{round(seconds / 60)} min"


_unknown_logged = set()
_unknown_lock = threading.Lock()


def unknown_name(kind, name):
    """A short name for something a source sent that could not be placed: its kind and the
    source's own name for it, cut to a few safe characters (a name, never a value)."""
    return f"{kind} {re.sub(r'[^A-Za-z0-9_.:-]', '_', str(name))[:48]}"


def log_unknown(provider, names):
    """One line on stderr for each name not logged before in this run."""
    with _unknown_lock:
        new = [name for name in names if (provider, name) not in _unknown_logged]
        _unknown_logged.update((provider, name) for name in new)
    for name in new:
        print(f"usage server: {provider} sent windows this version does not read: {name}", file=sys.stderr)
