import json
import os
import unittest

from support import FakeLanguageServer, ServerTestCase, fixture, fixture_json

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


class DiscoveryTest(ServerTestCase):
    def fake_proc(self, processes, tcp="", tcp6=""):
        """A /proc tree: {pid: (argv, socket inodes)}; every process sees the same tables."""
        proc = self.temp_dir()
        for pid, (argv, inodes) in processes.items():
            os.makedirs(os.path.join(proc, str(pid), "fd"))
            os.makedirs(os.path.join(proc, str(pid), "net"))
            with open(os.path.join(proc, str(pid), "cmdline"), "w") as f:
                f.write("\0".join(argv) + "\0")
            for fd, inode in enumerate(inodes, 3):
                os.symlink(f"socket:[{inode}]", os.path.join(proc, str(pid), "fd", str(fd)))
            os.symlink("/dev/null", os.path.join(proc, str(pid), "fd", "0"))
            for name, rows in (("tcp", tcp), ("tcp6", tcp6)):
                with open(os.path.join(proc, str(pid), "net", name), "w") as f:
                    f.write(TCP_HEADER + rows)
        os.makedirs(os.path.join(proc, "self"))
        return proc

    def test_finds_antigravity_language_servers_with_their_token_and_listening_ports(self):
        bin_path = "/usr/share/antigravity/resources/app/extensions/antigravity/bin/language_server_linux_x64"
        proc = self.fake_proc({
            100: ([bin_path, "--csrf_token", "tok-1", "--extension_server_port", "40001", "--random_port"], [11, 12, 13]),
            200: (["/opt/ls/language_server_linux_arm", "--app_data_dir", "antigravity", "--csrf_token=tok-2"], [21]),
            300: (["/opt/windsurf/language_server_linux_x64", "--app_data_dir", "windsurf", "--csrf_token", "w"], [31]),
            400: (["/usr/bin/python3", "antigravity", "--csrf_token", "x"], [41]),
        }, tcp=tcp_row(43001, "0A", 11) + tcp_row(43002, "01", 12) + tcp_row(43009, "0A", 99)
           + tcp_row(31000, "0A", 31) + tcp_row(41000, "0A", 41),
           tcp6=tcp_row(43003, "0A", 13, "00000000000000000000000001000000") + tcp_row(42000, "0A", 21))
        self.assertEqual(antigravity.find_language_servers(proc), [
            antigravity.LanguageServer(100, "tok-1", (43001, 43003, 40001)),
            antigravity.LanguageServer(200, "tok-2", (42000,)),
        ])

    def test_the_collector_tries_each_port_https_first_and_finds_them_again_after_a_failure(self):
        proc = self.fake_proc({100: (["/x/antigravity/language_server_linux_x64", "--csrf_token", "tok"], [1, 2])},
                              tcp=tcp_row(5001, "0A", 1) + tcp_row(5002, "0A", 2))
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

        empty = antigravity.AntigravityCollector(self.fake_proc({}), request=fake_request)
        self.assertEqual(empty.collect(NOW).status, antigravity.START)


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
