"""The notices: what deserves a desktop notification, decided here so nothing needs a page open.

Per ring window of every orb (a provider's default login and each further account): one "low"
notice when its remaining quota falls below the threshold, not repeated until the window resets or
rises to the threshold again; one "soon" notice per reset period while it is low and resets within
the timer; one "runout" notice per reset period when, at its present pace, it runs out before it
resets. A window raises at most one notice an hour, however its figures or reset instants swing.
What was said is kept in the state folder, so a restart says nothing twice. The snapshot carries
the notices of the last few minutes; a reader shows each id once."""

import json
import math
import os
import sys
from dataclasses import dataclass, field

from .contract import PROVIDERS
from .declarations import PRIMARY, SECONDARY
from .snapshot import STALE_AFTER, parse_instant
from .takeover import open_state_dir, state_dir

MIN_ALERT_GAP = 3600
SAME_RESET_TOLERANCE = 5 * 60  # without a known length, a reset moved further than this is a new one
KEPT_FOR = 15 * 60  # a notice stays in the snapshot this long, for readers that connect late
FILE_NAME = "alerts.json"
PACE_STAGES = ("far_behind", "behind", "slightly_behind", "on_track", "slightly_ahead", "ahead", "far_ahead")


@dataclass(frozen=True)
class Wording:
    short: str  # beside the provider's name where its orb has two rings: "weekly"
    place: str  # in a sentence: "18 % left in the weekly window"


# The rings each provider shows unless the person picks others, and how its windows read: the
# contract's, which the pages word them by too.
RINGS = {provider: (tuple(row["rings"]), {window: Wording(**words) for window, words in row["windows"].items()})
         for provider, row in PROVIDERS.items()}
FLAT_FIELDS = ((PRIMARY, "rate_limit_pct", "resetsAt"), (SECONDARY, "rate_limit_pct_secondary", "resetsAt_secondary"))


def _finite(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def _instant(text):
    try:
        return parse_instant(text)
    except (ValueError, OverflowError):
        return None


def format_reset_in(seconds):
    """"1:42" under a day, "5d 3:10" beyond; minutes rounded up, so nothing is "in 0:00"."""
    minutes = max(1, math.ceil(seconds / 60 - 1e-9))
    days, rest = divmod(minutes, 1440)
    clock = f"{rest // 60}:{rest % 60:02d}"
    return f"{days}d {clock}" if days else clock


def about_text(seconds):
    """"40 min", "2 h 5 min", "3 days": how far off, roughly."""
    minutes = max(1, round(seconds / 60))
    if minutes < 60:
        return f"{minutes} min"
    if minutes < 48 * 60:
        hours, rest = divmod(minutes, 60)
        return f"{hours} h {rest} min" if rest else f"{hours} h"
    return f"{round(minutes / 1440)} days"


def is_stale(entry, now):
    """The server's word, or figures read longer ago than it allows (a stuck loop's last snapshot)."""
    if entry.get("stale") is True:
        return True
    updated = entry.get("updated_at")
    instant = _instant(updated) if isinstance(updated, str) else None
    return instant is not None and now - instant > STALE_AFTER


def windows_of(entry):
    """{id: (used %, reset text or None, length or None)} of an entry's `windows`, else its flat fields."""
    listed = entry.get("windows")
    found = {}
    if isinstance(listed, list):
        for window in listed:
            if isinstance(window, dict) and isinstance(window.get("id"), str) and _finite(window.get("used_pct")):
                reset = window.get("resets_at")
                length = window.get("length_seconds")
                found[window["id"]] = (window["used_pct"], reset if isinstance(reset, str) and reset else None,
                                       length if _finite(length) and length > 0 else None)
        return found
    for window_id, used, reset in FLAT_FIELDS:
        if _finite(entry.get(used)):
            text = entry.get(reset)
            found[window_id] = (entry[used], text if isinstance(text, str) and text else None, None)
    return found


def _valid_rings(ids, reported):
    return (isinstance(ids, (list, tuple)) and 1 <= len(ids) <= 2 and len(set(ids)) == len(ids)
            and all(isinstance(window, str) and window in reported for window in ids))


def ring_ids(provider, entry, reported, choice):
    """The person's pick where it names windows the entry reports, else the server's rings where
    they are not the usual pair, else the provider's own (the usual pair for one without a row)."""
    picked = choice.get(provider)
    if _valid_rings(picked, reported):
        return list(picked)
    rings = entry.get("rings")
    if _valid_rings(rings, reported) and list(rings) != [PRIMARY, SECONDARY]:
        return list(rings)
    return list(RINGS.get(provider, ((PRIMARY, SECONDARY), {}))[0])


def wording(provider, window_id, label):
    """A window as a sentence names it: its row's words, else made from the server's label."""
    known = RINGS.get(provider, ((), {}))[1].get(window_id)
    if known:
        return known
    label = label or window_id
    return Wording(label, f"the {label} window")


@dataclass(frozen=True)
class Watched:
    key: str  # the orb's key and the window's id: "claude-primary", "claude:work-secondary"
    provider: str
    account: str | None
    window: str
    name: str  # "Claude", "Claude (Work)"
    place: str
    remaining: float
    reset_at: float | None
    length: float | None
    pace: object


def watched_windows(snapshot, now, choice):
    """Every ring window with current figures, each orb's main ring first: the providers in the
    contract's order, then the further accounts."""
    orbs = [(provider, None, PROVIDERS[provider]["name"], snapshot.get(provider)) for provider in PROVIDERS]
    for account in snapshot.get("accounts") or []:
        if isinstance(account, dict) and account.get("provider") in PROVIDERS and isinstance(account.get("id"), str):
            provider = account["provider"]
            orbs.append((provider, account["id"], f"{PROVIDERS[provider]['name']} ({account.get('label')})", account))
    found = []
    for provider, account, name, entry in orbs:
        if not isinstance(entry, dict) or entry.get("available") is False or is_stale(entry, now):
            continue
        windows = windows_of(entry)
        labels = {w.get("id"): w.get("label") for w in entry.get("windows") or [] if isinstance(w, dict)}
        paces = entry.get("pace") if isinstance(entry.get("pace"), dict) else {}
        for window_id in ring_ids(provider, entry, windows, choice):
            if window_id not in windows:
                continue
            used, reset, length = windows[window_id]
            label = labels.get(window_id)
            found.append(Watched(f"{account or provider}-{window_id}", provider, account, window_id, name,
                                 wording(provider, window_id, label if isinstance(label, str) else "").place,
                                 100 - used, _instant(reset) if reset else None, length, paces.get(window_id)))
    return found


def is_new_period(remembered, current, length, now):
    """Whether `current` is a later reset period than `remembered`: at least half a window later
    with a known length; without one, once the remembered reset passed and the instant moved on."""
    if remembered is None:
        return False
    if current is None:
        return remembered <= now
    if length is not None:
        return current - remembered >= length / 2
    return remembered <= now and current - remembered > SAME_RESET_TOLERANCE


def runs_out_at(pace):
    """The instant of a well-formed pace's run-out, or None."""
    if not isinstance(pace, dict) or not (_finite(pace.get("expected_pct")) and _finite(pace.get("delta_pct"))):
        return None
    if pace.get("stage") not in PACE_STAGES or not isinstance(pace.get("runs_out_at"), str):
        return None
    return _instant(pace["runs_out_at"])


@dataclass
class Memory:
    """What was said: per window, the threshold's {reset_at, low_sent, soon_sent, last_at} and the
    run-out's {reset_at, warned_at}."""

    low: dict = field(default_factory=dict)
    runout: dict = field(default_factory=dict)

    def to_json(self):
        return {"low": self.low, "runout": self.runout}


def _of_known_provider(key):
    return any(key.startswith(f"{provider}-") or key.startswith(f"{provider}:") for provider in PROVIDERS)


def _instant_or_none(value):
    return value is None or _finite(value)


def restore_memory(document):
    """Memory read back: entries of the contract's providers and their accounts, of the right shape
    only; anything else is forgotten (and so may be said again)."""
    memory = Memory()
    if not isinstance(document, dict):
        return memory
    low, runout = document.get("low"), document.get("runout")
    for key, entry in (low.items() if isinstance(low, dict) else ()):
        if _of_known_provider(key) and isinstance(entry, dict) and _instant_or_none(entry.get("reset_at")) \
                and isinstance(entry.get("low_sent"), bool) and isinstance(entry.get("soon_sent"), bool):
            memory.low[key] = {"reset_at": entry["reset_at"], "low_sent": entry["low_sent"],
                               "soon_sent": entry["soon_sent"],
                               "last_at": entry.get("last_at") if _instant_or_none(entry.get("last_at")) else None}
    for key, entry in (runout.items() if isinstance(runout, dict) else ()):
        if _of_known_provider(key) and isinstance(entry, dict) and _finite(entry.get("reset_at")):
            memory.runout[key] = {"reset_at": entry["reset_at"],
                                  "warned_at": entry.get("warned_at") if _finite(entry.get("warned_at")) else None}
    return memory


def _percent(remaining):
    # Whole percent rounded down, so a figure below the threshold never reads as the threshold.
    return f"{max(0, math.floor(remaining))} %"


def _notice(window, kind, now, title, body):
    return {"id": f"{window.key}-{kind}-{int(now)}", "provider": window.provider, "account": window.account,
            "window": window.window, "kind": kind, "title": title, "body": body}


def threshold_notices(windows, preferences, now, memory):
    threshold, timer = preferences["alertThreshold"], preferences["alertTimerMin"] * 60
    said = []
    for window in windows:
        remembered = memory.low.get(window.key) or {"reset_at": None, "low_sent": False, "soon_sent": False,
                                                   "last_at": None}
        state = dict(remembered)
        if is_new_period(remembered["reset_at"], window.reset_at, window.length, now):
            state.update(reset_at=None, low_sent=False, soon_sent=False)
        if window.reset_at is not None:
            state["reset_at"] = window.reset_at
        memory.low[window.key] = state
        # Figures from before a reset that has already happened say nothing about the new period.
        if window.reset_at is not None and window.reset_at <= now:
            continue
        if window.remaining >= threshold:
            state["low_sent"] = False
            continue
        if state["last_at"] is not None and now - state["last_at"] < MIN_ALERT_GAP:
            continue  # what is due waits until the window's last notice is an hour old
        soon = window.reset_at is not None and window.reset_at - now <= timer
        resets = "" if window.reset_at is None else f", resets in {format_reset_in(window.reset_at - now)}"
        body = f"{window.name}: {_percent(window.remaining)} left in {window.place}{resets}"
        if not state["low_sent"]:
            # Low and resetting soon at once: the low notice alone, which names the reset.
            said.append(_notice(window, "low", now, f"{window.name} quota low", body))
            state.update(low_sent=True, soon_sent=state["soon_sent"] or soon, last_at=now)
        elif soon and not state["soon_sent"]:
            said.append(_notice(window, "soon", now, f"{window.name} resets soon", body))
            state.update(soon_sent=True, last_at=now)
    return said


def run_out_notices(windows, now, memory):
    said = []
    for window in windows:
        at, reset_at = runs_out_at(window.pace), window.reset_at
        # Already out is the low notice's to say; a passed reset leaves figures of the old period.
        if at is None or reset_at is None or at <= now or reset_at <= now or at >= reset_at:
            continue
        warned = memory.runout.get(window.key)
        if warned and not is_new_period(warned["reset_at"], reset_at, window.length, now):
            continue
        if warned and warned["warned_at"] is not None and now - warned["warned_at"] < MIN_ALERT_GAP:
            continue
        memory.runout[window.key] = {"reset_at": reset_at, "warned_at": now}
        place = window.place.removeprefix("the ")
        said.append(_notice(window, "runout", now, f"{window.name} runs out before its reset",
                            f"{window.name}'s {place} runs out in about {about_text(at - now)}, "
                            f"{format_reset_in(reset_at - at)} before it resets"))
    return said


def evaluate(snapshot, preferences, now, memory):
    """The notices this snapshot calls for at `now`; `memory` is brought up to date. Unavailable or
    stale figures raise nothing and leave their memory as it was."""
    windows = watched_windows(snapshot, now, preferences["rings"])
    said = threshold_notices(windows, preferences, now, memory)
    # Off, nothing is remembered either: turned on again, a window already running out is still told.
    if preferences["warnRunOut"]:
        said += run_out_notices(windows, now, memory)
    return said


def notices_path(env):
    """Where what was said is kept: the private state folder; None (this run only) without one."""
    try:
        os.close(open_state_dir(env))
    except OSError:
        return None
    return os.path.join(state_dir(env), FILE_NAME)


class Notices:
    """The server's notices: memory kept in `path` (None: for this run only), the preferences read
    through `preferences` (a callable giving the current ones)."""

    def __init__(self, path, preferences):
        self.path = path
        self.preferences = preferences
        self.memory = self._load()
        self.recent = []

    def _load(self):
        if self.path is None:
            return Memory()
        try:
            with open(self.path, encoding="utf-8") as file:
                return restore_memory(json.load(file))
        except (OSError, ValueError):
            return Memory()  # none yet, or broken: at worst a window is told once more

    def _save(self):
        if self.path is None:
            return
        temp = f"{self.path}.{os.getpid()}.tmp"
        try:
            fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o600)
            with os.fdopen(fd, "w", encoding="utf-8") as file:
                json.dump(self.memory.to_json(), file)
            os.replace(temp, self.path)
        except OSError as error:
            print(f"usage server: what the notices said is not kept: {error.strerror}", file=sys.stderr, flush=True)

    def annotate(self, snapshot, now):
        """Adds `notices`, those raised in the last KEPT_FOR seconds, to the snapshot."""
        before = json.dumps(self.memory.to_json(), sort_keys=True)
        raised = evaluate(snapshot, self.preferences(), now, self.memory)
        if json.dumps(self.memory.to_json(), sort_keys=True) != before:
            self._save()
        self.recent = [(at, notice) for at, notice in self.recent if now - at < KEPT_FOR]
        self.recent += [(now, notice) for notice in raised]
        snapshot["notices"] = [notice for _, notice in self.recent]
        return raised
