"""Demo figures: quota windows that fill up through their length and empty at their reset."""

import asyncio
import math
import random
import time

from .declarations import PRIMARY, SECONDARY
from .providers import DECLARATIONS
from .snapshot import ProviderState, Reading, Window, build_snapshot, figures, to_json
from .tracker import UsageTracker

HOUR = 3600
WEEK = 7 * 24 * HOUR
FIVE_HOURS = 5 * HOUR
FIRST_MONDAY = 4 * 24 * HOUR  # 1970-01-01 was a Thursday
STATUS = "Demo figures"


class DemoWindow:
    def __init__(self, length, anchor, base, rise, rng):
        self.length = length
        self.anchor = anchor
        self.base = base
        self.rise = rise
        self.rng = rng
        self.wiggle = 0.0

    def resets_at(self, now):
        return self.anchor + (math.floor((now - self.anchor) / self.length) + 1) * self.length

    def elapsed_fraction(self, now):
        return 1 - (self.resets_at(now) - now) / self.length

    def reading(self, now):
        # Mean-reverting noise, so figures drift a little on every tick without running away.
        self.wiggle = 0.8 * self.wiggle + self.rng.uniform(-1.5, 1.5)
        used = self.base + self.rise * self.elapsed_fraction(now) + self.wiggle
        return Window(round(min(100.0, max(0.0, used)), 1), self.resets_at(now), self.length)


# Figures for each declared provider's two ring windows, taken in turn so the orbs differ:
# per window (length where the declaration gives none, anchor of its resets, base, rise).
CURVES = (
    ((FIVE_HOURS, 0, 6, 70), (WEEK, FIRST_MONDAY, 3, 55)),
    ((FIVE_HOURS, 2 * HOUR, 10, 60), (WEEK, FIRST_MONDAY + 12 * HOUR, 5, 40)),
    ((FIVE_HOURS, 3 * HOUR, 12, 75), (FIVE_HOURS, 1 * HOUR, 4, 50)),
)
RESET_CREDITS = "reset_credits"  # a provider that declares this field shows resets left


class DemoUsage:
    def __init__(self, rng=None, declarations=DECLARATIONS):
        rng = rng or random.Random()
        self.tracker = UsageTracker()  # no history: the pace from the figures alone
        self.declarations = declarations
        self.windows = {}
        for index, declaration in enumerate(declarations):
            for window_id, (length, anchor, base, rise) in zip((PRIMARY, SECONDARY), CURVES[index % len(CURVES)]):
                declared = declaration.window(window_id).length_seconds
                self.windows[declaration.id, window_id] = DemoWindow(declared or length, anchor, base, rise, rng)

    def snapshot(self, now):
        states = {}
        for declaration in self.declarations:
            windows = {window_id: self.windows[declaration.id, window_id].reading(now)
                       for window_id in (PRIMARY, SECONDARY)}
            extra = {}
            if RESET_CREDITS in dict(declaration.fields):
                weekly = self.windows[declaration.id, SECONDARY]
                extra[RESET_CREDITS] = max(0, 3 - int(weekly.elapsed_fraction(now) * 4))
            states[declaration.id] = ProviderState()
            states[declaration.id].apply(figures(Reading(windows, extra), STATUS), now)
        snapshot = build_snapshot(self.declarations, states, now, "demo")
        self.tracker.annotate(snapshot, now)
        return snapshot


class DemoSource:
    def __init__(self, interval, usage=None):
        self.interval = interval
        self.usage = usage or DemoUsage()

    async def run(self, hub):
        while True:
            hub.publish(to_json(self.usage.snapshot(time.time())))
            await asyncio.sleep(self.interval)
