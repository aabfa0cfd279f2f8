"""Reads the assistants' logs in the background: per file only what was added since the last look,
in bounded steps, so a first scan of gigabytes never holds up the figures."""

import os
import stat
import sys
import threading
import time
from dataclasses import dataclass
from datetime import date, datetime, timedelta

from ..accounts import AccountsFile, accounts_path
from ..collectors import home, open_regular
from ..collectors.codex import codex_home
from ..providers import DECLARATIONS
from .logs import ClaudeLog, CodexLog, whole_lines
from .store import HEAD, CostStore, FileMark

INTERVAL = 10.0  # seconds between looks at the logs
KEEP_DAYS = 400  # sums and counted messages older than this go, once a day
BUSY_FROM = 16 << 20  # a look with this much to read shows its progress; a small one stays "done"
READERS = {"claude": ClaudeLog, "codex": CodexLog}
DEPTH = 5  # folders below a log root that are looked into


@dataclass(frozen=True)
class Root:
    provider: str
    account: str  # "claude", "codex" or a further account's id
    folder: str  # where its logs are: Claude's projects/, Codex's sessions/


def claude_folders(env):
    """The default Claude account's config folders: the one named by CLAUDE_CONFIG_DIR, ~/.claude,
    and ~/.config/claude that newer versions use."""
    base = home(env)
    folders = [env.get("CLAUDE_CONFIG_DIR"), os.path.join(base, ".claude"), os.path.join(base, ".config", "claude")]
    return [folder for folder in folders if folder]


def roots(env, accounts):
    found = [Root("claude", "claude", os.path.join(folder, "projects")) for folder in claude_folders(env)]
    found.append(Root("codex", "codex", os.path.join(codex_home(env), "sessions")))
    for account in accounts:
        if account.provider in READERS and account.problem is None:
            below = "projects" if account.provider == "claude" else "sessions"
            found.append(Root(account.provider, account.id, os.path.join(account.config_dir, below)))
    return found


def log_files(root):
    """(path, stat) of each log under a root, links to folders not followed."""
    wanted = (lambda name: name.endswith(".jsonl")) if root.provider == "claude" else \
        (lambda name: name.startswith("rollout-") and name.endswith(".jsonl"))
    pending = [(root.folder, 0)]
    while pending:
        folder, depth = pending.pop()
        try:
            entries = list(os.scandir(folder))
        except OSError:
            continue
        for entry in entries:
            try:
                if entry.is_dir(follow_symlinks=False):
                    if depth < DEPTH:
                        pending.append((entry.path, depth + 1))
                elif wanted(entry.name):
                    info = entry.stat()
                    if stat.S_ISREG(info.st_mode):
                        yield entry.path, info
            except OSError:
                pass


class DayOf:
    """The local date of an instant, remembered by the minute (every zone is whole minutes off UTC)."""

    def __init__(self, zone=None):
        self.zone = zone  # None: the machine's own
        self.known = {}

    def __call__(self, t):
        minute = int(t // 60)
        day = self.known.get(minute)
        if day is None:
            if len(self.known) > 100_000:
                self.known.clear()
            day = self.known[minute] = datetime.fromtimestamp(minute * 60, self.zone).date().isoformat()
        return day

    def today(self, now):
        return date.fromisoformat(self(now))


class Progress:
    def __init__(self):
        self.lock = threading.Lock()
        self.first_done = False
        self.pending = {}  # provider: bytes to read in this look
        self.read = {}
        self.reading = None

    def begin(self, pending):
        with self.lock:
            self.pending = dict(pending)
            self.read = {provider: 0 for provider in pending}

    def advance(self, provider, count):
        with self.lock:
            self.read[provider] = self.read.get(provider, 0) + count
            self.reading = provider

    def end(self):
        with self.lock:
            self.first_done = True
            self.pending, self.read, self.reading = {}, {}, None

    def report(self):
        with self.lock:
            busy = not self.first_done or sum(self.pending.values()) >= BUSY_FROM
            providers = {}
            for provider in READERS:
                total = self.pending.get(provider, 0)
                share = 1.0 if not total else min(1.0, self.read.get(provider, 0) / total)
                providers[provider] = {"done": not busy or share >= 1.0, "progress": round(share if busy else 1.0, 3)}
            total = sum(self.pending.values())
            overall = 1.0 if not busy else (0.0 if not total else min(1.0, sum(self.read.values()) / total))
            return {"done": not busy, "progress": round(overall, 3),
                    "reading": self.reading if busy else None, "providers": providers}


class CostScanner:
    """The logs of every account, read into a CostStore. `start` runs it on a thread of its own;
    `scan` is one look, for tests and the benchmark."""

    def __init__(self, env, zone=None, clock=time.time, interval=INTERVAL, declarations=DECLARATIONS,
                 say_accounts=False):
        self.env = env
        self.clock = clock
        self.interval = interval
        self.day_of = DayOf(zone)
        # The live source beside it reads the same accounts file and says what is wrong with it.
        self.accounts = AccountsFile(accounts_path(env), declarations, env, say=say_accounts)
        self.progress = Progress()
        self.store = None
        self._path = None
        self._stop = threading.Event()
        self._thread = None
        self._pruned = None
        self._said = set()
        self._identity = None  # the history file's device and inode when it was opened

    def open(self, history_path):
        """Its tables in the history file (None: in memory, for this run)."""
        self._path = history_path
        self.store = CostStore.open(history_path)

    def start(self, history_path):
        self.open(history_path)
        self._thread = threading.Thread(target=self._run, name="cost-scan", daemon=True)
        self._thread.start()

    def stop(self):
        self._stop.set()
        if self._thread is not None:
            self._thread.join(0.5)

    def _run(self):
        try:
            # Below the threads that serve and collect figures when the machine is busy.
            os.setpriority(os.PRIO_PROCESS, threading.get_native_id(), 10)
        except OSError:
            pass
        while not self._stop.is_set():
            try:
                self.look()
            except Exception as error:  # a fault of ours costs this look, not the server
                kind = type(error).__name__
                if kind not in self._said:
                    self._said.add(kind)
                    print(f"usage server: the logs' token counts not read: {kind}: {error}", file=sys.stderr,
                          flush=True)
            self._stop.wait(self.interval)

    def look(self):
        """What the thread does every interval: a look at the logs, into the history file now in place."""
        self._reopen_if_replaced()
        self.scan()

    def _reopen_if_replaced(self):
        """The history file moved aside and started afresh: its new tables are filled from the start."""
        if self._path is None:
            return
        try:
            info = os.stat(self._path)
        except OSError:
            return
        if self._identity is not None and self._identity != (info.st_dev, info.st_ino):
            self.store.close()
            self.store = CostStore.open(self._path)
        self._identity = (info.st_dev, info.st_ino)

    def scan(self):
        """One look at every log: what was added since the last, read and counted."""
        self.accounts.check()
        marks = self.store.marks()
        plan, seen, pending = [], set(), {provider: 0 for provider in READERS}
        for root in roots(self.env, self.accounts.accounts):
            for path, info in log_files(root):
                real = os.path.realpath(path)
                if real in seen:
                    continue  # one folder reached twice (a link, an account naming a default folder)
                seen.add(real)
                mark = marks.get(path)
                if mark is not None and (mark.device, mark.inode, mark.size, mark.mtime_ns) == \
                        (info.st_dev, info.st_ino, info.st_size, info.st_mtime_ns):
                    continue
                from_start = mark is None or (mark.device, mark.inode) != (info.st_dev, info.st_ino) \
                    or info.st_size < mark.offset
                plan.append((root, path, None if from_start else mark))
                pending[root.provider] += info.st_size - (0 if from_start else mark.offset)
        self.progress.begin(pending)
        for root, path, mark in sorted(plan, key=lambda item: list(READERS).index(item[0].provider)):
            if self._stop.is_set():
                return
            try:
                self._read(root, path, mark)
            except OSError:
                pass  # gone or unreadable: tried again at the next look
        self.store.forget([path for path in marks if path not in seen and os.path.realpath(path) not in seen])
        self.progress.end()
        self._prune()

    def _read(self, root, path, mark):
        with open_regular(path) as f:
            info = os.fstat(f.fileno())
            head = f.read(HEAD)
            if mark is not None and (head[:len(mark.head)] != mark.head or (mark.device, mark.inode) !=
                                     (info.st_dev, info.st_ino) or info.st_size < mark.offset):
                mark = None  # another file under the same name: read it anew
            offset = 0 if mark is None else mark.offset
            reader = READERS[root.provider](None if mark is None else mark.state)
            size = info.st_size
            while True:
                lines, after = whole_lines(f, offset, size)
                events = [event for event in map(reader.event, lines) if event is not None]
                new_mark = FileMark(info.st_dev, info.st_ino, head[:min(HEAD, after)], after, size,
                                    info.st_mtime_ns, reader.state())
                self.store.record(path, new_mark, root.provider, root.account, events, self.day_of)
                self.progress.advance(root.provider, after - offset)
                if after == offset or after >= size or self._stop.is_set():
                    return
                offset = after

    def _prune(self):
        now = self.clock()
        if self._pruned is not None and now - self._pruned < 86400:
            return
        self._pruned = now
        self.store.prune((self.day_of.today(now) - timedelta(days=KEEP_DAYS)).isoformat())
