import json
import os
import shutil
import unittest

from support import SELF_SIGNED, FakeLanguageServer, FakeService, ServerTestCase, fixture, fixture_json

from usage_server.collectors import antigravity
from usage_server.fetch import Answer, FetchError
from usage_server.snapshot import ProviderState, provider_entry

NOW = 1_800_000_000  # 2027-01-15T08:00:00Z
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

    def test_gemini_pool_feeds_the_secondary_window_and_other_models_the_primary(self):
        entry = self.entry(fixture_json("antigravity_status.json"))
        self.assertEqual((entry["rate_limit_pct_secondary"], entry["resetsAt_secondary"]), (40, "2027-01-15T11:00:00Z"))
        self.assertEqual((entry["rate_limit_pct"], entry["resetsAt"]), (75, "2027-01-15T09:30:00Z"))

    def test_weekly_windows_where_the_language_server_lists_them(self):
        entry = self.entry(fixture_json("antigravity_status_weekly.json"))
        self.assertEqual([tuple(w.values()) for w in entry["windows"]], [
            ("primary", "Claude and other models", 50.0, "2027-01-15T10:00:00Z", None),
            ("secondary", "Gemini", 30.0, "2027-01-15T12:00:00Z", None),
            ("weekly", "Claude and other models, weekly", 10.0, "2027-01-21T00:00:00Z", 604800),
            ("gemini_weekly", "Gemini, weekly", 55.0, "2027-01-19T00:00:00Z", 604800),
        ])
        # Without the list, only the two pools.
        self.assertEqual([w["id"] for w in self.entry(fixture_json("antigravity_status.json"))["windows"]],
                         ["primary", "secondary"])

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
        answers = {"http://127.0.0.1:5002": Answer(200, {}, fixture("antigravity_status.json"))}

        def fake_request(method, url, headers, body=None, **options):
            tried.append(url.split("/exa.")[0])
            self.assertEqual((method, headers["X-Codeium-Csrf-Token"], headers["Connect-Protocol-Version"]),
                             ("POST", "tok", "1"))
            self.assertEqual(json.loads(body)["metadata"]["ideName"], "antigravity")
            self.assertTrue(options["self_signed_loopback"])
            if url.split("/exa.")[0] in answers:
                return answers[url.split("/exa.")[0]]
            raise FetchError("connection refused")

        collector = antigravity.AntigravityCollector(proc, request=fake_request)
        self.assertEqual(collector.collect(NOW).status, antigravity.LIVE)
        return proc, argv, tables, tried, answers, collector

    def test_the_collector_tries_each_port_https_first_and_finds_them_again_after_a_failure(self):
        proc, argv, tables, tried, answers, collector = self.language_server_on_two_ports()
        self.assertEqual(tried, ["https://127.0.0.1:5001", "http://127.0.0.1:5001",
                                 "https://127.0.0.1:5002", "http://127.0.0.1:5002"])
        del tried[:]
        collector.collect(NOW)
        self.assertEqual(tried, ["http://127.0.0.1:5002"])  # the one that answered last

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
            (restarted, ["https://127.0.0.1:5001", "http://127.0.0.1:5001", "https://127.0.0.1:5002",
                         "http://127.0.0.1:5002"], antigravity.LIVE),  # found again, as a new process
            (port_let_go, ["https://127.0.0.1:5001", "http://127.0.0.1:5001"], antigravity.NOT_ANSWERING),
        ]
        for change, asked, status in cases:
            with self.subTest(change=change.__name__):
                proc, argv, tables, tried, _, collector = self.language_server_on_two_ports()
                change(proc, argv, tables)
                del tried[:]
                self.assertEqual(collector.collect(NOW).status, status)
                self.assertEqual(tried, asked)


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
