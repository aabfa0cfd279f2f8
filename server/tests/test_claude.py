import contextlib
import io
import json
import os
import unittest

from support import FakeService, ServerTestCase, answer_cases, fixture, fixture_json

from usage_server.collectors import claude
from usage_server.fetch import Answer, FetchError
from usage_server.snapshot import ProviderState, Reading, figures, provider_entry

NOW = 1_800_000_000  # 2027-01-15T08:00:00Z
TOKEN = "sk-ant-oat01-test-access-token"


class ClaudeTest(ServerTestCase):
    def setUp(self):
        self.home = self.temp_dir()
        self.env = {"HOME": self.home}
        self.requests = []
        self.answers = []

    def write_credentials(self, document, directory=None):
        directory = directory or os.path.join(self.home, ".claude")
        os.makedirs(directory, exist_ok=True)
        with open(os.path.join(directory, ".credentials.json"), "w") as f:
            f.write(document if isinstance(document, str) else json.dumps(document))

    def fake_request(self, method, url, headers, body=None, **options):
        self.requests.append((method, url, headers))
        answer = self.answers.pop(0)
        if isinstance(answer, Exception):
            raise answer
        return answer

    def collector(self):
        return claude.ClaudeCollector(self.env, request=self.fake_request)

    def entry_after(self, *answers, now=NOW):
        """The stream entry after one poll per answer, each a (status, body[, headers])."""
        self.answers = [a if isinstance(a, Exception) else Answer(a[0], a[2] if len(a) > 2 else {}, a[1])
                        for a in answers]
        collector, state = self.collector(), ProviderState()
        for _ in answers:
            outcome = collector.collect(now)
            state.apply(outcome, now)
        return provider_entry(claude.DECLARATION, state, now), outcome

    def test_normal_answer_maps_both_windows(self):
        self.write_credentials(fixture("claude_credentials.json").decode())
        entry, _ = self.entry_after((200, fixture("claude_usage.json")))
        self.assertEqual(entry, {
            "rate_limit_pct": 37.0, "resetsAt": "2027-01-15T10:00:00Z",
            "rate_limit_pct_secondary": 12.5, "resetsAt_secondary": "2027-01-19T08:00:00Z",
            "windows": [
                {"id": "primary", "label": "5-hour", "used_pct": 37.0, "resets_at": "2027-01-15T10:00:00Z",
                 "length_seconds": 18000},
                {"id": "secondary", "label": "Weekly", "used_pct": 12.5, "resets_at": "2027-01-19T08:00:00Z",
                 "length_seconds": 604800},
                {"id": "seven_day_opus", "label": "Weekly Opus", "used_pct": 0.0, "resets_at": None,
                 "length_seconds": 604800},  # not started
            ],
            "rings": ["primary", "secondary"], "unknown": [], "source": "endpoint",
            "available": True, "status": claude.LIVE, "updated_at": "2027-01-15T08:00:00Z", "stale": False,
        })
        method, url, headers = self.requests[0]
        self.assertEqual((method, url), ("GET", claude.USAGE_URL))
        self.assertEqual(headers["Authorization"], f"Bearer {TOKEN}")
        self.assertEqual(headers["anthropic-beta"], "oauth-2025-04-20")

    def test_answers_of_the_wrong_shape_give_a_status_and_no_figures(self):
        self.write_credentials(fixture("claude_credentials.json").decode())
        usage = fixture_json("claude_usage.json")
        cases = [  # (body, rate_limit_pct, rate_limit_pct_secondary, resetsAt, available)
            # No five-hour window: the weekly one is the main ring.
            ({**usage, "five_hour": None}, 12.5, 0, "2027-01-19T08:00:00Z", True),
            ({"seven_day": usage["seven_day"]}, 12.5, 0, "2027-01-19T08:00:00Z", True),
            ({**usage, "five_hour": {"utilization": 55, "resets_at": None}}, 55, 12.5, "", True),  # not started
            ({"something_else": 1}, 0, 0, "", False),
            ({**usage, "five_hour": {"utilization": "37", "resets_at": None}}, 0, 0, "", False),
            ({**usage, "five_hour": {"utilization": True, "resets_at": None}}, 0, 0, "", False),
            ({**usage, "five_hour": {"utilization": 3, "resets_at": "tomorrow"}}, 0, 0, "", False),
            ({**usage, "five_hour": {"utilization": 3, "resets_at": "2027-01-15T10:00:00"}}, 0, 0, "", False),
            ({**usage, "five_hour": [1]}, 0, 0, "", False),
            ([usage], 0, 0, "", False),
            ("{not json", 0, 0, "", False),
            ("[" * 100000, 0, 0, "", False),
        ]
        for body, pct, secondary, reset, available in cases:
            with self.subTest(body=str(body)[:80]):
                raw = body.encode() if isinstance(body, str) else json.dumps(body).encode()
                entry, _ = self.entry_after((200, raw))
                self.assertEqual((entry["rate_limit_pct"], entry["rate_limit_pct_secondary"],
                                  entry["resetsAt"], entry["available"]), (pct, secondary, reset, available))
                if not available:
                    self.assertEqual(entry["status"], "Unexpected answer from Claude's usage service")

    def test_every_recorded_answer(self):
        for name, case in answer_cases("claude"):
            with self.subTest(case=name):
                state = ProviderState()
                state.apply(figures(claude.parse_usage(json.dumps(case["answer"]).encode()), claude.LIVE), NOW)
                entry = provider_entry(claude.DECLARATION, state, NOW)
                self.assertEqual(entry["windows"], case["windows"])
                self.assertEqual((entry["rings"], entry["unknown"]), (case["rings"], case["unknown"]))
                if "flat" in case:
                    self.assertEqual([entry["rate_limit_pct"], entry["resetsAt"], entry["rate_limit_pct_secondary"],
                                      entry["resetsAt_secondary"]], case["flat"])

    def test_what_cannot_be_placed_is_named_once_on_stderr_never_with_its_values(self):
        self.write_credentials(fixture("claude_credentials.json").decode())
        usage = fixture_json("claude_usage.json")
        first = {**usage, "limits": [{"kind": "weekly_guild", "percent": 71.25, "resets_at": "2027-01-16T00:00:00Z"}],
                 "hourly_cap": {"utilization": 13.5, "resets_at": "2027-01-15T09:00:00Z"}}
        second = {**first, "limits": first["limits"] + [{"kind": "Weekly\nguild\u001b", "percent": 1}]}
        self.answers = [Answer(200, {}, json.dumps(body).encode()) for body in (first, first, second)]
        collector, printed = self.collector(), io.StringIO()
        with contextlib.redirect_stderr(printed):
            outcomes = [collector.collect(NOW) for _ in range(3)]
        self.assertEqual([list(outcome.reading.unknown) for outcome in outcomes],
                         [["key hourly_cap", "limits kind weekly_guild"]] * 2
                         + [["key hourly_cap", "limits kind weekly_guild", "limits kind Weekly_guild_"]])
        self.assertEqual(printed.getvalue().splitlines(), [
            "usage server: Claude sent windows this version does not read: key hourly_cap",
            "usage server: Claude sent windows this version does not read: limits kind weekly_guild",
            "usage server: Claude sent windows this version does not read: limits kind Weekly_guild_",
        ])
        self.assertEqual(set(outcomes[0].reading.windows), {"primary", "secondary", "seven_day_opus"})

    def test_side_windows_of_the_wrong_shape_leave_the_rings_alone(self):
        self.write_credentials(fixture("claude_credentials.json").decode())
        usage = fixture_json("claude_usage.json")
        cases = [  # (extra fields, window ids listed)
            ({"seven_day_sonnet": {"utilization": "high"}}, ["primary", "secondary", "seven_day_opus"]),
            ({"limits": [{"utilization": 5}, {"id": "x y", "utilization": 5}, 7]},
             ["primary", "secondary", "seven_day_opus"]),
            ({"limits": [{"id": "hourly", "utilization": 5, "resets_at": None}]},
             ["primary", "secondary", "seven_day_opus", "hourly"]),
            ({"extra_usage": {"is_enabled": True, "monthly_limit": 0, "used_credits": 0}},
             ["primary", "secondary", "seven_day_opus", "extra_usage"]),
            ({"extra_usage": {"is_enabled": True, "utilization": None, "monthly_limit": None}},
             ["primary", "secondary", "seven_day_opus"]),
            ({"extra_usage": {"is_enabled": False, "utilization": 80}}, ["primary", "secondary", "seven_day_opus"]),
        ]
        for extra, ids in cases:
            with self.subTest(extra=extra):
                entry, _ = self.entry_after((200, json.dumps({**usage, **extra}).encode()))
                self.assertEqual(([w["id"] for w in entry["windows"]], entry["rate_limit_pct"]), (ids, 37.0))

    def test_a_passed_reset_counts_as_unused(self):
        self.write_credentials(fixture("claude_credentials.json").decode())
        entry, _ = self.entry_after((200, fixture("claude_usage.json")), now=NOW + 3 * 3600)
        self.assertEqual((entry["rate_limit_pct"], entry["resetsAt"]), (0, "2027-01-15T10:00:00Z"))
        self.assertEqual(entry["rate_limit_pct_secondary"], 12.5)

    def test_no_login_or_an_expired_one_asks_to_sign_in_without_a_request(self):
        credentials = fixture_json("claude_credentials.json")
        cases = [  # (file text or None, status)
            (None, claude.SIGN_IN),
            ("{broken", "Claude Code's login file is unreadable: sign in with Claude Code"),
            (json.dumps({"claudeAiOauth": {}}), claude.SIGN_IN),
            (json.dumps({"claudeAiOauth": {**credentials["claudeAiOauth"], "accessToken": 5}}), claude.SIGN_IN),
            (json.dumps({"claudeAiOauth": {**credentials["claudeAiOauth"], "expiresAt": NOW * 1000 - 1}}),
             "Login expired: sign in again with Claude Code"),
        ]
        for text, status in cases:
            with self.subTest(text=text):
                self.home = self.temp_dir()
                self.env = {"HOME": self.home}
                if text is not None:
                    self.write_credentials(text)
                outcome = self.collector().collect(NOW)
                self.assertIsNone(outcome.reading)
                self.assertFalse(outcome.keep_last)
                self.assertEqual(outcome.status, status)
                self.assertEqual(self.requests, [])

    def test_claude_config_dir_comes_first(self):
        config_dir = os.path.join(self.home, "elsewhere")
        self.write_credentials({"claudeAiOauth": {"accessToken": "from-config-dir"}}, config_dir)
        self.write_credentials({"claudeAiOauth": {"accessToken": "from-home"}})
        self.env["CLAUDE_CONFIG_DIR"] = config_dir
        self.answers = [Answer(200, {}, fixture("claude_usage.json"))]
        self.collector().collect(NOW)
        self.assertEqual(self.requests[0][2]["Authorization"], "Bearer from-config-dir")

    def test_refused_login_drops_the_figures_and_failures_keep_them(self):
        self.write_credentials(fixture("claude_credentials.json").decode())
        good = (200, fixture("claude_usage.json"))
        cases = [  # (second answer, available, status, retry_in)
            ((401, b"{}"), False, claude.SIGN_IN_AGAIN, None),
            ((403, b"{}"), False, claude.SIGN_IN_AGAIN, None),
            ((429, b"{}", {"retry-after": "300"}), True,
             "Claude's usage service is limiting requests; next try in 5 min", 300),
            ((429, b"{}"), True, "Claude's usage service is limiting requests; next try in 60 s", 60),
            ((503, b"busy"), True, "Claude's usage service answered HTTP 503", None),
            (FetchError("timed out"), True, "Cannot reach Claude's usage service (timed out)", None),
        ]
        for second, available, status, retry_in in cases:
            with self.subTest(second=second):
                entry, outcome = self.entry_after(good, second)
                self.assertEqual(entry["available"], available)
                self.assertEqual(entry["status"], status)
                self.assertEqual(outcome.retry_in, retry_in)
                self.assertEqual(entry["rate_limit_pct"], 37.0 if available else 0)
                self.assertEqual(entry["updated_at"], "2027-01-15T08:00:00Z" if available else None)

    def test_throttling_backs_off_from_the_poll_interval_doubling_up_to_ten_minutes(self):
        self.write_credentials(fixture("claude_credentials.json").decode())
        good = Answer(200, {}, fixture("claude_usage.json"))
        cases = [  # (answers, wait after each)
            ([Answer(429, {}, b"")] * 6, [60, 120, 240, 480, 600, 600]),
            ([Answer(429, {"retry-after": "0"}, b"")] * 3, [60, 120, 240]),  # never shorter
            ([Answer(429, {"retry-after": "7"}, b""), Answer(429, {"retry-after": "900"}, b"")], [60, 900]),
            ([Answer(429, {}, b""), Answer(429, {}, b""), good, Answer(429, {}, b"")], [60, 120, None, 60]),
        ]
        for answers, waits in cases:
            with self.subTest(waits=waits):
                self.answers = list(answers)
                collector, now, seen = self.collector(), NOW, []
                for _ in answers:
                    outcome = collector.collect(now, poll_interval=60)
                    seen.append(outcome.retry_in)
                    now += outcome.retry_in or 60
                self.assertEqual(seen, waits)

    def test_while_backing_off_the_service_is_not_asked_and_the_figures_stay(self):
        self.write_credentials(fixture("claude_credentials.json").decode())
        self.answers = [Answer(200, {}, fixture("claude_usage.json")), Answer(429, {"retry-after": "0"}, b""),
                        Answer(429, {}, b""), Answer(200, {}, fixture("claude_usage.json"))]
        collector, state = self.collector(), ProviderState()
        state.apply(collector.collect(NOW), NOW)
        state.apply(collector.collect(NOW + 60), NOW + 60)
        for second in range(61, 120):  # asked every second, as after a wake from sleep
            outcome = collector.collect(NOW + second)
            state.apply(outcome, NOW + second)
        self.assertEqual(len(self.requests), 2)
        entry = provider_entry(claude.DECLARATION, state, NOW + 119)
        self.assertEqual((entry["status"], entry["available"], entry["rate_limit_pct"], entry["updated_at"]),
                         ("Claude's usage service is limiting requests; next try in 1 s", True, 37.0,
                          "2027-01-15T08:00:00Z"))
        state.apply(collector.collect(NOW + 120), NOW + 120)  # the second 429: twice the interval
        self.assertEqual(state.status, "Claude's usage service is limiting requests; next try in 2 min")
        state.apply(collector.collect(NOW + 239), NOW + 239)
        self.assertEqual(len(self.requests), 3)
        self.assertEqual(provider_entry(claude.DECLARATION, state, NOW + 601)["stale"], True)  # the figures age
        state.apply(collector.collect(NOW + 240), NOW + 240)
        self.assertEqual((len(self.requests), state.status), (4, claude.LIVE))


class ClaudeOverHttpTest(ServerTestCase):
    def test_a_service_that_keeps_answering_429_is_asked_at_the_backed_off_pace(self):
        service = FakeService()
        self.addCleanup(service.stop)
        service.respond = lambda headers: (429, {"Retry-After": "0"}, b"")
        home = self.temp_dir()
        os.makedirs(os.path.join(home, ".claude"))
        with open(os.path.join(home, ".claude", ".credentials.json"), "wb") as f:
            f.write(fixture("claude_credentials.json"))
        collector = claude.ClaudeCollector({"HOME": home, "GAUGEWELL_CLAUDE_USAGE_URL": f"{service.url}/api/oauth/usage"})
        asked_at = []
        for second in range(0, 25 * 60):  # 25 minutes on a fake clock, called every second
            outcome = collector.collect(NOW + second, poll_interval=60)
            if len(service.requests) > len(asked_at):
                asked_at.append(second)
            self.assertEqual((outcome.keep_last, outcome.status.startswith(
                "Claude's usage service is limiting requests; next try in ")), (True, True))
        self.assertEqual(asked_at, [0, 60, 180, 420, 900])  # 1, 2, 4 and 8 minutes, then 10 at most


    def test_the_token_goes_only_to_the_usage_address(self):
        service = FakeService()
        self.addCleanup(service.stop)
        service.answers = [(200, {"Content-Type": "application/json"}, fixture("claude_usage.json")),
                           (302, {"Location": f"{service.url}/elsewhere"}, b"")]
        home = self.temp_dir()
        os.makedirs(os.path.join(home, ".claude"))
        with open(os.path.join(home, ".claude", ".credentials.json"), "wb") as f:
            f.write(fixture("claude_credentials.json"))
        env = {"HOME": home, "GAUGEWELL_CLAUDE_USAGE_URL": f"{service.url}/api/oauth/usage"}
        collector = claude.ClaudeCollector(env)

        self.assertIsNotNone(collector.collect(NOW).reading)
        redirected = collector.collect(NOW)
        self.assertEqual(redirected.status, "Claude's usage service answered HTTP 302")
        self.assertEqual([(method, path) for method, path, _, _ in service.requests],
                         [("GET", "/api/oauth/usage")] * 2)  # the redirect was not followed
        self.assertEqual(service.requests[0][2]["Authorization"], f"Bearer {TOKEN}")

        # A remote address that is not HTTPS never gets the token.
        env["GAUGEWELL_CLAUDE_USAGE_URL"] = "http://usage.example.invalid/api/oauth/usage"
        outcome = claude.ClaudeCollector(env).collect(NOW)
        self.assertIn("refusing to send credentials over http", outcome.status)
        self.assertNotIn(TOKEN, outcome.status)


if __name__ == "__main__":
    unittest.main()
