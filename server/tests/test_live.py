import asyncio
import io
import json
import os
import tempfile
import time
import unittest
from unittest import mock

from support import FakeService, ServerTestCase, fixture

from usage_server import live
from usage_server.accounts import accounts_path
from usage_server.collectors import claude
from usage_server.declarations import Declaration, Login, WindowDeclaration
from usage_server.providers import DECLARATIONS
from usage_server.snapshot import Reading, Window, failed, figures

NOW = 1_800_000_000


class FakeCollector:
    """Answers after `delay` seconds with the next of its outcomes (the last one repeats)."""

    def __init__(self, *outcomes, delay=0.0):
        self.outcomes = list(outcomes)
        self.delay = delay
        self.calls = []

    def collect(self, now, poll_interval):
        self.calls.append(time.monotonic())
        time.sleep(self.delay)
        outcome = self.outcomes[0] if len(self.outcomes) == 1 else self.outcomes.pop(0)
        if isinstance(outcome, Exception):
            raise outcome
        return outcome


class RecordingHub:
    def __init__(self):
        self.published = []

    def publish(self, text):
        self.published.append((time.monotonic(), json.loads(text)))


def reading(pct):
    return Reading({"primary": Window(pct, None), "secondary": Window(pct, None)})


async def run_for(source, seconds):
    hub = RecordingHub()
    task = asyncio.create_task(source.run(hub))
    await asyncio.sleep(seconds)
    task.cancel()
    await asyncio.gather(task, return_exceptions=True)
    return hub.published


class LiveSourceTest(unittest.TestCase):
    def setUp(self):
        self.env = {"HOME": self.enterContext(tempfile.TemporaryDirectory())}

    def collectors(self, claude, codex, antigravity):
        return {"claude": claude, "codex": codex, "antigravity": antigravity}

    def test_the_first_snapshot_waits_for_every_collector(self):
        source = live.LiveSource(self.env, self.collectors(
            FakeCollector(figures(reading(10), "ok")), FakeCollector(figures(reading(20), "ok"), delay=0.4),
            FakeCollector(failed("down"))))
        started = time.monotonic()
        published = asyncio.run(run_for(source, 0.8))
        first_at, first = published[0]
        self.assertGreaterEqual(first_at - started, 0.4)
        self.assertEqual([first[key]["rate_limit_pct"] for key in ("claude", "codex", "antigravity")], [10, 20, 0])
        self.assertEqual(first["antigravity"]["status"], "down")

    def test_a_slow_collector_delays_the_first_snapshot_a_few_seconds_at_most(self):
        slow = FakeCollector(figures(reading(30), "ok"), delay=1.5)
        source = live.LiveSource(self.env, self.collectors(FakeCollector(figures(reading(10), "ok")), slow,
                                                     FakeCollector(RuntimeError("bug"))))
        with mock.patch.object(live, "FIRST_SNAPSHOT_WAIT", 0.5), mock.patch("sys.stderr"):
            published = asyncio.run(run_for(source, 2.2))
        first = published[0][1]
        self.assertEqual((first["codex"]["available"], first["codex"]["status"]), (False, "Reading usage…"))
        self.assertEqual(first["antigravity"]["status"],
                         "Internal error while reading antigravity usage; next try in 60 s")
        self.assertEqual(published[-1][1]["codex"]["rate_limit_pct"], 30)

    def test_refresh_paces_local_sources_and_the_remote_keeps_its_own(self):
        claude, codex, antigravity = (FakeCollector(figures(reading(1), "ok")) for _ in range(3))
        source = live.LiveSource({**self.env, "GAUGEWELL_POLL_SECONDS": "5"}, self.collectors(claude, codex, antigravity))

        async def scenario():
            source.want_refresh("dashboard", 1)
            return await run_for(source, 2.3)

        asyncio.run(scenario())
        self.assertEqual(len(codex.calls), 3)  # at 0, 1 and 2 s rather than every 2 s
        self.assertEqual(len(antigravity.calls), 3)
        self.assertEqual(len(claude.calls), 1)  # the network poll's own pace: every 5 s, not every second

    def test_a_slow_refresh_holds_back_no_usage_service(self):
        # Codex's collector is paced by its logs and calls its service inside: an hour's refresh
        # must leave that call at the remote pace (here 0.5 s).
        claude, codex, antigravity = (FakeCollector(figures(reading(1), "ok")) for _ in range(3))
        source = live.LiveSource({**self.env, "GAUGEWELL_POLL_SECONDS": "0.5"}, self.collectors(claude, codex, antigravity))

        async def scenario():
            source.want_refresh("dashboard", 3600)
            return await run_for(source, 1.8)

        asyncio.run(scenario())
        self.assertGreaterEqual(len(codex.calls), 3)
        self.assertGreaterEqual(len(claude.calls), 3)
        self.assertEqual(len(antigravity.calls), 1)  # the language server is local: it follows the hour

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

        self.assertEqual(asyncio.run(scenario()), [
            30.0, (30, 30, 60.0), (5, 5, 60.0), (5, 5, 60.0), (60, 60, 60.0), (30.0, 2.0, 60.0), (30.0, 2.0, 60.0)])

    def test_a_source_that_asks_for_time_gets_it(self):
        throttled = FakeCollector(failed("slow down", retry_in=1.5), figures(reading(5), "ok"))
        source = live.LiveSource({**self.env, "GAUGEWELL_POLL_SECONDS": "0.2"}, self.collectors(
            throttled, FakeCollector(figures(reading(1), "ok")), FakeCollector(figures(reading(1), "ok"))))
        asyncio.run(run_for(source, 1.0))
        self.assertEqual(len(throttled.calls), 1)

    def test_a_collector_that_keeps_failing_backs_off_keeps_its_figures_and_says_so_once(self):
        failing = FakeCollector(figures(reading(10), "ok"), RuntimeError("bug"), KeyError("bug"), ValueError("bug"),
                                figures(reading(20), "ok"))
        source = live.LiveSource({**self.env, "GAUGEWELL_POLL_SECONDS": "0.2"}, self.collectors(
            failing, FakeCollector(figures(reading(1), "ok")), FakeCollector(figures(reading(1), "ok"))))
        with mock.patch("sys.stderr", new_callable=io.StringIO) as stderr:
            published = asyncio.run(run_for(source, 3.4))
        # Every 0.2 s, then after 0.4, 0.8 and 1.6 s: the schedule stays, with longer pauses.
        gaps = [later - earlier for earlier, later in zip(failing.calls, failing.calls[1:])]
        self.assertGreaterEqual(len(gaps), 4, gaps)
        for gap, expected in zip(gaps, (0.2, 0.4, 0.8, 1.6)):
            self.assertAlmostEqual(gap, expected, delta=0.15)
        during = [snapshot["claude"] for at, snapshot in published if failing.calls[1] < at < failing.calls[4]]
        self.assertEqual({(entry["rate_limit_pct"], entry["available"]) for entry in during}, {(10, True)})
        self.assertEqual(during[-1]["status"],
                         "Internal error while reading claude usage; the last figures stay; next try in 2 s")
        self.assertEqual(published[-1][1]["claude"]["rate_limit_pct"], 20)
        lines = stderr.getvalue().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^usage server: RuntimeError at test_live\.py:\d+ while reading claude usage")

    def test_after_a_sleep_every_source_is_read_again_and_the_pace_leaves_the_gap_out(self):
        # The wall clock jumps ten minutes ahead of the monotonic clock: the machine slept.
        jump = {"seconds": 0.0}
        clock = lambda: time.time() + jump["seconds"]  # noqa: E731
        start = clock()
        window = Window(50, start + 2.5 * 3600)  # Claude's 5-hour window half way, at pace
        claude = FakeCollector(figures(Reading({"primary": window}), "ok"))
        codex, antigravity = FakeCollector(figures(reading(1), "ok")), FakeCollector(figures(reading(1), "ok"))
        source = live.LiveSource({}, self.collectors(claude, codex, antigravity), clock=clock)

        async def scenario():
            hub = RecordingHub()
            task = asyncio.create_task(source.run(hub))
            await asyncio.sleep(1.2)
            jump["seconds"] = 600
            await asyncio.sleep(2.5)
            task.cancel()
            await asyncio.gather(task, return_exceptions=True)
            return hub.published

        slept_at = time.monotonic() + 1.2
        published = asyncio.run(scenario())
        for collector in (claude, codex, antigravity):
            self.assertTrue(any(slept_at < t < slept_at + 2 for t in collector.calls))
        # The remote service (every 60 s) and the language server (30 s) once each, not in a loop.
        self.assertEqual([len([t for t in c.calls if t > slept_at]) for c in (claude, antigravity)], [1, 1])
        self.assertEqual(len(source.tracker.gaps), 1)
        # Awake 2.5 h of the window and asleep 10 min of it: 2.5 h of 4 h 50 min awake, where
        # counting the sleep as time would say 2 h 40 min of 5 h (53.3 %).
        self.assertAlmostEqual(published[-1][1]["claude"]["pace"]["primary"]["expected_pct"],
                               100 * 2.5 / (5 - 1 / 6), delta=0.4)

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
        source = live.LiveSource(env, others, clock=lambda: NOW)
        renamed = {}

        async def scenario():
            hub = RecordingHub()
            task = asyncio.create_task(source.run(hub))
            await asyncio.sleep(1.0)
            write_text(self.accounts_file, account("claude", "Work", work) + account("claude", "At home", home))
            renamed["at"] = time.monotonic()
            await asyncio.sleep(2.5)
            task.cancel()
            await asyncio.gather(task, return_exceptions=True)
            return hub.published

        published = asyncio.run(scenario())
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
        source = live.LiveSource(self.env, fakes, clock=lambda: NOW, declarations=DECLARATIONS + (fourth,))
        snapshot = asyncio.run(run_for(source, 0.5))[-1][1]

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
