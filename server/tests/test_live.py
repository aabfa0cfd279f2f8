import asyncio
import io
import json
import os
import re
import selectors
import tempfile
import threading
import unittest
from unittest import mock

from support import FakeService, ServerTestCase

from usage_server import accounts as accounts_module
from usage_server import live, tracker as tracker_module
from usage_server.accounts import accounts_path
from usage_server.collectors import claude
from usage_server.declarations import Declaration, Login, WindowDeclaration
from usage_server.providers import DECLARATIONS
from usage_server.snapshot import Reading, Window, failed, figures

NOW = 1_800_000_000


class VirtualSelector(selectors.DefaultSelector):
    """Waiting takes no time: when nothing is ready, the clock moves on to the next timer."""

    def __init__(self):
        super().__init__()
        self.now = 0.0

    def select(self, timeout=None):
        ready = super().select(0)
        if ready or timeout == 0:
            return ready
        if timeout is None:
            raise AssertionError("the loop would wait for ever")
        self.now += timeout
        return []


class VirtualLoop(asyncio.SelectorEventLoop):
    """An event loop on a clock of its own, so seconds of the live loop pass at once and exactly."""

    def __init__(self):
        self.selector = VirtualSelector()
        super().__init__(self.selector)

    def time(self):
        return self.selector.now

    def wall(self):
        """A wall clock that runs with this loop's."""
        return NOW + self.time()

    def run(self, coroutine):
        try:
            return self.run_until_complete(coroutine)
        finally:
            self.close()


def on_the_loop(function, key, feed):
    """Runs a collector on the loop itself, its `delay` taken in the loop's time."""
    async def run():
        await asyncio.sleep(getattr(feed.collector, "delay", 0.0))
        return function(key, feed)
    return run()


class FakeCollector:
    """Answers after `delay` seconds with the next of its outcomes (the last one repeats); `calls`
    are the loop's times of each."""

    def __init__(self, *outcomes, delay=0.0):
        self.outcomes = list(outcomes)
        self.delay = delay
        self.calls = []

    def collect(self, now, poll_interval):
        try:
            self.calls.append(asyncio.get_running_loop().time())
        except RuntimeError:  # a one-shot read runs it on a thread of its own
            self.calls.append(None)
        outcome = self.outcomes[0] if len(self.outcomes) == 1 else self.outcomes.pop(0)
        if isinstance(outcome, BaseException):
            raise outcome
        return outcome


class RecordingHub:
    def __init__(self):
        self.published = []

    def publish(self, text):
        self.published.append((asyncio.get_running_loop().time(), json.loads(text)))


def reading(pct):
    return Reading({"primary": Window(pct, None), "secondary": Window(pct, None)})


def rising(start=1):
    """A collector whose figure goes up by one at each reading."""
    return FakeCollector(*(figures(reading(start + i), "ok") for i in range(500)))


async def run_for(source, seconds):
    hub = RecordingHub()
    task = asyncio.create_task(source.run(hub))
    await asyncio.sleep(seconds)
    task.cancel()
    await asyncio.gather(task, return_exceptions=True)
    return hub.published


def live_source(loop, env, collectors, **options):
    return live.LiveSource(env, collectors, clock=loop.wall, off_loop=on_the_loop, **options)


class LiveSourceTest(unittest.TestCase):
    def setUp(self):
        self.env = {"HOME": self.enterContext(tempfile.TemporaryDirectory())}
        self.loop = VirtualLoop()
        self.addCleanup(lambda: self.loop.is_closed() or self.loop.close())

    def collectors(self, claude, codex, antigravity):
        return {"claude": claude, "codex": codex, "antigravity": antigravity}

    def source(self, claude, codex, antigravity, poll=None, **options):
        env = self.env if poll is None else {**self.env, "GAUGEWELL_POLL_SECONDS": str(poll)}
        return live_source(self.loop, env, self.collectors(claude, codex, antigravity), **options)

    def test_the_first_snapshot_waits_for_every_collector(self):
        source = self.source(FakeCollector(figures(reading(10), "ok")),
                             FakeCollector(figures(reading(20), "ok"), delay=0.4), FakeCollector(failed("down")))
        published = self.loop.run(run_for(source, 0.8))
        first_at, first = published[0]
        self.assertEqual(first_at, 0.4)
        self.assertEqual([first[key]["rate_limit_pct"] for key in ("claude", "codex", "antigravity")], [10, 20, 0])
        self.assertEqual(first["antigravity"]["status"], "down")

    def test_a_slow_collector_delays_the_first_snapshot_a_few_seconds_at_most(self):
        slow = FakeCollector(figures(reading(30), "ok"), delay=1.5)
        source = self.source(FakeCollector(figures(reading(10), "ok")), slow, FakeCollector(RuntimeError("bug")))
        with mock.patch.object(live, "FIRST_SNAPSHOT_WAIT", 0.5), mock.patch("sys.stderr"):
            published = self.loop.run(run_for(source, 2.2))
        first_at, first = published[0]
        self.assertEqual(first_at, 0.5)
        self.assertEqual((first["codex"]["available"], first["codex"]["status"]), (False, "Reading usage…"))
        self.assertEqual(first["antigravity"]["status"],
                         "Internal error while reading antigravity usage; next try in 60 s")
        self.assertEqual(published[-1][1]["codex"]["rate_limit_pct"], 30)

    def test_refresh_paces_local_sources_and_the_remote_keeps_its_own(self):
        claude, codex, antigravity = (FakeCollector(figures(reading(1), "ok")) for _ in range(3))
        source = self.source(claude, codex, antigravity, poll=5)

        async def scenario():
            source.want_refresh("dashboard", 1)
            return await run_for(source, 2.5)

        self.loop.run(scenario())
        self.assertEqual(codex.calls, [0, 1, 2])  # every second rather than every 2 s
        self.assertEqual(antigravity.calls, [0, 1, 2])
        self.assertEqual(claude.calls, [0])  # the network poll's own pace: every 5 s, not every second

    def test_a_slow_refresh_holds_back_no_usage_service(self):
        # Codex's collector is paced by its logs and calls its service inside: an hour's refresh
        # must leave that call at the remote pace (here 0.5 s).
        claude, codex, antigravity = (FakeCollector(figures(reading(1), "ok")) for _ in range(3))
        source = self.source(claude, codex, antigravity, poll=0.5)

        async def scenario():
            source.want_refresh("dashboard", 3600)
            return await run_for(source, 1.8)

        self.loop.run(scenario())
        self.assertEqual(codex.calls, [0, 0.5, 1.0, 1.5])
        self.assertEqual(claude.calls, [0, 0.5, 1.0, 1.5])
        self.assertEqual(antigravity.calls, [0])  # the language server is local: it follows the hour

    def test_the_shortest_refresh_of_the_streams_still_open_paces_the_local_sources(self):
        async def scenario():
            cadence = live.Cadence({})
            seen = [cadence.interval("language_server")]
            for step in (("want", "dashboard", 30), ("want", "widget", 5), ("want", "dashboard", 60),
                         ("forget", "widget"), ("forget", "dashboard"), ("forget", "never asked")):
                if step[0] == "want":
                    cadence.want_refresh(*step[1:])
                else:
                    cadence.forget_refresh(step[1])
                seen.append((cadence.interval("language_server"), cadence.interval("log"), cadence.interval("remote")))
            return seen

        self.assertEqual(self.loop.run(scenario()), [
            30.0, (30, 30, 60.0), (5, 5, 60.0), (5, 5, 60.0), (60, 60, 60.0), (30.0, 2.0, 60.0), (30.0, 2.0, 60.0)])

    def test_a_source_that_asks_for_time_gets_it(self):
        throttled = FakeCollector(failed("slow down", retry_in=1.5), figures(reading(5), "ok"))
        source = self.source(throttled, FakeCollector(figures(reading(1), "ok")),
                             FakeCollector(figures(reading(1), "ok")), poll=0.2)
        self.loop.run(run_for(source, 2.0))
        self.assertEqual(throttled.calls, [0, 1.5, 1.7, 1.9])

    def test_a_collector_that_keeps_failing_backs_off_keeps_its_figures_and_says_so_once(self):
        failing = FakeCollector(figures(reading(10), "ok"), RuntimeError("bug"), KeyError("bug"), ValueError("bug"),
                                figures(reading(20), "ok"))
        source = self.source(failing, FakeCollector(figures(reading(1), "ok")), FakeCollector(figures(reading(1), "ok")),
                             poll=0.2)
        with mock.patch("sys.stderr", new_callable=io.StringIO) as stderr:
            published = self.loop.run(run_for(source, 3.4))
        # Every 0.2 s, then after 0.4, 0.8 and 1.6 s: the schedule stays, with longer pauses.
        gaps = [round(later - earlier, 6) for earlier, later in zip(failing.calls, failing.calls[1:])]
        self.assertEqual(gaps[:4], [0.2, 0.4, 0.8, 1.6])
        during = [snapshot["claude"] for at, snapshot in published if failing.calls[1] < at < failing.calls[4]]
        self.assertEqual({(entry["rate_limit_pct"], entry["available"]) for entry in during}, {(10, True)})
        self.assertEqual(during[-1]["status"],
                         "Internal error while reading claude usage; the last figures stay; next try in 2 s")
        self.assertEqual(published[-1][1]["claude"]["rate_limit_pct"], 20)
        lines = stderr.getvalue().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^usage server: RuntimeError at test_live\.py:\d+ while reading claude usage")

    def test_after_a_sleep_every_source_is_read_again_and_the_pace_leaves_the_gap_out(self):
        # The wall clock jumps ten minutes ahead of the loop's clock: the machine slept.
        jump = {"seconds": 0.0}
        clock = lambda: self.loop.wall() + jump["seconds"]  # noqa: E731
        window = Window(50, clock() + 2.5 * 3600)  # Claude's 5-hour window half way, at pace
        claude = FakeCollector(figures(Reading({"primary": window}), "ok"))
        codex, antigravity = FakeCollector(figures(reading(1), "ok")), FakeCollector(figures(reading(1), "ok"))
        source = live.LiveSource({}, self.collectors(claude, codex, antigravity), clock=clock, off_loop=on_the_loop)

        async def scenario():
            hub = RecordingHub()
            task = asyncio.create_task(source.run(hub))
            await asyncio.sleep(1.2)
            jump["seconds"] = 600
            await asyncio.sleep(2.5)
            task.cancel()
            await asyncio.gather(task, return_exceptions=True)
            return hub.published

        published = self.loop.run(scenario())
        # The next tick (at 2 s) sees the jump: every source read again at once, the remote service
        # (every 60 s) and the language server (30 s) once each, not in a loop.
        self.assertEqual((claude.calls, antigravity.calls), ([0, 2], [0, 2]))
        self.assertIn(2, codex.calls)
        self.assertEqual(len(source.tracker.gaps), 1)
        # Awake 2.5 h of the window and asleep 10 min of it: 2.5 h of 4 h 50 min awake, where
        # counting the sleep as time would say 2 h 40 min of 5 h (53.3 %).
        self.assertAlmostEqual(published[-1][1]["claude"]["pace"]["primary"]["expected_pct"],
                               100 * 2.5 / (5 - 1 / 6), delta=0.4)

    def test_a_fault_of_our_own_anywhere_in_a_reading_keeps_the_loop_and_the_last_figures(self):
        # From 2 s on, one part of each reading fails for good; the rest goes on.
        def from_two_seconds(real, error):
            def maybe(*args, **kwargs):
                if self.loop.time() >= 2:
                    raise error
                return real(*args, **kwargs)
            return maybe

        cases = [
            ("a collector", "reading claude usage", RecursionError, None),
            ("a collector ending its thread", "reading claude usage", SystemExit, None),
            ("the accounts reader", "reading the accounts file", RecursionError,
             (accounts_module, "parse_accounts")),
            ("the history", "recording usage", MemoryError, (tracker_module.WindowMemory, "add")),
            ("the pace", "working out the pace", ZeroDivisionError, (tracker_module, "window_pace")),
        ]
        for name, part, error, patched in cases:
            with self.subTest(name):
                self.loop.close()
                self.loop = VirtualLoop()
                home = self.enterContext(tempfile.TemporaryDirectory())
                path = accounts_path({"HOME": home})
                claude = rising(10)
                if patched is None:
                    claude = FakeCollector(figures(reading(10), "ok"), figures(reading(11), "ok"), error())
                window = Window(50, self.loop.wall() + 2.5 * 3600, 5 * 3600)
                codex = FakeCollector(*(figures(Reading({"primary": window, "secondary": Window(i)}), "ok")
                                        for i in range(1, 100)))
                source = live_source(self.loop, {"HOME": home, "GAUGEWELL_POLL_SECONDS": "1"},
                                     self.collectors(claude, codex, FakeCollector(figures(reading(1), "ok"))))

                async def scenario():
                    hub = RecordingHub()
                    task = asyncio.create_task(source.run(hub))
                    await asyncio.sleep(2.5)
                    write_text(path, "# none yet\n")  # the accounts file changes: read again
                    await asyncio.sleep(10)
                    self.assertFalse(task.done())
                    task.cancel()
                    await asyncio.gather(task, return_exceptions=True)
                    return hub.published

                with mock.patch("sys.stderr", new_callable=io.StringIO) as stderr:
                    if patched is None:
                        published = self.loop.run(scenario())
                    else:
                        with mock.patch.object(*patched, from_two_seconds(getattr(*patched), error())):
                            published = self.loop.run(scenario())
                last_at, last = published[-1]
                self.assertGreaterEqual(last_at, 11)  # still publishing after the fault
                self.assertGreater(last["codex"]["rate_limit_pct_secondary"], 8)  # with new figures
                self.assertGreaterEqual(last["claude"]["rate_limit_pct"], 11)  # the last ones at least
                self.assertTrue(last["claude"]["available"])
                expected = {"primary": 50, "secondary": None}  # the codex window's pace, kept or new
                self.assertEqual({window: pace and round(pace["expected_pct"]) for window, pace in
                                  last["codex"]["pace"].items()}, expected)
                lines = stderr.getvalue().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertRegex(lines[0], rf"^usage server: {error.__name__} at \w+\.py:\d+ while {part}")

    def test_the_watchdog_ends_the_process_when_no_snapshot_has_been_built_for_three_polls(self):
        left = []
        source = self.source(rising(), rising(), rising(), poll=20)
        source.watchdog = live.Watchdog(source._watch_limit(), self.loop.time, left.append)

        async def scenario():
            task = asyncio.create_task(source.run(RecordingHub()))
            await asyncio.sleep(100)
            seen = [source.watchdog.check()]  # a snapshot built every second: never late
            with mock.patch.object(live, "build_snapshot", side_effect=RecursionError):
                await asyncio.sleep(58.5)
                seen.append(source.watchdog.check())
                await asyncio.sleep(2.5)
                seen.append(source.watchdog.check())
            task.cancel()
            await asyncio.gather(task, return_exceptions=True)
            return seen

        with mock.patch("sys.stderr", new_callable=io.StringIO) as stderr:
            self.assertEqual(self.loop.run(scenario()), [False, False, True])
        self.assertEqual(left, [live.WATCHDOG_EXIT])
        lines = stderr.getvalue().splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertRegex(lines[0], r"^usage server: RecursionError at .* while building the snapshot")
        self.assertRegex(lines[1], r"^usage server: no snapshot built for 6[12] s")

    def test_the_watchdog_watches_from_a_thread_of_its_own(self):
        left = threading.Event()
        with mock.patch("sys.stderr"):
            live.Watchdog(0.05, leave=lambda code: left.set()).start()
            self.assertTrue(left.wait(5))
        self.assertEqual(self.source(rising(), rising(), rising())._watch_limit(), 180)
        self.assertEqual(self.source(rising(), rising(), rising(), poll=2)._watch_limit(), 30)

    def test_poll_seconds_must_be_a_positive_number(self):
        for text, seconds in (("5", 5.0), ("0.5", 0.5), ("0", None), ("-1", None), ("soon", None), ("", None)):
            with self.subTest(text=text), mock.patch("sys.stderr"):
                self.assertEqual(live.poll_seconds({"GAUGEWELL_POLL_SECONDS": text}), seconds)


def write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def account(provider, label, config_dir):
    return f'[[account]]\nprovider = "{provider}"\nlabel = "{label}"\nconfig_dir = "{config_dir}"\n'


class AccountsAndProvidersTest(ServerTestCase):
    def setUp(self):
        self.home = self.temp_dir()
        self.env = {"HOME": self.home}
        self.accounts_file = accounts_path(self.env)

    def login(self, folder, token):
        path = os.path.join(self.home, folder)
        write_text(os.path.join(path, ".credentials.json"), json.dumps({"claudeAiOauth": {"accessToken": token}}))
        return path

    def test_two_claude_accounts_each_send_their_own_token_and_changes_show_within_two_seconds(self):
        service = FakeService()
        self.addCleanup(service.stop)
        used = {"Bearer tok-work": 20, "Bearer tok-home": 70}

        def respond(headers):
            if headers.get("Authorization") not in used:
                return 401, {}, b"{}"
            return 200, {}, json.dumps({"five_hour": {"utilization": used[headers["Authorization"]],
                                                      "resets_at": "2027-01-15T10:00:00Z"}}).encode()

        service.respond = respond
        work, home = self.login("claude-work", "tok-work"), self.login("claude-home", "tok-home")
        write_text(self.accounts_file, account("claude", "Work", work) + account("claude", "Home", home))
        env = {**self.env, "GAUGEWELL_CLAUDE_USAGE_URL": f"{service.url}/api/oauth/usage",
               "GAUGEWELL_POLL_SECONDS": "0.5"}
        others = {"codex": FakeCollector(failed("none")), "antigravity": FakeCollector(failed("none"))}
        loop = VirtualLoop()
        source = live.LiveSource(env, others, clock=lambda: NOW, off_loop=on_the_loop)
        renamed = {}

        async def scenario():
            hub = RecordingHub()
            task = asyncio.create_task(source.run(hub))
            await asyncio.sleep(1.0)
            write_text(self.accounts_file, account("claude", "Work", work) + account("claude", "At home", home))
            renamed["at"] = loop.time()
            await asyncio.sleep(2.5)
            task.cancel()
            await asyncio.gather(task, return_exceptions=True)
            return hub.published

        published = loop.run(scenario())
        first = published[0][1]
        self.assertEqual(first["claude"]["status"], claude.SIGN_IN)  # the default login: none in this home
        self.assertEqual([(a["id"], a["provider"], a["label"], a["rate_limit_pct"], a["status"]) for a in first["accounts"]],
                         [("claude:work", "claude", "Work", 20, claude.LIVE),
                          ("claude:home", "claude", "Home", 70, claude.LIVE)])
        self.assertEqual(set(first["accounts"][0]) - {"id", "provider", "label", "config_dir"}, set(first["claude"]))
        # The folder as the file gives it, so a client that rewrites the file keeps it.
        self.assertEqual([a["config_dir"] for a in first["accounts"]], [work, home])
        self.assertEqual({headers["Authorization"] for _, _, headers, _ in service.requests}, set(used))

        shown = next(at for at, snapshot in published
                     if [a["id"] for a in snapshot["accounts"]] == ["claude:work", "claude:at-home"])
        self.assertLess(shown - renamed["at"], 2.0)
        self.assertEqual(published[-1][1]["accounts"][1]["rate_limit_pct"], 70)

        # A one-shot read lists the accounts too.
        once = live.LiveSource(env, others, clock=lambda: NOW).read_once(timeout=5)
        self.assertEqual([(a["id"], a["rate_limit_pct"]) for a in once["accounts"]],
                         [("claude:work", 20), ("claude:at-home", 70)])

    def test_a_broken_accounts_file_leaves_the_providers_alone(self):
        write_text(self.accounts_file, "[[account]]\nprovider = \n")
        fakes = {key: FakeCollector(figures(reading(10), "ok")) for key in ("claude", "codex", "antigravity")}
        with mock.patch("sys.stderr"):
            snapshot = live.LiveSource(self.env, fakes).read_once(timeout=5)
        self.assertEqual([snapshot[key]["rate_limit_pct"] for key in ("claude", "codex", "antigravity")], [10] * 3)
        self.assertEqual(snapshot["accounts"], [])
        self.assertTrue(snapshot["account_problems"][0].startswith(f"{self.accounts_file} line 2: "))
        # Nothing in it can be listed, so nothing may be written over it.
        self.assertEqual(snapshot["accounts_file"], {"path": self.accounts_file, "entries": None})

    def test_refused_accounts_are_listed_with_their_fault_beside_the_read_ones(self):
        work = os.path.join(self.home, "claude-work")
        os.makedirs(work)
        write_text(self.accounts_file, account("claude", "Work", work) + account("gemini", "Lab", "/srv/lab")
                   + account("claude", "work", "/srv/other") + account("codex", "Gone", "/nowhere"))
        fakes = {key: FakeCollector(figures(reading(10), "ok")) for key in ("claude", "codex", "antigravity")}
        with mock.patch("sys.stderr"):
            snapshot = live.LiveSource(self.env, fakes).read_once(timeout=5)
        self.assertEqual([a["id"] for a in snapshot["accounts"]], ["claude:work", "codex:gone"])
        listed = snapshot["accounts_file"]
        self.assertEqual(listed["path"], self.accounts_file)
        self.assertEqual([(e["provider"], e["label"], e["config_dir"]) for e in listed["entries"]],
                         [("claude", "Work", work), ("gemini", "Lab", "/srv/lab"), ("claude", "work", "/srv/other"),
                          ("codex", "Gone", "/nowhere")])
        self.assertEqual([e["problem"] for e in listed["entries"]], [None] + snapshot["account_problems"])
        self.assertIn("unknown provider 'gemini'", listed["entries"][1]["problem"])
        # The tracker reads providers and accounts only.
        self.assertNotIn("accounts_file", snapshot["claude"].get("pace") or {})

    def test_a_fourth_provider_is_one_declaration_and_a_collector(self):
        made = []

        def fourth_collector(env):
            made.append(env.get("MISTRAL_HOME"))
            return FakeCollector(figures(Reading({"primary": Window(12, NOW + 3600), "tokens": Window(50)}),
                                         "Live from Mistral"))

        fourth = Declaration(
            id="mistral", label="Mistral", app="Mistral", no_figures="Sign in with Mistral", pace="remote",
            windows=(WindowDeclaration("primary", "Daily", 86400), WindowDeclaration("secondary", "Monthly", None),
                     WindowDeclaration("tokens", "Tokens", None)),
            collector=fourth_collector, login=Login("MISTRAL_HOME", ".mistral", "key.json"))
        team = os.path.join(self.home, "mistral-team")
        os.makedirs(team)
        write_text(self.accounts_file, account("mistral", "Team", team))
        fakes = {key: FakeCollector(figures(reading(10), "ok")) for key in ("claude", "codex", "antigravity")}
        loop = VirtualLoop()
        source = live_source(loop, self.env, fakes, declarations=DECLARATIONS + (fourth,))
        snapshot = loop.run(run_for(source, 0.5))[-1][1]

        self.assertEqual(list(snapshot), ["claude", "codex", "antigravity", "mistral", "accounts", "account_problems",
                                          "accounts_file", "server"])
        entry = snapshot["mistral"]
        self.assertEqual((entry["rate_limit_pct"], entry["resetsAt"], entry["status"], entry["available"]),
                         (12, "2027-01-15T09:00:00Z", "Live from Mistral", True))
        self.assertEqual([(w["id"], w["label"], w["used_pct"], w["length_seconds"]) for w in entry["windows"]],
                         [("primary", "Daily", 12, 86400), ("secondary", "Monthly", 0, None),
                          ("tokens", "Tokens", 50, None)])
        self.assertEqual([(a["id"], a["rate_limit_pct"]) for a in snapshot["accounts"]], [("mistral:team", 12)])
        self.assertEqual(made, [None, team])  # the default login, then the account in its own folder


if __name__ == "__main__":
    unittest.main()
