import asyncio
import contextlib
import glob
import io
import json
import os
import shutil
import sqlite3
import tempfile
import unittest
import urllib.error
import urllib.request

import support
from usage_server.history import KEEP_DAYS, MAX_POINTS, SCHEMA_VERSION, HistoryStore, open_store, thin
from usage_server.snapshot import iso_utc as iso
from usage_server.tracker import UsageTracker

DAY = 86400
NOW = 1_800_000_000


class Clock:
    def __init__(self, now=NOW):
        self.now = now

    def __call__(self):
        return self.now


class StoreTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(lambda: shutil.rmtree(self.dir, ignore_errors=True))
        self.path = os.path.join(self.dir, "Gaugewell", "history.sqlite3")
        self.clock = Clock()

    def open(self):
        log = io.StringIO()
        with contextlib.redirect_stderr(log):
            store = HistoryStore(self.path, self.clock)
        self.addCleanup(store.close)
        return store, log.getvalue()

    def schema(self):
        with contextlib.closing(sqlite3.connect(self.path)) as db:
            return (db.execute("PRAGMA user_version").fetchone()[0],
                    db.execute("PRAGMA journal_mode").fetchone()[0],
                    db.execute("SELECT sql FROM sqlite_master WHERE name = 'samples'").fetchone()[0])

    def broken_files(self):
        return glob.glob(self.path + ".broken-*[0-9Z]")

    def test_a_new_file_and_an_empty_one_get_the_current_schema_in_wal_mode(self):
        for prepare in (lambda: None, lambda: open(self.path, "wb").close()):
            with self.subTest(prepare=prepare):
                if os.path.exists(self.path):
                    os.remove(self.path)
                os.makedirs(os.path.dirname(self.path), exist_ok=True)
                prepare()
                store, log = self.open()
                store.add([("claude", "primary", NOW, 12.5, NOW + 3600)])
                store.close()
                version, mode, _ = self.schema()
                self.assertEqual((version, mode, log, self.broken_files()), (SCHEMA_VERSION, "wal", "", []))

    def test_an_older_schema_is_migrated_with_its_rows(self):
        os.makedirs(os.path.dirname(self.path))
        with contextlib.closing(sqlite3.connect(self.path)) as db:
            db.execute("CREATE TABLE samples (provider TEXT NOT NULL, window TEXT NOT NULL, t INTEGER NOT NULL, "
                       "used_pct REAL NOT NULL, resets_at INTEGER)")
            db.executemany("INSERT INTO samples VALUES (?, ?, ?, ?, ?)",
                           [("claude", "primary", NOW - 120, 10.0, NOW + 3600),
                            ("claude", "primary", NOW - 60, 11.0, NOW + 3600),
                            ("codex", "primary", NOW - 60, 3.0, None)])
            db.execute("PRAGMA user_version = 1")
            db.commit()
        store, log = self.open()
        self.assertEqual(store.points("claude", "primary", NOW - DAY),
                         [(NOW - 120, 10.0, NOW + 3600), (NOW - 60, 11.0, NOW + 3600)])
        self.assertEqual(store.points("codex", "primary", NOW - DAY), [(NOW - 60, 3.0, None)])
        version, _, sql = self.schema()
        self.assertEqual((version, log), (SCHEMA_VERSION, ""))
        self.assertIn("WITHOUT ROWID", sql)

    def test_rows_older_than_the_kept_days_are_pruned_once_a_day(self):
        store, _ = self.open()
        old = NOW - KEEP_DAYS * DAY - 60
        store.add([("claude", "primary", old, 1.0, None), ("claude", "primary", NOW - DAY, 2.0, None)])
        self.assertEqual([p[1] for p in store.points("claude", "primary", 0)], [2.0])
        # Within the same day nothing more is pruned; a day later the then-old row goes.
        self.clock.now += 3600
        store.add([("claude", "primary", old, 1.0, None)])
        self.assertEqual([p[1] for p in store.points("claude", "primary", 0)], [1.0, 2.0])
        self.clock.now += DAY
        store.add([("claude", "primary", self.clock.now, 3.0, None)])
        self.assertEqual([p[1] for p in store.points("claude", "primary", 0)], [2.0, 3.0])

    def test_an_unusable_file_is_moved_aside_and_a_fresh_one_started(self):
        def corrupt():
            with open(self.path, "wb") as f:
                f.write(b"SQLite format 3\x00" + os.urandom(4096))

        def newer():
            with contextlib.closing(sqlite3.connect(self.path)) as db:
                db.execute(f"PRAGMA user_version = {SCHEMA_VERSION + 1}")

        for name, spoil, said in [("corrupt", corrupt, "not a usable database"), ("newer", newer, "is newer")]:
            with self.subTest(name):
                for path in glob.glob(self.path + "*"):
                    os.remove(path)
                os.makedirs(os.path.dirname(self.path), exist_ok=True)
                spoil()
                with open(self.path, "rb") as f:
                    spoiled = f.read()
                store, log = self.open()
                store.add([("claude", "primary", NOW, 5.0, None)])
                self.assertEqual(store.points("claude", "primary", 0), [(NOW, 5.0, None)])
                [broken] = self.broken_files()
                with open(broken, "rb") as f:
                    self.assertEqual(f.read(), spoiled)
                self.assertEqual(len(log.splitlines()), 1, log)
                self.assertIn(said, log)
                self.assertIn(os.path.basename(broken), log)
                store.close()

    def test_a_file_locked_by_another_program_is_moved_aside(self):
        os.makedirs(os.path.dirname(self.path))
        other = sqlite3.connect(self.path, isolation_level=None)
        self.addCleanup(other.close)
        other.execute("CREATE TABLE theirs (x)")
        other.execute("BEGIN EXCLUSIVE")
        store, log = self.open()
        store.add([("claude", "primary", NOW, 5.0, None)])
        self.assertEqual(store.points("claude", "primary", 0), [(NOW, 5.0, None)])
        self.assertIn("locked", log)
        self.assertEqual(len(self.broken_files()), 1)

    def test_a_read_while_a_write_is_under_way_sees_the_committed_rows_at_once(self):
        store, _ = self.open()
        store.add([("claude", "primary", NOW - 60, 5.0, None)])
        writer = sqlite3.connect(self.path, isolation_level=None, timeout=0)
        self.addCleanup(writer.close)
        writer.execute("BEGIN IMMEDIATE")
        writer.execute("INSERT INTO samples VALUES ('claude', 'primary', ?, 6.0, NULL)", (NOW,))
        self.assertEqual(store.points("claude", "primary", 0), [(NOW - 60, 5.0, None)])
        writer.execute("COMMIT")
        self.assertEqual(len(store.points("claude", "primary", 0)), 2)

    def test_without_a_usable_state_directory_history_is_off_and_said_once(self):
        blocker = os.path.join(self.dir, "not-a-directory")
        open(blocker, "w").close()
        linked = os.path.join(self.dir, "linked")
        os.makedirs(os.path.join(linked, "elsewhere"))
        os.symlink(os.path.join(linked, "elsewhere"), os.path.join(linked, "Gaugewell"))
        for state, reason in ((blocker, "Not a directory"), (linked, "the state folder is a link")):
            with self.subTest(reason):
                log = io.StringIO()
                with contextlib.redirect_stderr(log):
                    self.assertIsNone(open_store({"XDG_STATE_HOME": state, "HOME": self.dir}))
                self.assertEqual(len(log.getvalue().splitlines()), 1)
                self.assertIn(f"history is off: cannot keep {state}", log.getvalue())
                self.assertIn(reason, log.getvalue())
        self.assertEqual(os.listdir(os.path.join(linked, "elsewhere")), [])

    def test_thinning_spreads_evenly_and_keeps_both_ends(self):
        points = list(range(5001))
        thinned = thin(points, MAX_POINTS)
        self.assertEqual((len(thinned), thinned[0], thinned[-1]), (MAX_POINTS, 0, 5000))
        steps = {b - a for a, b in zip(thinned, thinned[1:])}
        self.assertLessEqual(max(steps) - min(steps), 1)
        self.assertEqual(thin(points[:10], MAX_POINTS), points[:10])


def entry(pct, reset, length=None, secondary=0.0):
    """A provider entry as the snapshot has it: its primary window, and a secondary one not started."""
    return {"windows": [{"id": "primary", "used_pct": pct, "resets_at": reset, "length_seconds": length},
                        {"id": "secondary", "used_pct": secondary, "resets_at": None, "length_seconds": None}],
            "available": True}


class TrackerTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(lambda: shutil.rmtree(self.dir, ignore_errors=True))
        self.path = os.path.join(self.dir, "history.sqlite3")

    def tracker(self):
        tracker = UsageTracker(lambda: HistoryStore(self.path, Clock()))
        asyncio.run(tracker.start(["claude", "antigravity"], NOW))
        return tracker

    def test_figures_are_recorded_when_they_change_and_hourly(self):
        tracker = self.tracker()
        reset = iso(NOW + 4 * 3600)
        for t, pct in [(NOW, 10.0), (NOW + 1, 10.0), (NOW + 60, 11.0), (NOW + 61, 11.0), (NOW + 3660, 11.0)]:
            tracker.observe({"claude": entry(pct, reset), "server": {"mode": "live"}}, t)
        # Not yet available: nothing recorded.
        tracker.observe({"claude": {**entry(50.0, reset), "available": False}}, NOW + 3700)
        tracker.close()
        store = HistoryStore(self.path, Clock())
        self.addCleanup(store.close)
        self.assertEqual([(t - NOW, pct) for t, pct, _ in store.points("claude", "primary", 0)],
                         [(0, 10.0), (60, 11.0), (3660, 11.0)])
        self.assertEqual([(t - NOW, pct, r) for t, pct, r in store.points("claude", "secondary", 0)],
                         [(0, 0.0, None), (3660, 0.0, None)])

    def test_a_restart_keeps_what_the_pace_needs(self):
        # Antigravity's windows have no known length: two resets in the history tell it.
        length = 5 * 3600
        first_reset = NOW + 600
        tracker = self.tracker()
        tracker.observe({"antigravity": entry(90.0, iso(first_reset))}, NOW)
        tracker.observe({"antigravity": entry(2.0, iso(first_reset + length))}, first_reset + 30)
        tracker.close()
        later = first_reset + length / 2
        restarted = self.tracker()
        self.addCleanup(restarted.close)
        snapshot = {"antigravity": entry(50.0, iso(first_reset + length))}
        restarted.annotate(snapshot, later)
        self.assertEqual(snapshot["antigravity"]["pace"]["primary"]["stage"], "on_track")
        self.assertIsNone(snapshot["antigravity"]["pace"]["secondary"])

    def test_runs_out_at_is_whole_minutes_so_the_snapshot_does_not_change_every_second(self):
        tracker = UsageTracker()
        self.addCleanup(tracker.close)
        texts = set()
        start = NOW - NOW % 60
        for second in range(0, 50, 5):
            snapshot = {"claude": entry(80.0, iso(start + 9000), 5 * 3600)}
            tracker.annotate(snapshot, start + second)
            texts.add(json.dumps(snapshot))
            self.assertRegex(snapshot["claude"]["pace"]["primary"]["runs_out_at"], r":00Z$")
        self.assertEqual(len(texts), 1)


class HistoryEndpointTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(lambda: shutil.rmtree(self.dir, ignore_errors=True))
        path = os.path.join(self.dir, "history.sqlite3")
        clock = Clock()
        tracker = UsageTracker(lambda: HistoryStore(path, clock))
        asyncio.run(tracker.start([], NOW))
        self.addCleanup(tracker.close)
        rows = [("claude", "primary", NOW - 8 * DAY, 1.0, None)]
        rows += [("claude", "primary", NOW - i * 60, 50 - i / 100, NOW + 3600) for i in range(3000, -1, -1)]
        rows += [("claude", "secondary", NOW - 60, 7.0, None)]
        tracker.store.add(rows)
        self.server = support.RunningServer(history=tracker, clock=clock)
        self.addCleanup(self.server.stop)

    def get(self, query, host=None, origin=None):
        request = urllib.request.Request(f"http://127.0.0.1:{self.server.port}/api/history{query}")
        if host:
            request.add_header("Host", host)
        if origin:
            request.add_header("Origin", origin)
        try:
            with urllib.request.urlopen(request, timeout=5) as answer:
                return answer.status, dict(answer.headers), answer.read()
        except urllib.error.HTTPError as error:
            return error.code, dict(error.headers), error.read()

    def test_points_oldest_first_thinned_within_the_days(self):
        status, headers, body = self.get("?provider=claude&window=primary&days=7",
                                         origin="quotasphere://localhost")
        self.assertEqual((status, headers["Content-Type"]), (200, "application/json; charset=utf-8"))
        self.assertEqual(headers["Access-Control-Allow-Origin"], "quotasphere://localhost")
        answer = json.loads(body)
        self.assertEqual((answer["provider"], answer["window"]), ("claude", "primary"))
        points = answer["points"]
        self.assertEqual(len(points), MAX_POINTS)  # 3001 recorded in the days asked, the 8-day-old one left out
        self.assertEqual(points[0], {"t": iso(NOW - 3000 * 60), "used_pct": 20.0, "resets_at": iso(NOW + 3600)})
        self.assertEqual(points[-1]["t"], iso(NOW))
        self.assertEqual(points, sorted(points, key=lambda p: p["t"]))
        self.assertEqual(json.loads(self.get("?provider=claude&window=secondary&days=1")[2])["points"],
                         [{"t": iso(NOW - 60), "used_pct": 7.0, "resets_at": None}])
        self.assertEqual(len(json.loads(self.get("?provider=claude&window=primary&days=60")[2])["points"]),
                         MAX_POINTS)
        self.assertEqual(json.loads(self.get("?provider=codex&window=primary")[2])["points"], [])

    def test_refusals(self):
        for query in ["", "?provider=claude", "?provider=nobody&window=primary", "?provider=claude&window=third",
                      "?provider=claude&window=primary&days=0", "?provider=claude&window=primary&days=61",
                      "?provider=claude&window=primary&days=7.5", "?provider=claude&window=primary&days=-1",
                      "?provider=claude&window=primary&days=%EF%BC%97",
                      "?provider=claude&provider=codex&window=primary", "?provider=claude&window=primary&x=1"]:
            with self.subTest(query):
                self.assertEqual(self.get(query)[0], 400)
        self.assertEqual(self.get("?provider=claude&window=primary", host="evil.example:80")[0], 403)

    def test_without_history_the_answer_is_empty(self):
        server = support.RunningServer()
        self.addCleanup(server.stop)
        with urllib.request.urlopen(
                f"http://127.0.0.1:{server.port}/api/history?provider=claude&window=primary&days=1") as answer:
            self.assertEqual(json.loads(answer.read())["points"], [])


if __name__ == "__main__":
    unittest.main()
