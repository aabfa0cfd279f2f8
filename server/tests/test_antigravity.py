import json
import os
import shutil
import subprocess
import sys
import unittest

from support import FAKES, SELF_SIGNED, FakeLanguageServer, FakeService, ServerTestCase, answer_cases, fixture

from usage_server.collectors import antigravity
from usage_server.fetch import Answer, FetchError
from usage_server.snapshot import ProviderState, provider_entry

NOW = 1_800_000_000  # 2027-01-15T08:00:00Z
SUMMARY, STATUS = "RetrieveUserQuotaSummary", "GetUserStatus"
TCP_HEADER = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"


def tcp_row(port, state, inode, address="0100007F"):
    return f"   0: {address}:{port:04X} 00000000:0000 {state} 00000000:00000000 00:00000000 00000000  1000        0 {inode} 1\n"


class ParseTest(unittest.TestCase):
    def entry(self, body):
        state = ProviderState()
        try:
            reading = antigravity.parse_user_status(json.dumps(body).encode())
        except ValueError:
            return None
        state.reading, state.read_at = reading, NOW
        return provider_entry(antigravity.DECLARATION, state, NOW)

    def test_every_recorded_answer(self):
        for name, case in answer_cases("antigravity"):
            with self.subTest(case=name):
                parse = antigravity.parse_quota_summary if "summary" in case else antigravity.parse_user_status
                state = ProviderState()
                state.reading = parse(json.dumps(case.get("summary", case.get("status"))).encode())
                state.read_at = NOW
                entry = provider_entry(antigravity.DECLARATION, state, NOW)
                self.assertEqual(entry["windows"], case["windows"])
                self.assertEqual((entry["rings"], entry["unknown"]), (case["rings"], case["unknown"]))

    def test_quota_summaries_of_the_wrong_shape_are_unreadable(self):
        for body in ({}, {"groups": {}}, {"groups": [{"buckets": {}}]}, {"groups": [{"buckets": [5]}]},
                     {"groups": [{"buckets": [{"bucketId": "3p-5h", "remainingFraction": "half"}]}]},
                     {"groups": [{"buckets": [{"bucketId": "3p-5h", "resetTime": "soon"}]}]}, {"response": []}):
            with self.subTest(body=body), self.assertRaises(ValueError):
                antigravity.parse_quota_summary(json.dumps(body).encode())

    def test_answers_of_every_shape(self):
        def status(*configs):
            return {"userStatus": {"cascadeModelConfigData": {"clientModelConfigs": list(configs)}}}

        def model(label, **quota):
            return {"label": label, "quotaInfo": quota}

        cases = [  # (answer, (primary pct, reset), (secondary pct, reset)) or None when unreadable
            (status(model("Claude Opus 4.5", resetTime="2027-01-15T09:00:00Z")),  # nothing left
             (100, "2027-01-15T09:00:00Z"), (0, "")),
            (status(model("Gemini 3 Pro", remainingFraction=1, resetTime="2027-01-15T09:00:00Z"),
                    {"label": "GPT-OSS 120B"}), (0, ""), (0, "2027-01-15T09:00:00Z")),
            (status(model("Gemini 3 Pro", remainingFraction=0.5, resetTime="2027-01-15T07:00:00Z")),
             (0, ""), (0, "2027-01-15T07:00:00Z")),  # a passed reset counts as unused
            (status(model("Gemini A", remainingFraction=0.5, resetTime="2027-01-15T10:00:00Z"),
                    model("Gemini B", remainingFraction=0.5, resetTime="2027-01-15T09:00:00Z")),
             (0, ""), (50, "2027-01-15T09:00:00Z")),  # a tie: the earlier reset
            (status(), (0, ""), (0, "")),
            (status(model("Gemini 3 Pro", remainingFraction="0.5")), None, None),
            (status(model("Gemini 3 Pro", remainingFraction=0.5, resetTime=12)), None, None),
            (status(["Gemini"]), None, None),
            ({"userStatus": {"cascadeModelConfigData": {"clientModelConfigs": {}}}}, None, None),
            ({"userStatus": {}}, None, None),
            ({}, None, None),
        ]
        for body, primary, secondary in cases:
            with self.subTest(body=body):
                entry = self.entry(body)
                if primary is None:
                    self.assertIsNone(entry)
                    continue
                self.assertEqual((entry["rate_limit_pct"], entry["resetsAt"]), primary)
                self.assertEqual((entry["rate_limit_pct_secondary"], entry["resetsAt_secondary"]), secondary)


def write_proc_entry(proc, pid, argv, inodes, tcp="", tcp6="", start="5000"):
    """One process of a fake /proc tree: command line, stat, socket descriptors, tcp tables."""
    for folder in ("fd", "net"):
        os.makedirs(os.path.join(proc, str(pid), folder), exist_ok=True)
    with open(os.path.join(proc, str(pid), "cmdline"), "w") as f:
        f.write("\0".join(argv) + "\0")
    with open(os.path.join(proc, str(pid), "stat"), "w") as f:
        f.write(f"{pid} (language serv) S " + "0 " * 18 + f"{start} 0 0\n")
    fd_dir = os.path.join(proc, str(pid), "fd")
    for fd in os.listdir(fd_dir):
        os.unlink(os.path.join(fd_dir, fd))
    for fd, inode in enumerate(inodes, 3):
        os.symlink(f"socket:[{inode}]", os.path.join(fd_dir, str(fd)))
    os.symlink("/dev/null", os.path.join(fd_dir, "0"))
    for name, rows in (("tcp", tcp), ("tcp6", tcp6)):
        with open(os.path.join(proc, str(pid), "net", name), "w") as f:
            f.write(TCP_HEADER + rows)


class DiscoveryTest(ServerTestCase):
    def fake_proc(self, processes, tcp="", tcp6=""):
        """A /proc tree: {pid: (argv, socket inodes)}; every process sees the same tables."""
        proc = self.temp_dir()
        for pid, (argv, inodes) in processes.items():
            write_proc_entry(proc, pid, argv, inodes, tcp, tcp6)
        os.makedirs(os.path.join(proc, "self"))
        return proc

    def test_finds_antigravity_language_servers_with_their_token_and_own_listening_ports(self):
        bin_path = "/usr/share/antigravity/resources/app/extensions/antigravity/bin/language_server_linux_x64"
        proc = self.fake_proc({
            # The extension server port is another process's listener (inode 99): not this one's.
            100: ([bin_path, "--csrf_token", "tok-1", "--extension_server_port", "43009", "--random_port"],
                  [11, 12, 13, 14, 15]),
            200: (["/opt/ls/language_server_linux_arm", "--app_data_dir", "antigravity", "--csrf_token=tok-2"], [21]),
            300: (["/opt/windsurf/language_server_linux_x64", "--app_data_dir", "windsurf", "--csrf_token", "w"], [31]),
            400: (["/usr/bin/python3", "antigravity", "--csrf_token", "x"], [41]),
            # Its own listener on its extension server port.
            500: ([bin_path, "--csrf_token", "tok-5", "--extension_server_port", "45000"], [51]),
            # Another user's language server.
            600: ([bin_path, "--csrf_token", "tok-6"], [61]),
        }, tcp=tcp_row(43001, "0A", 11) + tcp_row(43002, "01", 12) + tcp_row(43009, "0A", 99)
           + tcp_row(31000, "0A", 31) + tcp_row(41000, "0A", 41) + tcp_row(45000, "0A", 51) + tcp_row(46000, "0A", 61)
           # On another address only: 127.0.0.1 on that port may be anyone's.
           + tcp_row(43005, "0A", 15, "0501A8C0"),
           tcp6=tcp_row(43003, "0A", 13, "0" * 32) + tcp_row(42000, "0A", 21, "0" * 32)
           + tcp_row(43004, "0A", 14, "00000000000000000000000001000000"))  # ::1 only
        os.chown(os.path.join(proc, "600"), os.getuid() + 1, -1)
        self.assertEqual(antigravity.find_language_servers(proc), [
            antigravity.LanguageServer(100, "5000", "tok-1", (43001, 43003)),
            antigravity.LanguageServer(200, "5000", "tok-2", (42000,)),
            antigravity.LanguageServer(500, "5000", "tok-5", (45000,)),
        ])

    def language_server_on_two_ports(self):
        """A fake /proc with one language server on 5001 and 5002, a request that records where it
        went and answers on 5002 only, and a collector that found 5002."""
        argv = ["/x/antigravity/language_server_linux_x64", "--csrf_token", "tok"]
        tables = tcp_row(5001, "0A", 1) + tcp_row(5002, "0A", 2)
        proc = self.fake_proc({100: (argv, [1, 2])}, tcp=tables)
        tried = []
        # The IDE's older server: no quota summary (404), then its user status.
        answers = {"http://127.0.0.1:5002": Answer(200, {}, fixture("antigravity_status.json"))}

        def fake_request(method, url, headers, body=None, **options):
            base, method_name = url.split(antigravity.SERVICE_PATH)
            tried.append(f"{base} {method_name}")
            self.assertEqual((method, headers["X-Codeium-Csrf-Token"], headers["Connect-Protocol-Version"]),
                             ("POST", "tok", "1"))
            self.assertEqual(json.loads(body)["metadata"]["ideName"], "antigravity")
            self.assertTrue(options["self_signed_loopback"])
            if base in answers:
                return answers[base] if method_name == "GetUserStatus" else Answer(404, {}, b"{}")
            raise FetchError("connection refused")

        collector = antigravity.AntigravityCollector(proc, request=fake_request)
        self.assertEqual(collector.collect(NOW).status, antigravity.LIVE)
        return proc, argv, tables, tried, answers, collector

    def test_the_collector_tries_each_port_https_first_and_finds_them_again_after_a_failure(self):
        proc, argv, tables, tried, answers, collector = self.language_server_on_two_ports()
        self.assertEqual(tried, [f"{base} {name}" for base, name in (
            ("https://127.0.0.1:5001", SUMMARY), ("http://127.0.0.1:5001", SUMMARY),
            ("https://127.0.0.1:5002", SUMMARY), ("http://127.0.0.1:5002", SUMMARY),
            ("http://127.0.0.1:5002", STATUS))])
        del tried[:]
        collector.collect(NOW)
        # The one that answered last, and no summary again from a server that has none.
        self.assertEqual(tried, [f"http://127.0.0.1:5002 {STATUS}"])

        answers.clear()
        del tried[:]
        outcome = collector.collect(NOW)
        self.assertEqual((outcome.reading, outcome.keep_last, outcome.status),
                         (None, False, antigravity.NOT_ANSWERING))
        self.assertEqual(len(tried), 5)  # the known one, then every port again

        empty = antigravity.AntigravityCollector(self.fake_proc({}), request=fake_request_never)
        self.assertEqual(empty.collect(NOW).status, antigravity.START)

    def test_the_port_that_answered_is_forgotten_when_its_process_ends_or_changes(self):
        def gone(proc, argv, tables):
            shutil.rmtree(os.path.join(proc, "100"))

        def pid_reused(proc, argv, tables):
            write_proc_entry(proc, 100, ["/usr/bin/sleep", "60"], [1, 2], tables, start="7000")

        def restarted(proc, argv, tables):
            write_proc_entry(proc, 100, argv, [1, 2], tables, start="7000")

        def port_let_go(proc, argv, tables):
            write_proc_entry(proc, 100, argv, [1], tables)  # 5002's listener is no longer its own

        cases = [  # (change, what is asked afterwards, status)
            (gone, [], antigravity.START),
            (pid_reused, [], antigravity.START),
            (restarted, [f"{base} {name}" for base, name in (  # found again, as a new process
                ("https://127.0.0.1:5001", SUMMARY), ("http://127.0.0.1:5001", SUMMARY),
                ("https://127.0.0.1:5002", SUMMARY), ("http://127.0.0.1:5002", SUMMARY),
                ("http://127.0.0.1:5002", STATUS))], antigravity.LIVE),
            (port_let_go, [f"https://127.0.0.1:5001 {STATUS}", f"http://127.0.0.1:5001 {STATUS}"],
             antigravity.NOT_ANSWERING),
        ]
        for change, asked, status in cases:
            with self.subTest(change=change.__name__):
                proc, argv, tables, tried, _, collector = self.language_server_on_two_ports()
                change(proc, argv, tables)
                del tried[:]
                self.assertEqual(collector.collect(NOW).status, status)
                self.assertEqual(tried, asked)


    def test_the_quota_summary_comes_first_and_older_servers_get_the_user_status(self):
        proc = self.fake_proc({100: (["/x/antigravity/language_server_linux_x64", "--csrf_token", "tok"], [1])},
                              tcp=tcp_row(5001, "0A", 1))
        summary = json.dumps({"groups": [{"buckets": [{"bucketId": "3p-5h", "remainingFraction": 0.9}]}]}).encode()
        cases = [  # (the summary's answer, methods asked, primary pct or None, status)
            (Answer(200, {}, summary), [SUMMARY], 10.0, antigravity.LIVE),
            (Answer(404, {}, b""), [SUMMARY, STATUS], 75.0, antigravity.LIVE),
            (Answer(501, {}, b'{"code": "unimplemented", "message": "no such method"}'), [SUMMARY, STATUS], 75.0,
             antigravity.LIVE),
            (Answer(403, {}, b'{"code": "permission_denied"}'), [SUMMARY], None, antigravity.NOT_ANSWERING),
            (Answer(200, {}, b'{"userStatus": {}}'), [SUMMARY], None, "Unexpected answer from Antigravity"),
        ]
        for answer, asked, pct, status in cases:
            with self.subTest(answer=answer):
                tried = []

                def fake_request(method, url, headers, body=None, **options):
                    base, method_name = url.split(antigravity.SERVICE_PATH)
                    if base.startswith("https"):
                        raise FetchError("TLS failed")
                    tried.append(method_name)
                    return answer if method_name == SUMMARY else Answer(200, {}, fixture("antigravity_status.json"))

                outcome = antigravity.AntigravityCollector(proc, request=fake_request).collect(NOW)
                self.assertEqual((tried, outcome.status), (asked, status))
                self.assertEqual(outcome.reading and round(outcome.reading.primary.used_pct, 2), pct)

    def test_the_agy_agent_is_found_with_its_token_from_arguments_environment_or_file(self):
        home = self.temp_dir()
        proc = self.fake_proc({
            100: (["/usr/bin/agy", "--csrf_token", "from-args"], [1]),
            200: (["/home/me/.local/bin/agy", "--csrf_token=from-args-2"], [2]),
            300: (["/home/me/.local/bin/agy", "chat"], [3]),
            400: (["/opt/agy/agy"], [4]),
            500: (["/usr/bin/agy-helper", "--csrf_token", "x"], [5]),  # another program
            600: (["/usr/bin/agy", "--csrf_token", "theirs"], [6]),  # another user's
        }, tcp="".join(tcp_row(7000 + n, "0A", n) for n in range(1, 7)))
        with open(os.path.join(proc, "300", "environ"), "wb") as f:
            f.write(b"HOME=/home/me\0ANTIGRAVITY_CSRF_TOKEN=from-environment\0LANG=C\0")
        os.chown(os.path.join(proc, "600"), os.getuid() + 1, -1)
        cases = [  # (the token file's text or None, pid 400's token)
            (None, None),  # it may need none
            ("from-file\n", "from-file"),
            ("two words\n", None),
        ]
        for text, fourth in cases:
            with self.subTest(file=text):
                token_file = os.path.join(home, ".gemini", "antigravity-cli", "csrf_token")
                if text is not None:
                    os.makedirs(os.path.dirname(token_file), exist_ok=True)
                    with open(token_file, "w") as f:
                        f.write(text)
                self.assertEqual(antigravity.find_language_servers(proc, home), [
                    antigravity.LanguageServer(100, "5000", "from-args", (7001,)),
                    antigravity.LanguageServer(200, "5000", "from-args-2", (7002,)),
                    antigravity.LanguageServer(300, "5000", "from-environment", (7003,)),
                    antigravity.LanguageServer(400, "5000", fourth, (7004,)),
                ])


def fake_request_never(*args, **options):
    raise AssertionError("nothing to ask")


class RealProcessTest(ServerTestCase):
    def test_a_running_language_server_is_found_through_proc_and_asked(self):
        answer = self.write_file(fixture("antigravity_status.json"), ".json")
        for plain in (False, True):
            with self.subTest(plain=plain):
                server = FakeLanguageServer(answer, plain=plain)
                self.addCleanup(server.stop)
                collector = antigravity.AntigravityCollector()
                outcome = collector.collect(NOW)
                self.assertEqual(outcome.status, antigravity.LIVE)
                self.assertEqual(outcome.reading.secondary.used_pct, 40)
                server.stop()
                self.assertEqual(collector.collect(NOW).status, antigravity.START)

    def test_a_listener_that_is_not_the_language_servers_own_never_gets_the_token(self):
        answer = self.write_file(fixture("antigravity_status.json"), ".json")
        other = FakeService(certificate=SELF_SIGNED)
        self.addCleanup(other.stop)
        other.answers = [(200, {}, fixture("antigravity_status.json"))] * 10
        server = FakeLanguageServer(answer, extra_args=("--extension_server_port", str(other.port)))
        self.addCleanup(server.stop)

        # Named as its extension server port while the language server does not answer.
        self.assertEqual(antigravity.AntigravityCollector(request=self._wrong_token()).collect(NOW).status,
                         antigravity.NOT_ANSWERING)
        self.assertEqual(other.requests, [])

        # Taking the port the language server answered on, once it has ended.
        collector = antigravity.AntigravityCollector()
        self.assertEqual(collector.collect(NOW).status, antigravity.LIVE)
        port = server.port
        server.stop()
        other.stop()
        taker = FakeService(port=port, certificate=SELF_SIGNED)
        self.addCleanup(taker.stop)
        taker.answers = [(200, {}, fixture("antigravity_status.json"))] * 10
        self.assertEqual(collector.collect(NOW).status, antigravity.START)
        self.assertEqual(taker.requests, [])

    def test_an_agy_agent_with_its_token_in_its_environment_answers_its_quota_summary(self):
        answer = self.write_file(fixture("antigravity_status.json"), ".json")
        summary = self.write_file(json.dumps({"response": {"groups": [{"displayName": "Gemini", "buckets": [
            {"bucketId": "gemini-5h", "remainingFraction": 0.3, "resetTime": "2027-01-15T10:00:00Z"},
            {"bucketId": "gemini-weekly", "remainingFraction": 0.8, "resetTime": "2027-01-19T00:00:00Z"}]}]}}), ".json")
        folder = self.temp_dir()
        link = os.path.join(folder, "agy")
        os.symlink(sys.executable, link)
        agent = subprocess.Popen([link, os.path.join(FAKES, "language_server.py"), "--answer", answer,
                                  "--summary", summary], stdout=subprocess.PIPE, text=True,
                                 env={**os.environ, "ANTIGRAVITY_CSRF_TOKEN": "agent-token"})
        self.addCleanup(agent.wait, 5)
        self.addCleanup(agent.kill)
        self.addCleanup(agent.stdout.close)
        self.assertGreater(int(agent.stdout.readline()), 0)
        outcome = antigravity.AntigravityCollector(env={"HOME": self.temp_dir()}).collect(NOW)
        self.assertEqual(outcome.status, antigravity.LIVE)
        self.assertEqual({window_id: round(window.used_pct, 2) for window_id, window in outcome.reading.windows.items()},
                         {"secondary": 70.0, "gemini_weekly": 20.0})

    def test_a_wrong_token_is_no_answer(self):
        answer = self.write_file(fixture("antigravity_status.json"), ".json")
        server = FakeLanguageServer(answer)
        self.addCleanup(server.stop)
        collector = antigravity.AntigravityCollector(request=self._wrong_token())
        self.assertEqual(collector.collect(NOW).status, antigravity.NOT_ANSWERING)

    @staticmethod
    def _wrong_token():
        from usage_server import fetch

        def request(method, url, headers, body=None, **options):
            return fetch.request(method, url, {**headers, "X-Codeium-Csrf-Token": "wrong"}, body, **options)
        return request


if __name__ == "__main__":
    unittest.main()
