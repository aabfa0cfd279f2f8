"""Usage history: each provider window's used percentage over time, in SQLite.

One connection writes (on one thread of its own, so the event loop never waits for the disk);
reads open their own connection, which WAL lets run beside a write. A file we cannot use is moved
aside and a fresh one started: the server never stops for its history.
"""

import errno
import os
import sqlite3
import sys
import time
from datetime import datetime, timezone

from .cost.store import SCHEMA as COST_SCHEMA

FILE_NAME = "history.sqlite3"
KEEP_DAYS = 60
DAY = 86400
MAX_POINTS = 2000
BUSY_TIMEOUT = 2.0  # seconds to wait for another program's lock before calling the file locked

# Each entry takes the schema one version forward; the file's user_version says how many ran.
MIGRATIONS = (
    # 1: one row per recorded figure.
    """CREATE TABLE samples (provider TEXT NOT NULL, window TEXT NOT NULL, t INTEGER NOT NULL,
                             used_pct REAL NOT NULL, resets_at INTEGER)""",
    # 2: rows kept in (provider, window, t) order, so a window's range is one seek and no
    # separate index doubles the file.
    """CREATE TABLE samples_by_window (provider TEXT NOT NULL, window TEXT NOT NULL, t INTEGER NOT NULL,
                                       used_pct REAL NOT NULL, resets_at INTEGER,
                                       PRIMARY KEY (provider, window, t)) WITHOUT ROWID;
       INSERT OR REPLACE INTO samples_by_window SELECT provider, window, t, used_pct, resets_at FROM samples;
       DROP TABLE samples;
       ALTER TABLE samples_by_window RENAME TO samples""",
    # 3: the tokens the assistants' logs count per day, and how far each log has been read.
    COST_SCHEMA,
)
SCHEMA_VERSION = len(MIGRATIONS)


class UnusableFile(Exception):
    """The file is corrupt, locked by another program, or of a newer schema."""


def default_path(env):
    state = env.get("XDG_STATE_HOME") or os.path.join(env.get("HOME") or os.path.expanduser("~"), ".local", "state")
    return os.path.join(state, "Gaugewell", FILE_NAME)


def log(line):
    print(f"usage server: {line}", file=sys.stderr, flush=True)


def _connect(path):
    # Connections are used from worker threads, never two threads at once.
    connection = sqlite3.connect(path, timeout=BUSY_TIMEOUT, isolation_level=None, check_same_thread=False)
    connection.execute(f"PRAGMA busy_timeout = {int(BUSY_TIMEOUT * 1000)}")
    return connection


def _prepare(connection):
    """WAL on and the schema brought to this version; UnusableFile when the file is not ours to use."""
    try:
        version = connection.execute("PRAGMA user_version").fetchone()[0]
        if version > SCHEMA_VERSION:
            raise UnusableFile(f"its schema {version} is newer than this server's {SCHEMA_VERSION}")
        mode = connection.execute("PRAGMA journal_mode = WAL").fetchone()[0]
        if mode.lower() != "wal":
            raise UnusableFile(f"it stays in {mode} mode")
        connection.execute("PRAGMA synchronous = NORMAL")  # WAL keeps the file whole without a sync per write
        if version < SCHEMA_VERSION:
            connection.execute("BEGIN IMMEDIATE")
            try:
                for step in MIGRATIONS[version:]:
                    for statement in step.split(";\n"):
                        connection.execute(statement)
                connection.execute(f"PRAGMA user_version = {SCHEMA_VERSION}")
                connection.execute("COMMIT")
            except BaseException:
                connection.execute("ROLLBACK")
                raise
        # Reads the whole table's pages: a corrupt file shows here, not at the first query of a client.
        problem = connection.execute("PRAGMA quick_check").fetchone()[0]
        if problem != "ok":
            raise UnusableFile(f"it is damaged ({problem})")
    except sqlite3.OperationalError as error:
        if "locked" in str(error) or "busy" in str(error):
            raise UnusableFile("another program holds it locked") from None
        raise UnusableFile(f"it cannot be used ({error})") from None
    except sqlite3.DatabaseError as error:
        raise UnusableFile(f"it is not a usable database ({error})") from None


def _move_aside(path, now):
    stamp = datetime.fromtimestamp(now, timezone.utc).strftime("%Y%m%dT%H%M%SZ")
    broken = f"{path}.broken-{stamp}"
    os.replace(path, broken)
    for suffix in ("-wal", "-shm"):
        # A journal left beside a fresh file would be read into it.
        try:
            os.replace(path + suffix, broken + suffix)
        except FileNotFoundError:
            pass
    return broken


def thin(points, limit=MAX_POINTS):
    """At most `limit` points, evenly spread, keeping the first and the last."""
    if len(points) <= limit:
        return points
    step = (len(points) - 1) / (limit - 1)
    return [points[round(i * step)] for i in range(limit)]


class HistoryStore:
    """The history file. Every method blocks on the disk: call them off the event loop."""

    def __init__(self, path, clock=time.time):
        self.path = path
        self.clock = clock
        self._writer = self._open()
        self._pruned_at = None

    def _open(self):
        folder = os.path.dirname(self.path)
        os.makedirs(folder, mode=0o700, exist_ok=True)
        if os.path.islink(folder):
            # As with the pid file: nothing of ours is written through a link in the state folder's place.
            raise OSError(errno.ELOOP, "the state folder is a link")
        connection = None
        try:
            connection = _connect(self.path)
            _prepare(connection)
            return connection
        except UnusableFile as problem:
            if connection is not None:
                connection.close()
            broken = _move_aside(self.path, self.clock())
            log(f"usage history {self.path}: {problem}; moved aside as {os.path.basename(broken)}, "
                "starting a fresh one")
        connection = _connect(self.path)
        try:
            _prepare(connection)
        except UnusableFile:
            connection.close()
            raise
        return connection

    def close(self):
        self._writer.close()

    def add(self, rows):
        """Records [(provider, window, t, used_pct, resets_at)], times in seconds since the epoch;
        prunes what is older than the kept days once a day."""
        now = self.clock()
        try:
            self._add(rows, now)
        except sqlite3.DatabaseError as error:
            # Damaged under us (another program, a full disk that came back): start afresh once.
            if isinstance(error, sqlite3.OperationalError) and "locked" in str(error):
                raise
            self._writer.close()
            broken = _move_aside(self.path, now)
            log(f"usage history {self.path}: {error}; moved aside as {os.path.basename(broken)}, "
                "starting a fresh one")
            self._writer = _connect(self.path)
            _prepare(self._writer)
            self._add(rows, now)

    def _add(self, rows, now):
        with_ints = [(p, w, int(t), float(u), None if r is None else int(r)) for p, w, t, u, r in rows]
        self._writer.execute("BEGIN IMMEDIATE")
        try:
            self._writer.executemany("INSERT OR REPLACE INTO samples VALUES (?, ?, ?, ?, ?)", with_ints)
            if self._pruned_at is None or now - self._pruned_at >= DAY:
                self._writer.execute("DELETE FROM samples WHERE t < ?", (int(now - KEEP_DAYS * DAY),))
                self._pruned_at = now
            self._writer.execute("COMMIT")
        except BaseException:
            self._writer.execute("ROLLBACK")
            raise

    def points(self, provider, window, since, limit=MAX_POINTS):
        """[(t, used_pct, resets_at)] of one window from `since` on, oldest first, thinned to `limit`."""
        reader = _connect(self.path)
        try:
            rows = reader.execute(
                "SELECT t, used_pct, resets_at FROM samples WHERE provider = ? AND window = ? AND t >= ? "
                "ORDER BY t", (provider, window, int(since))).fetchall()
        finally:
            reader.close()
        return rows if limit is None else thin(rows, limit)


def open_store(env, clock=time.time):
    """The history at its usual place, or None (said once) when the state directory is not writable."""
    path = default_path(env)
    try:
        return HistoryStore(path, clock)
    except (OSError, sqlite3.Error, UnusableFile) as error:
        reason = getattr(error, "strerror", None) or str(error)
        log(f"usage history is off: cannot keep {path} ({reason})")
        return None
