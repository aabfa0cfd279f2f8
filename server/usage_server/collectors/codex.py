"""Codex: the Codex CLI's login with its usage endpoint, and its session logs between polls."""

import glob
import os
import re
from dataclasses import dataclass, field

from .. import NAME, fetch, shapes
from ..declarations import PRIMARY, SECONDARY, Declaration, Login, WindowDeclaration
from ..snapshot import Reading, Window, failed, figures, parse_instant, unavailable
from . import log_unknown, open_regular, read_small_file
from .service import UsageService

USAGE_URL = "https://chatgpt.com/backend-api/wham/usage"
LIVE = "Live from Codex's usage service"
FROM_LOG = "From the newest Codex session log"
NO_USAGE = "No Codex usage yet"
SIGN_IN_AGAIN = "Sign in again with Codex"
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


# Windows are labelled by their length, never by the slot they came in: the primary slot may hold
# the weekly or the 30-day window, the secondary may be empty.
LENGTH_LABELS = {5 * 3600: "5-hour", 7 * DAY: "Weekly", 30 * DAY: "30-day"}
MAIN_LIMIT = "codex"
LEFT_OUT = {"gpt-reserve"}  # its weekly window restarts at every reading: it measures nothing


def length_label(seconds):
    """(label, whether this version knows how to name it) of a window's length."""
    seconds = round(seconds)
    if seconds in LENGTH_LABELS:
        return LENGTH_LABELS[seconds], True
    for unit, name in ((DAY, "day"), (3600, "hour")):
        if seconds > 0 and seconds % unit == 0:
            return f"{seconds // unit}-{name}", True
    return (f"{seconds // 60}-minute" if seconds % 60 == 0 else f"{seconds}-second"), False


def _label_id(label):
    return re.sub(r"[^a-z0-9]+", "_", label.lower()).strip("_")


def _by_length(windows):
    """The (slot, Window) pairs shortest first; in the order sent when a length is missing."""
    windows = [(slot, window) for slot, window in windows if window is not None]
    if all(window.length_seconds is not None for _, window in windows):
        windows.sort(key=lambda pair: pair[1].length_seconds)
    return windows


def place_main(windows):
    """The main limit's windows by id, shortest first, and the unknown lengths among them: the
    shortest is `primary`, the next `secondary`, as the rings show them; a window alone is
    `secondary` when it is longer than a day (so a weekly window keeps its id and its history
    whether or not a five-hour one comes beside it). Further ones are named by their length."""
    windows = _by_length(windows)
    if len(windows) == 1:
        slot, window = windows[0]
        if window.length_seconds is not None:
            slot = SECONDARY if window.length_seconds > DAY else PRIMARY
        ids = [slot]
    else:
        ids = [PRIMARY, SECONDARY][:len(windows)]
    placed, unknown = {}, []
    for index, (_, window) in enumerate(windows):
        label = None
        if window.length_seconds is not None:
            label, known = length_label(window.length_seconds)
            if not known:
                unknown.append(f"window length {round(window.length_seconds)} s")
        window_id = ids[index] if index < len(ids) else f"main_{_label_id(label or str(index))}"
        placed.setdefault(window_id, Window(window.used_pct, window.resets_at, window.length_seconds, label))
    return placed, unknown


def _limit_name(name):
    """A further limit's name as a label: an identifier like code_review reads "Code review"."""
    if re.fullmatch(r"[a-z0-9_]+", name) and "_" in name:
        return name.replace("_", " ").capitalize()
    return name


def place_other(limit_id, name, windows):
    """A further limit's windows: id "<limit id>_<length>", label "<limit name>, <length label>"."""
    placed, unknown = {}, []
    base = re.sub(r"[^a-z0-9_]", "_", limit_id.lower())[:40]
    name = _limit_name(name or limit_id)
    for slot, window in _by_length(windows):
        if window.length_seconds is None:
            label = KINDS[slot]
        else:
            label, known = length_label(window.length_seconds)
            if not known:
                unknown.append(f"window length {round(window.length_seconds)} s")
        placed.setdefault(f"{base}_{_label_id(label)}",
                          Window(window.used_pct, window.resets_at, window.length_seconds, f"{name}, {label}"))
    return placed, unknown


@dataclass
class Limits:
    """What a source told of the limits: the main limit's windows as (slot, Window) in the order
    sent, and each further limit's placed windows."""

    main: list
    others: dict = field(default_factory=dict)
    unknown: list = field(default_factory=list)

    def reading(self, extra=None):
        windows, unknown = place_main(self.main)
        rings = tuple(windows)[:2]
        for window_id, window in self.others.items():
            windows.setdefault(window_id, window)
        return Reading(windows, extra or {}, rings=rings, unknown=tuple(dict.fromkeys(self.unknown + unknown)))


def _windows_of(limits, what, now):
    limits = shapes.obj(limits, what)
    return [(slot, _service_window(limits.get(f"{slot}_window"), f"{what}.{slot}_window", now))
            for slot in (PRIMARY, SECONDARY)]


def _lengths(windows):
    return {round(window.length_seconds) for _, window in windows if window and window.length_seconds is not None}


def _further_limits(limits, main, now):
    """additional_rate_limits: [{limit_name, metered_feature, rate_limit: {primary_window,
    secondary_window}}]. The `codex` entry is the main limit itself: a window of a length the
    top-level rate_limit lacks counts as a main one (some plans send the five-hour window only
    there). Returns the further limits' windows and their unknown lengths."""
    if not isinstance(limits, list):
        raise ValueError("additional_rate_limits is not a list")
    others, unknown = {}, []
    for limit in limits:
        limit = shapes.obj(limit, "an additional rate limit")
        names = [limit.get(key) for key in ("metered_feature", "limit_name") if isinstance(limit.get(key), str)]
        if not names or not all(re.fullmatch(r"[A-Za-z0-9_. -]{1,64}", name) for name in names):
            raise ValueError("an additional rate limit without a usable name")
        lowered = {name.lower() for name in names}
        if lowered & LEFT_OUT:
            continue
        windows = _windows_of(limit.get("rate_limit"), names[0], now)
        if MAIN_LIMIT in lowered:
            known = _lengths(main)
            main.extend(pair for pair in windows if pair[1] is not None and pair[1].length_seconds is not None
                        and round(pair[1].length_seconds) not in known)
            continue
        placed, lengths = place_other(names[0], limit.get("limit_name") or names[0], windows)
        others.update(placed)
        unknown += lengths
    return others, unknown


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
    limits = Limits(_windows_of(answer.get("rate_limit"), "rate_limit", now))
    if answer.get("additional_rate_limits") is not None:
        main = list(limits.main)
        try:
            limits.others, limits.unknown = _further_limits(answer["additional_rate_limits"], main, now)
            limits.main = main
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
    return limits, {"reset_credits": count, "credits_balance": balance}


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
    """(limit id or None for the main limit, limit name, [(slot, Window)], when it was true) of a
    token_count event with rate limits; None for other lines."""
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
    limit_id, name = _field(limits, "limit_id", "limitId"), _field(limits, "limit_name", "limitName")
    if limit_id is not None and (not isinstance(limit_id, str) or not re.fullmatch(r"[A-Za-z0-9_.-]{1,64}", limit_id)):
        raise ValueError("a rate limit record without a usable limit id")
    if limit_id is not None and limit_id.lower() == MAIN_LIMIT:
        limit_id = None
    return (limit_id, name if isinstance(name, str) else None,
            [(slot, _log_window(limits.get(slot), slot, line_at)) for slot in (PRIMARY, SECONDARY)], line_at)


@dataclass
class LogScan:
    """How far a session log has been read and the newest rate limits found in it. Each look reads
    on from `read_to`, so a line is read once however long it is; one longer than LONGEST_LINE is
    passed over without being held."""

    read_to: int = 0
    skipping: bool = False  # read_to lies inside a line too long to hold: passed over up to its end
    main: tuple | None = None  # ([(slot, Window)], true at) of the last main limit record
    found_at: int | None = None  # where that record's line starts
    others: dict = field(default_factory=dict)  # limit id: (name, [(slot, Window)], true at)

    def take(self, line, at, file_time):
        if b'"token_count"' not in line:
            return
        try:
            record = parse_log_line(line, file_time)
        except ValueError:
            return  # a line of the wrong shape, or one still being written
        if record is None:
            return
        limit_id, name, windows, line_at = record
        if limit_id is None:
            self.main, self.found_at = (windows, line_at), at
        elif limit_id.lower() not in LEFT_OUT:
            self.others[limit_id] = (name, windows, line_at)

    def limits(self):
        """The main figures and each further limit's as Limits, with when the main ones were true."""
        others, unknown = {}, []
        for limit_id, (name, windows, _) in self.others.items():
            placed, lengths = place_other(limit_id, name, windows)
            others.update(placed)
            unknown += lengths
        return Limits(list(self.main[0]), others, unknown), self.main[1]


def _take_lines(scan, data, base, file_time):
    """Every complete line of `data` (which starts a line at offset `base`) that may be a count."""
    index = data.find(b'"token_count"')
    while index >= 0:
        start = data.rfind(b"\n", 0, index) + 1
        end = data.find(b"\n", index)
        end = len(data) if end < 0 else end
        scan.take(data[start:end], base + start, file_time)
        index = data.find(b'"token_count"', end)


def read_log(path, scan=None, chunk=LOG_CHUNK):
    """Reads the log on from where `scan` stopped (from its start without one, or when it has
    shrunk: rewritten) in steps of `chunk` bytes; the updated LogScan. A last line without its
    newline counts when it parses (a half-written one does not) and is read again next time."""
    with open_regular(path) as f:
        status = os.fstat(f.fileno())
        size, file_time = status.st_size, status.st_mtime
        if scan is None or size < scan.read_to:
            scan = LogScan()
        f.seek(scan.read_to)
        position, skipping = scan.read_to, scan.skipping
        carry = b""  # the line whose end is not read yet, from position - len(carry)
        while position < size:
            data = f.read(min(chunk, size - position))
            if not data:
                break  # cut short meanwhile
            position += len(data)
            if skipping:
                newline = data.find(b"\n")
                if newline < 0:
                    continue
                data, skipping = data[newline + 1:], False
            data = carry + data
            base = position - len(data)
            newline = data.rfind(b"\n")
            if newline >= 0:
                _take_lines(scan, data[:newline], base, file_time)
                data = data[newline + 1:]
            carry = data
            if len(carry) > LONGEST_LINE:
                carry, skipping = b"", True
        scan.skipping = skipping
        scan.read_to = position - len(carry)
        if carry:
            scan.take(carry, scan.read_to, file_time)
    return scan


class CodexCollector:
    """The usage service every poll interval, the session logs on every call; the newer figures win."""

    def __init__(self, env, request=fetch.request):
        self.env = env
        self.service = UsageService("Codex", env.get("GAUGEWELL_CODEX_USAGE_URL") or USAGE_URL, request,
                                    SIGN_IN_AGAIN)
        self.next_remote = 0.0
        self.remote = None  # (Limits, its entry fields, read at) of the last good answer
        self.remote_status = NO_USAGE
        self.remote_keeps = False  # the last remote failure was a passing one
        self.log_key = None
        self.log = None  # (Limits, true at) of the newest log that has a count
        self.scans = {}  # path: LogScan

    def collect(self, now, poll_interval=60):
        if now >= self.next_remote:
            # Set before asking, so a fault while asking cannot turn the next calls into a busy loop.
            self.next_remote = now + poll_interval
            self.next_remote = now + max(poll_interval, self._poll_remote(now, poll_interval) or 0)
        self._check_logs()
        if self.log is not None and (self.remote is None or self.log[1] > self.remote[2]):
            reading = self.log[0].reading()
            if self.remote is not None:
                reading = self._with_remote(self.log[0])
            log_unknown("Codex", reading.unknown)
            return figures(reading, FROM_LOG, read_at=self.log[1])
        if self.remote is not None:
            limits, extra, read_at = self.remote
            reading = limits.reading(extra)
            log_unknown("Codex", reading.unknown)
            return figures(reading, self.remote_status if self.remote_keeps else LIVE, read_at=read_at)
        if self.remote_keeps:
            return failed(self.remote_status)
        return unavailable(self.remote_status)

    def _with_remote(self, log):
        """The log's newer figures over the service's: what the log does not tell (a window of
        another length, another limit, the credits) stays as the service said it."""
        remote, extra, _ = self.remote
        main = list(log.main)
        if all(window is None or window.length_seconds is not None for _, window in main):
            known = _lengths(main)
            main += [pair for pair in remote.main if pair[1] is not None and pair[1].length_seconds is not None
                     and round(pair[1].length_seconds) not in known]
        return Limits(main, {**remote.others, **log.others}, remote.unknown + log.unknown).reading(extra)

    def _poll_remote(self, now, poll_interval):
        """Polls the service; returns how long it asked us to wait, if it did."""
        auth = read_auth(LOGIN.path(self.env))
        if auth is None:
            self.remote, self.remote_status, self.remote_keeps = None, NO_USAGE, False
            return None
        token, account = auth
        headers = {"Authorization": f"Bearer {token}", "Accept": "application/json",
                   "User-Agent": NAME}
        if account:
            headers["ChatGPT-Account-Id"] = account
        body = self.service.get(headers, now, poll_interval)
        if isinstance(body, bytes):
            try:
                self.remote = (*parse_usage(body, now), now)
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
                scan = scans[path] = read_log(path, self.scans.get(path))
            except OSError:
                continue
            if scan.main is not None:
                self.log = scan.limits()
                break
            # This log has no count at all (a session just started): the one before it has the newest.
        else:
            self.log = None
        self.scans = scans


DECLARATION = Declaration(id="codex", windows=WINDOWS, no_figures=NO_USAGE, pace="log",
                          collector=CodexCollector, login=LOGIN,
                          fields=(("reset_credits", None), ("credits_balance", None)))
