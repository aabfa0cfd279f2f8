"""One module per provider; each collector turns its sources into an Outcome for a given instant."""

import os


def home(env):
    return env.get("HOME") or os.path.expanduser("~")


def read_small_file(path, limit=1 << 20):
    """The file's bytes, at most `limit`; a larger file is an error rather than a memory hog."""
    with open(path, "rb") as f:
        data = f.read(limit + 1)
    if len(data) > limit:
        raise ValueError("file too large")
    return data


def format_wait(seconds):
    seconds = int(round(seconds))
    if seconds < 120:
        return f"{seconds} s"
    return f"{round(seconds / 60)} min"
