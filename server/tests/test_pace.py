import unittest

import support  # noqa: F401  (puts the package on the path)
from usage_server.pace import length_from_resets, stage_of, window_pace
from usage_server.tracker import SleepWatch

HOUR = 3600
LENGTH = 5 * HOUR
START = 1_800_000_000
RESET = START + LENGTH


class PaceTest(unittest.TestCase):
    def test_pace_table(self):
        mid = START + LENGTH / 2
        just_reset = START + 600
        # name: (used, reset, now, history points, sleeps, expected pace or None)
        cases = {
            "window start": (0, RESET, START + 30, [], [], None),
            "under 3 % of the window": (5, RESET, START + 0.02 * LENGTH, [], [], None),
            "no reset instant": (40, None, mid, [], [], None),
            "a passed reset": (0, mid - 10, mid, [], [], None),
            "a reset more than a window away": (10, mid + LENGTH + 60, mid, [], [], None),
            "exactly at pace": (50, RESET, mid, [], [], (50, 0, "on_track", None)),
            "far ahead": (80, RESET, mid, [], [], (50, 30, "far_ahead", mid + 20 / (80 / 9000))),
            "far behind": (20, RESET, mid, [], [], (50, -30, "far_behind", None)),
            "used up": (100, RESET, mid, [], [], (50, 50, "far_ahead", mid)),
            # The last hour rose slowly though the window is ahead: it lasts.
            "a calm last hour": (60, RESET, mid, [(START + 1000, 50, RESET), (mid - HOUR, 58, RESET)], [],
                                 (50, 10, "ahead", None)),
            # The last hour rose 30 points: 50 left at that rate is 6000 s, before the reset.
            "a steep last hour": (50, RESET, mid, [(START + 1000, 10, RESET), (mid - HOUR, 20, RESET)], [],
                                  (50, 0, "on_track", mid + 6000)),
            # Ten minutes after a reset, the old window's high figures do not count.
            "just reset": (5, RESET, just_reset, [(just_reset - HOUR, 90, START)], [],
                           (3.3, 1.7, "on_track", just_reset + 95 * 120)),
            # An hour asleep: not elapsed (no reserve) and not burn (the rise came in 40 awake minutes).
            "a sleep gap": (40, RESET, START + 9000, [(START + 3000, 20, RESET)], [(START + 3600, START + 7200)],
                            (37.5, 2.5, "slightly_ahead", START + 9000 + 60 / (20 / 2400))),
        }
        for name, (used, reset, now, points, gaps, expected) in cases.items():
            with self.subTest(name):
                pace = window_pace(used, reset, LENGTH, now, points, gaps)
                if expected is None:
                    self.assertIsNone(pace)
                    continue
                expected_pct, delta, stage, runs_out_at = expected
                self.assertEqual((pace["expected_pct"], pace["delta_pct"], pace["stage"]),
                                 (expected_pct, delta, stage))
                if runs_out_at is None:
                    self.assertIsNone(pace["runs_out_at"])
                else:
                    self.assertAlmostEqual(pace["runs_out_at"], runs_out_at, places=3)
                self.assertEqual(pace["lasts_to_reset"], runs_out_at is None)

    def test_without_the_sleep_the_same_figures_read_otherwise(self):
        # The sleep-gap case above, with the sleep counted as time: behind pace and lasting.
        pace = window_pace(40, RESET, LENGTH, START + 9000, [(START + 3000, 20, RESET)])
        self.assertEqual((pace["expected_pct"], pace["stage"], pace["runs_out_at"]), (50, "behind", None))

    def test_stage_bounds(self):
        for delta, stage in [(0, "on_track"), (2, "on_track"), (-2, "on_track"), (2.1, "slightly_ahead"),
                             (-6, "slightly_behind"), (6.1, "ahead"), (-12, "behind"), (12.1, "far_ahead"),
                             (-12.1, "far_behind")]:
            self.assertEqual(stage_of(delta), stage, delta)

    def test_length_from_two_resets_seen_in_history(self):
        cases = [
            ([], None),
            ([(RESET, START)], None),
            # The first reset passed, then the next one showed: the window is the step between them.
            ([(RESET, START), (RESET + LENGTH, RESET + 5)], LENGTH),
            ([(RESET - LENGTH, START - 100), (RESET, START), (RESET + LENGTH, RESET + 5)], LENGTH),
            # A reset instant that moved before it was reached is not a reset that happened.
            ([(RESET, START), (RESET + 600, START + 1200)], None),
        ]
        for resets, length in cases:
            self.assertEqual(length_from_resets(resets), length, resets)


class SleepWatchTest(unittest.TestCase):
    def test_a_wall_clock_jump_beyond_the_monotonic_clock_is_a_sleep(self):
        clocks = {"wall": 1000.0, "mono": 5.0}
        watch = SleepWatch(lambda: clocks["wall"], lambda: clocks["mono"])
        steps = [
            (1, 1, None),  # an ordinary tick
            (31, 1, None),  # 30 s ahead is not yet a sleep
            (600, 1, (1033.0, 1632.0)),  # 599 s asleep, from one second after the last tick
            (1, 1, None),
            (-3600, 1, None),  # the clock set back is no sleep
        ]
        for wall_step, mono_step, sleep in steps:
            clocks["wall"] += wall_step
            clocks["mono"] += mono_step
            self.assertEqual(watch.check(), sleep, (wall_step, mono_step))


if __name__ == "__main__":
    unittest.main()
