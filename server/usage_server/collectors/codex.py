"""Codex: the Codex CLI's login with its usage endpoint, and its session logs between polls."""

import glob
import os

from .. import fetch, shapes
from ..snapshot import Reading, Window, failed, figures, parse_instant, unavailable
from . import format_wait, home, read_small_file

USAGE_URL = "https://chatgpt.com/backend-api/wham/usage"
LIVE = "Live from Codex's usage service"
FROM_LOG = "From the newest Codex session log"
NO_USAGE = "No Codex usage yet"
SIGN_IN_AGAIN = "Sign in again with Codex"
LOG_TAIL = 2 << 20  # token counts are written often: the last 2 MB hold one
LOGS_TRIED = 5  # a session just started has no count yet: look at a few before it
DAYS_LISTED = 7
MAX_BACKOFF = 3600


def codex_home(env):
    return env.get("CODEX_HOME") or os.path.join(home(env), ".codex")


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


def _window(limits, key, reset_at_key, reset_in_key, counted_from):
    """A window from the service (reset_at, reset_after_seconds) or a log line (resets_at,
    resets_in_seconds in older logs), whose relative reset counts from `counted_from`."""
    value = limits.get(key)
    if value is None:
        return None
    value = shapes.obj(value, key)
    reset = shapes.optional_epoch(value.get(reset_at_key), f"{key}.{reset_at_key}")
    if reset is None and value.get(reset_in_key) is not None:
        reset = counted_from + shapes.number(value[reset_in_key], f"{key}.{reset_in_key}")
    return Window(shapes.number(value.get("used_percent"), f"{key}.used_percent"), reset)


def parse_usage(body, now):
    answer = shapes.obj(shapes.load(body), "the answer")
    limits = shapes.obj(answer.get("rate_limit"), "rate_limit")
    credits = answer.get("rate_limit_reset_credits")
    count = None
    if credits is not None:
        count = shapes.obj(credits, "rate_limit_reset_credits").get("available_count")
        if count is not None:
            count = shapes.number(count, "available_count")
            if count < 0 or count != int(count):
                raise ValueError("available_count is not a count")
            count = int(count)
    return Reading(primary=_window(limits, "primary_window", "reset_at", "reset_after_seconds", now),
                   secondary=_window(limits, "secondary_window", "reset_at", "reset_after_seconds", now),
                   reset_credits=count)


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
    limits = payload.get("rate_limits")
    if not isinstance(limits, dict):
        return None
    try:
        line_at = parse_instant(event.get("timestamp"))
    except ValueError:
        line_at = file_time
    return Reading(primary=_window(limits, "primary", "resets_at", "resets_in_seconds", line_at),
                   secondary=_window(limits, "secondary", "resets_at", "resets_in_seconds", line_at)), line_at


def last_rate_limits(path):
    """The last well-formed token count of a log, or None. Lines still being written are skipped."""
    with open(path, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        file_time = os.fstat(f.fileno()).st_mtime
        start = max(0, size - LOG_TAIL)
        f.seek(start)
        lines = f.read(LOG_TAIL).split(b"\n")
    if start > 0:
        lines = lines[1:]  # cut in the middle
    for line in reversed(lines):
        if b'"token_count"' not in line:
            continue
        try:
            found = parse_log_line(line, file_time)
        except ValueError:
            continue
        if found is not None:
            return found
    return None


class CodexCollector:
    """The usage service every poll interval, the session logs on every call; the newer figures win."""

    def __init__(self, env, request=fetch.request):
        self.env = env
        self.url = env.get("GAUGEWELL_CODEX_USAGE_URL") or USAGE_URL
        self.request = request
        self.next_remote = 0.0
        self.throttled = 0
        self.remote = None  # (Reading, read at) of the last good answer
        self.remote_status = NO_USAGE
        self.remote_keeps = False  # the last remote failure was a passing one
        self.log_key = None
        self.log = None  # (Reading, true at)

    def collect(self, now, poll_interval=60):
        if now >= self.next_remote:
            self.next_remote = now + max(poll_interval, self._poll_remote(now, poll_interval) or 0)
        self._check_logs()
        newest = max((source for source in (self.remote, self.log) if source), key=lambda s: s[1], default=None)
        if newest is not None:
            status = FROM_LOG if newest is self.log else LIVE
            if self.remote_keeps and newest is self.remote:
                status = self.remote_status
            return figures(newest[0], status, read_at=newest[1])
        if self.remote_keeps:
            return failed(self.remote_status)
        return unavailable(self.remote_status)

    def _poll_remote(self, now, poll_interval):
        """Polls the service; returns how long it asked us to wait, if it did."""
        auth = read_auth(os.path.join(codex_home(self.env), "auth.json"))
        if auth is None:
            self.remote, self.remote_status, self.remote_keeps = None, NO_USAGE, False
            return None
        token, account = auth
        headers = {"Authorization": f"Bearer {token}", "Accept": "application/json",
                   "User-Agent": "quotasphere-usage-server"}
        if account:
            headers["ChatGPT-Account-Id"] = account
        try:
            answer = self.request("GET", self.url, headers, timeout=8)
        except fetch.FetchError as error:
            return self._passing(f"Cannot reach Codex's usage service ({error})")
        if answer.status == 429:
            self.throttled += 1
            wait = fetch.retry_after_seconds(answer.headers.get("retry-after"), now) \
                or min(MAX_BACKOFF, poll_interval * 2 ** self.throttled)
            self._passing(f"Codex is limiting usage checks; next try in {format_wait(wait)}")
            return wait
        self.throttled = 0
        if answer.status in (401, 403):
            self.remote, self.remote_status, self.remote_keeps = None, SIGN_IN_AGAIN, False
            return None
        if answer.status != 200:
            return self._passing(f"Codex's usage service answered HTTP {answer.status}")
        try:
            self.remote = (parse_usage(answer.body, now), now)
        except ValueError:
            return self._passing("Unexpected answer from Codex's usage service")
        self.remote_status, self.remote_keeps = LIVE, False
        return None

    def _passing(self, status):
        self.remote_status, self.remote_keeps = status, True
        return None

    def _check_logs(self):
        logs = newest_session_logs(os.path.join(codex_home(self.env), "sessions"))
        try:
            key = tuple((path, os.stat(path).st_mtime_ns, os.stat(path).st_size) for path in logs)
        except OSError:
            key = None  # a log went away meanwhile: read again
        if key is not None and key == self.log_key:
            return
        self.log_key = key
        self.log = None
        for path in logs:
            try:
                self.log = last_rate_limits(path)
            except OSError:
                continue
            if self.log is not None:
                return
