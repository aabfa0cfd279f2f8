"""The cost tables of the history file: tokens per local day, provider, account and model; the
messages already counted; and how far each log has been read. A step of a scan is one
transaction, so the sums and the offsets never disagree."""

import json
import sqlite3
import threading
from dataclasses import dataclass
from urllib.parse import quote

# One step of the history file's schema (its statements apart by ";\n").
SCHEMA = """CREATE TABLE cost_days (day TEXT NOT NULL, provider TEXT NOT NULL, account TEXT NOT NULL,
                               model TEXT NOT NULL, input_tokens INTEGER NOT NULL, output_tokens INTEGER NOT NULL,
                               cache_write_tokens INTEGER NOT NULL, cache_read_tokens INTEGER NOT NULL,
                               PRIMARY KEY (day, provider, account, model)) WITHOUT ROWID;
CREATE TABLE cost_seen (key INTEGER PRIMARY KEY, day TEXT NOT NULL);
CREATE TABLE cost_files (path TEXT PRIMARY KEY, device INTEGER NOT NULL, inode INTEGER NOT NULL,
                         head BLOB NOT NULL, offset INTEGER NOT NULL, size INTEGER NOT NULL,
                         mtime_ns INTEGER NOT NULL, state TEXT) WITHOUT ROWID"""
HEAD = 256  # the first bytes of a log, which tell a file replaced under the same name


@dataclass
class FileMark:
    device: int
    inode: int
    head: bytes
    offset: int
    size: int
    mtime_ns: int
    state: object  # what the log's reader keeps between lines (Codex: the model, the last total)


class CostStore:
    """Every method takes the lock: the scan writes from its thread, the answers read from others."""

    def __init__(self, connection):
        self.db = connection
        self.lock = threading.Lock()

    @classmethod
    def open(cls, path):
        """On the history file, whose schema has the tables; None: in memory, for this run only."""
        if path is None:
            db = sqlite3.connect(":memory:", isolation_level=None, check_same_thread=False)
            for statement in SCHEMA.split(";\n"):
                db.execute(statement)
        else:
            db = sqlite3.connect(path, timeout=2.0, isolation_level=None, check_same_thread=False)
            db.execute("PRAGMA busy_timeout = 2000")
        return cls(db)

    def close(self):
        with self.lock:
            self.db.close()

    def take_from(self, path):
        """What the history file's cost tables hold, copied in whole or not at all, the file only
        read: a scan then goes on from where the file's last one stopped. False without them."""
        try:
            source = sqlite3.connect(f"file:{quote(path)}?mode=ro", uri=True, timeout=2.0)
        except sqlite3.Error:
            return False
        with self.lock:
            try:
                self.db.execute("BEGIN")
                for table, width in (("cost_days", 8), ("cost_seen", 2), ("cost_files", 8)):
                    self.db.executemany(f"INSERT INTO {table} VALUES ({', '.join('?' * width)})",
                                        source.execute(f"SELECT * FROM {table}"))
                self.db.execute("COMMIT")
                return True
            except sqlite3.Error:
                self.db.execute("ROLLBACK")  # no file yet, an older one, another's lock: from the start
                return False
            finally:
                source.close()

    def marks(self):
        with self.lock:
            return {path: FileMark(device, inode, head, offset, size, mtime, None if state is None else json.loads(state))
                    for path, device, inode, head, offset, size, mtime, state
                    in self.db.execute("SELECT * FROM cost_files")}

    def record(self, path, mark, provider, account, events, day_of):
        """Counts `events` (key, t, model, tokens…) not counted before and moves the file's mark,
        in one transaction."""
        sums = {}
        with self.lock:
            self.db.execute("BEGIN IMMEDIATE")
            try:
                for key, t, model, *tokens in events:
                    day = day_of(t)
                    if self.db.execute("INSERT OR IGNORE INTO cost_seen VALUES (?, ?)", (key, day)).rowcount != 1:
                        continue
                    total = sums.setdefault((day, model), [0, 0, 0, 0])
                    for i, count in enumerate(tokens):
                        total[i] += count
                self.db.executemany(
                    "INSERT INTO cost_days VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
                    "ON CONFLICT (day, provider, account, model) DO UPDATE SET "
                    "input_tokens = input_tokens + excluded.input_tokens, "
                    "output_tokens = output_tokens + excluded.output_tokens, "
                    "cache_write_tokens = cache_write_tokens + excluded.cache_write_tokens, "
                    "cache_read_tokens = cache_read_tokens + excluded.cache_read_tokens",
                    [(day, provider, account, model, *total) for (day, model), total in sums.items()])
                self.db.execute("INSERT OR REPLACE INTO cost_files VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                                (path, mark.device, mark.inode, mark.head, mark.offset, mark.size, mark.mtime_ns,
                                 None if mark.state is None else json.dumps(mark.state)))
                self.db.execute("COMMIT")
            except BaseException:
                self.db.execute("ROLLBACK")
                raise

    def forget(self, paths):
        """Logs that are gone: their marks go, what they counted stays."""
        with self.lock:
            self.db.executemany("DELETE FROM cost_files WHERE path = ?", [(path,) for path in paths])

    def prune(self, before_day):
        with self.lock:
            self.db.execute("DELETE FROM cost_days WHERE day < ?", (before_day,))
            self.db.execute("DELETE FROM cost_seen WHERE day < ?", (before_day,))

    def days(self, first_day, last_day):
        """(day, provider, account, model, input, output, cache write, cache read) from `first_day`
        to `last_day` (local dates as text), oldest first."""
        with self.lock:
            return self.db.execute("SELECT * FROM cost_days WHERE day >= ? AND day <= ? "
                                   "ORDER BY day, provider, account, model", (first_day, last_day)).fetchall()
