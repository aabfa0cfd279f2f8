"""Follows each provider window's figures: records them in the history, keeps the last hours in
memory for the pace, notes when the machine slept, and puts each window's pace on the snapshot."""

import asyncio
import math
import re
import sys
import threading
import time
from collections import deque
from concurrent.futures import ThreadPoolExecutor

from .declarations import PRIMARY, SECONDARY
from .pace import SAME_RESET, length_from_resets, window_pace
from .snapshot import iso_utc, parse_instant

HOUR = 3600
RECORD_EVERY = HOUR  # an unchanged figure is still recorded this often
KEPT_IN_MEMORY = 2 * HOUR  # enough for the burn rate's hour
GAPS_KEPT = 8 * 24 * HOUR  # sleeps matter within the longest window
RESETS_KEPT = 3
HISTORY_READS = 2  # history reads at once; the others wait
WAKE_JUMP = 30  # the wall clock running this far ahead of the monotonic clock means the machine slept

# The windows whose pace is told: the two that the rings show. Every window a provider lists is
# recorded, so a model's own weekly window has its history too.
WINDOWS = (PRIMARY, SECONDARY)
# What a window id may be: the snapshot's id alphabet.
WINDOW_ID = re.compile(r"[a-z0-9_]{1,64}")


def window_figures(entry):
    """{window: (used %, reset instant or None, length in seconds or None)} of a provider entry
    that has figures."""
    if not isinstance(entry, dict) or not entry.get("available"):
        return {}
    found = {}
    for window in entry.get("windows", ()):
        if isinstance(window.get("id"), str) and WINDOW_ID.fullmatch(window["id"]) \
                and isinstance(window.get("used_pct"), (int, float)):
            reset = parse_instant(window["resets_at"]) if window["resets_at"] else None
            found[window["id"]] = (float(window["used_pct"]), reset, window["length_seconds"])
    return found


def _entries(snapshot):
    """(key, entry) of every provider and further account; an account's key is its id, which
    holds a colon and so never meets a provider's."""
    for key, entry in snapshot.items():
        if key not in ("server", "accounts", "account_problems", "accounts_file") and isinstance(entry, dict):
            yield key, entry
    for account in snapshot.get("accounts") or ():
        if isinstance(account, dict) and isinstance(account.get("id"), str):
            yield account["id"], account


class WindowMemory:
    """One window's recent points and its last few distinct resets."""

    def __init__(self):
        self.points = deque()  # (t, used_pct, resets_at), oldest first
        self.resets = []  # (resets_at, first seen)

    def add(self, t, used, reset):
        self.points.append((t, used, reset))
        while len(self.points) > 1 and self.points[1][0] <= t - KEPT_IN_MEMORY:
            self.points.popleft()  # the newest point before the kept span still tells the level there
        if reset is not None and not (self.resets and abs(self.resets[-1][0] - reset) < SAME_RESET):
            self.resets = (self.resets + [(reset, t)])[-RESETS_KEPT:]

    def last(self):
        return self.points[-1] if self.points else None


class SleepWatch:
    """Tells, at each check, whether the machine slept since the previous one: the monotonic clock
    stands still while it sleeps, the wall clock does not."""

    def __init__(self, wall=time.time, monotonic=time.monotonic):
        self.wall = wall
        self.monotonic = monotonic
        self.last = (wall(), monotonic())

    def check(self):
        """(slept from, slept until) on the wall clock, or None."""
        wall, mono = self.wall(), self.monotonic()
        last_wall, last_mono = self.last
        self.last = (wall, mono)
        if (wall - last_wall) - (mono - last_mono) > WAKE_JUMP:
            return last_wall + (mono - last_mono), wall
        return None


class UsageTracker:
    """`open_store`, run once off the event loop at start, gives the history store or None (demo,
    replay, tests, or no writable state directory): then figures are only kept in memory."""

    def __init__(self, open_store=None):
        self.open_store = open_store
        self.store = None
        self.memory = {}
        self.gaps = deque()
        # The last point recorded of each window: written, or waiting in the store until it can be.
        self._last_recorded = {}
        # One thread does every disk write, in order: the store has one writer. Rows gather in
        # `_unsent` while a write is under way (one that waits for another program's lock takes
        # seconds), and the next write takes them all.
        self._disk = ThreadPoolExecutor(1, thread_name_prefix="history")
        self._unsent = []
        self._unsent_lock = threading.Lock()
        self._reads = asyncio.Semaphore(HISTORY_READS)
        self._failures_said = set()
        self._paces = {}  # the last pace worked out for each provider and account

    async def start(self, providers, now):
        """Opens the history and takes its recent points and resets, so the pace survives a restart."""
        if self.open_store is None:
            return
        self.store = await self._on_disk(self.open_store)
        if self.store is None:
            return
        since = now - GAPS_KEPT
        for provider in providers:
            for window in WINDOWS:
                rows = await self._on_disk(self.store.points, provider, window, since, None)
                if rows is None:
                    return
                memory = self._memory(provider, window)
                for t, used, reset in rows:
                    memory.add(t, used, reset)
                if rows:
                    self._last_recorded[(provider, window)] = rows[-1]

    def _memory(self, provider, window):
        return self.memory.setdefault((provider, window), WindowMemory())

    def slept(self, since, until):
        """The machine slept from `since` to `until` (wall clock)."""
        self.gaps.append((since, until))
        while self.gaps and self.gaps[0][1] < until - GAPS_KEPT:
            self.gaps.popleft()

    def observe(self, snapshot, now, faults=None):
        """Takes a snapshot's figures: remembered, and written when changed or an hour old (the
        default logins; further accounts only in memory). A fault of ours here costs this
        snapshot's points, never the snapshot: said once through `faults`."""
        try:
            self._observe(snapshot, now)
        except Exception as error:
            if faults is None:
                raise
            faults.failed("recording usage", error, "the figures go on without it")
        else:
            if faults is not None:
                faults.recovered("recording usage")

    def _observe(self, snapshot, now):
        rows = []
        for provider, entry in _entries(snapshot):
            for window, (used, reset, _) in window_figures(entry).items():
                key = (provider, window)
                last = self._last_recorded.get(key)
                if last is not None and last[1] == used and (last[2] is None) == (reset is None) \
                        and (reset is None or abs(last[2] - reset) < SAME_RESET) and now - last[0] < RECORD_EVERY:
                    continue
                point = (now, used, reset)
                self._last_recorded[key] = point
                self._memory(provider, window).add(*point)
                if provider in snapshot:
                    rows.append((provider, window, *point))
        if rows and self.store is not None:
            with self._unsent_lock:
                sending = bool(self._unsent)
                self._unsent += rows
            if not sending:
                self._disk.submit(self._write)

    def _write(self):
        with self._unsent_lock:
            rows, self._unsent = self._unsent, []
        try:
            self.store.add(rows)
        except Exception as error:  # the history never stops the server; each kind of fault said once
            kind = type(error).__name__
            if kind not in self._failures_said:
                self._failures_said.add(kind)
                print(f"usage server: usage history not written: {kind}: {error}", file=sys.stderr, flush=True)

    async def _on_disk(self, function, *args):
        try:
            return await asyncio.get_running_loop().run_in_executor(self._disk, function, *args)
        except Exception as error:
            print(f"usage server: usage history not read: {type(error).__name__}: {error}", file=sys.stderr,
                  flush=True)
            return None

    async def history(self, provider, window, since):
        """The recorded points of one window from `since` on; none without a history file."""
        if self.store is None:
            return []
        # Reads take their own connection beside the writer's (WAL lets them run side by side); a
        # few at a time, so a burst of requests over a long range waits its turn instead of
        # sharing out the disk and the memory.
        try:
            async with self._reads:
                return await asyncio.to_thread(self.store.points, provider, window, since)
        except Exception as error:
            print(f"usage server: usage history not read: {type(error).__name__}: {error}", file=sys.stderr,
                  flush=True)
            return []

    def pace(self, provider, window, used, reset, length, now):
        memory = self.memory.get((provider, window))
        points = memory.points if memory else ()
        if length is None and memory is not None:
            length = length_from_resets(memory.resets)  # a source that does not say: its history may
        # Whole minutes: the pace moves slowly, and a snapshot that changed every second would be
        # sent every second.
        minute = math.floor(now / 60) * 60
        if reset is not None and reset <= now:
            return None
        result = window_pace(used, reset, length, minute, points, self.gaps)
        if result is not None and result["runs_out_at"] is not None:
            result["runs_out_at"] = iso_utc(math.ceil(result["runs_out_at"] / 60) * 60)
        return result

    def annotate(self, snapshot, now, faults=None):
        """Adds each provider's and account's `pace` {window: null or pace} to the snapshot. A fault
        of ours in one entry's pace keeps the pace it had last (said once through `faults`)."""
        failed = None
        for provider, entry in _entries(snapshot):
            try:
                figures = window_figures(entry)
                entry["pace"] = {window: (self.pace(provider, window, *figures[window], now)
                                          if window in figures else None) for window in WINDOWS}
            except Exception as error:
                if faults is None:
                    raise
                failed = failed or error
                entry["pace"] = self._paces.get(provider, {window: None for window in WINDOWS})
            else:
                self._paces[provider] = entry["pace"]
        if faults is not None:
            if failed is not None:
                faults.failed("working out the pace", failed, "the last pace stays")
            else:
                faults.recovered("working out the pace")

    def close(self):
        """Waits for the writes under way and closes the history; blocks, so call it off the loop."""
        self._disk.shutdown(wait=True)
        if self.store is not None:
            self.store.close()
