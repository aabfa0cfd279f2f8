"""Demo figures: quota windows that fill up through their length and empty at their reset."""

import asyncio
import math
import random
import time

from .declarations import PRIMARY, SECONDARY
from .providers import DECLARATIONS
from .snapshot import ProviderState, Reading, Window, build_snapshot, figures, to_json, unavailable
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


class DemoUsage:
    def __init__(self, rng=None):
        rng = rng or random.Random()
        self.tracker = UsageTracker()  # no history: the pace from the figures alone
        self.claude = DemoWindow(FIVE_HOURS, 0, 6, 70, rng)
        self.claude_weekly = DemoWindow(WEEK, FIRST_MONDAY, 3, 55, rng)
        self.codex = DemoWindow(FIVE_HOURS, 2 * HOUR, 10, 60, rng)
        self.codex_weekly = DemoWindow(WEEK, FIRST_MONDAY + 12 * HOUR, 5, 40, rng)
        self.antigravity_claude = DemoWindow(FIVE_HOURS, 3 * HOUR, 12, 75, rng)
        self.antigravity_gemini = DemoWindow(FIVE_HOURS, 1 * HOUR, 4, 50, rng)

    def snapshot(self, now):
        credits_left = max(0, 3 - int(self.codex_weekly.elapsed_fraction(now) * 4))
        readings = {
            "claude": Reading({PRIMARY: self.claude.reading(now), SECONDARY: self.claude_weekly.reading(now)}),
            "codex": Reading({PRIMARY: self.codex.reading(now), SECONDARY: self.codex_weekly.reading(now)},
                             {"reset_credits": credits_left}),
            "antigravity": Reading({PRIMARY: self.antigravity_claude.reading(now),
                                    SECONDARY: self.antigravity_gemini.reading(now)}),
        }
        states = {}
        for declaration in DECLARATIONS:
            states[declaration.id] = ProviderState()
            # A provider added since the demo was written shows as offline rather than invented.
            states[declaration.id].apply(figures(readings[declaration.id], STATUS) if declaration.id in readings
                                         else unavailable(declaration.no_figures), now)
        snapshot = build_snapshot(DECLARATIONS, states, now, "demo")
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
