"""The snapshot model: what each provider's source last said, turned into the stream's JSON."""

import json
import unicodedata
from collections.abc import Mapping
from dataclasses import dataclass, field
from datetime import datetime, timezone

from . import NAME, VERSION
from .declarations import PRIMARY, SECONDARY, WindowDeclaration

STALE_AFTER = 10 * 60
WAITING_STATUS = "Reading usage…"


@dataclass(frozen=True)
class Window:
    used_pct: float
    resets_at: float | None = None  # seconds since the epoch; None: the window has not started
    length_seconds: float | None = None  # when the source says; else the declaration's
    label: str | None = None  # for a window the declaration does not name
    fields: tuple[tuple[str, object], ...] = ()  # further fields of this window's entry


@dataclass(frozen=True)
class Reading:
    """What a source reported: its windows by id (a window left out was not reported), the
    provider's own entry fields (its declaration's `fields`), the rings, and the names of what the
    source sent that could not be placed.

    `rings` None: the source knows no better than the two default windows, which are then always
    listed (0 % where not reported). Otherwise only the reported windows are listed and the rings
    are those ids, the main one first."""

    windows: Mapping[str, Window] = field(default_factory=dict)
    extra: Mapping[str, object] = field(default_factory=dict)
    rings: tuple[str, ...] | None = None
    unknown: tuple[str, ...] = ()

    @property
    def primary(self):
        return self.windows.get(PRIMARY)

    @property
    def secondary(self):
        return self.windows.get(SECONDARY)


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


def _used(window, now):
    """Percent used, bounded; a window whose reset has passed counts as unused."""
    if window.resets_at is not None and window.resets_at <= now:
        return 0
    return round(min(100.0, max(0.0, window.used_pct)), 2)


def _window_fields(window, now):
    """(percent used, reset text) of a flat field pair; an absent window reads 0 and empty."""
    if window is None:
        return 0, ""
    return _used(window, now), iso_utc(window.resets_at) if window.resets_at is not None else ""


LONGEST_LABEL = 64


def clean_label(text):
    """A label as a service sent it, safe to show: control and format characters (line breaks,
    escapes, bidirectional overrides) become spaces, and it is cut at LONGEST_LABEL characters."""
    cleaned = "".join(" " if unicodedata.category(c)[0] == "C" or c in "\u2028\u2029" else c for c in text)
    return " ".join(cleaned.split())[:LONGEST_LABEL].rstrip()


def rings(reading):
    """The ids of the windows behind the main ring and the second one."""
    if reading is None or reading.rings is None:
        return [PRIMARY, SECONDARY]
    return [window_id for window_id in reading.rings if window_id in reading.windows][:2]


def window_list(declaration, reading, now):
    """Every window: the two default ones always unless the source names the rings, the provider's
    other declared windows when reported, then any the source named that the declaration does not,
    in the source's order."""
    reported = reading.windows if reading is not None else {}
    always = (PRIMARY, SECONDARY) if reading is None or reading.rings is None else ()
    ids = [w.id for w in declaration.windows if w.id in always or w.id in reported]
    ids += [window_id for window_id in reported if declaration.window(window_id) is None]
    listed = []
    for window_id in ids:
        declared = declaration.window(window_id) or WindowDeclaration(window_id, window_id, None)
        window = reported.get(window_id) or Window(0)
        length = window.length_seconds if window.length_seconds is not None else declared.length_seconds
        label = clean_label(window.label) if window.label else ""
        listed.append({"id": window_id, "label": label or declared.label, "used_pct": _used(window, now),
                       "resets_at": iso_utc(window.resets_at) if window.resets_at is not None else None,
                       "length_seconds": round(length) if length is not None else None, **dict(window.fields)})
    return listed


def provider_entry(declaration, state, now):
    reading = state.reading or Reading()
    ring_ids = rings(state.reading)
    main, second = (reading.windows.get(window_id) for window_id in (ring_ids + [None, None])[:2])
    pct, reset = _window_fields(main, now)
    entry = {"rate_limit_pct": pct, "resetsAt": reset}
    pct, reset = _window_fields(second, now)
    entry["rate_limit_pct_secondary"] = pct
    entry["resetsAt_secondary"] = reset
    for name, default in declaration.fields:
        entry[name] = reading.extra.get(name, default)
    entry["windows"] = window_list(declaration, state.reading, now)
    entry["rings"] = ring_ids
    entry["unknown"] = list(reading.unknown)
    entry["available"] = state.reading is not None
    entry["status"] = state.status
    entry["updated_at"] = iso_utc(state.read_at) if state.read_at is not None else None
    entry["stale"] = state.read_at is not None and now - state.read_at > STALE_AFTER
    return entry


def build_snapshot(declarations, states, now, mode, accounts=(), account_problems=(), accounts_file=None):
    """The stream's snapshot: one entry per declared provider under its id; `accounts`, each further
    account given as (Account, Declaration, ProviderState); the accounts file's problems; where a
    file is read, `accounts_file`, (path, its entries or None); `server`."""
    snapshot = {declaration.id: provider_entry(declaration, states[declaration.id], now)
                for declaration in declarations}
    snapshot["accounts"] = [{"id": account.id, "provider": account.provider, "label": account.label,
                             "config_dir": account.config_dir, **provider_entry(declaration, state, now)}
                            for account, declaration, state in accounts]
    snapshot["account_problems"] = list(account_problems)
    if accounts_file is not None:
        # Every [[account]] table as written, the refused ones too, so the settings can write the
        # file back without losing any; null entries: the file cannot be read, so not written over.
        path, entries = accounts_file
        snapshot["accounts_file"] = {
            "path": path,
            "entries": None if entries is None else [
                {"provider": entry.provider, "label": entry.label, "config_dir": entry.config_dir,
                 "problem": entry.problem, **({"source": entry.source} if entry.source else {})}
                for entry in entries],
        }
    snapshot["server"] = {"name": NAME, "version": VERSION, "mode": mode}
    return snapshot


def to_json(snapshot):
    return json.dumps(snapshot, separators=(",", ":"), ensure_ascii=False)
