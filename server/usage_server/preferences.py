"""The preferences the program acts on, as the pages mirror them into preferences.json beside the
accounts file. Read again whenever the file changes; a missing or broken file, or a value of the
wrong kind, counts as the default, so nothing a page writes can stop the server."""

import json
import math
import os

from . import folders
from .collectors import read_small_file
from .contract import CONTRACT

FILE_NAME = "preferences.json"
LARGEST = 64 * 1024

DEFAULTS = {
    "alertThreshold": CONTRACT["thresholds"]["alert_below"],
    "alertTimerMin": 30,
    "notifySystem": True,
    "notifySound": False,
    "warnRunOut": True,
    "rings": {},
}


def preferences_path(env):
    return os.path.join(folders.config_dir(env), FILE_NAME)


def _number(value, low, high):
    ok = isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)
    return ok and low <= value <= high


def _rings(value):
    """{provider: [one or two window ids]}; anything else is left out."""
    if not isinstance(value, dict):
        return {}
    return {provider: list(ids) for provider, ids in value.items()
            if isinstance(provider, str) and isinstance(ids, list) and 1 <= len(ids) <= 2
            and all(isinstance(window, str) for window in ids)}


def read_preferences(text):
    """The preferences of a file's text, each one its default where the text does not give it."""
    try:
        document = json.loads(text)
    except (ValueError, UnicodeDecodeError):
        return dict(DEFAULTS)
    if not isinstance(document, dict):
        return dict(DEFAULTS)
    read = dict(DEFAULTS)
    for name in ("alertThreshold", "alertTimerMin"):
        if _number(document.get(name), 0, 100_000):
            read[name] = document[name]
    for name in ("notifySystem", "notifySound", "warnRunOut"):
        if isinstance(document.get(name), bool):
            read[name] = document[name]
    read["rings"] = _rings(document.get("rings"))
    return read


class PreferencesFile:
    """preferences.json, read at the first look and again when its size, time or inode changes."""

    def __init__(self, path):
        self.path = path
        self._key = None
        self._values = dict(DEFAULTS)

    def current(self):
        try:
            status = os.stat(self.path)
            key = (status.st_ino, status.st_size, status.st_mtime_ns)
        except OSError:
            key = None
        if key != self._key:
            self._key = key
            try:
                self._values = read_preferences(read_small_file(self.path, LARGEST)) if key else dict(DEFAULTS)
            except (OSError, ValueError):
                self._values = dict(DEFAULTS)
        return self._values
