"""Live figures: each collector polled at its own pace, the snapshot rebuilt as they answer."""

import asyncio
import os
import sys
import threading
import time
import traceback

from .accounts import AccountsFile, accounts_path
from .collectors import format_wait
from .providers import DECLARATIONS
from .snapshot import ProviderState, build_snapshot, failed, to_json, unavailable
from .tracker import SleepWatch, UsageTracker

REMOTE_POLL = 60.0  # the remote services' owners throttle callers
LANGUAGE_SERVER_POLL = 30.0
LOG_CHECK = 2.0  # a new line in a session log shows within a few seconds
FIRST_SNAPSHOT_WAIT = 4.0
TICK = 1.0  # passed resets and stale figures show within a second
ONCE_WAIT = 8.0  # a one-shot read answers within 10 s even when a source hangs
FAULT_BACKOFF_MAX = 600.0  # a collector that keeps failing on our own fault is tried every 10 min
WATCHDOG_POLLS = 3  # no snapshot built for this many poll intervals: the loop is stuck
WATCHDOG_FLOOR = 30.0  # a busy machine may hold the loop a few seconds; that is no reason to restart
WATCHDOG_EXIT = 3


def poll_seconds(env):
    """GAUGEWELL_POLL_SECONDS, or None when unset or not a number above 0."""
    text = env.get("GAUGEWELL_POLL_SECONDS")
    if not text:
        return None
    try:
        seconds = float(text)
    except ValueError:
        seconds = 0
    if not 0 < seconds < 86400:
        print("usage server: GAUGEWELL_POLL_SECONDS must be seconds above 0; using the defaults",
              file=sys.stderr)
        return None
    return seconds


def in_daemon_thread(function, *args):
    """Runs `function` on a daemon thread of its own; its result as an awaitable. Unlike the event
    loop's executor, nothing waits for the thread at exit: a collector stuck in a call that cannot
    be interrupted must not hold the process after SIGTERM. Cancelling drops the result."""
    loop = asyncio.get_running_loop()
    future = loop.create_future()

    def settle(outcome, error):
        if future.done():
            return
        if error is not None:
            future.set_exception(error)
        else:
            future.set_result(outcome)

    def run():
        outcome = error = None
        try:
            outcome = function(*args)
        except BaseException as caught:  # handed to the awaiting task
            error = caught
        try:
            loop.call_soon_threadsafe(settle, outcome, error)
        except RuntimeError:
            pass  # the loop has closed: nobody is waiting any more

    threading.Thread(target=run, daemon=True).start()
    return future


def where(error):
    """"RecursionError at accounts.py:88": what and where, never the text (it might quote a token)."""
    frames = traceback.extract_tb(error.__traceback__)
    if not frames:
        return type(error).__name__
    return f"{type(error).__name__} at {os.path.basename(frames[-1].filename)}:{frames[-1].lineno}"


class Faults:
    """Faults of the server's own, each part's said once per run of faults: a part that keeps
    failing must not fill the log, and one that recovered and fails again is said again."""

    def __init__(self):
        self.failing = set()

    def failed(self, part, error, outcome):
        if part not in self.failing:
            self.failing.add(part)
            print(f"usage server: {where(error)} while {part}; {outcome}", file=sys.stderr, flush=True)

    def recovered(self, part):
        self.failing.discard(part)


class Watchdog:
    """Ends the process when no snapshot has been built for `limit` seconds, so figures never look
    live while the loop that reads them is stuck or gone: the application's supervisor then starts
    a fresh server. It runs on a thread of its own, so a loop that blocks cannot hold it too."""

    def __init__(self, limit, monotonic=time.monotonic, leave=os._exit):
        self.limit = limit
        self.monotonic = monotonic
        self.leave = leave
        self.built_at = monotonic()

    def built(self):
        self.built_at = self.monotonic()

    def check(self):
        """True when it is overdue, said and left."""
        late = self.monotonic() - self.built_at
        if late < self.limit:
            return False
        print(f"usage server: no snapshot built for {late:.0f} s; the live loop is stuck, leaving so a "
              "fresh server starts", file=sys.stderr, flush=True)
        self.leave(WATCHDOG_EXIT)
        return True

    def start(self):
        def watch():
            while not self.check():
                time.sleep(min(5.0, self.limit / 4))

        threading.Thread(target=watch, name="watchdog", daemon=True).start()


async def wait_event(event, timeout):
    """Waits for the event at most `timeout` seconds. Not wait_for: on 3.11 it can swallow a
    cancellation that meets the event, and a task that ignores its cancellation hangs shutdown."""
    try:
        async with asyncio.timeout(timeout):
            await event.wait()
    except TimeoutError:
        pass


class Cadence:
    """How often each kind of source is read. The application's streams may each ask for a refresh
    interval; the shortest one asked for by a stream still open paces the local sources. The remote
    services keep their own pace."""

    def __init__(self, env):
        poll = poll_seconds(env)
        self.remote = poll or REMOTE_POLL
        self.language_server = poll or LANGUAGE_SERVER_POLL
        self.log = LOG_CHECK
        self.wishes = {}  # stream -> the interval it asked for
        self.wakes = 0
        self._changed = asyncio.Event()

    @property
    def refresh(self):
        return min(self.wishes.values(), default=None)

    def interval(self, kind):
        if kind == "remote":
            return self.remote
        local = self.refresh
        if local is None:
            local = self.language_server if kind == "language_server" else self.log
        if kind == "log":
            # A log-paced collector also calls its usage service when that is due, so a
            # slow local pace must not hold back the service's own.
            return min(local, self.remote)
        return local

    def want_refresh(self, stream, seconds):
        before = self.refresh
        self.wishes[stream] = seconds
        if self.refresh != before:
            self._wake_waiters()

    def forget_refresh(self, stream):
        before = self.refresh
        self.wishes.pop(stream, None)
        if self.refresh != before:
            self._wake_waiters()

    def woke(self):
        """The machine woke from sleep: every source is read again now."""
        self.wakes += 1
        self._wake_waiters()

    def _wake_waiters(self):
        self._changed.set()
        self._changed = asyncio.Event()

    async def wait_change(self, timeout):
        """Sleeps `timeout` seconds, or less when the refresh interval changes meanwhile."""
        await wait_event(self._changed, timeout)


class Feed:
    """One login read at its provider's pace: a provider's default login, or a further account."""

    def __init__(self, declaration, collector, account=None):
        self.declaration = declaration
        self.collector = collector  # None: an account that cannot be read (its status says why)
        self.account = account
        self.state = ProviderState()
        self.task = None
        self.faults = 0  # collector exceptions in a row


class LiveSource:
    def __init__(self, env, collectors=None, clock=time.time, declarations=DECLARATIONS, tracker=None,
                 off_loop=in_daemon_thread, notices=None):
        """`collectors` replaces some providers' collectors by id, and `off_loop` how a collector
        runs beside the loop, for tests. Waits go by the event loop's clock."""
        self.env = env
        self.clock = clock
        self.off_loop = off_loop
        self.tracker = tracker or UsageTracker()
        self.notices = notices
        self.cadence = Cadence(env)
        self.faults = Faults()
        self.watchdog = None  # set by `watch`
        self.declarations = declarations
        collectors = collectors or {}
        self.feeds = {declaration.id: Feed(declaration, collectors.get(declaration.id) or declaration.collector(env))
                      for declaration in declarations}
        self.accounts_file = AccountsFile(accounts_path(env), declarations, env)
        self.account_feeds = {}
        self._answered = asyncio.Event()

    @property
    def states(self):
        return {key: feed.state for key, feed in self.feeds.items()}

    def want_refresh(self, stream, seconds):
        self.cadence.want_refresh(stream, seconds)

    def forget_refresh(self, stream):
        self.cadence.forget_refresh(stream)

    def _watch_limit(self):
        return max(WATCHDOG_FLOOR, WATCHDOG_POLLS * self.cadence.remote)

    def watch(self):
        """Starts the watchdog: three poll intervals without a snapshot end the process."""
        self.watchdog = Watchdog(self._watch_limit())
        self.watchdog.start()

    def snapshot(self):
        now = self.clock()
        accounts = [(feed.account, feed.declaration, feed.state) for feed in self.account_feeds.values()]
        snapshot = build_snapshot(self.declarations, self.states, now, "live", accounts,
                                  self.accounts_file.problems, (self.accounts_file.path, self.accounts_file.entries))
        self.tracker.observe(snapshot, now, self.faults)
        self.tracker.annotate(snapshot, now, self.faults)
        if self.notices is not None:
            self.notices.annotate(snapshot, now)
        return snapshot

    def _publish(self, hub):
        part = "building the snapshot"
        try:
            text = to_json(self.snapshot())
        except Exception as error:  # the stream keeps the last snapshot; the watchdog sees none built
            self.faults.failed(part, error, "the last snapshot stays")
            return
        self.faults.recovered(part)
        if self.watchdog is not None:
            self.watchdog.built()
        hub.publish(text)

    def _check_accounts(self, start=True):
        part = "reading the accounts file"
        try:
            self._update_accounts(start)
        except Exception as error:  # a file that breaks the reader keeps the accounts read before
            self.faults.failed(part, error, "the accounts read before stay")
            return
        self.faults.recovered(part)

    def _update_accounts(self, start=True):
        """Makes a feed for each new or changed account, polled unless `start` is false, and stops
        those that went. Nothing changes unless every new feed could be made."""
        if not self.accounts_file.check():
            return
        try:
            by_id = {declaration.id: declaration for declaration in self.declarations}
            feeds = {}
            for account in self.accounts_file.accounts:
                feed = self.account_feeds.get(account.id)
                if feed is None or feed.account != account:
                    declaration = by_id[account.provider]
                    if account.problem:
                        feed = Feed(declaration, None, account)
                        feed.state.apply(unavailable(account.problem), self.clock())
                    else:
                        env = declaration.account_env(self.env, account.config_dir, account.source)
                        feed = Feed(declaration, declaration.collector(env), account)
                feeds[account.id] = feed
        except BaseException:
            self.accounts_file.key = None  # read again at the next look
            raise
        for key, gone in self.account_feeds.items():
            if feeds.get(key) is not gone and gone.task is not None:
                gone.task.cancel()
        if start:
            for key, feed in feeds.items():
                if feed.task is None and feed.collector is not None:
                    feed.task = asyncio.create_task(self._poll(key, feed))
        self.account_feeds = feeds

    def _all_feeds(self):
        return list(self.feeds.values()) + list(self.account_feeds.values())

    def read_once(self, timeout=ONCE_WAIT):
        """Reads every source once, side by side, for at most `timeout` seconds, and returns the
        snapshot; a source still busy then shows as still reading. Its thread is left behind as a
        daemon, so the process can exit without waiting for it."""
        outcomes = {}

        def read(key, feed):
            outcomes[key] = self._collect(key, feed)

        self._check_accounts(start=False)
        feeds = {key: feed for key, feed in {**self.feeds, **self.account_feeds}.items() if feed.collector}
        threads = [threading.Thread(target=read, args=(key, feed), daemon=True)
                   for key, feed in feeds.items()]
        for thread in threads:
            thread.start()
        deadline = time.monotonic() + timeout
        for thread in threads:
            thread.join(max(0.0, deadline - time.monotonic()))
        for key, outcome in list(outcomes.items()):
            feeds[key].state.apply(outcome, self.clock())
        return self.snapshot()

    def _collect(self, key, feed):
        try:
            outcome = feed.collector.collect(self.clock(), self.cadence.remote)
        except BaseException as error:  # of any type: it runs off the loop, where nothing else can stop
            feed.faults += 1
            # Backs off like a throttled service, so a fault that repeats costs no busy loop.
            wait = min(FAULT_BACKOFF_MAX, self.cadence.interval(feed.declaration.pace) * 2 ** min(feed.faults, 20))
            if feed.faults == 1:
                print(f"usage server: {where(error)} while reading {key} usage; trying again with longer pauses",
                      file=sys.stderr, flush=True)
            kept = "the last figures stay; " if feed.state.reading is not None else ""
            return failed(f"Internal error while reading {key} usage; {kept}next try in {format_wait(wait)}",
                          retry_in=wait)
        feed.faults = 0
        return outcome

    async def run(self, hub):
        loop = asyncio.get_running_loop()
        sleep_watch = SleepWatch(self.clock, loop.time)
        for key, feed in self.feeds.items():
            feed.task = asyncio.create_task(self._poll(key, feed))
        try:
            try:
                await self.tracker.start(list(self.feeds), self.clock())
            except Exception as error:
                self.faults.failed("opening the usage history", error, "going on without what it held")
            self._check_accounts()
            # The first snapshot waits for every collector's first answer, a few seconds at most.
            deadline = loop.time() + FIRST_SNAPSHOT_WAIT
            while not all(feed.state.answered for feed in self._all_feeds()) and loop.time() < deadline:
                await self._next_answer(deadline - loop.time())
            while True:
                sleep = sleep_watch.check()
                if sleep is not None:
                    self.tracker.slept(*sleep)
                    self.cadence.woke()
                self._publish(hub)
                await self._next_answer(TICK)
                self._check_accounts()
        finally:
            tasks = [feed.task for feed in self._all_feeds() if feed.task is not None]
            for task in tasks:
                task.cancel()
            await asyncio.gather(*tasks, return_exceptions=True)

    async def _next_answer(self, timeout):
        await wait_event(self._answered, timeout)
        self._answered.clear()

    async def _poll(self, key, feed):
        kind = feed.declaration.pace
        loop = asyncio.get_running_loop()
        part = f"taking {key} usage"
        while True:
            started = self.clock()
            outcome = await self.off_loop(self._collect, key, feed)
            try:
                feed.state.apply(outcome, self.clock())
                retry_in = outcome.retry_in or 0
            except Exception as error:  # the figures before stay; the next reading comes at the usual pace
                self.faults.failed(part, error, "the last figures stay")
                retry_in = 0
            else:
                self.faults.recovered(part)
            self._answered.set()
            wait_from = loop.time()
            wakes = self.cadence.wakes
            while True:
                if self.cadence.wakes != wakes and self.clock() - started >= retry_in:
                    break  # back from sleep: figures are old, unless the source asked for a longer wait
                due = max(self.cadence.interval(kind), retry_in)
                left = wait_from + due - loop.time()
                if left <= 0:
                    break
                await self.cadence.wait_change(left)
