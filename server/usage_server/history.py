"""Usage history: each provider window's used percentage over time, in SQLite.

One connection writes (on one thread of its own, so the event loop never waits for the disk);
reads open their own connection, which WAL lets run beside a write. Only a file SQLite calls
damaged, or one of a newer schema, is moved aside for a fresh one. Anything else that keeps a
write from the file (a full disk, an I/O error, another program's lock) keeps the file and the
points, which wait in memory and go with the next write: the server never stops for its history.
"""

import errno
import os
import sqlite3
import sys
import time
from datetime import datetime, timezone
from urllib.parse import quote

from . import folders
from .cost.store import SCHEMA as COST_SCHEMA

FILE_NAME = "history.sqlite3"
KEEP_DAYS = 60
DAY = 86400
MAX_POINTS = 2000  # what the chart draws
MAX_PENDING = 20_000  # points kept in memory while the file takes none: days of changes
BUSY_TIMEOUT = 2.0  # seconds to wait for another program's lock before trying again with the next write
JOURNALS = ("-wal", "-shm")
DAMAGE = (sqlite3.SQLITE_CORRUPT, sqlite3.SQLITE_NOTADB)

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


class Damaged(Exception):
    """The file is corrupt or of a newer schema: not ours to write."""


class NotNow(Exception):
    """The file cannot be used just now (a full disk, an I/O error, a lock): it is kept as it is."""


def default_path(env):
    return os.path.join(folders.state_dir(env), FILE_NAME)


def log(line):
    print(f"usage server: {line}", file=sys.stderr, flush=True)


def _damage(error):
    """Damaged for a file SQLite reports as corrupt or not a database, NotNow for anything else."""
    code = getattr(error, "sqlite_errorcode", None)
    if code is not None and code & 0xFF in DAMAGE:
        return Damaged(f"it is damaged ({error})")
    reason = getattr(error, "sqlite_errorname", None) or type(error).__name__
    return NotNow(f"{reason}: {error}")


def _claim(path):
    """Makes the file private (0600, and so its journals, which SQLite creates with its mode),
    creating it when missing; never through a link. True when it was created here."""
    for suffix in JOURNALS:
        try:
            fd = os.open(path + suffix, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
        except FileNotFoundError:
            continue
        try:
            os.fchmod(fd, 0o600)
        finally:
            os.close(fd)
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        created = True
    except FileExistsError:
        fd = os.open(path, os.O_RDWR | os.O_NOFOLLOW | os.O_CLOEXEC)  # ELOOP for a link
        created = False
    try:
        os.fchmod(fd, 0o600)
    finally:
        os.close(fd)
    return created


def _connect(path):
    # Connections are used from worker threads, never two threads at once.
    connection = sqlite3.connect(path, timeout=BUSY_TIMEOUT, isolation_level=None, check_same_thread=False)
    connection.execute(f"PRAGMA busy_timeout = {int(BUSY_TIMEOUT * 1000)}")
    return connection


def _read_only(path):
    """A reading connection, or None while there is no file (a read never creates one)."""
    try:
        return sqlite3.connect(f"file:{quote(path)}?mode=ro", uri=True, timeout=BUSY_TIMEOUT,
                               check_same_thread=False)
    except sqlite3.OperationalError:
        if os.path.lexists(path):
            raise
        return None


def _rollback(connection):
    # After a full disk SQLite may have ended the transaction itself: then there is none to end.
    if connection.in_transaction:
        try:
            connection.execute("ROLLBACK")
        except sqlite3.Error:
            pass


def _prepare(connection):
    """WAL on and the schema brought to this version. Damaged when the file is not ours to use,
    NotNow when it cannot be used yet."""
    try:
        version = connection.execute("PRAGMA user_version").fetchone()[0]
        if version > SCHEMA_VERSION:
            raise Damaged(f"its schema {version} is newer than this server's {SCHEMA_VERSION}")
        mode = connection.execute("PRAGMA journal_mode = WAL").fetchone()[0]
        if mode.lower() != "wal":
            raise NotNow(f"it stays in {mode} mode")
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
                _rollback(connection)
                raise
        # Reads the whole table's pages: a corrupt file shows here, not at the first query of a client.
        problem = connection.execute("PRAGMA quick_check").fetchone()[0]
        if problem != "ok":
            raise Damaged(f"it is damaged ({problem})")
    except sqlite3.Error as error:
        raise _damage(error) from None


def _move_aside(path, now):
    stamp = datetime.fromtimestamp(now, timezone.utc).strftime("%Y%m%dT%H%M%SZ")
    broken = f"{path}.broken-{stamp}"
    os.replace(path, broken)
    for suffix in JOURNALS:
        # A journal left beside a fresh file would be read into it.
        try:
            os.replace(path + suffix, broken + suffix)
        except FileNotFoundError:
            pass
    return broken


def _remove_if_empty(path):
    """Takes away a file we made that SQLite could not start (a full disk), with what it began
    beside it: no empty history stays."""
    try:
        if os.lstat(path).st_size != 0:
            return
    except FileNotFoundError:
        pass
    for suffix in ("", *JOURNALS):
        try:
            os.unlink(path + suffix)
        except FileNotFoundError:
            pass


# One row per bucket of the range, the first in it, found by one seek each: the rows of a long
# range are never all read.
THINNED = """
WITH RECURSIVE bucket(start) AS (
    SELECT :first UNION ALL SELECT start + :step FROM bucket WHERE start + :step <= :last)
SELECT samples.t, samples.used_pct, samples.resets_at FROM bucket JOIN samples
    ON samples.provider = :provider AND samples.window = :window AND samples.t = (
        SELECT t FROM samples WHERE provider = :provider AND window = :window
            AND t >= bucket.start AND t < min(bucket.start + :step, :end) ORDER BY t LIMIT 1)
ORDER BY samples.t"""


class HistoryStore:
    """The history file. Every method blocks on the disk: call them off the event loop, and
    `add` from one thread only."""

    def __init__(self, path, clock=time.time):
        self.path = path
        self.clock = clock
        self.pending = []  # rows the file could not take yet, at most MAX_PENDING
        self._writer = None
        self._pruned_at = None
        self._trouble = None  # why the file takes no writes, said once until it does again
        folder = os.path.dirname(self.path)
        os.makedirs(folder, mode=0o700, exist_ok=True)
        if os.path.islink(folder):
            # As with the pid file: nothing of ours is written through a link in the state folder's place.
            raise OSError(errno.ELOOP, "the state folder is a link")
        if os.path.islink(self.path):
            raise OSError(errno.ELOOP, f"{FILE_NAME} is a link")
        self._open(self.clock())

    def _open(self, now):
        """Opens the writer; True when it is open. A damaged file is moved aside for a fresh one."""
        created = False
        try:
            created = _claim(self.path)
            connection = _connect(self.path)
        except (OSError, sqlite3.Error) as error:
            return self._not_now(NotNow(getattr(error, "strerror", None) or str(error)), created)
        try:
            _prepare(connection)
        except NotNow as problem:
            connection.close()
            return self._not_now(problem, created)
        except Damaged as problem:
            connection.close()
            self._start_afresh(problem, now)
            return self._writer is not None
        self._writer = connection
        return True

    def _not_now(self, problem, created):
        if created:
            _remove_if_empty(self.path)
        self._say_trouble(problem)
        return False

    def _start_afresh(self, problem, now):
        broken = _move_aside(self.path, now)
        log(f"usage history {self.path}: {problem}; moved aside as {os.path.basename(broken)}, starting a fresh one")
        self._open(now)

    def _say_trouble(self, problem):
        if self._trouble is None:
            log(f"usage history {self.path} not written ({problem}); the points wait in memory "
                f"(at most {MAX_PENDING:,}) until it can be")
        self._trouble = problem

    @property
    def ready(self):
        """Whether the file is open for writing (not so while a full disk or a lock keeps it)."""
        return self._writer is not None

    def close(self):
        if self._writer is not None:
            self._writer.close()
            self._writer = None

    def add(self, rows):
        """Records [(provider, window, t, used_pct, resets_at)], times in seconds since the epoch,
        with any that wait from before; prunes what is older than the kept days once a day. True
        when they are in the file; else they wait for the next call."""
        now = self.clock()
        rows = self.pending + [(p, w, int(t), float(u), None if r is None else int(r)) for p, w, t, u, r in rows]
        self.pending = []
        if not self._write(rows, now):
            self.pending = rows[-MAX_PENDING:]  # the oldest go first
            return False
        if self._trouble is not None:
            log(f"usage history {self.path} written again ({len(rows):,} points that waited)")
            self._trouble = None
        return True

    def _write(self, rows, now, afresh=True):
        if self._writer is None and not self._open(now):
            return False
        try:
            self._add(rows, now)
        except sqlite3.Error as error:
            problem = _damage(error)
            if isinstance(problem, Damaged) and afresh:
                self.close()
                self._start_afresh(problem, now)
                return self._writer is not None and self._write(rows, now, afresh=False)
            if getattr(error, "sqlite_errorcode", 0) & 0xFF == sqlite3.SQLITE_IOERR:
                self.close()  # opened afresh at the next write
            self._say_trouble(problem)
            return False
        return True

    def _add(self, rows, now):
        self._writer.execute("BEGIN IMMEDIATE")
        try:
            self._writer.executemany("INSERT OR REPLACE INTO samples VALUES (?, ?, ?, ?, ?)", rows)
            prune = self._pruned_at is None or now - self._pruned_at >= DAY
            if prune:
                self._writer.execute("DELETE FROM samples WHERE t < ?", (int(now - KEEP_DAYS * DAY),))
            self._writer.execute("COMMIT")
        except BaseException:
            _rollback(self._writer)
            raise
        if prune:
            self._pruned_at = now

    def points(self, provider, window, since, limit=MAX_POINTS):
        """[(t, used_pct, resets_at)] of one window from `since` on, oldest first; more than `limit`
        are thinned in SQL to one a bucket of time, keeping the first and the last."""
        reader = _read_only(self.path)
        if reader is None:
            return []
        try:
            where = "FROM samples WHERE provider = ? AND window = ? AND t >= ?"
            key = (provider, window, int(since))
            if limit is None or reader.execute(
                    f"SELECT count(*) FROM (SELECT 1 {where} LIMIT ?)", (*key, limit + 1)).fetchone()[0] <= limit:
                return reader.execute(f"SELECT t, used_pct, resets_at {where} ORDER BY t", key).fetchall()
            first = reader.execute(f"SELECT t {where} ORDER BY t LIMIT 1", key).fetchone()[0]
            last = reader.execute(f"SELECT t, used_pct, resets_at {where} ORDER BY t DESC LIMIT 1", key).fetchone()
            step = -(-(last[0] - first) // (limit - 1)) or 1  # limit - 1 buckets before the last point
            rows = reader.execute(THINNED, {"provider": provider, "window": window, "first": first,
                                            "last": last[0] - 1, "end": last[0], "step": step}).fetchall()
        finally:
            reader.close()
        return rows + [last]


def open_store(env, clock=time.time):
    """The history at its usual place, or None (said once) when the state directory is not writable."""
    path = default_path(env)
    try:
        return HistoryStore(path, clock)
    except (OSError, sqlite3.Error) as error:
        reason = getattr(error, "strerror", None) or str(error)
        log(f"usage history is off: cannot keep {path} ({reason})")
        return None
