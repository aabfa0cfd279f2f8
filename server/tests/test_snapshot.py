import random
import unittest
from datetime import datetime

from support import fixture  # noqa: F401  (puts the package on the path)

from usage_server.declarations import Declaration, WindowDeclaration
from usage_server.demo import DemoUsage
from usage_server.providers import DECLARATIONS
from usage_server.snapshot import (ProviderState, Reading, Window, build_snapshot, failed, figures, iso_utc,
                                   provider_entry, unavailable)

CLAUDE, CODEX, ANTIGRAVITY = DECLARATIONS

NOW = 1_800_000_000


class ProviderStateTest(unittest.TestCase):
    def test_figures_stay_through_passing_failures_and_go_when_unavailable(self):
        reading = Reading({"primary": Window(30, NOW + 600), "secondary": Window(10, NOW + 9000)})
        state = ProviderState()
        self.assertEqual(provider_entry(CLAUDE, state, NOW)["status"], "Reading usage…")
        self.assertFalse(state.answered)

        steps = [  # (outcome, at, available, rate_limit_pct, updated_at, stale)
            (figures(reading, "Live"), NOW, True, 30, iso_utc(NOW), False),
            (failed("Cannot reach"), NOW + 60, True, 30, iso_utc(NOW), False),
            (failed("Cannot reach"), NOW + 601, True, 0, iso_utc(NOW), True),  # reset passed, and stale
            (figures(reading, "Live", read_at=NOW - 30), NOW + 602, True, 0, iso_utc(NOW - 30), True),
            (unavailable("Sign in"), NOW + 700, False, 0, None, False),
            (failed("Cannot reach"), NOW + 760, False, 0, None, False),
        ]
        for outcome, at, available, pct, updated_at, stale in steps:
            with self.subTest(status=outcome.status, at=at - NOW):
                state.apply(outcome, at)
                entry = provider_entry(CLAUDE, state, at)
                self.assertEqual((entry["available"], entry["rate_limit_pct"], entry["updated_at"], entry["stale"],
                                  entry["status"]), (available, pct, updated_at, stale, outcome.status))

    def test_windows_are_bounded_and_absent_ones_read_empty(self):
        state = ProviderState()
        state.apply(figures(Reading({"primary": Window(130.456, None)}, {"reset_credits": 0}), "Live"), NOW)
        self.assertEqual(provider_entry(CODEX, state, NOW),
                         {"rate_limit_pct": 100.0, "resetsAt": "", "rate_limit_pct_secondary": 0, "resetsAt_secondary": "",
                          "reset_credits": 0, "credits_balance": None,
                          "windows": [{"id": "primary", "label": "5-hour", "used_pct": 100.0, "resets_at": None,
                                       "length_seconds": None},
                                      {"id": "secondary", "label": "Weekly", "used_pct": 0, "resets_at": None,
                                       "length_seconds": None}],
                          "rings": ["primary", "secondary"], "unknown": [],
                          "available": True, "status": "Live", "updated_at": iso_utc(NOW), "stale": False})
        state.apply(figures(Reading({"primary": Window(-3, None), "secondary": Window(12.3456, NOW + 1)}), "Live"), NOW)
        entry = provider_entry(ANTIGRAVITY, state, NOW)
        self.assertEqual((entry["rate_limit_pct"], entry["rate_limit_pct_secondary"]), (0, 12.35))

    def test_named_rings_carry_the_flat_fields_and_only_reported_windows_are_listed(self):
        weekly = Window(40, NOW + 9000, label="Weekly\x1b]0;x\x07 all\u2028" + "y" * 70)
        cases = [  # (windows, rings, listed ids, (main pct, second pct))
            ({"secondary": weekly, "weekly_m": Window(70, NOW + 600)}, ("secondary", "weekly_m"),
             ["secondary", "weekly_m"], (40, 70)),
            ({"secondary": weekly}, ("secondary", "gone"), ["secondary"], (40, 0)),  # a ring not reported
            ({"extra_usage": Window(12, None, fields=(("spent", 3.5), ("currency", "EUR")))}, ("extra_usage",),
             ["extra_usage"], (12, 0)),
            ({}, (), [], (0, 0)),
        ]
        for windows, ring_ids, listed, (main, second) in cases:
            with self.subTest(rings=ring_ids):
                state = ProviderState()
                state.apply(figures(Reading(windows, rings=ring_ids, unknown=("limits kind x",)), "Live"), NOW)
                entry = provider_entry(CLAUDE, state, NOW)
                self.assertEqual([w["id"] for w in entry["windows"]], listed)
                self.assertEqual(entry["rings"], [r for r in ring_ids if r in windows])
                self.assertEqual((entry["rate_limit_pct"], entry["rate_limit_pct_secondary"], entry["unknown"]),
                                 (main, second, ["limits kind x"]))
        self.assertEqual(entry["windows"], [])
        state.apply(figures(Reading({"secondary": weekly, "extra_usage": Window(12, fields=(("spent", 3.5),))},
                                    rings=("secondary",)), "Live"), NOW)
        secondary, extra = provider_entry(CLAUDE, state, NOW)["windows"]
        self.assertEqual(secondary["label"], "Weekly ]0;x all " + "y" * 48)  # no control characters, 64 at most
        self.assertEqual(extra["spent"], 3.5)

    def test_snapshot_names_the_server(self):
        snapshot = build_snapshot(DECLARATIONS, {key: ProviderState() for key in ("claude", "codex", "antigravity")},
                                  NOW, "live")
        self.assertEqual(snapshot["server"]["name"], "quotasphere-usage-server")
        self.assertEqual(list(snapshot), ["claude", "codex", "antigravity", "accounts", "account_problems", "server"])


class DemoTest(unittest.TestCase):
    def test_windows_roll_over_when_their_reset_is_reached(self):
        hour, week = 3600, 7 * 24 * 3600
        cases = [  # (provider, percent field, reset field, window length)
            ("claude", "rate_limit_pct", "resetsAt", 5 * hour),
            ("claude", "rate_limit_pct_secondary", "resetsAt_secondary", week),
            ("codex", "rate_limit_pct", "resetsAt", 5 * hour),
            ("codex", "rate_limit_pct_secondary", "resetsAt_secondary", week),
            ("antigravity", "rate_limit_pct", "resetsAt", 5 * hour),
            ("antigravity", "rate_limit_pct_secondary", "resetsAt_secondary", 5 * hour),
        ]
        demo = DemoUsage(random.Random(7))
        start = 1_800_000_000
        for provider, pct_field, reset_field, length in cases:
            with self.subTest(provider=provider, field=reset_field):
                reset = datetime.fromisoformat(
                    demo.snapshot(start)[provider][reset_field].replace("Z", "+00:00")).timestamp()
                self.assertTrue(0 < reset - start <= length)
                before = demo.snapshot(reset - 1)[provider]
                after = demo.snapshot(reset)[provider]
                self.assertEqual(before[reset_field], iso_utc(reset))
                self.assertEqual(after[reset_field], iso_utc(reset + length))
                self.assertLess(after[pct_field], before[pct_field])

    def test_every_declared_provider_has_figures_and_only_a_declared_field_is_added(self):
        fourth = Declaration(id="mistral", label="Mistral", app="Mistral", no_figures="Sign in", pace="remote",
                             windows=(WindowDeclaration("primary", "Daily", 86400),
                                      WindowDeclaration("secondary", "Monthly", None)),
                             collector=lambda env: None)
        snapshot = DemoUsage(random.Random(7), DECLARATIONS + (fourth,)).snapshot(1_800_000_000)
        entry = snapshot["mistral"]
        self.assertEqual((entry["available"], entry["status"]), (True, "Demo figures"))
        self.assertEqual([w["length_seconds"] for w in entry["windows"]], [86400, 7 * 24 * 3600])  # declared, else the curve's
        self.assertNotIn("reset_credits", entry)
        self.assertEqual([key for key in snapshot if isinstance(snapshot[key], dict) and "reset_credits" in snapshot[key]],
                         ["codex"])


if __name__ == "__main__":
    unittest.main()
