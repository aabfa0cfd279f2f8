import asyncio
import http.client
import io
import json
import os
import socket
import tempfile
import threading
import time
import unittest
from unittest import mock
from datetime import datetime, timezone

from support import SERVER_DIR, ServerTestCase

from usage_server import NAME, VERSION
from usage_server import stream, web
from usage_server.demo import DemoSource
from usage_server.replay import ReplaySource
from usage_server.stream import Broadcast
from usage_server.web import APP_ORIGIN, APP_RESERVED, STREAM_CLIENTS


def request(port, method, path, headers=None, host=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        conn.putheader("Host", host if host is not None else f"127.0.0.1:{port}")
        for name, value in (headers or {}).items():
            conn.putheader(name, value)
        conn.endheaders()
        response = conn.getresponse()
        return response, response.read()
    finally:
        conn.close()


def raw_exchange(port, data, timeout=5):
    """Sends raw bytes and reads until the server closes; the answer's bytes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.sendall(data)
        chunks = []
        while chunk := sock.recv(65536):
            chunks.append(chunk)
        return b"".join(chunks)


APP_KEY = "0123456789abcdef" * 4


class RecordingSource:
    """Publishes nothing by itself; keeps the refresh interval each stream asked for while it is open."""

    def __init__(self):
        self.wishes = {}

    def want_refresh(self, stream, seconds):
        self.wishes[stream] = seconds

    def forget_refresh(self, stream):
        del self.wishes[stream]

    async def run(self, hub):
        pass


class DemoStreamTest(ServerTestCase):
    def test_first_message_is_a_complete_snapshot_sent_again_after_silence(self):
        server = self.start_server(source=Broadcast(DemoSource(interval=60), keepalive=0.3))
        client = self.connect(server.port, origin=APP_ORIGIN)
        self.assertEqual(client.status, 200)
        self.assertEqual(client.headers["content-type"], "text/event-stream")
        self.assertEqual(client.headers["cache-control"], "no-cache")
        self.assertEqual(client.headers["access-control-allow-origin"], APP_ORIGIN)

        data = client.next_event_data()
        snapshot = json.loads(data)
        now = datetime.now(timezone.utc)
        common = {"rate_limit_pct", "rate_limit_pct_secondary", "resetsAt", "resetsAt_secondary", "windows", "rings", "unknown",
                  "pace", "available", "status", "updated_at", "stale"}
        expected_fields = {
            "claude": common | {"source"},
            "codex": common | {"reset_credits", "credits_balance"},
            "antigravity": common,
        }
        self.assertEqual(snapshot["server"], {"name": NAME, "version": VERSION, "mode": "demo"})
        self.assertEqual(set(snapshot), set(expected_fields) | {"accounts", "account_problems", "server"})
        for provider, fields in expected_fields.items():
            entry = snapshot[provider]
            self.assertEqual(set(entry), fields, provider)
            for field in fields & {"rate_limit_pct", "rate_limit_pct_secondary"}:
                self.assertTrue(0 <= entry[field] <= 100, (provider, field))
            for field in fields & {"resetsAt", "resetsAt_secondary"}:
                instant = datetime.fromisoformat(entry[field].replace("Z", "+00:00"))
                self.assertGreater(instant, now, (provider, field))
            self.assertEqual((entry["available"], entry["stale"], entry["status"]), (True, False, "Demo figures"))
        self.assertIsInstance(snapshot["codex"]["reset_credits"], int)

        started = time.monotonic()
        self.assertEqual(client.next_block(), f"data: {data}\n\n".encode())  # the same snapshot again
        self.assertLess(time.monotonic() - started, 2)

    def test_clients_share_snapshots_and_a_dropped_client_leaves(self):
        server = self.start_server(source=Broadcast(keepalive=30))
        clients = [self.connect(server.port) for _ in range(3)]
        for text in ('{"n":1}', '{"n":2}'):
            server.call(server.server.source.hub.publish, text)
            self.assertEqual([client.next_event_data() for client in clients], [text] * 3)
        clients.pop().abort()
        deadline = time.monotonic() + 5
        while server.call(lambda: len(server.server.stream_clients)) > 2 and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(server.call(lambda: len(server.server.stream_clients)), 2)
        server.call(server.server.source.hub.publish, '{"n":3}')
        self.assertEqual([client.next_event_data() for client in clients], ['{"n":3}'] * 2)

    def wishes(self, server, source):
        return sorted(server.call(lambda: list(source.wishes.values())))

    def test_only_the_apps_streams_hand_over_a_refresh_and_only_while_open(self):
        source = RecordingSource()
        server = self.start_server(source=Broadcast(source), app_key=APP_KEY)
        # Anyone may claim the app's origin or guess at the key: neither sets the pace.
        for path, origin in (("/api/stream?refresh=3600", APP_ORIGIN), ("/api/stream?refresh=3600", None),
                             (f"/api/stream?key={APP_KEY[:-1]}0&refresh=3600", APP_ORIGIN),
                             (f"/api/stream?key={APP_KEY}x&refresh=3600", None),
                             (f"/api/stream?key={APP_KEY}&key={APP_KEY}&refresh=3600", None),
                             ("/api/stream?key=&refresh=3600", None)):
            with self.subTest(path=path, origin=origin):
                self.assertEqual(self.connect(server.port, path=path, origin=origin).status, 200)
        self.assertEqual(self.wishes(server, source), [])

        dashboard = self.connect(server.port, path=f"/api/stream?refresh=30&key={APP_KEY}")
        widget = self.connect(server.port, path=f"/api/stream?key={APP_KEY}&refresh=5")
        self.assertEqual((dashboard.status, widget.status), (200, 200))
        self.assertEqual(self.connect(server.port, path=f"/api/stream?key={APP_KEY}").status, 200)
        self.assertEqual(self.wishes(server, source), [5, 30])
        widget.abort()
        self.wait_until(lambda: self.wishes(server, source) == [30])
        dashboard.close()
        self.wait_until(lambda: self.wishes(server, source) == [])

        for bad in ("0", "3601", "5.5", "-1", "", "abc", "00000005", "%D9%A3"):
            with self.subTest(refresh=bad):
                response, body = request(server.port, "GET", f"/api/stream?key={APP_KEY}&refresh={bad}")
                self.assertEqual(response.status, 400)
                self.assertIn(b"refresh must be whole seconds", body)

    def test_a_server_started_by_hand_takes_no_stream_for_the_apps(self):
        source = RecordingSource()
        server = self.start_server(source=Broadcast(source))
        self.assertEqual(self.connect(server.port, path=f"/api/stream?key={APP_KEY}&refresh=5").status, 200)
        self.assertEqual(self.wishes(server, source), [])

    def test_the_key_comes_from_the_environment_and_leaves_it(self):
        env = {"GAUGEWELL_STREAM_KEY": APP_KEY, "HOME": "/home/someone"}
        self.assertEqual(web.stream_key_from(env), APP_KEY)
        self.assertEqual(env, {"HOME": "/home/someone"})
        self.assertIsNone(web.stream_key_from({}))
        for weak in ("", "short", "x" * 31, "ä" * 40, APP_KEY + " ", "a" * 129):
            with self.subTest(key=weak), mock.patch("sys.stderr", new_callable=io.StringIO) as stderr:
                self.assertIsNone(web.stream_key_from({"GAUGEWELL_STREAM_KEY": weak}))
                self.assertIn("no stream counts as the application's", stderr.getvalue())
                if weak:
                    self.assertNotIn(weak, stderr.getvalue())

    def wait_until(self, condition, timeout=5):
        deadline = time.monotonic() + timeout
        while not condition():
            self.assertLess(time.monotonic(), deadline, "condition not met in time")
            time.sleep(0.02)


class LateSource:
    """Publishes one snapshot after `delay` seconds."""

    def __init__(self, delay, text):
        self.delay, self.text = delay, text

    async def run(self, hub):
        await asyncio.sleep(self.delay)
        hub.publish(self.text)


class SnapshotTest(ServerTestCase):
    def test_answers_the_snapshot_the_stream_holds(self):
        server = self.start_server(source=Broadcast(DemoSource(60)))
        data = self.connect(server.port).next_event_data()
        response, body = request(server.port, "GET", "/api/snapshot", {"Origin": APP_ORIGIN})
        self.assertEqual((response.status, body.decode()), (200, data))
        self.assertEqual(response.getheader("Content-Type"), "application/json; charset=utf-8")
        self.assertEqual(response.getheader("Cache-Control"), "no-store")
        self.assertEqual(response.getheader("Access-Control-Allow-Origin"), APP_ORIGIN)
        cases = [  # (method, Host, status)
            ("GET", f"localhost:{server.port}", 200),
            ("GET", f"evil.example:{server.port}", 403),
            ("GET", f"127.0.0.1:{server.port + 1}", 403),
            ("HEAD", None, 405),
            ("POST", None, 405),
        ]
        for method, host, status in cases:
            with self.subTest(method=method, host=host):
                response, _ = request(server.port, method, "/api/snapshot", host=host)
                self.assertEqual(response.status, status)

    def test_waits_a_little_for_the_first_snapshot_then_gives_up(self):
        late = self.start_server(source=Broadcast(LateSource(0.3, '{"n":1}')))
        response, body = request(late.port, "GET", "/api/snapshot")
        self.assertEqual((response.status, body), (200, b'{"n":1}'))
        with mock.patch.object(stream, "FIRST_SNAPSHOT_WAIT", 0.2):
            never = self.start_server(source=Broadcast(RecordingSource()))
            response, _ = request(never.port, "GET", "/api/snapshot")
        self.assertEqual((response.status, response.getheader("Retry-After")), (503, "1"))

    def test_a_replay_answers_the_step_due_since_the_server_started(self):
        server = self.start_server(source=ReplaySource([(0, '{"n":1}'), (0.6, '{"n":2}'), (0, None)], 15))
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=5)
        self.addCleanup(conn.close)
        seen = []
        for wait in (0, 1):
            time.sleep(wait)
            conn.request("GET", "/api/snapshot")  # one kept-alive connection for both
            seen.append(conn.getresponse().read())
        self.assertEqual(seen, [b'{"n":1}', b'{"n":2}'])


class HttpTest(ServerTestCase):
    CLIP = bytes(range(256)) * 4  # 1024 bytes, every offset distinguishable

    @classmethod
    def setUpClass(cls):
        clip = tempfile.NamedTemporaryFile(suffix=".mp4", delete=False)
        cls.addClassCleanup(os.unlink, clip.name)
        with clip:
            clip.write(cls.CLIP)
        from support import RunningServer
        server = RunningServer(source=Broadcast(DemoSource(60), keepalive=0.1), clip_path=clip.name)
        cls.addClassCleanup(server.stop)
        cls.port = server.port

    def test_clip_byte_ranges_on_one_kept_alive_connection(self):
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
            ("bytes=0-" + "9" * 15, 206, f"bytes 0-1023/{size}", self.CLIP),
            ("bytes=0-" + "9" * 16, 416, f"bytes */{size}", None),
            ("bytes=" + "1" * 5000 + "-", 416, f"bytes */{size}", None),
            ("bytes=-" + "1" * 5000, 416, f"bytes */{size}", None),
        ]
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
        self.addCleanup(conn.close)
        for range_header, status, content_range, body in cases:
            with self.subTest(range=range_header[:30] if range_header else None):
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

        response, body = request(self.port, "HEAD", "/liquid-loop.mp4")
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
                response, body = request(port, "GET", path, host=host, headers={"Origin": APP_ORIGIN})
                self.assertEqual(response.status, status)
                if status == 403:
                    self.assertEqual(body, b"forbidden")
                    self.assertIsNone(response.getheader("Access-Control-Allow-Origin"))

    def test_cors_echoes_only_our_origins(self):
        cases = [  # (Origin, echoed)
            (APP_ORIGIN, True),
            ("http://127.0.0.1:5173", True),
            ("http://localhost:5173", True),
            ("http://evil.example", False),
            ("null", False),
            (None, False),
        ]
        for origin, echoed in cases:
            headers = {"Origin": origin} if origin else {}
            with self.subTest(origin=origin):
                response, body = request(self.port, "GET", "/liquid-loop.mp4", headers)
                self.assertEqual((response.status, body), (200, self.CLIP))
                self.assertEqual(response.getheader("Vary"), "Origin")
                self.assertEqual(response.getheader("Access-Control-Allow-Origin"), origin if echoed else None)

                client = self.connect(self.port, origin=origin)
                self.assertEqual(client.status, 200)
                self.assertEqual(client.headers.get("access-control-allow-origin"), origin if echoed else None)

                preflight = {"Access-Control-Request-Method": "GET",
                             "Access-Control-Request-Headers": "range", **headers}
                response, _ = request(self.port, "OPTIONS", "/liquid-loop.mp4", preflight)
                self.assertEqual(response.status, 204)
                self.assertEqual(response.getheader("Access-Control-Allow-Origin"), origin if echoed else None)
                if echoed:
                    self.assertIn("GET", response.getheader("Access-Control-Allow-Methods"))
                    self.assertIn("Range", response.getheader("Access-Control-Allow-Headers"))

    def test_other_paths_methods_and_a_missing_clip(self):
        missing = self.start_server(clip_path=os.path.join(SERVER_DIR, "no-such-clip.mp4"))
        cases = [  # (port, method, path, status)
            (self.port, "GET", "/", 404),
            (self.port, "GET", "/api/stream/x", 404),
            (self.port, "GET", "/liquid-loop.mp4/../server.py", 404),
            (self.port, "HEAD", "/api/stream", 405),
            (missing.port, "GET", "/liquid-loop.mp4?v=3", 404),
        ] + [(self.port, method, "/api/stream", 405)
             for method in ("POST", "PUT", "DELETE", "PATCH", "get", "Get", "TRACE", "CONNECT", "BREW")]
        for port, method, path, status in cases:
            with self.subTest(method=method, path=path):
                response, _ = request(port, method, path)
                self.assertEqual(response.status, status)
                if status == 405:
                    self.assertIn("GET", response.getheader("Allow"))

    def test_malformed_requests_get_400(self):
        for head in (b"GET /api/stream\r\n\r\n", b"GET api HTTP/1.1\r\n\r\n", b"GET / HTTP/2.0\r\n\r\n",
                     b"GET / HTTP/1.1\r\nno colon\r\n\r\n", b"GET / HTTP/1.1\r\n folded: x\r\n\r\n"):
            with self.subTest(head=head):
                self.assertTrue(raw_exchange(self.port, head).startswith(b"HTTP/1.1 400 "))


class LimitsTest(ServerTestCase):
    def test_the_listen_queue_holds_a_burst_while_the_loop_is_busy(self):
        server = self.start_server()
        busy = threading.Event()
        server.loop.call_soon_threadsafe(lambda: (busy.set(), time.sleep(1.5)))
        busy.wait(5)
        sockets = []
        try:
            started = time.monotonic()
            for _ in range(128):
                sockets.append(socket.create_connection(("127.0.0.1", server.port), timeout=1))
            self.assertLess(time.monotonic() - started, 1.0)  # no SYN had to be sent again
        finally:
            for sock in sockets:
                sock.close()

    def test_stream_clients_are_capped_with_slots_kept_for_the_app(self):
        server = self.start_server(app_key=APP_KEY)
        # Clients that claim the app's origin are clients like any other.
        clients = [self.connect(server.port, origin=APP_ORIGIN if i % 2 else None) for i in range(STREAM_CLIENTS)]
        self.assertEqual({client.status for client in clients}, {200})
        started = time.monotonic()
        for origin in (None, APP_ORIGIN):
            response, _ = request(server.port, "GET", "/api/stream", {"Origin": origin} if origin else {})
            self.assertEqual(response.status, 503)
        response, _ = request(server.port, "GET", f"/api/stream?key={APP_KEY[::-1]}", {"Origin": APP_ORIGIN})
        self.assertEqual(response.status, 503)
        self.assertLess(time.monotonic() - started, 1)
        app_clients = [self.connect(server.port, origin=APP_ORIGIN, path=f"/api/stream?key={APP_KEY}")
                       for _ in range(APP_RESERVED)]
        self.assertEqual([client.status for client in app_clients], [200] * APP_RESERVED)
        response, _ = request(server.port, "GET", f"/api/stream?key={APP_KEY}", {"Origin": APP_ORIGIN})
        self.assertEqual(response.status, 503)
        # The clip is not a stream: it is still served at the cap.
        self.assertIn(request(server.port, "GET", "/liquid-loop.mp4")[0].status, (200, 404))

        # A slot that frees up is taken again.
        for client in app_clients + [clients.pop()]:
            client.abort()
        deadline = time.monotonic() + 5
        while server.call(lambda: len(server.server.stream_clients)) >= STREAM_CLIENTS \
                and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(self.connect(server.port).status, 200)

    def test_a_request_head_must_arrive_in_time(self):
        server = self.start_server(head_deadline=0.5)
        with socket.create_connection(("127.0.0.1", server.port), timeout=5) as sock:
            started = time.monotonic()
            sock.sendall(b"GET /liquid-loop.mp4 HTTP/1.1\r\n")
            time.sleep(0.3)
            sock.sendall(b"Host: 127.0.0.1\r\n")  # a trickle, never finished
            answer = sock.recv(4096)
            while chunk := sock.recv(4096):
                answer += chunk
            self.assertTrue(answer.startswith(b"HTTP/1.1 408 "), answer)
            self.assertLess(time.monotonic() - started, 2)
        # An idle kept-alive connection gets the same deadline for its next request, and is
        # closed without an answer that could be taken for one to a request sent just then.
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=5)
        self.addCleanup(conn.close)
        conn.request("OPTIONS", "/api/stream", headers={"Host": f"127.0.0.1:{server.port}"})
        self.assertEqual(conn.getresponse().read(), b"")
        idle = time.monotonic()
        self.assertEqual(conn.sock.recv(4096), b"")
        self.assertLess(time.monotonic() - idle, 2)

    def test_the_request_head_is_capped(self):
        server = self.start_server()
        host = f"Host: 127.0.0.1:{server.port}\r\n".encode()
        fits = b"GET /nothing HTTP/1.1\r\n" + host + b"X-Pad: " + b"a" * 15000 + b"\r\n\r\n"
        self.assertTrue(raw_exchange(server.port, fits.replace(b"HTTP/1.1\r\n", b"HTTP/1.0\r\n"))
                        .startswith(b"HTTP/1.1 404 "))
        for head in (b"GET /nothing HTTP/1.1\r\n" + host + b"X-Pad: " + b"a" * 17000 + b"\r\n\r\n",
                     b"GET /nothing HTTP/1.1\r\n" + host + b"".join(b"X-%d: %s\r\n" % (i, b"a" * 200)
                                                                     for i in range(99)) + b"\r\n"):
            with self.subTest(size=len(head)):
                self.assertTrue(raw_exchange(server.port, head).startswith(b"HTTP/1.1 431 "))

    def test_a_stream_client_that_does_not_read_is_dropped(self):
        server = self.start_server(max_unsent=64 * 1024)
        stalled = socket.create_connection(("127.0.0.1", server.port), timeout=5)
        self.addCleanup(stalled.close)
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.sendall(f"GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\n\r\n".encode())
        reader = self.connect(server.port)
        big = json.dumps({"pad": "x" * 100_000})
        deadline = time.monotonic() + 10
        round_number = 0
        while server.call(lambda: len(server.server.stream_clients)) > 1 and time.monotonic() < deadline:
            round_number += 1
            text = big.replace("x", "y", round_number % 2)
            server.call(server.server.source.hub.publish, text)
            self.assertEqual(reader.next_event_data(), text)  # a reading client keeps up
        self.assertEqual(server.call(lambda: len(server.server.stream_clients)), 1)
        self.assertLess(round_number, 200)

    def test_a_stream_client_that_takes_nothing_for_the_stall_limit_is_dropped_however_little_waits(self):
        server = self.start_server(stall_limit=1.0)
        stalled = socket.socket()
        self.addCleanup(stalled.close)
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # before connecting: a small window
        stalled.connect(("127.0.0.1", server.port))
        stalled.sendall(f"GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\n\r\n".encode())
        reader = self.connect(server.port)
        # A little more than the stalled client's window, far under the cap on what may wait.
        server.call(server.server.source.hub.publish, json.dumps({"pad": "x" * 20_000}))
        reader.next_event_data()
        started = time.monotonic()
        count = 0
        while server.call(lambda: len(server.server.stream_clients)) > 1 and time.monotonic() - started < 6:
            count += 1
            server.call(server.server.source.hub.publish, json.dumps({"n": count}))
            self.assertEqual(reader.next_event_data(), json.dumps({"n": count}))  # a reader stays
            time.sleep(0.2)
        self.assertEqual(server.call(lambda: len(server.server.stream_clients)), 1)
        self.assertLess(time.monotonic() - started, 3)  # the limit, plus the time between two looks

if __name__ == "__main__":
    unittest.main()
