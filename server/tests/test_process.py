"""The script as the launcher runs it: modes, start-up line, option errors, signals, taking over
the port from a leftover server, and live figures from fakes of every source."""

import json
import os
import re
import signal
import socket
import stat
import subprocess
import sys
import time
import unittest

from support import (SERVER_SCRIPT, Dripping, FakeLanguageServer, FakeService, ServerTestCase, SSEConnection,
                     fixture)

from usage_server.takeover import pid_file


def start_time(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[19]


def port_open(port):
    with socket.socket() as sock:
        return sock.connect_ex(("127.0.0.1", port)) == 0


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class ProcessTestCase(ServerTestCase):
    def spawn(self, *args, env=None):
        process = subprocess.Popen([sys.executable, SERVER_SCRIPT, *args], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (process.poll() is None and process.kill(), process.wait()))
        self.addCleanup(process.stderr.close)
        return process

    def home_with_logins(self):
        """A HOME with a Claude Code login and a Codex session log; the home and the log's path."""
        home = self.temp_dir()
        os.makedirs(os.path.join(home, ".claude"))
        with open(os.path.join(home, ".claude", ".credentials.json"), "wb") as f:
            f.write(fixture("claude_credentials.json"))
        day = os.path.join(home, ".codex", "sessions", "2027", "01", "15")
        os.makedirs(day)
        log = os.path.join(day, "rollout-2027-01-15T07-50-00-test.jsonl")
        with open(log, "wb") as f:
            f.write(fixture("codex_rollout.jsonl"))
        return home, log

    def started_port(self, process):
        line = process.stderr.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+) ", line)
        self.assertIsNotNone(match, line)
        return int(match[1])


class CommandLineTest(ProcessTestCase):
    def test_stops_cleanly_on_sigterm_and_sigint(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signum.name):
                process = self.spawn("--port", "0", "--demo")
                client = SSEConnection(self.started_port(process))
                self.assertEqual(json.loads(client.next_event_data())["server"]["mode"], "demo")
                process.send_signal(signum)
                self.assertEqual(process.wait(timeout=10), 0)
                self.assertIsNone(client.next_event_data())  # the stream was ended, not left open
                client.close()
                self.assertEqual(process.stderr.read(), "")

    def test_bad_options_exit_with_an_error_and_no_traceback(self):
        bad_replay = self.write_file('[{"raw": 1}]', ".json")
        cases = [
            (["--replay", bad_replay], '"raw" must be a string'),
            (["--interval", "0"], "--interval"),
            (["--keepalive", "31"], "--keepalive"),
            (["--demo", "--replay", bad_replay], "not allowed with argument"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                process = self.spawn("--port", "0", *args)
                self.assertEqual(process.wait(timeout=10), 2)
                errors = process.stderr.read()
                self.assertIn(message, errors)
                self.assertNotIn("Traceback", errors)


class TakeOverTest(ProcessTestCase):
    def setUp(self):
        # Live mode, as the application starts it, over an empty HOME.
        self.env = {"PATH": os.environ["PATH"], "HOME": self.temp_dir(), "XDG_STATE_HOME": self.temp_dir()}
        self.port = free_port()

    def test_a_fresh_start_takes_the_port_from_a_leftover_server_of_ours(self):
        leftover = self.spawn("--port", str(self.port), env=self.env)
        self.started_port(leftover)
        with open(pid_file(self.env, self.port)) as f:
            self.assertEqual(int(f.read().split()[0]), leftover.pid)

        fresh = self.spawn("--port", str(self.port), env=self.env)
        self.assertEqual(self.started_port(fresh), self.port)
        self.assertEqual(leftover.wait(timeout=10), 0)
        with open(pid_file(self.env, self.port)) as f:
            self.assertEqual(int(f.read().split()[0]), fresh.pid)
        fresh.terminate()
        self.assertEqual(fresh.wait(timeout=10), 0)
        self.assertFalse(os.path.exists(pid_file(self.env, self.port)))

    def test_a_server_started_by_hand_keeps_its_port(self):
        by_hand = self.spawn("--port", str(self.port), "--demo", env=self.env)
        self.started_port(by_hand)
        self.assertFalse(os.path.exists(pid_file(self.env, self.port)))
        fresh = self.spawn("--port", str(self.port), env=self.env)
        self.assertEqual(fresh.wait(timeout=10), 1)
        self.assertIsNone(by_hand.poll())

        # A pid file whose process has another start time names an earlier process with that pid.
        os.makedirs(os.path.dirname(pid_file(self.env, self.port)), exist_ok=True)
        with open(pid_file(self.env, self.port), "w") as f:
            f.write(f"{by_hand.pid} 1\n")
        fresh = self.spawn("--port", str(self.port), env=self.env)
        self.assertEqual(fresh.wait(timeout=10), 1)
        self.assertIsNone(by_hand.poll())

    def test_anything_else_on_the_port_or_in_the_pid_file_is_left_alone(self):
        other = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", str(self.port)],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (other.kill(), other.wait()))
        bystander = subprocess.Popen(["sleep", "60"])
        self.addCleanup(lambda: (bystander.kill(), bystander.wait()))
        deadline = time.monotonic() + 10
        while not port_open(self.port) and time.monotonic() < deadline:
            time.sleep(0.05)
        os.makedirs(os.path.dirname(pid_file(self.env, self.port)))
        for named in (other.pid, bystander.pid):
            with self.subTest(named=named):
                with open(pid_file(self.env, self.port), "w") as f:
                    f.write(f"{named} {start_time(named)}\n")
                fresh = self.spawn("--port", str(self.port), env=self.env)
                self.assertEqual(fresh.wait(timeout=10), 1)
                self.assertIn("cannot listen on 127.0.0.1", fresh.stderr.read())
                self.assertIsNone(other.poll())
                self.assertIsNone(bystander.poll())

    def test_a_pid_file_that_does_not_name_the_ports_own_listener_signals_nobody(self):
        holder = self.spawn("--port", str(self.port), env=self.env)  # a leftover server of ours
        self.started_port(holder)
        path = pid_file(self.env, self.port)
        with open(path) as f:
            record = f.read()
        elsewhere = self.spawn("--port", "0", "--demo")  # ours too, on another port
        self.started_port(elsewhere)
        copy = self.write_file(record)

        def names_our_server_on_another_port():
            with open(path, "w") as f:
                f.write(f"{elsewhere.pid} {start_time(elsewhere.pid)}\n")

        def a_link_to_the_holders_record():
            os.symlink(copy, path)

        def a_fifo():
            os.mkfifo(path)  # read as it is, it would hold the start for good

        for forge in (names_our_server_on_another_port, a_link_to_the_holders_record, a_fifo):
            with self.subTest(forge=forge.__name__):
                os.unlink(path)
                forge()
                fresh = self.spawn("--port", str(self.port), env=self.env)
                self.assertEqual(fresh.wait(timeout=10), 1)
                self.assertIsNone(holder.poll())
                self.assertIsNone(elsewhere.poll())

    def test_the_state_directory_is_private_and_the_pid_file_replaces_a_link(self):
        directory = os.path.dirname(pid_file(self.env, self.port))
        os.makedirs(directory, mode=0o755)
        os.chmod(directory, 0o755)
        target = self.write_file("untouched\n")
        os.symlink(target, pid_file(self.env, self.port))
        server = self.spawn("--port", str(self.port), env=self.env)
        self.started_port(server)
        self.assertEqual(stat.S_IMODE(os.stat(directory).st_mode), 0o700)
        status = os.lstat(pid_file(self.env, self.port))
        self.assertTrue(stat.S_ISREG(status.st_mode))
        self.assertEqual(stat.S_IMODE(status.st_mode), 0o600)
        with open(target) as f:
            self.assertEqual(f.read(), "untouched\n")


class LiveModeTest(ProcessTestCase):
    """No option: live figures from a Claude login and fake service, a Codex session log and a
    fake language server, all on this machine."""

    def test_live_figures_from_every_source(self):
        home, log = self.home_with_logins()
        service = FakeService()
        self.addCleanup(service.stop)
        service.answers = [(200, {}, fixture("claude_usage.json"))] * 100
        language_server = FakeLanguageServer(self.write_file(fixture("antigravity_status.json"), ".json"))
        self.addCleanup(language_server.stop)

        key = "5f" * 32
        env = {"HOME": home, "PATH": os.environ["PATH"], "XDG_STATE_HOME": self.temp_dir(),
               "GAUGEWELL_CLAUDE_USAGE_URL": f"{service.url}/api/oauth/usage", "GAUGEWELL_STREAM_KEY": key}
        process = self.spawn("--port", "0", env=env)
        port = self.started_port(process)
        # The app's stream sets a one-second pace: the language server's end shows within seconds.
        client = SSEConnection(port, path=f"/api/stream?refresh=1&key={key}")
        self.addCleanup(client.close)
        # Requests that carry the key into error paths leave no trace of it.
        for path in (f"/api/stream?key={key}&refresh=0", f"/nothing?key={key}", f"/api/history?key={key}"):
            self.assertGreaterEqual(self.connect(port, path=path).status, 400)
        raw = client.next_event_data()
        snapshot = json.loads(raw)
        self.assertEqual(snapshot["server"]["mode"], "live")
        self.assertEqual((snapshot["claude"]["rate_limit_pct"], snapshot["claude"]["rate_limit_pct_secondary"],
                          snapshot["claude"]["available"]), (37.0, 12.5, True))
        self.assertEqual((snapshot["codex"]["rate_limit_pct"], snapshot["codex"]["updated_at"]),
                         (42.0, "2027-01-15T07:59:00Z"))
        self.assertEqual((snapshot["antigravity"]["rate_limit_pct"],
                          snapshot["antigravity"]["rate_limit_pct_secondary"], snapshot["antigravity"]["available"]),
                         (75, 40, True))

        with open(log, "a") as f:
            f.write(json.dumps({"timestamp": "2030-01-01T00:00:00Z", "type": "event_msg", "payload": {
                "type": "token_count", "rate_limits": {"primary": {"used_percent": 64.5, "resets_at": 1900000000}}}})
                    + "\n")
        written = time.monotonic()
        while (snapshot := json.loads(client.next_event_data()))["codex"]["rate_limit_pct"] != 64.5:
            self.assertLess(time.monotonic() - written, 10)

        language_server.stop()
        stopped = time.monotonic()
        while (snapshot := json.loads(client.next_event_data()))["antigravity"]["available"]:
            self.assertLess(time.monotonic() - stopped, 10)
        self.assertEqual(snapshot["antigravity"]["status"], "Start Antigravity")

        process.terminate()
        process.wait(timeout=15)
        output = process.stderr.read()
        for secret in ("sk-ant-oat01-test-access-token", "csrf-test-token", key):
            self.assertNotIn(secret, output + raw)
        self.assertEqual(service.requests[0][2]["Authorization"], "Bearer sk-ant-oat01-test-access-token")


class StuckSourceTest(ProcessTestCase):
    def test_a_fifo_login_and_a_dripping_service_hold_neither_the_figures_nor_the_exit(self):
        home = self.temp_dir()
        os.makedirs(os.path.join(home, ".claude"))
        credentials = os.path.join(home, ".claude", ".credentials.json")
        os.mkfifo(credentials)
        os.makedirs(os.path.join(home, ".codex"))
        with open(os.path.join(home, ".codex", "auth.json"), "wb") as f:
            f.write(fixture("codex_auth.json"))
        service = FakeService()
        self.addCleanup(service.stop)
        service.answers = [(200, {}, fixture("claude_usage.json"))] * 100
        dripping = Dripping(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", b"{", pace=2.0)
        self.addCleanup(dripping.stop)
        env = {"HOME": home, "PATH": os.environ["PATH"], "XDG_STATE_HOME": self.temp_dir(),
               "GAUGEWELL_POLL_SECONDS": "1",
               "GAUGEWELL_CLAUDE_USAGE_URL": f"{service.url}/api/oauth/usage",
               "GAUGEWELL_CODEX_USAGE_URL": f"http://127.0.0.1:{dripping.port}/backend-api/wham/usage"}
        process = self.spawn("--port", "0", env=env)
        client = SSEConnection(self.started_port(process))
        self.addCleanup(client.close)
        self.assertEqual(json.loads(client.next_event_data())["claude"]["status"], "Cannot read Claude Code's login file")

        # Put right, the login is read at the next poll.
        os.unlink(credentials)
        with open(credentials, "wb") as f:
            f.write(fixture("claude_credentials.json"))
        fixed = time.monotonic()
        while not (snapshot := json.loads(client.next_event_data()))["claude"]["available"]:
            self.assertLess(time.monotonic() - fixed, 10)
        self.assertEqual(snapshot["claude"]["rate_limit_pct"], 37.0)

        # Codex's service drips its answer over 8 s at a time, so the stop meets it mid-exchange.
        process.send_signal(signal.SIGTERM)
        signalled = time.monotonic()
        process.wait(timeout=10)
        self.assertLess(time.monotonic() - signalled, 2.0)


class OnceTest(ProcessTestCase):
    """--once: every source read once, the snapshot on stdout, no port and no pid file."""

    def run_once(self, env):
        started = time.monotonic()
        done = subprocess.run([sys.executable, SERVER_SCRIPT, "--once"], env=env, capture_output=True,
                              text=True, timeout=20)
        return done, time.monotonic() - started

    def test_an_empty_home_reads_every_provider_offline_at_once(self):
        env = {"PATH": os.environ["PATH"], "HOME": self.temp_dir(), "XDG_STATE_HOME": self.temp_dir()}
        done, seconds = self.run_once(env)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertLess(seconds, 5)
        self.assertEqual(done.stdout.count("\n"), 1)
        snapshot = json.loads(done.stdout)
        self.assertEqual((snapshot["server"]["name"], snapshot["server"]["mode"]), ("quotasphere-usage-server", "live"))
        self.assertEqual({key: (snapshot[key]["available"], snapshot[key]["status"])
                          for key in ("claude", "codex", "antigravity")},
                         {"claude": (False, "Sign in with Claude Code"), "codex": (False, "No Codex usage yet"),
                          "antigravity": (False, "Start Antigravity")})
        self.assertEqual(os.listdir(env["XDG_STATE_HOME"]), [])

    def test_a_source_that_hangs_does_not_hold_the_answer(self):
        home, _ = self.home_with_logins()
        # Accepts connections (the listen queue does) and never answers.
        silent = socket.socket()
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        env = {"PATH": os.environ["PATH"], "HOME": home, "XDG_STATE_HOME": self.temp_dir(),
               "GAUGEWELL_CLAUDE_USAGE_URL": f"http://127.0.0.1:{silent.getsockname()[1]}/api/oauth/usage"}
        done, seconds = self.run_once(env)
        self.assertEqual(done.returncode, 0, done.stderr)
        # The read gives up after 8 s; the margin is for a loaded machine's start-up, the hang
        # itself would hold the answer for good.
        self.assertLess(seconds, 15)
        snapshot = json.loads(done.stdout)
        # The service's exchange and the one-shot read both give up after 8 s: either may say so first.
        self.assertFalse(snapshot["claude"]["available"])
        self.assertIn(snapshot["claude"]["status"], ("Reading usage…", "Cannot reach Claude's usage service (timed out)"))
        self.assertEqual((snapshot["codex"]["available"], snapshot["codex"]["rate_limit_pct"]), (True, 42.0))
        self.assertNotIn("sk-ant-oat01-test-access-token", done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
