"""Claude's figures as Claude Code hands them to its status line, with no token at all.

`quotasphere statusline` (Claude Code's statusLine command) records each run's windows in the state
folder, `claude-statusline.json`: {"readings": [{"config_dir": CLAUDE_CONFIG_DIR or null,
"claude_version", "read_at": seconds since the epoch, "windows": {name: {"used_percentage",
"resets_at": seconds or null}}}]}, one reading per login folder. Those windows become windows by the
usage endpoint's own table (they carry its names), so both sources give the same windows.

A reading fresher than the endpoint's last figures takes their place. A login may be read from Claude
Code only ("statusline"): then its credentials are never read and the endpoint never called. For a
further account that is `source = "statusline"` in accounts.toml; for the default login,
`claude = "statusline"` in sources.toml beside it (written by the settings' Data Source), or
GAUGEWELL_CLAUDE_SOURCE=statusline."""

import dataclasses
import json
import os
import tomllib

from .. import folders, shapes
from ..snapshot import figures, iso_utc, unavailable
from . import read_small_file

FILE_NAME = "claude-statusline.json"
SOURCES_FILE = "sources.toml"
PROVIDER = "claude"
SOURCE_ENV = "GAUGEWELL_CLAUDE_SOURCE"
LOGIN_SOURCE, STATUSLINE_SOURCE = "login", "statusline"
SOURCES = (LOGIN_SOURCE, STATUSLINE_SOURCE)
FROM_CLAUDE_CODE = "From Claude Code"
SET_UP = ("No figures from Claude Code yet: set its status line to `quotasphere statusline` "
          "(statusLine in ~/.claude/settings.json)")
FUTURE_SLACK = 60  # a reading this far ahead of our clock is still taken as now


def state_path(env):
    return os.path.join(folders.state_dir(env), FILE_NAME)


def sources_path(env):
    return os.path.join(folders.config_dir(env), SOURCES_FILE)


def chosen_source(env):
    """How a login is read: the environment's choice (a further account's always has one, from its
    table), else sources.toml's for the default login, else "login"."""
    if env.get(SOURCE_ENV) in SOURCES:
        return env[SOURCE_ENV]
    try:
        chosen = tomllib.loads(read_small_file(sources_path(env), 64 * 1024).decode("utf-8")).get(PROVIDER)
    except (OSError, ValueError, UnicodeDecodeError):  # tomllib's errors are ValueErrors
        return LOGIN_SOURCE
    return chosen if chosen in SOURCES else LOGIN_SOURCE


def _same_folder(a, b):
    return os.path.realpath(a) == os.path.realpath(b)


def _endpoint_answer(windows):
    """The status line's windows in the usage endpoint's own shape."""
    answer = {}
    for name, value in shapes.obj(windows, "windows").items():
        if not isinstance(name, str) or not isinstance(value, dict):
            continue
        resets_at = shapes.optional_epoch(value.get("resets_at"), f"{name}.resets_at")
        answer[name] = {"utilization": shapes.number(value.get("used_percentage"), f"{name}.used_percentage"),
                        "resets_at": iso_utc(resets_at) if resets_at is not None else None}
    return answer


def latest_reading(env, folder, parse_usage, now):
    """(Reading, read_at) of the newest status-line reading of the login in `folder`, or None."""
    try:
        document = shapes.obj(shapes.load(read_small_file(state_path(env))), "the readings")
    except (OSError, ValueError):
        return None
    entries = document.get("readings")
    best = None
    for entry in entries if isinstance(entries, list) else ():
        try:
            entry = shapes.obj(entry, "a reading")
            config_dir = entry.get("config_dir")
            entry_folder = config_dir if isinstance(config_dir, str) and config_dir else \
                os.path.join(env.get("HOME") or os.path.expanduser("~"), ".claude")
            if not _same_folder(entry_folder, folder):
                continue
            read_at = shapes.number(entry.get("read_at"), "read_at")
            if read_at > now + FUTURE_SLACK:
                continue
            read_at = min(read_at, now)
            if best is not None and read_at <= best[1]:
                continue
            reading = parse_usage(json.dumps(_endpoint_answer(entry.get("windows"))))
        except ValueError:
            continue
        best = (reading, read_at)
    return best


def age_text(seconds):
    minutes = int(seconds // 60)
    if minutes < 1:
        return "just now"
    if minutes < 120:
        return f"{minutes} min ago"
    return f"{round(minutes / 60)} h ago"


def with_source(reading, source):
    """The reading, saying where it came from (the entry's `source`: "statusline" or "endpoint")."""
    return dataclasses.replace(reading, extra={**reading.extra, "source": source})


class StatuslineSource:
    """Claude's figures for one login: from Claude Code's status line where they are fresher than the
    endpoint's (or where the login is to be read from Claude Code only), else from the endpoint."""

    def __init__(self, env, folder, parse_usage):
        self.env = env
        self.folder = folder
        self.parse_usage = parse_usage
        self.endpoint_at = None  # when the endpoint last gave figures

    def exclusive(self):
        return chosen_source(self.env) == STATUSLINE_SOURCE

    def _from_claude_code(self, reading, read_at, now):
        return figures(with_source(reading, STATUSLINE_SOURCE), f"{FROM_CLAUDE_CODE}, {age_text(now - read_at)}",
                       read_at=read_at)

    def collect(self, now, poll_interval, from_endpoint):
        found = latest_reading(self.env, self.folder, self.parse_usage, now)
        if self.exclusive():
            return self._from_claude_code(*found, now) if found else unavailable(SET_UP)
        if found and now - found[1] < poll_interval:
            return self._from_claude_code(*found, now)  # as fresh as a call would be, and costs none
        outcome = from_endpoint(now, poll_interval)
        if outcome.reading is not None:
            self.endpoint_at = now
            return figures(with_source(outcome.reading, "endpoint"), outcome.status, outcome.read_at)
        if found and (self.endpoint_at is None or found[1] > self.endpoint_at):
            return self._from_claude_code(*found, now)
        return outcome
