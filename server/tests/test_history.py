import asyncio
import contextlib
import glob
import io
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import unittest
from unittest import mock
import urllib.error
import urllib.request

import support
from usage_server.history import KEEP_DAYS, MAX_POINTS, SCHEMA_VERSION, HistoryStore, open_store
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

        for name, spoil, said in [("corrupt", corrupt, "is damaged (file is not a database)"),
                                  ("newer", newer, "is newer")]:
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

    def test_rows_under_another_programs_lock_wait_and_go_with_the_next_write(self):
        def locked_at_start(other):
            other.execute("CREATE TABLE theirs (x)")
            other.execute("BEGIN EXCLUSIVE")  # not yet in WAL mode: nobody may even read it

        def locked_later(other):
            store, _ = self.open()
            store.add([("claude", "primary", NOW - 60, 1.0, None)])
            store.close()
            other.execute("BEGIN IMMEDIATE")  # a writer beside our readers

        for name, lock in (("at start", locked_at_start), ("while running", locked_later)):
            with self.subTest(name), mock.patch("usage_server.history.BUSY_TIMEOUT", 0.05):
                shutil.rmtree(os.path.dirname(self.path), ignore_errors=True)
                os.makedirs(os.path.dirname(self.path))
                other = sqlite3.connect(self.path, isolation_level=None)
                self.addCleanup(other.close)
                lock(other)
                log = io.StringIO()
                with contextlib.redirect_stderr(log):
                    store = HistoryStore(self.path, self.clock)
                    self.addCleanup(store.close)
                    written = [store.add([("claude", "primary", NOW + i, 2.0 + i, None)]) for i in range(3)]
                    other.execute("ROLLBACK")
                    written.append(store.add([("claude", "primary", NOW + 3, 5.0, None)]))
                self.assertEqual(written, [False, False, False, True])
                self.assertEqual([p[1] for p in store.points("claude", "primary", NOW)], [2.0, 3.0, 4.0, 5.0])
                self.assertEqual(list(store.pending), [])
                self.assertEqual(self.broken_files(), [])  # a lock is no damage
                lines = log.getvalue().splitlines()
                self.assertEqual(len(lines), 2, lines)
                self.assertRegex(lines[0], r"not written \(SQLITE_BUSY.*wait in memory")
                self.assertIn("written again (4 points that waited)", lines[1])
                store.close()

    def test_a_write_that_fails_moves_the_file_aside_only_when_sqlite_calls_it_damaged(self):
        def failure(code, text):
            error = sqlite3.OperationalError(text) if code != sqlite3.SQLITE_CORRUPT else sqlite3.DatabaseError(text)
            error.sqlite_errorcode, error.sqlite_errorname = code, {
                sqlite3.SQLITE_FULL: "SQLITE_FULL", 778: "SQLITE_IOERR_WRITE", sqlite3.SQLITE_CORRUPT: "SQLITE_CORRUPT"}[code]
            return error

        # (code, text, moved aside: then the rows go into the fresh file at once)
        cases = [(sqlite3.SQLITE_FULL, "database or disk is full", False),
                 (778, "disk I/O error", False),
                 (sqlite3.SQLITE_CORRUPT, "database disk image is malformed", True)]
        for code, text, moved in cases:
            with self.subTest(text):
                shutil.rmtree(os.path.dirname(self.path), ignore_errors=True)
                store, _ = self.open()
                store.add([("claude", "primary", NOW, 1.0, None)])
                log = io.StringIO()
                with contextlib.redirect_stderr(log):
                    real, calls = store._add, []

                    def fails_once(*args):
                        calls.append(args)
                        if len(calls) == 1:
                            raise failure(code, text)
                        return real(*args)

                    with mock.patch.object(store, "_add", fails_once):
                        written = store.add([("claude", "primary", NOW + 1, 2.0, None)])
                    ready_after = store.ready
                    written = (written, store.add([("claude", "primary", NOW + 2, 3.0, None)]))
                self.assertEqual(written, (moved, True))
                # After an I/O error the writer is opened afresh for the next write.
                self.assertEqual(ready_after, code != 778)
                self.assertEqual(len(self.broken_files()), int(moved))
                kept = [1.0] if not moved else []  # a damaged file's rows stay in the file moved aside
                self.assertEqual([p[1] for p in store.points("claude", "primary", 0)], kept + [2.0, 3.0])
                self.assertIn("moved aside" if moved else "wait in memory", log.getvalue())
                store.close()

    def test_the_points_that_wait_are_bounded_and_the_newest_kept(self):
        with mock.patch("usage_server.history.BUSY_TIMEOUT", 0.05), \
                mock.patch("usage_server.history.MAX_PENDING", 3), contextlib.redirect_stderr(io.StringIO()):
            store, _ = self.open()
            other = sqlite3.connect(self.path, isolation_level=None)
            self.addCleanup(other.close)
            other.execute("BEGIN IMMEDIATE")
            for i in range(5):
                store.add([("claude", "primary", NOW + i, float(i), None)])
            other.execute("ROLLBACK")
            store.add([("claude", "primary", NOW + 5, 5.0, None)])
        self.assertEqual([p[1] for p in store.points("claude", "primary", 0)], [2.0, 3.0, 4.0, 5.0])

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

    def test_the_file_and_its_journals_are_private_and_never_opened_through_a_link(self):
        store, _ = self.open()
        store.add([("claude", "primary", NOW, 5.0, None)])
        modes = {suffix: os.stat(self.path + suffix).st_mode & 0o777 for suffix in ("", "-wal", "-shm")}
        self.assertEqual(modes, {"": 0o600, "-wal": 0o600, "-shm": 0o600})
        store.close()
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(self.path + suffix):
                os.chmod(self.path + suffix, 0o644)  # as an older server left them
        self.open()
        self.assertEqual({os.stat(self.path + suffix).st_mode & 0o777 for suffix in ("", "-wal", "-shm")}, {0o600})

        elsewhere = os.path.join(self.dir, "elsewhere")
        os.makedirs(elsewhere)
        for linked in ("", "-wal"):
            with self.subTest(linked=linked):
                for path in glob.glob(self.path + "*"):
                    os.remove(path)
                os.symlink(os.path.join(elsewhere, "victim" + linked), self.path + linked)
                log = io.StringIO()
                with contextlib.redirect_stderr(log):
                    store = open_store({"XDG_STATE_HOME": self.dir, "HOME": self.dir}, self.clock)
                    if store is not None:
                        self.addCleanup(store.close)
                        self.assertFalse(store.add([("claude", "primary", NOW, 5.0, None)]))
                self.assertEqual(os.listdir(elsewhere), [])
                self.assertIn("Too many levels of symbolic links" if linked else "history.sqlite3 is a link",
                              log.getvalue())

    def test_at_most_two_reads_run_at_once(self):
        store, _ = self.open()
        tracker = UsageTracker()
        tracker.store = store
        self.addCleanup(tracker.close)
        running, most = [], []
        release = threading.Event()

        def points(*args):
            running.append(1)
            most.append(len(running))
            release.wait(5)
            running.pop()
            return [(NOW, 1.0, None)]

        async def scenario():
            with mock.patch.object(store, "points", points):
                reads = [asyncio.create_task(tracker.history("claude", "primary", 0)) for _ in range(5)]
                while len(most) < 2:
                    await asyncio.sleep(0.01)
                await asyncio.sleep(0.1)  # room for a third to start, were it let
                self.assertEqual(len(most), 2)
                release.set()
                return await asyncio.gather(*reads)

        self.assertEqual(asyncio.run(scenario()), [[(NOW, 1.0, None)]] * 5)
        self.assertEqual(max(most), 2)

    def test_a_long_range_is_thinned_evenly_in_time_keeping_both_ends(self):
        store, _ = self.open()
        # A burst of a point a second, then one a minute: thinned by time, not by row.
        burst = [("claude", "primary", NOW - 400_000 + i, 1.0, None) for i in range(100)]
        steady = [("claude", "primary", NOW - 300_000 + i * 60, float(i % 100), None) for i in range(5001)]
        store.add(burst + steady + [("claude", "secondary", NOW, 9.0, None)])
        thinned = store.points("claude", "primary", 0)
        self.assertLessEqual(len(thinned), MAX_POINTS)
        self.assertEqual((thinned[0][0], thinned[-1][0]), (NOW - 400_000, NOW))
        self.assertEqual(sorted(set(thinned)), thinned)
        # The burst's 3000 points fill a bucket or two; the rest spread evenly over the minutes.
        self.assertLessEqual(len([t for t, _, _ in thinned if t < NOW - 300_000]), 2)
        # The 5001 minutes in buckets of 201 s: the first point of each, two to four minutes apart.
        steps = {b[0] - a[0] for a, b in zip(thinned, thinned[1:]) if a[0] >= NOW - 300_000}
        self.assertLessEqual(steps, {60, 120, 180, 240})
        self.assertEqual(len([t for t, _, _ in thinned if t >= NOW - 300_000]), 1 + 300_000 // 201 + 1)
        self.assertGreater(len(thinned), MAX_POINTS / 2)
        # What fits is answered whole, however close the points.
        self.assertEqual(store.points("claude", "primary", NOW - 60 * 10), [p[2:] for p in steady[-11:]])
        self.assertEqual(len(store.points("claude", "primary", NOW - 400_000, limit=None)), 5101)


def fill_the_disk(folder):
    path = os.path.join(folder, "filler")
    with open(path, "wb", buffering=0) as f:
        with contextlib.suppress(OSError):
            while True:
                f.write(b"x" * 4096)
    return path


def full_disk_run(folder):
    """Run inside a mount namespace on a small tmpfs at `folder`: the history and the pid file on a
    disk that is full at start, then fills while running; prints what was seen as JSON."""
    from usage_server import takeover
    state = os.path.join(folder, "Gaugewell")
    os.makedirs(state)
    path = os.path.join(state, "history.sqlite3")

    def rows(start, count, window="primary"):
        return [("claude", window, NOW + start + i, float(i % 100), None) for i in range(count)]

    seen = {}
    log = io.StringIO()
    with contextlib.redirect_stderr(log):
        filler = fill_the_disk(folder)
        store = HistoryStore(path, Clock())
        with contextlib.suppress(OSError):
            takeover.write_pid_file({"XDG_STATE_HOME": folder, "HOME": folder}, 8123)
        seen["left at start"] = sorted(os.listdir(state))
        seen["written while full at start"] = [store.add(rows(i, 1)) for i in range(3)]
        os.remove(filler)
        seen["written once freed"] = store.add(rows(3, 1))
        store.add(rows(100, 300))
        filler = fill_the_disk(folder)
        seen["written while full"] = [store.add(rows(10_000 + i * 1000, 1000, "secondary")) for i in range(3)]
        os.remove(filler)
        seen["written once freed again"] = store.add(rows(20_000, 1))
        store.close()
        store = HistoryStore(path, Clock())
        seen["points"] = [len(store.points("claude", window, 0, None)) for window in ("primary", "secondary")]
        store.close()
    seen["files"] = sorted(os.listdir(state))
    seen["log"] = log.getvalue().splitlines()
    print(json.dumps(seen))


class FullDiskTest(unittest.TestCase):
    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"),
                         "needs root for a small tmpfs in a mount namespace of its own")
    def test_a_full_disk_keeps_the_file_and_the_points_and_leaves_nothing_behind(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(os.rmdir, folder)
        script = ("import sys; sys.path.insert(0, sys.argv[1]); import test_history; "
                  "test_history.full_disk_run(sys.argv[2])")
        tests = os.path.dirname(os.path.abspath(__file__))
        done = subprocess.run(["unshare", "-m", "sh", "-c", 'mount -t tmpfs -o size=512k tmpfs "$2" && '
                               'exec "$0" -c "$1" "$3" "$2"', sys.executable, script, folder, tests],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        seen = json.loads(done.stdout)
        self.assertEqual(seen["left at start"], [])  # no empty history, no half-written pid file
        self.assertEqual((seen["written while full at start"], seen["written once freed"]), ([False] * 3, True))
        self.assertEqual((seen["written while full"], seen["written once freed again"]), ([False] * 3, True))
        self.assertEqual(seen["points"], [4 + 300 + 1, 3000])  # not one lost, nothing moved aside
        self.assertEqual(seen["files"], ["history.sqlite3"])
        # Said once while full, once when written again: each time the disk filled.
        patterns = [r"not written \(SQLITE_FULL: .*\); the points wait in memory", r"written again \(4 points that waited\)",
                    r"not written \(SQLITE_FULL: .*\); the points wait in memory", r"written again \(3,001 points that waited\)"]
        self.assertEqual(len(seen["log"]), len(patterns), seen["log"])
        for line, pattern in zip(seen["log"], patterns):
            self.assertRegex(line, r"^usage server: usage history \S+/history\.sqlite3 " + pattern)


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
        self.tracker = tracker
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
        # 3001 recorded in the days asked, the 8-day-old one left out: thinned to a point a bucket
        # of time (a bucket or two of the 2000 falls between two points a minute apart).
        self.assertLessEqual(len(points), MAX_POINTS)
        self.assertGreater(len(points), 0.95 * MAX_POINTS)
        self.assertEqual(points[0], {"t": iso(NOW - 3000 * 60), "used_pct": 20.0, "resets_at": iso(NOW + 3600)})
        self.assertEqual(points[-1]["t"], iso(NOW))
        self.assertEqual(points, sorted(points, key=lambda p: p["t"]))
        self.assertEqual(json.loads(self.get("?provider=claude&window=secondary&days=1")[2])["points"],
                         [{"t": iso(NOW - 60), "used_pct": 7.0, "resets_at": None}])
        self.assertEqual(json.loads(self.get("?provider=claude&window=primary&days=60")[2])["points"][0]["t"],
                         iso(NOW - 8 * DAY))
        self.assertEqual(json.loads(self.get("?provider=codex&window=primary")[2])["points"], [])

    def test_every_listed_window_is_recorded_and_answered_a_models_weekly_one_too(self):
        tracker = self.tracker
        weekly = {"id": "weekly_claude_fable_1", "label": "Weekly Fable", "used_pct": 61.5,
                  "resets_at": iso(NOW + DAY), "length_seconds": 7 * DAY}
        odd = {"id": "Odd Id", "label": "?", "used_pct": 5.0, "resets_at": None, "length_seconds": None}
        tracker.observe({"claude": {"available": True, "windows": [weekly, odd]}}, NOW + 5)
        tracker._disk.submit(lambda: None).result()  # the write is done
        points = json.loads(self.get("?provider=claude&window=weekly_claude_fable_1&days=1")[2])["points"]
        self.assertEqual(points, [{"t": iso(NOW + 5), "used_pct": 61.5, "resets_at": iso(NOW + DAY)}])
        self.assertEqual(self.get("?provider=claude&window=Odd%20Id")[0], 400)

    def test_refusals(self):
        for query in ["", "?provider=claude", "?provider=nobody&window=primary", "?provider=claude&window=third;DROP",
                      "?provider=claude&window=" + "w" * 65, "?provider=claude&window=Weekly",
                      "?provider=claude&window=primary%00",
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
