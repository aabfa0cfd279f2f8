"""The notices: the threshold, "resets soon" and run-out rules over sequences of snapshots, their
wording, and what is said surviving a restart."""

import json
import os
import tempfile
import unittest
from unittest import mock
from datetime import datetime, timezone

import support  # noqa: F401  (puts the package on the path)
from usage_server import notices
from usage_server.notices import Memory, Notices, about_text, evaluate, format_reset_in, restore_memory
from usage_server.preferences import DEFAULTS, PreferencesFile, read_preferences
from usage_server.snapshot import Reading, Window

NOW = datetime(2027, 1, 15, 8, 0, tzinfo=timezone.utc).timestamp()
MINUTE = 60
FIVE_HOURS, WEEK = 5 * 3600, 7 * 86400


def at(minutes):
    """The instant `minutes` after NOW, as the server writes it."""
    return datetime.fromtimestamp(NOW + minutes * 60, timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


FIVE_HOUR_RESET, WEEKLY_RESET = at(102), at(5 * 1440 + 190)  # 1:42 and 5d 3:10 from NOW
RING_FIELDS = (("primary", "rate_limit_pct", "resetsAt"), ("secondary", "rate_limit_pct_secondary", "resetsAt_secondary"))


def with_windows(entry, lengths):
    """The entry with the `windows` list the server sends beside the flat fields, unless it brings its own."""
    if "windows" in entry:
        return entry
    windows = [{"id": window, "used_pct": entry[used], "resets_at": entry.get(reset) or None, "length_seconds": length}
               for (window, used, reset), length in zip(RING_FIELDS, lengths) if used in entry]
    return {**entry, "windows": windows}


def snapshot(claude=None, codex=None, antigravity=None):
    """Every window live and full, resets ahead of NOW, with the changes given."""
    live = {"available": True, "stale": False, "status": "Demo figures"}
    return {
        "claude": with_windows({"rate_limit_pct": 0, "resetsAt": FIVE_HOUR_RESET, "rate_limit_pct_secondary": 0,
                                "resetsAt_secondary": WEEKLY_RESET, **live, **(claude or {})}, (FIVE_HOURS, WEEK)),
        "codex": with_windows({"rate_limit_pct": 0, "resetsAt": at(200), "reset_credits": None, **live, **(codex or {})},
                              (FIVE_HOURS, WEEK)),
        # Antigravity's pools declare no length.
        "antigravity": with_windows({"rate_limit_pct": 0, "resetsAt": at(300), "rate_limit_pct_secondary": 0,
                                     "resetsAt_secondary": at(240), **live, **(antigravity or {})}, (None, None)),
    }


def claude(used, **more):
    return snapshot(claude={"rate_limit_pct": used, **more})


def window_list(*windows):
    return [{"id": window, "label": label, "used_pct": used, "resets_at": reset, "length_seconds": None}
            for window, label, used, reset in windows]


def prefs(**changes):
    return {**DEFAULTS, **changes}


def kinds(said):
    """A notice as the page's alerts were named: "<orb>-<window>-<kind>"."""
    return [f"{n['account'] or n['provider']}-{n['window']}-{n['kind']}" for n in said]


def run(steps, preferences=None):
    """Steps of (minute, snapshot), the memory carried; the notices raised at each step."""
    memory = Memory()
    return [kinds(evaluate(figures, preferences or prefs(), NOW + minute * MINUTE, memory)) for minute, figures in steps]


class ThresholdNotices(unittest.TestCase):
    CASES = {
        "crossing the threshold raises one notice": [
            (0, claude(70), []), (0, claude(82), ["claude-primary-low"])],
        "staying below raises nothing more": [
            (0, claude(82), ["claude-primary-low"]), (1, claude(85), []), (2, claude(95), [])],
        "exactly at the threshold is not below it": [
            (0, claude(80), []), (0, claude(80.5), ["claude-primary-low"])],
        "rising to the threshold and falling again raises again, an hour after the last": [
            (0, claude(82), ["claude-primary-low"]), (1, claude(75), []), (2, claude(83), []),
            (60, claude(83), ["claude-primary-low"])],
        "the next period (a reset a window length later) while still below raises again": [
            (0, claude(82), ["claude-primary-low"]), (61, claude(90, resetsAt=at(102 + 300)), ["claude-primary-low"])],
        "a reset instant that only wobbles by seconds is the same reset": [
            (0, claude(82), ["claude-primary-low"]), (1, claude(83, resetsAt=at(102 + 1 / 3)), [])],
        "a passed reset instant raises nothing and starts a new period": [
            (0, claude(82), ["claude-primary-low"]), (103, claude(82), []),
            (104, claude(85, resetsAt=at(400)), ["claude-primary-low"])],
        "two windows raise each on their own": [
            (0, snapshot(claude={"rate_limit_pct": 85, "rate_limit_pct_secondary": 90}),
             ["claude-primary-low", "claude-secondary-low"]),
            (1, snapshot(claude={"rate_limit_pct": 70, "rate_limit_pct_secondary": 91}), []),
            (60, snapshot(claude={"rate_limit_pct": 81, "rate_limit_pct_secondary": 92}), ["claude-primary-low"])],
        "every provider and pool has its own window": [
            (0, snapshot(codex={"rate_limit_pct": 95}, antigravity={"rate_limit_pct": 99, "rate_limit_pct_secondary": 90}),
             ["codex-primary-low", "antigravity-secondary-low", "antigravity-primary-low"])],
        "an unavailable provider raises nothing, and its absence does not re-arm the window": [
            (0, claude(100, available=False), []), (1, claude(85), ["claude-primary-low"]),
            (2, claude(0, available=False, resetsAt=""), []), (3, claude(86), [])],
        "stale figures raise nothing": [
            (0, claude(85, stale=True), []), (1, claude(85, stale=True), []), (2, claude(85), ["claude-primary-low"])],
        "figures read more than ten minutes before raise nothing, whatever the entry says": [
            (11, claude(85, stale=False, updated_at=at(0)), []),
            (12, claude(85, stale=False, updated_at=at(11)), ["claude-primary-low"])],
        "a low window nearing its reset gets one \"soon\" notice": [
            (0, claude(85), ["claude-primary-low"]), (71, claude(86), []),  # 31 minutes left
            (72, claude(86), ["claude-primary-soon"]), (90, claude(90), [])],
        "first seen low and resetting soon: the low notice alone, which names the reset": [
            (80, claude(85), ["claude-primary-low"]), (81, claude(86), [])],
        "a window resetting soon but not low raises nothing": [(90, claude(50), [])],
        "a window without a reset instant raises when low, never \"soon\"": [
            (0, claude(85, resetsAt=""), ["claude-primary-low"]), (500, claude(86, resetsAt=""), [])],
        "flat fields alone (an older server's, a replay's) are read too": [
            (0, {"codex": {"rate_limit_pct": 70, "resetsAt": at(100), "available": True}}, []),
            (1, {"codex": {"rate_limit_pct": 85, "resetsAt": at(99), "available": True}}, ["codex-primary-low"])],
    }

    def test_sequences(self):
        for name, steps in self.CASES.items():
            with self.subTest(name):
                figures = [(minute, shot) for minute, shot, _ in steps]
                self.assertEqual(run(figures), [expected for *_, expected in steps])

    def test_follows_threshold_and_timer(self):
        settings = prefs(alertThreshold=50, alertTimerMin=120)
        self.assertEqual(run([(0, claude(55))], settings), [["claude-primary-low"]])
        self.assertEqual(run([(0, claude(45))], settings), [[]])

    def test_wording(self):
        said = evaluate(snapshot(claude={"rate_limit_pct": 82, "rate_limit_pct_secondary": 90.5},
                                 codex={"rate_limit_pct": 99.9, "resetsAt": at(0.5)},
                                 antigravity={"rate_limit_pct": 95, "resetsAt": "", "rate_limit_pct_secondary": 100}),
                        prefs(), NOW, Memory())
        self.assertEqual([(n["title"], n["body"]) for n in said], [
            ("Claude quota low", "Claude: 18 % left in the 5-hour window, resets in 1:42"),
            ("Claude quota low", "Claude: 9 % left in the weekly window, resets in 5d 3:10"),
            ("Codex quota low", "Codex: 0 % left in the current window, resets in 0:01"),
            ("Antigravity quota low", "Antigravity: 0 % left in the Gemini pool, resets in 4:00"),
            ("Antigravity quota low", "Antigravity: 5 % left in the Claude pool"),
        ])
        memory = Memory()
        evaluate(claude(85), prefs(), NOW, memory)
        later = evaluate(claude(85), prefs(), NOW + 80 * MINUTE, memory)
        self.assertEqual(later, [{"id": f"claude-primary-soon-{int(NOW + 80 * MINUTE)}", "provider": "claude",
                                  "account": None, "window": "primary", "kind": "soon", "title": "Claude resets soon",
                                  "body": "Claude: 15 % left in the 5-hour window, resets in 0:22"}])

    def test_ring_choice_and_accounts(self):
        # Codex's weekly window low, its 5-hour one full; an account of Claude's low in its 5-hour window.
        figures = {**snapshot(codex={"windows": window_list(("primary", "5-hour", 0, at(60)),
                                                            ("secondary", "Weekly", 92, at(3000)))}),
                   "accounts": [{"id": "claude:work", "provider": "claude", "label": "Work", "rate_limit_pct": 95,
                                 "resetsAt": at(20), "available": True}]}

        def said(rings):
            return [(n["id"].rsplit("-", 1)[0], n["account"], n["title"], n["body"])
                    for n in evaluate(figures, prefs(rings=rings), NOW, Memory())]

        work = ("claude:work-primary-low", "claude:work", "Claude (Work) quota low",
                "Claude (Work): 5 % left in the 5-hour window, resets in 0:20")
        self.assertEqual(said({}), [work])
        self.assertEqual(said({"codex": ["primary", "secondary"]}), [
            ("codex-secondary-low", None, "Codex quota low", "Codex: 8 % left in the weekly window, resets in 2d 2:00"),
            work])

    def test_a_provider_without_a_row_of_its_own_is_worded_from_its_labels(self):
        row = {"id": "mistral", "name": "Mistral", "application": "Mistral", "mark": "M", "accounts": False}
        figures = {"mistral": {"available": True, "windows": [
            {"id": "primary", "label": "Daily", "used_pct": 95, "resets_at": at(60), "length_seconds": 86400},
            {"id": "secondary", "label": "Monthly", "used_pct": 0, "resets_at": None, "length_seconds": None}]}}
        with mock.patch.dict(notices.PROVIDERS, {"mistral": row}):
            said = evaluate(figures, prefs(), NOW, Memory())
        self.assertEqual([(n["title"], n["body"]) for n in said],
                         [("Mistral quota low", "Mistral: 5 % left in the Daily window, resets in 1:00")])


class UntrustworthySource(unittest.TestCase):
    """However a source's figures or reset instants move, a window raises at most once an hour."""

    @staticmethod
    def series(count, reset_at, used=lambda i: 85, provider="claude"):
        return [(i, snapshot(**{provider: {"rate_limit_pct": used(i), "resetsAt": reset_at(i)}})) for i in range(count)]

    def test_one_notice_in_twenty_minutes(self):
        cases = {
            "a reset swinging 30 minutes back and forth": (self.series(20, lambda i: at(132 if i % 2 else 102)),
                                                           ["claude-primary-low"]),
            "a reset swinging by two hours (under half the window)": (self.series(20, lambda i: at(222 if i % 2 else 102)),
                                                                      ["claude-primary-low"]),
            "a reset jumping a whole window ahead and back": (self.series(20, lambda i: at(402 if i % 2 else 102)),
                                                              ["claude-primary-low"]),
            "a reset alternating between passed and ahead": (self.series(20, lambda i: at(-10 if i % 2 else 102)),
                                                             ["claude-primary-low"]),
            "figures swinging across the threshold": (self.series(20, lambda i: at(102), lambda i: 70 if i % 2 else 85),
                                                      ["claude-primary-low"]),
            "a window of unknown length whose reset swings": (
                self.series(20, lambda i: at(140 if i % 2 else 100), provider="antigravity"), ["antigravity-primary-low"]),
        }
        for name, (steps, expected) in cases.items():
            with self.subTest(name):
                self.assertEqual([kind for step in run(steps) for kind in step], expected)

    def test_at_most_one_an_hour(self):
        # Three hours of a reset jumping a window ahead every 10 minutes and the figure dipping and rising.
        steps = self.series(180, lambda i: at(102 + 300 * (i // 10)), lambda i: 85 if i % 3 else 70)
        self.assertEqual([i for i, said in enumerate(run(steps)) for _ in said], [1, 61, 121])

    def test_period_told_by_the_length_given(self):
        # A reset 3 hours later is the next period of a 4-hour window, but the same one of a 7-hour window.
        def window(hours, reset):
            return {"windows": [{"id": "primary", "used_pct": 85, "resets_at": reset, "length_seconds": hours * 3600}]}

        def moved(hours):
            return [(0, claude(85, **window(hours, at(102)))), (90, claude(85, **window(hours, at(102 + 180))))]

        self.assertEqual(run(moved(4)), [["claude-primary-low"], ["claude-primary-low"]])
        self.assertEqual(run(moved(7)), [["claude-primary-low"], []])


def pace(runs_out_at, **more):
    return {"expected_pct": 40, "delta_pct": 25 if runs_out_at else -3,
            "stage": "far_ahead" if runs_out_at else "slightly_behind", "runs_out_at": runs_out_at,
            "lasts_to_reset": runs_out_at is None, **more}


def claude_pace(primary, **more):
    """Claude's 5-hour window (resetting at 1:42 from NOW) with this pace; the weekly one without."""
    return snapshot(claude={"rate_limit_pct": 65, "pace": {"primary": primary, "secondary": None}, **more})


RESET = NOW + 102 * MINUTE


class RunOutNotices(unittest.TestCase):
    FIRST = ("Claude runs out before its reset", "Claude's 5-hour window runs out in about 22 min, 1:20 before it resets")

    def test_cases(self):
        warned = {"reset_at": RESET, "warned_at": NOW}
        before = {"reset_at": RESET, "warned_at": NOW - 90 * MINUTE}
        runs_out = claude_pace(pace(at(22)))
        cases = {
            "appears for the first time": (runs_out, {}, [self.FIRST], warned),
            "was already said this period": (runs_out, before, [], before),
            # The same reset recomputed by the service, or swung by a faulty one, is the same period.
            "was said for a reset a few seconds off": (runs_out, {"reset_at": RESET + 4, "warned_at": None}, [],
                                                       {"reset_at": RESET + 4, "warned_at": None}),
            "was said for a reset 40 min later": (runs_out, {"reset_at": RESET + 40 * MINUTE, "warned_at": None}, [],
                                                  {"reset_at": RESET + 40 * MINUTE, "warned_at": None}),
            "was said in the period before": (runs_out, {"reset_at": NOW - 200 * MINUTE, "warned_at": NOW - 300 * MINUTE},
                                              [self.FIRST], warned),
            "was said in the period before, but within the hour": (
                runs_out, {"reset_at": NOW - 200 * MINUTE, "warned_at": NOW - 30 * MINUTE}, [],
                {"reset_at": NOW - 200 * MINUTE, "warned_at": NOW - 30 * MINUTE}),
            "is gone again: nothing said, memory kept": (claude_pace(pace(None)), before, [], before),
            "no pace yet": (claude_pace(None), {}, [], None),
            "an older server without pace": (snapshot(), {}, [], None),
            "a run-out already reached is the low notice's": (claude_pace(pace(at(0))), {}, [], None),
            "a reset that has passed": (claude_pace(pace(at(22)), resetsAt=at(-1)), {}, [], None),
            "a run-out after the reset": (claude_pace(pace(at(150))), {}, [], None),
            "stale figures": (claude_pace(pace(at(22)), stale=True), {}, [], None),
            "no figures": (claude_pace(pace(at(22)), available=False), {}, [], None),
            "a malformed pace": (claude_pace(pace(at(22), stage="fast")), {}, [], None),
        }
        for name, (figures, remembered, expected, after) in cases.items():
            with self.subTest(name):
                memory = Memory(runout={"claude-primary": dict(remembered)} if remembered else {})
                # Its threshold stays quiet: 35 % left.
                said = evaluate(figures, prefs(), NOW, memory)
                self.assertEqual([(n["title"], n["body"]) for n in said], expected)
                self.assertEqual(memory.runout.get("claude-primary"), after)

    def test_swinging_reset_warns_once(self):
        memory, sent = Memory(), 0
        for i in range(20):
            swung = claude_pace(pace(at(22)), resetsAt=at(110 if i % 2 else 102))
            sent += len(evaluate(swung, prefs(), NOW + i * 15, memory))
        self.assertEqual(sent, 1)

    def test_off_says_and_keeps_nothing(self):
        memory = Memory()
        self.assertEqual(evaluate(claude_pace(pace(at(22))), prefs(warnRunOut=False), NOW, memory), [])
        self.assertEqual(memory.runout, {})
        self.assertEqual(len(evaluate(claude_pace(pace(at(22))), prefs(), NOW + MINUTE, memory)), 1)

    def test_wording_of_each_window(self):
        figures = snapshot(claude={"pace": {"primary": None, "secondary": pace(at(3 * 1440))}},
                           codex={"pace": {"primary": pace(at(100)), "secondary": None}},
                           antigravity={"pace": {"primary": pace(at(150)), "secondary": pace(at(200))}})
        self.assertEqual([n["body"] for n in evaluate(figures, prefs(), NOW, Memory())], [
            "Claude's weekly window runs out in about 3 days, 2d 3:10 before it resets",
            "Codex's current window runs out in about 1 h 40 min, 1:40 before it resets",
            "Antigravity's Gemini pool runs out in about 3 h 20 min, 0:40 before it resets",
            "Antigravity's Claude pool runs out in about 2 h 30 min, 2:30 before it resets",
        ])

    def test_follows_ring_choice(self):
        figures = snapshot(codex={"rate_limit_pct_secondary": 50, "resetsAt_secondary": at(3000),
                                  "pace": {"primary": None, "secondary": pace(at(2000))}})
        self.assertEqual(evaluate(figures, prefs(), NOW, Memory()), [])
        self.assertEqual([n["body"] for n in evaluate(figures, prefs(rings={"codex": ["primary", "secondary"]}), NOW,
                                                      Memory())],
                         ["Codex's weekly window runs out in about 33 h 20 min, 16:40 before it resets"])


class Texts(unittest.TestCase):
    def test_reset_in(self):
        for seconds, text in [(102 * 60, "1:42"), (61 * 60 + 0.001, "1:02"), (30, "0:01"), (0, "0:01"),
                              (86400, "1d 0:00"), ((5 * 1440 + 190) * 60, "5d 3:10")]:
            with self.subTest(seconds):
                self.assertEqual(format_reset_in(seconds), text)

    def test_about(self):
        for seconds, text in [(30, "1 min"), (40 * 60, "40 min"), (3600, "1 h"), (125 * 60, "2 h 5 min"),
                              (3 * 86400, "3 days")]:
            with self.subTest(seconds):
                self.assertEqual(about_text(seconds), text)


class KeptAcrossRestarts(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, notices.FILE_NAME)

    def tearDown(self):
        self.dir.cleanup()

    def test_a_restart_says_nothing_twice_and_the_snapshot_keeps_recent_notices(self):
        first = Notices(self.path, prefs)
        shown = claude(85)
        first.annotate(shown, NOW)
        self.assertEqual(kinds(shown["notices"]), ["claude-primary-low"])
        later = claude(86)
        first.annotate(later, NOW + 5 * MINUTE)
        self.assertEqual(later["notices"], shown["notices"])  # still there for a reader that connects late
        gone = claude(86)
        first.annotate(gone, NOW + 16 * MINUTE)
        self.assertEqual(gone["notices"], [])
        self.assertEqual(os.stat(self.path).st_mode & 0o777, 0o600)

        again = claude(86)
        Notices(self.path, prefs).annotate(again, NOW + 17 * MINUTE)
        self.assertEqual(again["notices"], [])

    def test_broken_memory_is_forgotten(self):
        for text in ["{", "[]", json.dumps({"low": {"claude-primary": {"reset_at": "x"}}, "runout": 5})]:
            with self.subTest(text), open(self.path, "w") as file:
                file.write(text)
                file.flush()
                figures = claude(85)
                Notices(self.path, prefs).annotate(figures, NOW)
                self.assertEqual(kinds(figures["notices"]), ["claude-primary-low"])

    def test_restore_keeps_the_right_shapes_of_known_providers(self):
        memory = restore_memory({
            "low": {"claude-primary": {"reset_at": 5, "low_sent": True, "soon_sent": False},
                    "gemini-primary": {"reset_at": 5, "low_sent": True, "soon_sent": False},
                    "codex-primary": {"reset_at": 5, "low_sent": "yes", "soon_sent": False}},
            "runout": {"claude:work-seven_day_opus": {"reset_at": 6, "warned_at": 2},
                       "codex-secondary": {"reset_at": 6, "warned_at": "x"}, "antigravity-primary": {"warned_at": 2}},
        })
        self.assertEqual(memory.low, {"claude-primary": {"reset_at": 5, "low_sent": True, "soon_sent": False,
                                                         "last_at": None}})
        self.assertEqual(memory.runout, {"claude:work-seven_day_opus": {"reset_at": 6, "warned_at": 2},
                                         "codex-secondary": {"reset_at": 6, "warned_at": None}})


class LiveSnapshots(unittest.TestCase):
    def test_the_live_snapshot_carries_the_notices_its_figures_call_for(self):
        from test_live import FakeCollector, reading
        from usage_server import live
        from usage_server.snapshot import figures as outcome

        with tempfile.TemporaryDirectory() as home:
            env = {"HOME": home}
            low = {"codex": FakeCollector(outcome(Reading({"primary": Window(85, NOW + 3600, FIVE_HOURS)}), "ok"))}
            calm = {key: FakeCollector(outcome(reading(10), "ok")) for key in ("claude", "antigravity")}
            source = live.LiveSource(env, {**low, **calm}, clock=lambda: NOW,
                                     notices=Notices(None, lambda: prefs(alertThreshold=30)))
            snapshot = source.read_once(timeout=5)
        # The pace is the tracker's own: 85 % used in the window's first 4 hours runs out before its reset.
        self.assertEqual([(n["provider"], n["kind"], n["body"]) for n in snapshot["notices"]], [
            ("codex", "low", "Codex: 15 % left in the current window, resets in 1:00"),
            ("codex", "runout", "Codex's current window runs out in about 43 min, 0:17 before it resets")])
        self.assertNotIn("notices", live.LiveSource(env, {**low, **calm}, clock=lambda: NOW).read_once(timeout=5))


class PreferencesFileRead(unittest.TestCase):
    def test_values_of_the_wrong_kind_are_their_defaults(self):
        cases = {
            "": DEFAULTS,
            "not json": DEFAULTS,
            "[1]": DEFAULTS,
            '{"alertThreshold": 35, "alertTimerMin": 10, "warnRunOut": false, "rings": {"codex": ["secondary"]}}':
                {**DEFAULTS, "alertThreshold": 35, "alertTimerMin": 10, "warnRunOut": False,
                 "rings": {"codex": ["secondary"]}},
            '{"alertThreshold": "35", "warnRunOut": 0, "notifySound": null, "rings": {"codex": "x", "claude": []}}':
                DEFAULTS,
            '{"alertThreshold": true, "alertTimerMin": -1}': DEFAULTS,
        }
        for text, expected in cases.items():
            with self.subTest(text):
                self.assertEqual(read_preferences(text), expected)

    def test_read_again_when_the_file_changes(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "preferences.json")
            file = PreferencesFile(path)
            self.assertEqual(file.current(), DEFAULTS)
            for text, threshold in [('{"alertThreshold": 40}', 40), ("{broken", 20), ('{"alertThreshold": 55}', 55)]:
                temp = path + ".new"
                with open(temp, "w") as out:
                    out.write(text)
                os.replace(temp, path)  # as the shell writes it: a new file in its place
                self.assertEqual(file.current()["alertThreshold"], threshold)
            os.unlink(path)
            self.assertEqual(file.current(), DEFAULTS)


if __name__ == "__main__":
    unittest.main()
