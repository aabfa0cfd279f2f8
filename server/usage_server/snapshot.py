"""The snapshot model: what each provider's source last said, turned into the stream's JSON."""

import json
from dataclasses import dataclass
from datetime import datetime, timezone

from . import NAME, VERSION

PROVIDERS = ("claude", "codex", "antigravity")
STALE_AFTER = 10 * 60
WAITING_STATUS = "Reading usage…"


@dataclass(frozen=True)
class Window:
    used_pct: float
    resets_at: float | None = None  # seconds since the epoch


@dataclass(frozen=True)
class Reading:
    primary: Window | None = None
    secondary: Window | None = None
    reset_credits: int | None = None


@dataclass(frozen=True)
class Outcome:
    """One answer of a source: figures, no figures at all, or a passing failure that keeps the last ones."""

    reading: Reading | None
    status: str
    keep_last: bool = False
    read_at: float | None = None  # when the figures were true; the poll's time when None
    retry_in: float | None = None  # the source asked us to wait this long


def figures(reading, status, read_at=None):
    return Outcome(reading, status, read_at=read_at)


def unavailable(status):
    return Outcome(None, status)


def failed(status, retry_in=None):
    return Outcome(None, status, keep_last=True, retry_in=retry_in)


class ProviderState:
    def __init__(self):
        self.answered = False
        self.reading = None
        self.read_at = None
        self.status = WAITING_STATUS

    def apply(self, outcome, now):
        self.answered = True
        self.status = outcome.status
        if outcome.reading is not None:
            self.reading = outcome.reading
            self.read_at = outcome.read_at if outcome.read_at is not None else now
        elif not outcome.keep_last:
            self.reading = self.read_at = None


def iso_utc(timestamp):
    return datetime.fromtimestamp(timestamp, timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def parse_instant(text):
    """Seconds since the epoch of an ISO 8601 text with a zone; ValueError otherwise."""
    if not isinstance(text, str):
        raise ValueError("not a date-time text")
    instant = datetime.fromisoformat(text.replace("Z", "+00:00").replace("z", "+00:00"))
    if instant.tzinfo is None:
        raise ValueError("date-time without a zone")
    return instant.timestamp()


def _window_fields(window, now):
    """(percent used, reset text); a window whose reset has passed counts as unused."""
    if window is None:
        return 0, ""
    reset = iso_utc(window.resets_at) if window.resets_at is not None else ""
    if window.resets_at is not None and window.resets_at <= now:
        return 0, reset
    return round(min(100.0, max(0.0, window.used_pct)), 2), reset


def provider_entry(key, state, now):
    reading = state.reading or Reading()
    pct, reset = _window_fields(reading.primary, now)
    entry = {"rate_limit_pct": pct, "resetsAt": reset}
    if key == "codex":
        entry["reset_credits"] = reading.reset_credits
    else:
        pct, reset = _window_fields(reading.secondary, now)
        entry["rate_limit_pct_secondary"] = pct
        entry["resetsAt_secondary"] = reset
    entry["available"] = state.reading is not None
    entry["status"] = state.status
    entry["updated_at"] = iso_utc(state.read_at) if state.read_at is not None else None
    entry["stale"] = state.read_at is not None and now - state.read_at > STALE_AFTER
    return entry


def build_snapshot(states, now, mode):
    snapshot = {key: provider_entry(key, states[key], now) for key in PROVIDERS}
    snapshot["server"] = {"name": NAME, "version": VERSION, "mode": mode}
    return snapshot


def to_json(snapshot):
    return json.dumps(snapshot, separators=(",", ":"), ensure_ascii=False)
