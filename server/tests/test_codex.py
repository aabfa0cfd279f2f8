import json
import os
import unittest
from unittest import mock

from support import FakeService, ServerTestCase, answer_cases, fixture, fixture_json

from usage_server.collectors import codex
from usage_server.fetch import Answer
from usage_server.snapshot import ProviderState, iso_utc, provider_entry

NOW = 1_800_000_000  # 2027-01-15T08:00:00Z


def token_count_line(timestamp, used, **primary):
    return json.dumps({"timestamp": timestamp, "type": "event_msg", "payload": {
        "type": "token_count", "rate_limits": {"primary": {"used_percent": used, "window_minutes": 300, **primary},
                                               "secondary": None}}})


class CodexTest(ServerTestCase):
    def setUp(self):
        self.codex_home = self.temp_dir()
        self.env = {"HOME": self.temp_dir(), "CODEX_HOME": self.codex_home}
        self.requests = []
        self.answers = []

    def fake_request(self, method, url, headers, body=None, **options):
        self.requests.append((method, url, headers))
        return self.answers.pop(0)

    def write_auth(self):
        with open(os.path.join(self.codex_home, "auth.json"), "wb") as f:
            f.write(fixture("codex_auth.json"))

    def write_log(self, day, name, text, mtime=None):
        folder = os.path.join(self.codex_home, "sessions", *day.split("/"))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, f"rollout-{name}.jsonl")
        with open(path, "w") as f:
            f.write(text)
        if mtime is not None:
            os.utime(path, (mtime, mtime))
        return path

    def entry(self, collector, now=NOW, poll_interval=60):
        state = ProviderState()
        state.apply(collector.collect(now, poll_interval), now)
        return provider_entry(codex.DECLARATION, state, now)

    def test_usage_service_answers(self):
        self.write_auth()
        usage = fixture_json("codex_usage.json")
        window = usage["rate_limit"]["primary_window"]
        cases = [  # (answer body, rate_limit_pct, resetsAt, reset_credits, available)
            (usage, 23, "2027-01-15T09:30:00Z", 2, True),
            ({**usage, "rate_limit": {"primary_window": {**window, "reset_at": None}}},
             23, "2027-01-15T09:30:00Z", 2, True),  # reset_after_seconds from now
            ({**usage, "rate_limit_reset_credits": None}, 23, "2027-01-15T09:30:00Z", None, True),
            ({**usage, "rate_limit": {"primary_window": None}}, 0, "", 2, True),
            ({**usage, "rate_limit": None}, 0, "", None, False),
            ({**usage, "rate_limit": {"primary_window": {**window, "used_percent": "23"}}}, 0, "", None, False),
            ({**usage, "rate_limit_reset_credits": {"available_count": -1}}, 0, "", None, False),
            ({**usage, "rate_limit_reset_credits": {"available_count": "2"}}, 0, "", None, False),
            ("<html>", 0, "", None, False),
        ]
        for body, pct, reset, credits, available in cases:
            with self.subTest(body=str(body)[:100]):
                raw = body.encode() if isinstance(body, str) else json.dumps(body).encode()
                self.answers = [Answer(200, {}, raw)]
                entry = self.entry(codex.CodexCollector(self.env, request=self.fake_request))
                self.assertEqual((entry["rate_limit_pct"], entry["resetsAt"], entry["reset_credits"],
                                  entry["available"]), (pct, reset, credits, available))
                self.assertEqual(entry["status"], codex.LIVE if available
                                 else "Unexpected answer from Codex's usage service")
        method, url, headers = self.requests[0]
        self.assertEqual((method, url), ("GET", codex.USAGE_URL))
        self.assertEqual(headers["Authorization"], "Bearer codex-test-access-token")
        self.assertEqual(headers["ChatGPT-Account-Id"], "acct-0123")

    def test_every_recorded_answer_and_log(self):
        for name, case in answer_cases("codex"):
            with self.subTest(case=name):
                self.codex_home = self.env["CODEX_HOME"] = self.temp_dir()
                self.answers = []
                if "answer" in case:
                    self.write_auth()
                    self.answers = [Answer(200, {}, json.dumps(case["answer"]).encode())]
                if "log" in case:
                    self.write_log("2027/01/15", name, "".join(json.dumps(line) + "\n" for line in case["log"]))
                entry = self.entry(codex.CodexCollector(self.env, request=self.fake_request))
                self.assertEqual(entry["windows"], case["windows"])
                self.assertEqual((entry["rings"], entry["unknown"]), (case["rings"], case["unknown"]))
                self.assertEqual(entry["status"], codex.FROM_LOG if "log" in case else codex.LIVE)
                if "flat" in case:
                    self.assertEqual([entry["rate_limit_pct"], entry["resetsAt"], entry["rate_limit_pct_secondary"],
                                      entry["resetsAt_secondary"]], case["flat"])
                for field, value in {**case.get("fields", {}), "updated_at": case.get("updated_at")}.items():
                    if value is not None:
                        self.assertEqual(entry[field], value, field)

    def test_windows_are_told_apart_by_length_and_extras_never_cost_the_rings(self):
        self.write_auth()
        usage = fixture_json("codex_usage.json")
        week = {"used_percent": 41, "limit_window_seconds": 604800, "reset_at": 1800300000}
        hours = {"used_percent": 23, "limit_window_seconds": 18000, "reset_at": 1800005400}
        unsized = {"used_percent": 9, "reset_at": 1800005400}
        cases = [  # (answer changes, (main ring pct, second ring pct), credits_balance)
            ({"rate_limit": {"primary_window": week}}, (41, 0), None),  # a weekly window alone
            ({"rate_limit": {"secondary_window": hours}}, (23, 0), None),
            ({"rate_limit": {"primary_window": unsized}}, (9, 0), None),
            ({"rate_limit": {"primary_window": week, "secondary_window": unsized}}, (41, 9), None),
            ({"credits": {"balance": 3}}, (23, 41), 3.0),
            ({"credits": {"balance": "lots"}}, (23, 41), None),
            ({"credits": {"balance": None, "unlimited": True}}, (23, 41), None),
            ({"additional_rate_limits": {"limit_name": "x"}}, (23, 41), None),
            ({"additional_rate_limits": [{"limit_name": "bad name!", "rate_limit": {}}]}, (23, 41), None),
        ]
        for change, (primary, secondary), balance in cases:
            with self.subTest(change=change):
                self.answers = [Answer(200, {}, json.dumps({**usage, **change}).encode())]
                entry = self.entry(codex.CodexCollector(self.env, request=self.fake_request))
                self.assertEqual((entry["rate_limit_pct"], entry["rate_limit_pct_secondary"], entry["credits_balance"],
                                  entry["status"]), (primary, secondary, balance, codex.LIVE))

    def test_camel_case_log_lines_with_resets_counted_from_the_line(self):
        self.write_log("2027/01/15", "camel", fixture("codex_rollout_camel.jsonl").decode())
        entry = self.entry(codex.CodexCollector(self.env, request=self.fake_request))
        self.assertEqual([tuple(w.values()) for w in entry["windows"]], [
            ("primary", "5-hour", 18.0, "2027-01-15T08:58:00Z", 18000),
            ("secondary", "Weekly", 35.5, "2027-01-16T07:58:00Z", 604800),
        ])

    def test_session_log_gives_the_last_token_count(self):
        self.write_log("2027/01/15", "2027-01-15T07-50-00-a", fixture("codex_rollout.jsonl").decode())
        entry = self.entry(codex.CodexCollector(self.env, request=self.fake_request))
        self.assertEqual(entry, {"rate_limit_pct": 42.0, "resetsAt": "2027-01-15T09:00:00Z",
                                 "rate_limit_pct_secondary": 33.0, "resetsAt_secondary": "2027-01-19T23:06:40Z",
                                 "reset_credits": None, "credits_balance": None,
                                 "windows": [
                                     {"id": "primary", "label": "5-hour", "used_pct": 42.0,
                                      "resets_at": "2027-01-15T09:00:00Z", "length_seconds": 18000},
                                     {"id": "secondary", "label": "Weekly", "used_pct": 33.0,
                                      "resets_at": "2027-01-19T23:06:40Z", "length_seconds": 604800}],
                                 "rings": ["primary", "secondary"], "unknown": [],
                                 "available": True, "status": codex.FROM_LOG,
                                 "updated_at": "2027-01-15T07:59:00Z", "stale": False})
        self.assertEqual(self.requests, [])  # no login: no request

    def test_log_lines_of_every_age_and_shape(self):
        cases = [  # (lines, rate_limit_pct, resetsAt)
            ([token_count_line("2027-01-15T07:00:00Z", 12, resets_in_seconds=600)], 12, "2027-01-15T07:10:00Z"),
            ([token_count_line("2027-01-15T07:58:00Z", 12, resets_in_seconds=600)], 12, "2027-01-15T08:08:00Z"),
            ([token_count_line("2027-01-15T07:58:00Z", 12, resets_at=1800003600),
              token_count_line("2027-01-15T07:59:00Z", 15, resets_at=1800003600)[:40]], 12, "2027-01-15T09:00:00Z"),
            ([token_count_line("2027-01-15T07:58:00Z", 12, resets_at=1800003600),
              token_count_line("2027-01-15T07:59:00Z", "15", resets_at=1800003600)], 12, "2027-01-15T09:00:00Z"),
        ]
        for lines, pct, reset in cases:
            with self.subTest(lines=lines):
                self.codex_home = self.env["CODEX_HOME"] = self.temp_dir()
                self.write_log("2027/01/15", "x", "\n".join(lines) + "\n")
                entry = self.entry(codex.CodexCollector(self.env, request=self.fake_request))
                # A reset that has passed (the first case) counts as unused.
                self.assertEqual((entry["rate_limit_pct"], entry["resetsAt"]),
                                 (0 if reset < "2027-01-15T08:00:00Z" else pct, reset))

    def test_the_newest_log_that_has_a_count_is_read(self):
        self.write_log("2027/01/14", "old", token_count_line("2027-01-14T20:00:00Z", 70), mtime=NOW - 40000)
        self.write_log("2027/01/13", "long-session", token_count_line("2027-01-15T07:30:00Z", 55), mtime=NOW - 1800)
        self.write_log("2027/01/15", "just-started", '{"type":"session_meta","payload":{}}\n', mtime=NOW - 60)
        entry = self.entry(codex.CodexCollector(self.env, request=self.fake_request))
        self.assertEqual((entry["rate_limit_pct"], entry["updated_at"]), (55, "2027-01-15T07:30:00Z"))

    def test_the_log_is_read_on_from_where_the_last_look_stopped(self):
        count = token_count_line("2027-01-15T07:30:00Z", 55) + "\n"
        later = token_count_line("2027-01-15T07:40:00Z", 60) + "\n"
        other = '{"type":"response_item","payload":{"text":"token_count"}}\n'
        long_line = '{"type":"response_item","payload":{"text":"' + "x" * 400 + '"}}\n'
        spark = token_count_line("2027-01-15T07:45:00Z", 99)[:-3] + ', "limit_id": "codex_bengalfox"}}}\n'
        cases = [  # (log, read before, (main pct or None, read up to, passing over a long line))
            (count + other + other, None, (55, "end", False)),
            (count + later, None, (60, "end", False)),
            (count + later[:50], None, (55, len(count), False)),  # a line still being written
            (count + later.rstrip("\n"), None, (60, len(count), False)),  # complete but for its newline
            (count + long_line + other, None, (55, "end", False)),  # a line too long to hold is passed over
            (long_line + count, None, (55, "end", False)),
            (count + long_line[:-20], None, (55, "end", True)),  # and one still being written
            (count + spark, None, (55, "end", False)),  # another limit's record
            (count + other, len(count), (None, "end", False)),  # nothing new since the last look
            (count + later, len(count), (60, "end", False)),
            (count + long_line + count, len(count) + 310, (55, "end", False)),  # inside the long line before
            (other, None, (None, "end", False)),
            (count, len(count) + 50, (55, "end", False)),  # shorter than before: read afresh
        ]
        with mock.patch.object(codex, "LONGEST_LINE", 300):
            for text, before, (pct, read_to, skipping) in cases:
                with self.subTest(text=text[-60:], before=before):
                    path = self.write_log("2027/01/15", "scan", text)
                    scan = None if before is None else codex.LogScan(before, skipping=before > len(count))
                    scan = codex.read_log(path, scan, chunk=7)
                    self.assertEqual((scan.main and scan.main[0][0][1].used_pct, scan.read_to, scan.skipping),
                                     (pct, len(text) if read_to == "end" else read_to, skipping))
                    self.assertEqual(list(scan.others), ["codex_bengalfox"] if "bengalfox" in text else [])

    def test_a_count_before_a_long_line_is_found(self):
        self.write_log("2027/01/14", "older", token_count_line("2027-01-14T20:00:00Z", 70) + "\n", mtime=1_700_000_000)
        self.write_log("2027/01/15", "newest", token_count_line("2027-01-15T07:30:00Z", 55) + "\n"
                       + '{"type":"response_item","payload":{"text":"' + "x" * (3 << 20) + '"}}\n')
        self.assertEqual(self.entry(codex.CodexCollector(self.env, request=self.fake_request))["rate_limit_pct"], 55)

    def test_a_huge_last_line_costs_one_read_and_leaves_the_count_before_it_on_show(self):
        read = []

        def counting_open(path):
            f = real_open(path)
            original = f.read
            f.read = lambda *size: read.append(len(data := original(*size))) or data
            return f

        real_open = codex.open_regular
        huge = '{"type":"response_item","payload":{"text":"' + "x" * (50 << 20) + '"}}'
        for written in ("complete", "still being written"):
            with self.subTest(written=written):
                self.codex_home = self.env["CODEX_HOME"] = self.temp_dir()
                self.write_log("2027/01/14", "older", token_count_line("2027-01-14T20:00:00Z", 70) + "\n",
                               mtime=1_700_000_000)
                newest = self.write_log("2027/01/15", "newest", token_count_line("2027-01-15T07:30:00Z", 55) + "\n"
                                        + huge + ("\n" if written == "complete" else ""))
                collector = codex.CodexCollector(self.env, request=self.fake_request)
                with mock.patch.object(codex, "open_regular", counting_open):
                    entry = self.entry(collector)
                    self.assertEqual((entry["rate_limit_pct"], entry["updated_at"], entry["status"]),
                                     (55, "2027-01-15T07:30:00Z", codex.FROM_LOG))
                    with open(newest, "a") as f:
                        f.write(("" if written == "complete" else "\n")
                                + token_count_line("2027-01-15T07:59:00Z", 61) + "\n")
                    del read[:]
                    self.assertEqual(self.entry(collector)["rate_limit_pct"], 61)
                    self.assertLess(sum(read), 1 << 20)  # only what came after the huge line

    def test_the_newer_of_service_and_log_wins_and_the_service_is_polled_at_its_pace(self):
        self.write_auth()
        log = self.write_log("2027/01/15", "a", token_count_line("2027-01-15T07:30:00Z", 50) + "\n")
        self.answers = [Answer(200, {}, fixture("codex_usage.json")), Answer(200, {}, fixture("codex_usage.json"))]
        collector = codex.CodexCollector(self.env, request=self.fake_request)

        self.assertEqual(self.entry(collector, NOW)["rate_limit_pct"], 23)  # the service's answer is newer
        with open(log, "a") as f:
            f.write(token_count_line("2027-01-15T08:00:05Z", 61, resets_at=1800005400) + "\n")
        entry = self.entry(collector, NOW + 6)
        self.assertEqual((entry["rate_limit_pct"], entry["status"]), (61, codex.FROM_LOG))
        # What the log does not tell stays as the service said it.
        self.assertEqual((entry["rate_limit_pct_secondary"], entry["reset_credits"]), (41, 2))
        self.assertEqual(len(self.requests), 1)  # not yet time to ask the service again
        self.assertEqual(self.entry(collector, NOW + 60)["rate_limit_pct"], 23)
        self.assertEqual(len(self.requests), 2)

    def test_without_figures_the_status_says_why(self):
        cases = [  # (auth, answer, log, status, available)
            (False, None, False, codex.NO_USAGE, False),
            (True, Answer(401, {}, b""), False, codex.SIGN_IN_AGAIN, False),
            (True, Answer(401, {}, b""), True, codex.FROM_LOG, True),
            (True, Answer(500, {}, b""), True, codex.FROM_LOG, True),
        ]
        for auth, answer, log, status, available in cases:
            with self.subTest(auth=auth, answer=answer, log=log):
                self.codex_home = self.env["CODEX_HOME"] = self.temp_dir()
                if auth:
                    self.write_auth()
                if log:
                    self.write_log("2027/01/15", "a", token_count_line("2027-01-15T07:30:00Z", 50))
                self.answers = [answer] if answer else []
                entry = self.entry(codex.CodexCollector(self.env, request=self.fake_request))
                self.assertEqual((entry["status"], entry["available"]), (status, available))

    def test_throttling_keeps_the_figures_and_waits_as_asked(self):
        self.write_auth()
        self.answers = [Answer(200, {}, fixture("codex_usage.json")), Answer(429, {"retry-after": "600"}, b"")]
        collector = codex.CodexCollector(self.env, request=self.fake_request)
        self.entry(collector, NOW)
        entry = self.entry(collector, NOW + 60)
        self.assertEqual((entry["rate_limit_pct"], entry["status"], entry["updated_at"]),
                         (23, "Codex's usage service is limiting requests; next try in 10 min", "2027-01-15T08:00:00Z"))
        self.entry(collector, NOW + 600)
        self.assertEqual(len(self.requests), 2)  # still waiting

    def test_a_fault_while_asking_the_service_keeps_its_pace_and_the_log_figures(self):
        self.write_auth()
        self.write_log("2027/01/15", "a", token_count_line("2027-01-15T07:30:00Z", 50) + "\n")
        cases = [  # (the service's answer, or what asking it raises)
            Answer(429, {"retry-after": "\u00b2"}, b""),  # then twice the poll interval, as without one
            RuntimeError("a fault of our own"),  # the collector raises once; the pace stays
        ]
        for answer in cases:
            with self.subTest(answer=answer):
                self.requests = []

                def request(method, url, headers, body=None, **options):
                    self.requests.append((method, url, headers))
                    if isinstance(answer, Exception):
                        raise answer
                    return answer

                collector = codex.CodexCollector(self.env, request=request)
                for seconds in range(0, 60, 2):
                    try:
                        entry = self.entry(collector, NOW + seconds)
                    except RuntimeError:
                        continue
                    self.assertEqual((entry["rate_limit_pct"], entry["status"]), (50, codex.FROM_LOG))
                self.assertEqual(len(self.requests), 1)


class CodexOverHttpTest(ServerTestCase):
    def test_a_local_fake_gets_the_request(self):
        service = FakeService()
        self.addCleanup(service.stop)
        service.answers = [(200, {}, fixture("codex_usage.json"))]
        codex_home = self.temp_dir()
        with open(os.path.join(codex_home, "auth.json"), "wb") as f:
            f.write(fixture("codex_auth.json"))
        collector = codex.CodexCollector({"HOME": codex_home, "CODEX_HOME": codex_home,
                                          "GAUGEWELL_CODEX_USAGE_URL": f"{service.url}/backend-api/wham/usage"})
        outcome = collector.collect(NOW)
        self.assertEqual(outcome.reading.primary.used_pct, 23)
        method, path, headers, _ = service.requests[0]
        self.assertEqual((method, path), ("GET", "/backend-api/wham/usage"))
        self.assertEqual(headers["Authorization"], "Bearer codex-test-access-token")
        self.assertEqual(headers["ChatGPT-Account-Id"], "acct-0123")


if __name__ == "__main__":
    unittest.main()
