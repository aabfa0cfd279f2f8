import builtins
import json
import os
import unittest
from unittest import mock

from support import FakeService, ServerTestCase, fixture

from usage_server.accounts import parse_accounts
from usage_server.collectors import claude, claude_statusline
from usage_server.fetch import Answer
from usage_server.providers import DECLARATIONS
from usage_server.snapshot import ProviderState, provider_entry

NOW = 1_800_000_000  # 2027-01-15T08:00:00Z
FIVE_HOUR_RESET = NOW + 80 * 60
WEEK_RESET = NOW + 4 * 86400


def windows(five_hour=14.0):
    return {"five_hour": {"used_percentage": five_hour, "resets_at": FIVE_HOUR_RESET},
            "seven_day": {"used_percentage": 3, "resets_at": WEEK_RESET},
            "seven_day_sonnet": {"used_percentage": 1, "resets_at": None}}


class StatuslineSourceTest(ServerTestCase):
    def setUp(self):
        self.home = self.temp_dir()
        self.env = {"HOME": self.home, "XDG_STATE_HOME": os.path.join(self.home, "state"),
                    "XDG_CONFIG_HOME": os.path.join(self.home, "config")}
        self.requests = []

    def record(self, *readings):
        """The state folder's file as `quotasphere statusline` leaves it: (config_dir, read_at, windows)."""
        folder = os.path.join(self.env["XDG_STATE_HOME"], "Gaugewell")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, claude_statusline.FILE_NAME), "w") as f:
            json.dump({"readings": [{"config_dir": config_dir, "claude_version": "2.1.216", "read_at": read_at,
                                     "windows": found} for config_dir, read_at, found in readings]}, f)

    def write_credentials(self, folder=None):
        folder = folder or os.path.join(self.home, ".claude")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ".credentials.json"), "wb") as f:
            f.write(fixture("claude_credentials.json"))

    def fake_request(self, method, url, headers, body=None, **options):
        self.requests.append(url)
        return self.answer

    def entry(self, env=None, polls=1, now=NOW, answer=(200, fixture("claude_usage.json"))):
        """The stream entry after `polls` polls, the endpoint answering `answer`."""
        self.answer = Answer(answer[0], {}, answer[1])
        collector, state = claude.ClaudeCollector(env or self.env, request=self.fake_request), ProviderState()
        for _ in range(polls):
            state.apply(collector.collect(now), now)
        return provider_entry(claude.DECLARATION, state, now)

    def test_a_fresh_reading_takes_the_endpoints_place_and_an_old_one_goes_stale(self):
        self.write_credentials()
        # Five seconds old: no call is made; the windows are the endpoint's own, by its names.
        self.record((None, NOW - 5, windows()))
        entry = self.entry()
        self.assertEqual(self.requests, [])
        self.assertEqual((entry["source"], entry["status"], entry["stale"]), ("statusline", "From Claude Code, just now", False))
        self.assertEqual(entry["rings"], ["primary", "secondary"])
        self.assertEqual([(w["id"], w["label"], w["used_pct"], w["resets_at"]) for w in entry["windows"]], [
            ("primary", "5-hour", 14.0, "2027-01-15T09:20:00Z"),
            ("secondary", "Weekly", 3.0, "2027-01-19T08:00:00Z"),
            ("seven_day_sonnet", "Weekly Sonnet", 1.0, None)])

        # Twenty minutes old: the endpoint answers, and its figures win.
        self.record((None, NOW - 20 * 60, windows(90)))
        entry = self.entry()
        self.assertEqual(len(self.requests), 1)
        self.assertEqual((entry["source"], entry["rate_limit_pct"]), ("endpoint", 37.0))

        # The endpoint failing: the old reading shows, stale, with its own time.
        self.requests.clear()
        entry = self.entry(answer=(500, b""))
        self.assertEqual(len(self.requests), 1)
        self.assertEqual((entry["source"], entry["rate_limit_pct"], entry["stale"]), ("statusline", 90, True))
        self.assertEqual(entry["updated_at"], "2027-01-15T07:40:00Z")
        self.assertEqual(entry["status"], "From Claude Code, 20 min ago")

    def test_the_endpoints_later_figures_stay_over_an_older_reading(self):
        self.write_credentials()
        collector, state = claude.ClaudeCollector(self.env, request=self.fake_request), ProviderState()
        self.answer = Answer(200, {}, fixture("claude_usage.json"))
        state.apply(collector.collect(NOW), NOW)
        self.record((None, NOW - 300, windows(90)))
        self.answer = Answer(500, {}, b"")
        state.apply(collector.collect(NOW + 120), NOW + 120)
        entry = provider_entry(claude.DECLARATION, state, NOW + 120)
        self.assertEqual((entry["source"], entry["rate_limit_pct"]), ("endpoint", 37.0))

    def test_readings_of_other_logins_broken_or_from_the_future_are_not_taken(self):
        folder = os.path.join(self.home, ".claude")
        parse = claude.parse_usage
        cases = [
            ("another login's", [("/elsewhere", NOW - 5, windows())], None),
            ("CLAUDE_CONFIG_DIR naming the default folder", [(folder, NOW - 5, windows(20))], 20),
            ("the newest of two", [(None, NOW - 50, windows(20)), (None, NOW - 5, windows(30))], 30),
            ("an hour ahead of the clock", [(None, NOW + 3600, windows(20))], None),
            ("a percentage that is not a number", [(None, NOW - 5, {"five_hour": {"used_percentage": "14"}})], None),
            ("no ring of the endpoint's", [(None, NOW - 5, {"seven_day_sonnet": {"used_percentage": 1}})], None),
        ]
        for name, readings, five_hour in cases:
            with self.subTest(name):
                self.record(*readings)
                found = claude_statusline.latest_reading(self.env, folder, parse, NOW)
                self.assertEqual(found and found[0].primary.used_pct, five_hour)
        state = os.path.join(self.env["XDG_STATE_HOME"], "Gaugewell", claude_statusline.FILE_NAME)
        for broken in (b"", b"{\"readings\": 3}", b"[", b"\xff"):
            with self.subTest(broken=broken):
                with open(state, "wb") as f:
                    f.write(broken)
                self.assertIsNone(claude_statusline.latest_reading(self.env, folder, parse, NOW))

    def test_from_claude_code_only_the_login_is_never_read_nor_the_endpoint_called(self):
        self.write_credentials()
        service = FakeService()
        self.addCleanup(service.stop)
        service.respond = lambda headers: (200, {}, fixture("claude_usage.json"))
        env = {**self.env, "GAUGEWELL_CLAUDE_USAGE_URL": service.url + "/api/oauth/usage"}
        os.makedirs(os.path.join(self.env["XDG_CONFIG_HOME"], "Gaugewell"))
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "Gaugewell", "sources.toml"), "w") as f:
            f.write('claude = "statusline"\n')

        opened = []
        real_open, real_os_open, real_stat = builtins.open, os.open, os.stat

        def watch(real):
            def watched(path, *args, **kwargs):
                opened.append(os.fspath(path) if isinstance(path, (str, bytes, os.PathLike)) else path)
                return real(path, *args, **kwargs)
            return watched

        def collect_entry(now):
            collector, state = claude.ClaudeCollector(env), ProviderState()
            with mock.patch("builtins.open", watch(real_open)), mock.patch("os.open", watch(real_os_open)), \
                    mock.patch("os.stat", watch(real_stat)):
                state.apply(collector.collect(now), now)
            return provider_entry(claude.DECLARATION, state, now)

        entry = collect_entry(NOW)
        self.assertEqual((entry["available"], entry["status"]), (False, claude_statusline.SET_UP))
        self.record((None, NOW - 180, windows()))
        entry = collect_entry(NOW)
        self.assertEqual((entry["available"], entry["source"], entry["rate_limit_pct"]), (True, "statusline", 14.0))
        self.assertEqual(entry["status"], "From Claude Code, 3 min ago")
        self.assertTrue(any(str(path).endswith(claude_statusline.FILE_NAME) for path in opened), opened)
        self.assertFalse([path for path in opened if ".credentials.json" in str(path)])
        self.assertEqual(service.requests, [])

        # Back to the login: the endpoint is asked once the reading is older than a poll.
        os.remove(os.path.join(self.env["XDG_CONFIG_HOME"], "Gaugewell", "sources.toml"))
        entry = collect_entry(NOW + 120)
        self.assertEqual((entry["source"], len(service.requests)), ("endpoint", 1))

    def test_an_account_reads_from_claude_code_by_its_own_table(self):
        work = os.path.join(self.home, "claude-work")
        codex_home = os.path.join(self.home, "codex-work")
        for folder in (work, codex_home):
            os.makedirs(folder)
        self.write_credentials(work)
        text = (f'[[account]]\nprovider = "claude"\nlabel = "Work"\nconfig_dir = "{work}"\nsource = "statusline"\n'
                f'[[account]]\nprovider = "codex"\nlabel = "Side"\nconfig_dir = "{codex_home}"\nsource = "statusline"\n'
                f'[[account]]\nprovider = "claude"\nlabel = "Odd"\nconfig_dir = "{work}"\nsource = "token"\n')
        accounts, problems, entries = parse_accounts(text, "accounts.toml", DECLARATIONS, self.env)
        self.assertEqual([(a.label, a.source, a.problem) for a in accounts], [("Work", "statusline", None)])
        self.assertEqual(len(problems), 2)
        self.assertTrue(all("source is" in problem for problem in problems), problems)
        self.assertEqual([entry.source for entry in entries], ["statusline", "statusline", "token"])

        # Its reading, not the default login's; the default login, without the preference, still
        # asks the endpoint.
        self.record((None, NOW - 3000, windows(50)), (work, NOW - 30, windows(61)))
        env = claude.DECLARATION.account_env(self.env, work, accounts[0].source)
        entry = self.entry(env)
        self.assertEqual((entry["source"], entry["rate_limit_pct"], self.requests), ("statusline", 61.0, []))
        self.write_credentials()
        self.assertEqual(self.entry()["source"], "endpoint")
        # An account whose table says nothing is read from its login even when the default login
        # is set to Claude Code.
        env = claude.DECLARATION.account_env({**self.env, "GAUGEWELL_CLAUDE_SOURCE": "statusline"}, work)
        self.record((work, NOW - 3000, windows(61)))
        self.assertEqual(self.entry(env)["source"], "endpoint")


if __name__ == "__main__":
    unittest.main()
