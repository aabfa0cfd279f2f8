import contextlib
import io
import json
import os
import shutil
import sqlite3
import tempfile
import unittest
import urllib.error
import urllib.request
from datetime import datetime, timedelta, timezone

import support
from usage_server.cost.logs import LONGEST_LINE, whole_lines
from usage_server.cost.prices import SHIPPED, PriceTable
from usage_server.cost.report import parse_days, report
from usage_server.cost.scanner import BUSY_FROM, CostScanner, Progress
from usage_server.history import SCHEMA_VERSION, HistoryStore
from usage_server.cli import cost_once
from usage_server.live import LiveSource

# Five hours behind UTC: 03:00Z on the 4th is the evening of the 3rd here.
ZONE = timezone(timedelta(hours=-5))
NOW = datetime(2027, 1, 4, 20, 0, tzinfo=timezone.utc).timestamp()
ROLLOUT = os.path.join("sessions", "2027", "01", "04", "rollout-2027-01-04T08-00-00-abc.jsonl")

# The fixtures counted by hand (prices per million: Sonnet 4.5 3/15/3.75/0.3, Opus 4.5 5/25/6.25/0.5,
# Haiku 4.5 1/5, GPT-5-Codex 1.25/10 with cached input at 0.125).
CLAUDE_ROWS = [
    # msg_C at 03:00Z, once though the resumed session writes it again: 50*5 + 500*25 + 200*6.25 + 2000*0.5
    ("2027-01-03", "claude", "claude", "claude-opus-4-5-20251101", 50, 500, 200, 2000, 0.015),
    ("2027-01-04", "claude", "claude", "claude-experimental-9", 7, 3, 0, 0, None),
    # msg_E: 1000*1 + 100*5
    ("2027-01-04", "claude", "claude", "claude-haiku-4-5-20251001", 1000, 100, 0, 0, 0.0015),
    # msg_A once (two content lines) and msg_B once (repeated on resume): 110*3 + 320*15 + 1000*3.75 + 1000*0.3
    ("2027-01-04", "claude", "claude", "claude-sonnet-4-5-20250929", 110, 320, 1000, 1000, 0.00918),
]
CODEX_ROWS = [
    # two turns, the repeated count left out; input less the cached: 1800*1.25 + 150*10 + 1200*0.125
    ("2027-01-04", "codex", "codex", "gpt-5-codex", 1800, 150, 0, 1200, 0.0039),
    # a total without its last turn: the increase (500 input, 30 output)
    ("2027-01-04", "codex", "codex", "gpt-9-codex", 500, 30, 0, 0, None),
]
FIELDS = ("date", "provider", "account", "model", "input_tokens", "output_tokens", "cache_write_tokens",
          "cache_read_tokens", "usd")


def rows_of(answer):
    return [tuple(row[field] for field in FIELDS) for row in answer["rows"]]


def line(message_id, request_id, model, input_tokens, output_tokens, when="2027-01-04T12:00:00.000Z"):
    return json.dumps({"type": "assistant", "requestId": request_id, "timestamp": when,
                       "message": {"id": message_id, "model": model, "content": [{"type": "text", "text": "x"}],
                                   "usage": {"input_tokens": input_tokens, "output_tokens": output_tokens}}},
                      separators=(",", ":")) + "\n"


class FakeHome(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(lambda: shutil.rmtree(self.home, ignore_errors=True))
        self.env = {"HOME": self.home}

    def put(self, relative, text):
        path = os.path.join(self.home, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def append(self, path, text):
        with open(path, "a") as f:
            f.write(text)

    def fixture(self, name):
        return support.fixture(os.path.join("cost", name)).decode()

    def scanner(self, history=None):
        scanner = CostScanner(self.env, zone=ZONE, clock=lambda: NOW)
        scanner.open(history)
        self.addCleanup(scanner.store.close)
        return scanner

    def answer(self, scanner, days=30):
        return report(scanner, PriceTable(self.env), days, NOW)


class ScanTest(FakeHome):
    def put_fixtures(self, claude_dir=".claude"):
        self.put(os.path.join(claude_dir, "projects", "-work-a", "s1.jsonl"), self.fixture("claude_session.jsonl"))
        self.put(os.path.join(claude_dir, "projects", "-work-a", "s2.jsonl"), self.fixture("claude_resumed.jsonl"))
        return self.put(os.path.join(".codex", ROLLOUT), self.fixture("codex_rollout.jsonl"))

    def test_the_fixtures_sum_to_the_hand_count_and_a_second_look_adds_nothing(self):
        self.put_fixtures()
        scanner = self.scanner()
        for _ in range(2):
            scanner.scan()
            answer = self.answer(scanner)
            self.assertEqual(rows_of(answer), sorted(CLAUDE_ROWS + CODEX_ROWS))
        self.assertEqual(answer["unpriced_models"], ["claude-experimental-9", "gpt-9-codex"])
        # Today: Sonnet 2430 + Haiku 1100 + the unpriced Claude 10 + GPT-5-Codex 3150 + the unpriced Codex 530.
        self.assertEqual(answer["totals"]["today"], {"usd": 0.01458, "tokens": 7220, "unpriced_tokens": 540})
        self.assertEqual(answer["totals"]["week"], {"usd": 0.02958, "tokens": 9970, "unpriced_tokens": 540})
        self.assertEqual(answer["scan"]["done"], True)
        # The day of the 3rd falls outside a one-day answer, not outside its month.
        one_day = self.answer(scanner, days=1)
        self.assertEqual([row["date"] for row in one_day["rows"]], ["2027-01-04"] * 5)
        self.assertEqual(one_day["totals"]["month"], answer["totals"]["month"])

    def test_each_config_folder_and_account_is_read_and_a_folder_reached_twice_counts_once(self):
        self.env["CLAUDE_CONFIG_DIR"] = os.path.join(self.home, "custom")
        self.put("custom/projects/p/a.jsonl", line("m1", "r1", "claude-haiku-4-5", 1, 0))
        self.put(".config/claude/projects/p/b.jsonl", line("m2", "r2", "claude-haiku-4-5", 10, 0))
        self.put(".claude/projects/p/c.jsonl", line("m3", "r3", "claude-haiku-4-5", 100, 0))
        self.put("work/projects/p/d.jsonl", line("m4", "r4", "claude-haiku-4-5", 1000, 0))
        self.put("work-codex/sessions/2027/01/04/rollout-x.jsonl", self.fixture("codex_rollout.jsonl"))
        os.symlink(os.path.join(self.home, ".claude"), os.path.join(self.home, "same"))
        self.put(".config/Gaugewell/accounts.toml", "\n".join(
            f'[[account]]\nprovider = "{provider}"\nlabel = "{label}"\nconfig_dir = "{self.home}/{folder}"\n'
            for provider, label, folder in (("claude", "Work", "work"), ("claude", "Again", "same"),
                                            ("codex", "Work Codex", "work-codex"))))
        scanner = self.scanner()
        scanner.scan()
        sums = {(row["account"], row["model"]): row["input_tokens"] for row in self.answer(scanner)["rows"]}
        self.assertEqual(sums, {("claude", "claude-haiku-4-5"): 111, ("claude:work", "claude-haiku-4-5"): 1000,
                                ("codex:work-codex", "gpt-5-codex"): 1800, ("codex:work-codex", "gpt-9-codex"): 500})

    def test_only_what_was_added_is_read_and_a_cut_line_once_it_is_whole(self):
        first = line("m1", "r1", "claude-haiku-4-5", 5, 1)
        path = self.put(".claude/projects/p/s.jsonl", "x" * 300 + "\n" + first)
        scanner = self.scanner()
        scanner.scan()
        # Rewritten in place past its first bytes: what was read already is not read again.
        with open(path, "r+") as f:
            f.seek(301)
            f.write(first.replace('"m1"', '"m9"'))
        cut = line("m2", "r2", "claude-haiku-4-5", 40, 2)
        self.append(path, cut[:60])
        scanner.scan()
        self.assertEqual(self.tokens(scanner), (5, 1))
        self.append(path, cut[60:-1])  # whole JSON, its newline still to come
        scanner.scan()
        self.append(path, "\n" + line("m3", "r3", "claude-haiku-4-5", 300, 3))
        scanner.scan()
        self.assertEqual(self.tokens(scanner), (345, 6))

    def test_a_broken_accounts_file_is_said_once_by_the_server_and_its_default_logs_still_read(self):
        self.put_fixtures()
        self.put(".config/Gaugewell/accounts.toml", "[[account]]\nprovider = \n")
        said = io.StringIO()
        with contextlib.redirect_stderr(said):
            LiveSource(self.env).accounts_file.check()  # the live source beside it, as in the server
            scanner = self.scanner()
            scanner.scan()
        self.assertEqual(len(said.getvalue().splitlines()), 1, said.getvalue())
        self.assertIn("accounts.toml", said.getvalue())
        self.assertEqual(rows_of(self.answer(scanner)), sorted(CLAUDE_ROWS + CODEX_ROWS))

    def test_without_a_server_one_look_goes_on_from_the_history_files_sums_and_only_reads_the_file(self):
        rollout = self.put_fixtures()
        history = os.path.join(self.home, ".local", "state", "Gaugewell", "history.sqlite3")
        os.makedirs(os.path.dirname(history))
        with contextlib.redirect_stderr(io.StringIO()):
            HistoryStore(history).close()
        self.scanner(history).scan()
        # Since the server's last look: Codex's log is gone (what it counted stays in the file) and
        # Claude's session has one more Haiku message.
        os.remove(os.path.join(self.home, rollout))
        self.append(os.path.join(self.home, ".claude", "projects", "-work-a", "s1.jsonl"),
                    line("msg_new", "req_new", "claude-haiku-4-5-20251001", 5, 1))
        tables = lambda: [db.execute(f"SELECT * FROM {table} ORDER BY 1").fetchall()  # noqa: E731
                          for table in ("cost_days", "cost_seen", "cost_files")]
        with contextlib.closing(sqlite3.connect(history)) as db:
            before = tables()
        answer = json.loads(cost_once(self.env, 30, zone=ZONE, clock=lambda: NOW))
        haiku = ("2027-01-04", "claude", "claude", "claude-haiku-4-5-20251001", 1005, 101, 0, 0, 0.00151)
        self.assertEqual(rows_of(answer), sorted([row for row in CLAUDE_ROWS if row[3] != haiku[3]] + [haiku]
                                                 + CODEX_ROWS))
        with contextlib.closing(sqlite3.connect(history)) as db:
            self.assertEqual(tables(), before)

    def test_without_a_server_or_cost_tables_one_look_reads_every_log(self):
        self.put_fixtures()
        history = os.path.join(self.home, ".local", "state", "Gaugewell", "history.sqlite3")
        for kept in (None, "CREATE TABLE points (t REAL)"):  # no file; a file of another schema
            with self.subTest(kept=kept):
                if kept:
                    os.makedirs(os.path.dirname(history))
                    with contextlib.closing(sqlite3.connect(history)) as db:
                        db.execute(kept)
                answer = json.loads(cost_once(self.env, 30, zone=ZONE, clock=lambda: NOW))
                self.assertEqual(rows_of(answer), sorted(CLAUDE_ROWS + CODEX_ROWS))
                self.assertEqual(answer["scan"]["done"], True)
        self.assertFalse(os.path.exists(history + "-wal"))

    def tokens(self, scanner):
        rows = self.answer(scanner)["rows"]
        return sum(row["input_tokens"] for row in rows), sum(row["output_tokens"] for row in rows)

    def test_a_file_replaced_under_the_same_name_is_read_anew(self):
        path = self.put(".claude/projects/p/s.jsonl", line("m1", "r1", "claude-haiku-4-5", 5, 1) * 3)
        scanner = self.scanner()
        scanner.scan()
        replacements = (
            # a new file renamed over it (another inode), shorter than what was read
            lambda: (self.put("new.jsonl", line("m2", "r2", "claude-haiku-4-5", 20, 2)),
                     os.replace(os.path.join(self.home, "new.jsonl"), path)),
            # the same inode written afresh with other bytes and more of them
            lambda: self.put(".claude/projects/p/s.jsonl",
                             "".join(line(f"n{i}", "r", "claude-haiku-4-5", 60, 1) for i in range(5))),
        )
        expected = ((25, 3), (325, 8))
        for replace, tokens in zip(replacements, expected):
            replace()
            scanner.scan()
            self.assertEqual(self.tokens(scanner), tokens)

    def test_the_sums_and_the_marks_survive_a_restart_in_the_history_file(self):
        self.put_fixtures()
        history = os.path.join(self.home, "state", "history.sqlite3")
        with contextlib.redirect_stderr(io.StringIO()):
            HistoryStore(history).close()
        self.scanner(history).scan()
        again = self.scanner(history)
        self.assertEqual(len(again.store.marks()), 3)
        again.scan()
        self.assertEqual(rows_of(self.answer(again)), sorted(CLAUDE_ROWS + CODEX_ROWS))
        with contextlib.closing(sqlite3.connect(history)) as db:
            self.assertEqual(db.execute("PRAGMA user_version").fetchone()[0], SCHEMA_VERSION)

    def test_a_history_file_started_afresh_under_it_is_filled_from_the_start(self):
        self.put_fixtures()
        history = os.path.join(self.home, "state", "history.sqlite3")
        with contextlib.redirect_stderr(io.StringIO()):
            HistoryStore(history).close()
        scanner = self.scanner(history)
        scanner.look()
        # Moved aside (damaged, say) and a fresh file started in its place.
        os.replace(history, history + ".broken")
        with contextlib.redirect_stderr(io.StringIO()):
            HistoryStore(history).close()
        scanner.look()
        self.addCleanup(lambda: scanner.store.close())
        with contextlib.closing(sqlite3.connect(history)) as db:
            self.assertEqual(db.execute("SELECT count(*) FROM cost_days").fetchone()[0], 6)
        self.assertEqual(rows_of(self.answer(scanner)), sorted(CLAUDE_ROWS + CODEX_ROWS))


class LinesTest(unittest.TestCase):
    def lines(self, data, offset=0, step=8, longest=16):
        return whole_lines(io.BytesIO(data), offset, len(data), step=step, longest=longest)

    def test_whole_lines(self):
        cases = [
            (b'{"a":1}\n{"b":2}\n', 0, 64, ([b'{"a":1}', b'{"b":2}'], 16)),
            (b'{"a":1}\n{"b":2}\n', 0, 10, ([b'{"a":1}'], 8)),  # a step ends within a line
            (b'{"a":1}\n{"b":', 8, 64, ([], 8)),  # cut off at the end
            (b'{"a":1}\n{"b":2}', 8, 64, ([b'{"b":2}'], 15)),  # whole, its newline not yet written
            (b'{"a":"' + b"x" * 40 + b'"}\n{"b":2}\n', 0, 8, ([], 16)),  # longer than any line held
        ]
        for data, offset, step, expected in cases:
            with self.subTest(data=data[:20], offset=offset, step=step):
                self.assertEqual(self.lines(data, offset, step, longest=16), expected)

    def test_a_long_line_within_the_limit_is_read_whole(self):
        data = b'{"a":"' + b"x" * 40 + b'"}\n'
        self.assertEqual(self.lines(data, step=8, longest=LONGEST_LINE), ([data[:-1]], len(data)))


class PricesTest(FakeHome):
    def test_the_shipped_table_prices_the_current_models(self):
        prices = PriceTable(self.env).current()
        self.assertEqual(prices.problems, ())
        cases = {
            "claude-opus-4-5-20251101": (5, 25, 6.25, 0.5), "claude-opus-4-1-20250805": (15, 75, 18.75, 1.5),
            "claude-opus-4-20250514": (15, 75, 18.75, 1.5), "claude-sonnet-4-5-20250929": (3, 15, 3.75, 0.3),
            "claude-sonnet-4-20250514": (3, 15, 3.75, 0.3), "claude-haiku-4-5-20251001": (1, 5, 1.25, 0.1),
            "claude-3-5-haiku-20241022": (0.8, 4, 1, 0.08), "gpt-5-codex": (1.25, 10, 0, 0.125),
            "gpt-5.1-codex-max": (1.25, 10, 0, 0.125), "gpt-5.1-codex-mini": (0.25, 2, 0, 0.025),
            "GPT-5": (1.25, 10, 0, 0.125), "gpt-5.2": (1.75, 14, 0, 0.175),
            "claude-experimental-9": None, "gpt-9-codex": None, "gpt-5.3-codex": None,
        }
        for model, expected in cases.items():
            with self.subTest(model=model):
                price = prices.price_for(model)
                self.assertEqual(None if price is None else (price.input, price.output, price.cache_write,
                                                             price.cache_read), expected)
                if price is not None:
                    self.assertTrue(price.source.startswith("https://"))
        with open(SHIPPED) as f:
            self.assertRegex(json.load(f)["written"], r"^\d{4}-\d\d-\d\d$")

    def test_an_override_file_comes_first_and_a_broken_one_is_named(self):
        path = self.put(".config/Gaugewell/prices.json", json.dumps({"models": [
            {"match": "claude-experimental-*", "input": 2, "output": 4, "cache_write": 0, "cache_read": 0},
            {"match": ["gpt-5-codex"], "input": 1, "output": 1, "cache_write": 1, "cache_read": 1}]}))
        self.put(".codex/" + ROLLOUT, self.fixture("codex_rollout.jsonl"))
        self.put(".claude/projects/p/s1.jsonl", self.fixture("claude_session.jsonl"))
        scanner = CostScanner(self.env, zone=ZONE)
        scanner.open(None)
        scanner.scan()
        table = PriceTable(self.env)
        answer = report(scanner, table, 30, NOW)
        usd = {row["model"]: row["usd"] for row in answer["rows"]}
        # 7*2 + 3*4; 1800 + 150 + 1200 at a dollar a million
        self.assertEqual((usd["claude-experimental-9"], usd["gpt-5-codex"]), (26e-6, 3150e-6))
        self.assertEqual((answer["unpriced_models"], answer["prices"]["override"]), (["gpt-9-codex"], path))
        for broken, problem in (("{", "not JSON"), ('{"models": [{"match": "x", "input": -1}]}', "model 1 (x)")):
            with self.subTest(broken=broken):
                self.put(".config/Gaugewell/prices.json", broken)
                os.utime(path, ns=(0, len(broken)))  # a change the table sees even within one tick
                answer = report(scanner, table, 30, NOW)
                self.assertIn(problem, answer["prices"]["problems"][0])
                self.assertIn(path, answer["prices"]["problems"][0])
                self.assertIsNone(answer["prices"]["override"])
                self.assertEqual({row["model"]: row["usd"] for row in answer["rows"]}["gpt-5-codex"], 0.0039)


class ProgressTest(unittest.TestCase):
    def test_a_large_look_shows_its_progress_and_a_small_one_stays_done(self):
        progress = Progress()
        self.assertEqual(progress.report()["done"], False)  # nothing read yet
        progress.begin({"claude": 10 * BUSY_FROM, "codex": BUSY_FROM})
        progress.advance("claude", 4 * BUSY_FROM)
        report_ = progress.report()
        self.assertEqual((report_["done"], report_["reading"], report_["providers"]["claude"],
                          report_["providers"]["codex"]["done"], report_["progress"]),
                         (False, "claude", {"done": False, "progress": 0.4}, False, round(4 / 11, 3)))
        progress.end()
        progress.begin({"claude": 1024, "codex": 0})
        self.assertEqual(progress.report(), {"done": True, "progress": 1.0, "reading": None, "providers": {
            "claude": {"done": True, "progress": 1.0}, "codex": {"done": True, "progress": 1.0}}})


class CostEndpointTest(FakeHome):
    def test_days_and_the_answer_over_http(self):
        self.put(".claude/projects/p/s1.jsonl", self.fixture("claude_session.jsonl"))
        scanner = self.scanner()
        scanner.scan()
        running = support.RunningServer(cost=scanner, prices=PriceTable(self.env), clock=lambda: NOW)
        self.addCleanup(running.stop)
        base = f"http://127.0.0.1:{running.port}/api/cost"
        for query in ("?days=0", "?days=367", "?days=7.5", "?days=", "?days=%EF%BC%97", "?days=1&days=2",
                      "?days=1000", "?day=7", "?days=7&x=1"):
            with self.subTest(query=query):
                with self.assertRaises(urllib.error.HTTPError) as caught:
                    urllib.request.urlopen(base + query, timeout=5)
                self.assertEqual(caught.exception.code, 400)
        for query, days in (("", 30), ("?days=1", 1), ("?days=366", 366)):
            with self.subTest(query=query):
                self.assertEqual(parse_days(query[1:]), days)
                with urllib.request.urlopen(base + query, timeout=5) as answer:
                    body = json.load(answer)
                    self.assertEqual(answer.headers["Content-Type"], "application/json; charset=utf-8")
                self.assertEqual(set(body), {"rows", "totals", "unpriced_models", "scan", "prices"})
                self.assertEqual(len(body["rows"]), 2 if days == 1 else 3)
                self.assertEqual(body["totals"]["week"]["tokens"], 2750 + 2430 + 10)

    def test_a_server_without_a_scanner_answers_empty_and_done(self):
        running = support.RunningServer()
        self.addCleanup(running.stop)
        with urllib.request.urlopen(f"http://127.0.0.1:{running.port}/api/cost?days=7", timeout=5) as answer:
            body = json.load(answer)
        self.assertEqual((body["rows"], body["totals"]["today"], body["scan"]["done"]),
                         ([], {"usd": 0, "tokens": 0, "unpriced_tokens": 0}, True))


if __name__ == "__main__":
    unittest.main()
