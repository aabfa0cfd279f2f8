"""Codex: the Codex CLI's login with its usage endpoint, and its session logs between polls."""

import glob
import os
import re

from .. import fetch, shapes
from ..declarations import PRIMARY, SECONDARY, Declaration, Login, WindowDeclaration
from ..snapshot import Reading, Window, failed, figures, parse_instant, unavailable
from . import open_regular, read_small_file
from .service import UsageService

USAGE_URL = "https://chatgpt.com/backend-api/wham/usage"
LIVE = "Live from Codex's usage service"
FROM_LOG = "From the newest Codex session log"
NO_USAGE = "No Codex usage yet"
SIGN_IN_AGAIN = "Sign in again with Codex"
LOG_SCAN = 16 << 20  # a log is read back this far at most for its last token count
LOG_CHUNK = 256 << 10
LONGEST_LINE = 1 << 20  # a longer line is no token count: passed over, never held whole
LOGS_TRIED = 5  # a session just started has no count yet: look at a few before it
DAYS_LISTED = 7
LOGIN = Login(config_env="CODEX_HOME", default_dir=".codex", file="auth.json")
DAY = 24 * 3600
WINDOWS = (
    WindowDeclaration(PRIMARY, "5-hour", None),  # the service and the logs give each window's length
    WindowDeclaration(SECONDARY, "Weekly", None),
)
# A window of one of the further limits (additional_rate_limits) is named "<limit>_session" or
# "<limit>_weekly", by its length as the two rings are.
KINDS = {PRIMARY: "session", SECONDARY: "weekly"}


def codex_home(env):
    return LOGIN.folder(env)


def read_auth(path):
    """(access token, account id), or None without a ChatGPT login."""
    try:
        document = shapes.load(read_small_file(path))
    except (OSError, ValueError):
        return None
    tokens = document.get("tokens") if isinstance(document, dict) else None
    if not isinstance(tokens, dict):
        return None
    token, account = tokens.get("access_token"), tokens.get("account_id")
    if not isinstance(token, str) or not token:
        return None
    return token, account if isinstance(account, str) else None


def _field(value, *names):
    """The first of `names` present in the object: the logs spell some fields in camel case."""
    return next((value[name] for name in names if value.get(name) is not None), None)


def _service_window(value, what, now):
    """A window of the usage service: reset_at in seconds since the epoch, else reset_after_seconds
    from now; its length in limit_window_seconds."""
    if value is None:
        return None
    value = shapes.obj(value, what)
    reset = shapes.optional_epoch(value.get("reset_at"), f"{what}.reset_at")
    if reset is None and value.get("reset_after_seconds") is not None:
        reset = now + shapes.number(value["reset_after_seconds"], f"{what}.reset_after_seconds")
    length = value.get("limit_window_seconds")
    return Window(shapes.number(value.get("used_percent"), f"{what}.used_percent"), reset,
                  None if length is None else shapes.number(length, f"{what}.limit_window_seconds"))


def _log_window(value, what, line_at):
    """A window of a log line: resets_at in seconds since the epoch, else (older logs)
    resets_in_seconds from the line's own time; its length in window_minutes."""
    if value is None:
        return None
    value = shapes.obj(value, what)
    reset = shapes.optional_epoch(_field(value, "resets_at", "resetsAt"), f"{what}.resets_at")
    reset_in = _field(value, "resets_in_seconds", "resetsInSeconds")
    if reset is None and reset_in is not None:
        reset = line_at + shapes.number(reset_in, f"{what}.resets_in_seconds")
    minutes = _field(value, "window_minutes", "windowMinutes")
    return Window(shapes.number(_field(value, "used_percent", "usedPercent"), f"{what}.used_percent"), reset,
                  None if minutes is None else 60 * shapes.number(minutes, f"{what}.window_minutes"))


def ring_windows(first, second):
    """The two windows as {PRIMARY: the session one, SECONDARY: the weekly one}, told apart by their
    length, since the service may send the weekly window first or alone; by position only when no
    length is given."""
    if first is not None and second is not None:
        if first.length_seconds is not None and second.length_seconds is not None \
                and first.length_seconds > second.length_seconds:
            first, second = second, first
    elif (only := first or second) is not None and only.length_seconds is not None:
        first, second = (None, only) if only.length_seconds > DAY else (only, None)
    return {window_id: window for window_id, window in ((PRIMARY, first), (SECONDARY, second))
            if window is not None}


def _windows_of(limits, what, now):
    limits = shapes.obj(limits, what)
    return ring_windows(_service_window(limits.get("primary_window"), f"{what}.primary_window", now),
                        _service_window(limits.get("secondary_window"), f"{what}.secondary_window", now))


def _further_windows(limits, now):
    """additional_rate_limits: [{limit_name, rate_limit: {primary_window, secondary_window}}]."""
    if not isinstance(limits, list):
        raise ValueError("additional_rate_limits is not a list")
    windows = {}
    for limit in limits:
        limit = shapes.obj(limit, "an additional rate limit")
        name = _field(limit, "limit_name", "metered_feature")
        if not isinstance(name, str) or not re.fullmatch(r"[A-Za-z0-9_.-]{1,64}", name):
            raise ValueError("an additional rate limit without a usable name")
        for ring, window in _windows_of(limit.get("rate_limit"), name, now).items():
            windows[f"{name.lower()}_{KINDS[ring]}"] = Window(
                window.used_pct, window.resets_at, window.length_seconds,
                f"{name.replace('_', ' ').capitalize()}, {KINDS[ring]}")
    return windows


def _credits_balance(credits):
    """The credits' balance as a number; the service sends it as a number or as a text."""
    balance = shapes.obj(credits, "credits").get("balance")
    if isinstance(balance, str):
        try:
            balance = float(balance)
        except ValueError:
            raise ValueError("credits.balance is not a number") from None
    if balance is None:
        return None
    return shapes.number(balance, "credits.balance")


def parse_usage(body, now):
    answer = shapes.obj(shapes.load(body), "the answer")
    windows = _windows_of(answer.get("rate_limit"), "rate_limit", now)
    if answer.get("additional_rate_limits") is not None:
        try:
            for window_id, window in _further_windows(answer["additional_rate_limits"], now).items():
                windows.setdefault(window_id, window)
        except ValueError:
            pass  # the further limits are extras: the rings keep their figures
    credits = answer.get("rate_limit_reset_credits")
    count = None
    if credits is not None:
        count = shapes.obj(credits, "rate_limit_reset_credits").get("available_count")
        if count is not None:
            count = shapes.number(count, "available_count")
            if count < 0 or count != int(count):
                raise ValueError("available_count is not a count")
            count = int(count)
    try:
        balance = _credits_balance(answer["credits"]) if answer.get("credits") is not None else None
    except ValueError:
        balance = None  # an extra too: the rings keep their figures
    return Reading(windows, {"reset_credits": count, "credits_balance": balance})


def newest_session_logs(sessions_dir, count=LOGS_TRIED):
    """The newest rollout logs, newest first, from the last few day folders (YYYY/MM/DD)."""
    days = sorted(glob.glob(os.path.join(glob.escape(sessions_dir), "[0-9]" * 4, "[0-9]" * 2, "[0-9]" * 2)),
                  reverse=True)[:DAYS_LISTED]
    logs = []
    for day in days:
        for path in glob.glob(os.path.join(glob.escape(day), "rollout-*.jsonl")):
            try:
                logs.append((os.stat(path).st_mtime_ns, path))
            except OSError:
                pass
    return [path for _, path in sorted(logs, reverse=True)[:count]]


def parse_log_line(line, file_time):
    """(Reading, when it was true) from a token_count event with rate limits; None for other lines."""
    event = shapes.load(line)
    if not isinstance(event, dict) or event.get("type") != "event_msg":
        return None
    payload = event.get("payload")
    if not isinstance(payload, dict) or payload.get("type") != "token_count":
        return None
    limits = _field(payload, "rate_limits", "rateLimits")
    if not isinstance(limits, dict):
        return None
    try:
        line_at = parse_instant(event.get("timestamp"))
    except ValueError:
        line_at = file_time
    return Reading(ring_windows(_log_window(limits.get("primary"), "primary", line_at),
                                _log_window(limits.get("secondary"), "secondary", line_at))), line_at


def _count_in(line, file_time):
    if b'"token_count"' not in line:
        return None
    try:
        return parse_log_line(line, file_time)
    except ValueError:
        return None


def last_rate_limits(path, since=0, budget=None, chunk=LOG_CHUNK):
    """Reads the log back from its end, `budget` bytes at most and no further back than `since` (a
    line start), for its last well-formed token count. A line still being written does not parse
    and is skipped; one longer than LONGEST_LINE is passed over without being held.

    Returns (the count or None, the offset after the last complete line, whether the read reached
    `since`: without it, a count may lie further back)."""
    with open_regular(path) as f:
        status = os.fstat(f.fileno())
        size, file_time = status.st_size, status.st_mtime
        stop = max(since, size - (LOG_SCAN if budget is None else budget))
        position, complete_end = size, None
        carry, carry_too_long = b"", False  # the line whose start is not read yet
        while position > stop:
            step = min(chunk, position - stop)
            position -= step
            f.seek(position)
            data = f.read(step)
            if len(data) != step:
                break  # cut short meanwhile: what is left is unknown
            last_newline = data.rfind(b"\n")
            if last_newline < 0:
                if not carry_too_long:
                    carry = data + carry
                    carry_too_long = len(carry) > LONGEST_LINE
                    if carry_too_long:
                        carry = b""
                continue
            lines = data.split(b"\n")
            if complete_end is None:
                complete_end = position + last_newline + 1  # what follows may still be being written
            # A last line without its newline counts when it parses: a half-written one does not.
            if not carry_too_long and (found := _count_in(lines[-1] + carry, file_time)):
                return found, complete_end, True
            for line in reversed(lines[1:-1]):
                if found := _count_in(line, file_time):
                    return found, complete_end, True
            carry, carry_too_long = lines[0], len(lines[0]) > LONGEST_LINE
            if carry_too_long:
                carry = b""
        reached = position <= since
        complete_end = since if complete_end is None else complete_end
        if reached and not carry_too_long and (found := _count_in(carry, file_time)):
            return found, complete_end, True
        return None, complete_end, reached


class CodexCollector:
    """The usage service every poll interval, the session logs on every call; the newer figures win."""

    def __init__(self, env, request=fetch.request):
        self.env = env
        self.service = UsageService("Codex", env.get("GAUGEWELL_CODEX_USAGE_URL") or USAGE_URL, request,
                                    SIGN_IN_AGAIN)
        self.next_remote = 0.0
        self.remote = None  # (Reading, read at) of the last good answer
        self.remote_status = NO_USAGE
        self.remote_keeps = False  # the last remote failure was a passing one
        self.log_key = None
        self.log = None  # (Reading, true at)
        self.scans = {}  # path: (offset read up to, its newest count or None, whether that is known)

    def collect(self, now, poll_interval=60):
        if now >= self.next_remote:
            # Set before asking, so a fault while asking cannot turn the next calls into a busy loop.
            self.next_remote = now + poll_interval
            self.next_remote = now + max(poll_interval, self._poll_remote(now, poll_interval) or 0)
        self._check_logs()
        newest = max((source for source in (self.remote, self.log) if source), key=lambda s: s[1], default=None)
        if newest is not None and newest is self.log:
            reading = self.log[0]
            if self.remote is not None:
                # A log tells only the two rings: the service's other windows and fields stay.
                reading = Reading({**self.remote[0].windows, **reading.windows}, self.remote[0].extra)
            return figures(reading, FROM_LOG, read_at=self.log[1])
        if newest is not None:
            return figures(newest[0], self.remote_status if self.remote_keeps else LIVE, read_at=newest[1])
        if self.remote_keeps:
            return failed(self.remote_status)
        return unavailable(self.remote_status)

    def _poll_remote(self, now, poll_interval):
        """Polls the service; returns how long it asked us to wait, if it did."""
        auth = read_auth(LOGIN.path(self.env))
        if auth is None:
            self.remote, self.remote_status, self.remote_keeps = None, NO_USAGE, False
            return None
        token, account = auth
        headers = {"Authorization": f"Bearer {token}", "Accept": "application/json",
                   "User-Agent": "quotasphere-usage-server"}
        if account:
            headers["ChatGPT-Account-Id"] = account
        body = self.service.get(headers, now, poll_interval)
        if isinstance(body, bytes):
            try:
                self.remote = (parse_usage(body, now), now)
                self.remote_status, self.remote_keeps = LIVE, False
                return None
            except ValueError:
                body = self.service.unexpected()
        # A refused login drops the service's figures; a passing failure keeps them.
        if not body.keep_last:
            self.remote = None
        self.remote_status, self.remote_keeps = body.status, body.keep_last
        return body.retry_in

    def _check_logs(self):
        logs = newest_session_logs(os.path.join(codex_home(self.env), "sessions"))
        try:
            key = tuple((path, os.stat(path).st_mtime_ns, os.stat(path).st_size) for path in logs)
        except OSError:
            key = None  # a log went away meanwhile: read again
        if key is not None and key == self.log_key:
            return
        self.log_key = key
        scans = {}
        for path in logs:
            try:
                found, known = self._newest_count(path, scans)
            except OSError:
                continue
            if found is not None:
                self.log = found
                break
            if not known:
                # The newest count lies beyond what was read: the last figures stay and go stale
                # rather than an older log's figures showing as the newest.
                break
            # This log has no count at all (a session just started): the one before it has the newest.
        else:
            self.log = None
        self.scans = scans

    def _newest_count(self, path, scans):
        """(the log's newest count or None, whether that is known); only what the log gained since
        the last look is read."""
        end, found, known = self.scans.get(path, (0, None, True))
        try:
            grown = os.stat(path).st_size >= end
        except OSError:
            grown = False
        if not grown:
            end, found, known = 0, None, True  # rewritten: read it afresh
        newer, new_end, reached = last_rate_limits(path, since=end)
        if newer is not None:
            found, known = newer, True
        elif not reached:
            found, known = None, False
        scans[path] = (new_end, found, known)
        return found, known


DECLARATION = Declaration(id="codex", label="Codex", windows=WINDOWS, app="Codex", no_figures=NO_USAGE, pace="log",
                          collector=CodexCollector, login=LOGIN,
                          fields=(("reset_credits", None), ("credits_balance", None)))
