import http.client
import json
import os
import random
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from datetime import datetime, timezone

SERVER_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER_SCRIPT = os.path.join(SERVER_DIR, "server.py")
sys.path.insert(0, SERVER_DIR)

import server as usage  # noqa: E402


class SSEConnection:
    """A raw-socket stream client, so the exact bytes on the wire can be checked."""

    def __init__(self, port, host=None, origin=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        request = (f"GET /api/stream HTTP/1.1\r\nHost: {host or f'127.0.0.1:{port}'}\r\n"
                   "Accept: text/event-stream\r\n")
        if origin:
            request += f"Origin: {origin}\r\n"
        self.sock.sendall((request + "\r\n").encode())
        self.reader = self.sock.makefile("rb")
        self.status = int(self.reader.readline().split()[1])
        self.headers = {}
        while (line := self.reader.readline()) not in (b"\r\n", b""):
            name, _, value = line.decode().partition(":")
            self.headers[name.strip().lower()] = value.strip()

    def next_block(self):
        """The raw bytes of the next message or comment up to its blank line; None at end of stream."""
        lines = []
        while True:
            line = self.reader.readline()
            if line == b"":
                return None if not lines else b"".join(lines)
            lines.append(line)
            if line == b"\n":
                return b"".join(lines)

    def next_event_data(self):
        """The data of the next message, skipping keepalive comments."""
        while True:
            block = self.next_block()
            if block is None:
                return None
            if not block.startswith(b":"):
                match = re.fullmatch(rb"data: ([^\n]*)\n\n", block)
                if not match:
                    raise AssertionError(f"not a one-line data message: {block!r}")
                return match[1].decode()

    def abort(self):
        # RST instead of FIN: the server's next write fails at once.
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close()

    def close(self):
        self.reader.close()
        self.sock.close()


class ServerTestCase(unittest.TestCase):
    def start_server(self, **options):
        server = usage.UsageServer(0, **options)
        server.start()
        self.addCleanup(server.stop)
        return server

    def write_file(self, data, suffix=""):
        fd, path = tempfile.mkstemp(suffix=suffix)
        with os.fdopen(fd, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        self.addCleanup(os.unlink, path)
        return path

    def request(self, port, method, path, headers=None, host=None):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        self.addCleanup(conn.close)
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        conn.putheader("Host", host if host is not None else f"127.0.0.1:{port}")
        for name, value in (headers or {}).items():
            conn.putheader(name, value)
        conn.endheaders()
        response = conn.getresponse()
        return response, response.read()

    def connect(self, port, **kwargs):
        client = SSEConnection(port, **kwargs)
        self.addCleanup(client.close)
        return client


class DemoStreamTest(ServerTestCase):
    def test_first_message_is_a_complete_snapshot_then_keepalives(self):
        server = self.start_server(interval=60, keepalive=0.1)
        client = self.connect(server.port, origin="quotasphere://localhost")
        self.assertEqual(client.status, 200)
        self.assertEqual(client.headers["content-type"], "text/event-stream")
        self.assertEqual(client.headers["cache-control"], "no-cache")
        self.assertEqual(client.headers["access-control-allow-origin"], "quotasphere://localhost")

        snapshot = json.loads(client.next_event_data())
        now = datetime.now(timezone.utc)
        expected_fields = {
            "claude": {"rate_limit_pct", "rate_limit_pct_secondary", "resetsAt", "resetsAt_secondary"},
            "codex": {"rate_limit_pct", "resetsAt", "reset_credits"},
            "antigravity": {"rate_limit_pct", "rate_limit_pct_secondary", "resetsAt",
                            "resetsAt_secondary", "available"},
        }
        self.assertEqual(set(snapshot), set(expected_fields))
        for provider, fields in expected_fields.items():
            usage_entry = snapshot[provider]
            self.assertEqual(set(usage_entry), fields, provider)
            for field in fields & {"rate_limit_pct", "rate_limit_pct_secondary"}:
                self.assertTrue(0 <= usage_entry[field] <= 100, (provider, field))
            for field in fields & {"resetsAt", "resetsAt_secondary"}:
                instant = datetime.fromisoformat(usage_entry[field].replace("Z", "+00:00"))
                self.assertIsNotNone(instant.tzinfo)
                self.assertGreater(instant, now, (provider, field))
        self.assertIsInstance(snapshot["codex"]["reset_credits"], int)
        self.assertIs(snapshot["antigravity"]["available"], True)
        self.assertEqual(client.next_block(), b": keepalive\n\n")  # nothing changed meanwhile

    def test_windows_roll_over_when_their_reset_is_reached(self):
        hour, week = 3600, 7 * 24 * 3600
        cases = [  # (provider, percent field, reset field, window length)
            ("claude", "rate_limit_pct", "resetsAt", 5 * hour),
            ("claude", "rate_limit_pct_secondary", "resetsAt_secondary", week),
            ("codex", "rate_limit_pct", "resetsAt", 5 * hour),
            ("antigravity", "rate_limit_pct", "resetsAt", 5 * hour),
            ("antigravity", "rate_limit_pct_secondary", "resetsAt_secondary", 5 * hour),
        ]
        demo = usage.DemoUsage(random.Random(7))
        start = 1_800_000_000
        for provider, pct_field, reset_field, length in cases:
            with self.subTest(provider=provider, field=reset_field):
                reset = datetime.fromisoformat(
                    demo.snapshot(start)[provider][reset_field].replace("Z", "+00:00")).timestamp()
                self.assertTrue(0 < reset - start <= length)
                before = demo.snapshot(reset - 1)[provider]
                after = demo.snapshot(reset)[provider]
                self.assertEqual(before[reset_field], usage.iso_utc(reset))
                self.assertEqual(after[reset_field], usage.iso_utc(reset + length))
                self.assertLess(after[pct_field], before[pct_field])

    def test_clients_share_snapshots_and_a_dropped_client_ends_only_its_own_thread(self):
        server = self.start_server(interval=0.2, keepalive=0.1)
        threads_before = set(threading.enumerate())
        clients = [self.connect(server.port) for _ in range(3)]
        first_messages = [client.next_event_data() for client in clients]
        handler_threads = set(threading.enumerate()) - threads_before
        self.assertEqual(len(handler_threads), 3)

        def assert_all_receive(clients, count):
            # A slow reader may skip an intermediate snapshot, never see a different one.
            seen = [clients[0].next_event_data() for _ in range(count)]
            for client in clients[1:]:
                received = [client.next_event_data()]
                while received[-1] != seen[-1]:
                    received.append(client.next_event_data())
                self.assertLessEqual(set(received), set(seen) | set(first_messages))

        assert_all_receive(clients, 3)
        dropped = clients.pop()
        dropped.abort()
        deadline = time.monotonic() + 5
        while sum(t.is_alive() for t in handler_threads) > 2 and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(sum(t.is_alive() for t in handler_threads), 2)
        assert_all_receive(clients, 2)


class ReplayTest(ServerTestCase):
    def start_replay(self, steps, **options):
        steps = usage.load_replay(self.write_file(json.dumps(steps), ".json"))
        return self.start_server(replay_steps=steps, **options)

    def test_each_connection_plays_data_raw_and_end_from_the_start(self):
        server = self.start_replay([
            {"after": 0, "data": {"claude": {"rate_limit_pct": 42}}},
            {"after": 0.05, "raw": "not json {"},
            {"after": 0, "raw": "two\nlines"},
            {"after": 0.05, "data": [1, 2]},
            {"after": 0, "end": True},
        ])
        expected = [
            b'data: {"claude":{"rate_limit_pct":42}}\n\n',
            b"data: not json {\n\n",
            b"data: two\ndata: lines\n\n",
            b"data: [1,2]\n\n",
            None,  # the server closed the connection
        ]
        for attempt in range(2):
            with self.subTest(connection=attempt):
                client = self.connect(server.port)
                self.assertEqual([client.next_block() for _ in expected], expected)

    def test_keepalives_fill_waits_and_follow_the_last_step(self):
        server = self.start_replay([{"data": 1}, {"after": 0.35, "data": 2}], keepalive=0.1)
        client = self.connect(server.port)
        blocks = [client.next_block() for _ in range(7)]
        self.assertEqual(blocks[0], b"data: 1\n\n")
        second = blocks.index(b"data: 2\n\n")
        self.assertGreaterEqual(second, 3)
        for block in blocks[1:second] + blocks[second + 1:]:
            self.assertEqual(block, b": keepalive\n\n")

    def test_bad_replay_files_are_rejected_with_a_reason(self):
        cases = [
            ("[{", "not valid JSON"),
            ('{"data": {}}', "list of steps"),
            ("[3]", "step 1: a step must be an object"),
            ('[{"data": {}, "raw": "x"}]', "exactly one of"),
            ('[{"after": 1}]', "exactly one of"),
            ('[{"after": -1, "data": {}}]', '"after" must be'),
            ('[{"after": "1", "data": {}}]', '"after" must be'),
            ('[{"data": {}}, {"raw": 5}]', 'step 2: "raw" must be a string'),
            ('[{"end": false}]', '"end" must be true'),
            ('[{"end": true}, {"data": {}}]', "would never play"),
            ('[{"date": {}}]', "unknown key(s) date"),
        ]
        for text, reason in cases:
            with self.subTest(text=text):
                with self.assertRaises(usage.ReplayError) as raised:
                    usage.load_replay(self.write_file(text, ".json"))
                self.assertIn(reason, str(raised.exception))
        with self.assertRaisesRegex(usage.ReplayError, "cannot read"):
            usage.load_replay(os.path.join(SERVER_DIR, "no-such-replay.json"))


class HttpTest(ServerTestCase):
    CLIP = bytes(range(256)) * 4  # 1024 bytes, every offset distinguishable

    @classmethod
    def setUpClass(cls):
        clip = tempfile.NamedTemporaryFile(suffix=".mp4", delete=False)
        cls.addClassCleanup(os.unlink, clip.name)
        with clip:
            clip.write(cls.CLIP)
        server = usage.UsageServer(0, interval=60, keepalive=0.1, clip_path=clip.name)
        server.start()
        cls.addClassCleanup(server.stop)
        cls.port = server.port

    def test_clip_byte_ranges(self):
        size = len(self.CLIP)
        cases = [  # (Range header, status, Content-Range, body)
            (None, 200, None, self.CLIP),
            ("bytes=0-99", 206, f"bytes 0-99/{size}", self.CLIP[0:100]),
            ("bytes=1000-", 206, f"bytes 1000-1023/{size}", self.CLIP[1000:]),
            ("bytes=-10", 206, f"bytes 1014-1023/{size}", self.CLIP[-10:]),
            ("bytes=1020-5000", 206, f"bytes 1020-1023/{size}", self.CLIP[1020:]),
            ("bytes=-5000", 206, f"bytes 0-1023/{size}", self.CLIP),
            ("bytes=1024-", 416, f"bytes */{size}", None),
            ("bytes=-0", 416, f"bytes */{size}", None),
            ("bytes=9-3", 200, None, self.CLIP),  # malformed: ignored
        ]
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
        self.addCleanup(conn.close)
        for range_header, status, content_range, body in cases:
            with self.subTest(range=range_header):
                # One kept-alive connection for all, as the video element does.
                conn.request("GET", "/liquid-loop.mp4?v=3",
                             headers={"Range": range_header} if range_header else {})
                response = conn.getresponse()
                received = response.read()
                self.assertEqual(response.status, status)
                self.assertEqual(response.getheader("Content-Range"), content_range)
                if body is not None:
                    self.assertEqual(received, body)
                    self.assertEqual(response.getheader("Content-Type"), "video/mp4")
                    self.assertEqual(response.getheader("Accept-Ranges"), "bytes")

        response, body = self.request(self.port, "HEAD", "/liquid-loop.mp4")
        self.assertEqual((response.status, body), (200, b""))
        self.assertEqual(response.getheader("Content-Length"), str(size))

    def test_host_must_be_the_loopback_address_with_our_port(self):
        port = self.port
        cases = [  # (path, Host, status)
            ("/liquid-loop.mp4", f"127.0.0.1:{port}", 200),
            ("/liquid-loop.mp4", f"localhost:{port}", 200),
            ("/liquid-loop.mp4", f"evil.example:{port}", 403),
            ("/liquid-loop.mp4", "127.0.0.1", 403),
            ("/liquid-loop.mp4", f"127.0.0.1:{port + 1}", 403),
            ("/liquid-loop.mp4", "", 403),
            ("/api/stream", f"evil.example:{port}", 403),
            ("/nothing", f"evil.example:{port}", 403),
        ]
        for path, host, status in cases:
            with self.subTest(path=path, host=host):
                response, body = self.request(port, "GET", path, host=host,
                                              headers={"Origin": "quotasphere://localhost"})
                self.assertEqual(response.status, status)
                if status == 403:
                    self.assertEqual(body, b"forbidden")
                    self.assertIsNone(response.getheader("Access-Control-Allow-Origin"))

    def test_cors_echoes_only_our_origins(self):
        cases = [  # (Origin, echoed)
            ("quotasphere://localhost", True),
            ("http://127.0.0.1:5173", True),
            ("http://localhost:5173", True),
            ("http://evil.example", False),
            ("null", False),
            (None, False),
        ]
        for origin, echoed in cases:
            headers = {"Origin": origin} if origin else {}
            with self.subTest(origin=origin):
                response, body = self.request(self.port, "GET", "/liquid-loop.mp4", headers)
                self.assertEqual(response.status, 200)
                self.assertEqual(body, self.CLIP)
                self.assertEqual(response.getheader("Vary"), "Origin")
                self.assertEqual(response.getheader("Access-Control-Allow-Origin"),
                                 origin if echoed else None)

                client = self.connect(self.port, origin=origin)
                self.assertEqual(client.status, 200)
                self.assertEqual(client.headers.get("access-control-allow-origin"),
                                 origin if echoed else None)

                preflight = {"Access-Control-Request-Method": "GET",
                             "Access-Control-Request-Headers": "range", **headers}
                response, _ = self.request(self.port, "OPTIONS", "/liquid-loop.mp4", preflight)
                self.assertEqual(response.status, 204)
                self.assertEqual(response.getheader("Access-Control-Allow-Origin"),
                                 origin if echoed else None)
                if echoed:
                    self.assertIn("GET", response.getheader("Access-Control-Allow-Methods"))
                    self.assertIn("Range", response.getheader("Access-Control-Allow-Headers"))

    def test_other_paths_methods_and_a_missing_clip(self):
        missing = self.start_server(clip_path=os.path.join(SERVER_DIR, "no-such-clip.mp4"))
        cases = [  # (port, method, path, status)
            (self.port, "GET", "/", 404),
            (self.port, "GET", "/api/stream/x", 404),
            (self.port, "GET", "/liquid-loop.mp4/../server.py", 404),
            (self.port, "POST", "/api/stream", 405),
            (self.port, "HEAD", "/api/stream", 405),
            (missing.port, "GET", "/liquid-loop.mp4?v=3", 404),
        ]
        for port, method, path, status in cases:
            with self.subTest(method=method, path=path):
                response, _ = self.request(port, method, path)
                self.assertEqual(response.status, status)


class ProcessTest(unittest.TestCase):
    """The script as the launcher runs it: start-up line, option errors, signals."""

    def spawn(self, *args):
        process = subprocess.Popen([sys.executable, SERVER_SCRIPT, *args],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        self.addCleanup(process.stderr.close)
        return process

    def test_stops_cleanly_on_sigterm_and_sigint(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signum.name):
                process = self.spawn("--port", "0")
                started = process.stderr.readline()
                port = int(re.search(r"http://127\.0\.0\.1:(\d+) ", started)[1])
                client = SSEConnection(port)
                self.assertIsNotNone(client.next_event_data())
                process.send_signal(signum)
                self.assertEqual(process.wait(timeout=5), 0)
                self.assertIsNone(client.next_event_data())  # the stream was ended, not left open
                client.close()
                self.assertEqual(process.stderr.read(), "")

    def test_bad_options_exit_with_an_error_and_no_traceback(self):
        bad_replay = tempfile.NamedTemporaryFile("w", suffix=".json", delete=False)
        self.addCleanup(os.unlink, bad_replay.name)
        with bad_replay:
            bad_replay.write('[{"raw": 1}]')
        cases = [
            (["--replay", bad_replay.name], '"raw" must be a string'),
            (["--interval", "0"], "--interval"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                process = self.spawn("--port", "0", *args)
                self.assertEqual(process.wait(timeout=5), 2)
                errors = process.stderr.read()
                self.assertIn(message, errors)
                self.assertNotIn("Traceback", errors)


if __name__ == "__main__":
    unittest.main()
