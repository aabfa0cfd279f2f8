"""Shared pieces of the server's tests: the package on the path, a server on a thread's own loop,
a raw stream client, recorded-shape fixtures, and fakes on 127.0.0.1."""

import asyncio
import json
import os
import re
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SERVER_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER_SCRIPT = os.path.join(SERVER_DIR, "server.py")
FIXTURES = os.path.join(SERVER_DIR, "tests", "fixtures")
FAKES = os.path.join(SERVER_DIR, "tests", "fakes")
SELF_SIGNED = os.path.join(FAKES, "self-signed.pem")
sys.path.insert(0, SERVER_DIR)

from usage_server.web import UsageServer  # noqa: E402


def fixture_path(name):
    return os.path.join(FIXTURES, name)


def fixture(name):
    with open(fixture_path(name), "rb") as f:
        return f.read()


def fixture_json(name):
    return json.loads(fixture(name))


class RunningServer:
    """A UsageServer on a free port, its asyncio loop on a thread of its own."""

    def __init__(self, **options):
        self.loop = asyncio.new_event_loop()
        self.server = UsageServer(0, **options)
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        self.call(self.server.start)
        self.port = self.server.port

    def call(self, function, *args):
        """Runs `function` (a coroutine function or a plain one) on the server's loop; its result."""
        async def run():
            result = function(*args)
            return await result if asyncio.iscoroutine(result) else result
        return asyncio.run_coroutine_threadsafe(run(), self.loop).result(10)

    def stop(self):
        self.call(self.server.close)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(5)
        self.loop.close()


class SSEConnection:
    """A raw-socket stream client, so the exact bytes on the wire can be checked."""

    def __init__(self, port, host=None, origin=None, path="/api/stream"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        request = (f"GET {path} HTTP/1.1\r\nHost: {host or f'127.0.0.1:{port}'}\r\n"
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

    def next_snapshot(self):
        data = self.next_event_data()
        return None if data is None else json.loads(data)

    def abort(self):
        # RST instead of FIN: the server's next write fails at once.
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close()

    def close(self):
        self.reader.close()
        self.sock.close()


class FakeService:
    """A usage service on 127.0.0.1 that answers from a queue of (status, headers, body), or through
    `respond(request headers)` when set, and records each request's method, path and headers."""

    def __init__(self, port=0, certificate=None):
        self.answers = []
        self.respond = None
        self.requests = []
        fake = self

        class Handler(BaseHTTPRequestHandler):
            def _any(self):
                length = int(self.headers.get("Content-Length") or 0)
                fake.requests.append((self.command, self.path, dict(self.headers), self.rfile.read(length)))
                if fake.respond:
                    status, headers, body = fake.respond(dict(self.headers))
                else:
                    status, headers, body = fake.answers.pop(0) if fake.answers else (500, {}, b"")
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_POST = _any

            def log_message(self, *_):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        if certificate:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(certificate)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.url = f"{'https' if certificate else 'http'}://127.0.0.1:{self.port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Dripping:
    """A listener on 127.0.0.1 that sends `first`, then one byte of `drip` every `pace` seconds for
    as long as the client stays."""

    def __init__(self, first, drip, pace=0.3):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.first, self.drip, self.pace = first, drip, pace
        self.stopped = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        with self.listener:
            while not self.stopped.is_set():
                try:
                    client, _ = self.listener.accept()
                except OSError:
                    return
                threading.Thread(target=self._drip, args=(client,), daemon=True).start()

    def _drip(self, client):
        with client:
            try:
                client.sendall(self.first)
                while not self.stopped.wait(self.pace):
                    client.sendall(self.drip)
            except OSError:
                pass

    def stop(self):
        self.stopped.set()
        self.listener.close()


class FakeLanguageServer:
    """The fake language server as a real process found through /proc, like Antigravity's."""

    def __init__(self, answer_path, token="csrf-test-token", plain=False, extra_args=()):
        self.dir = tempfile.mkdtemp(prefix="qs-fake-ls-")
        link = os.path.join(self.dir, "language_server_linux_x64")
        os.symlink(sys.executable, link)
        args = [link, os.path.join(FAKES, "language_server.py"), "--app_data_dir", "antigravity",
                "--csrf_token", token, "--answer", answer_path, *extra_args] + (["--plain"] if plain else [])
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(5)
            self.process.stdout.close()
            shutil.rmtree(self.dir)


class ServerTestCase(unittest.TestCase):
    def start_server(self, **options):
        running = RunningServer(**options)
        self.addCleanup(running.stop)
        return running

    def connect(self, port, **kwargs):
        client = SSEConnection(port, **kwargs)
        self.addCleanup(client.close)
        return client

    def temp_dir(self):
        directory = tempfile.TemporaryDirectory(prefix="qs-test-")
        self.addCleanup(directory.cleanup)
        return directory.name

    def write_file(self, data, suffix=""):
        fd, path = tempfile.mkstemp(suffix=suffix)
        with os.fdopen(fd, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        self.addCleanup(os.unlink, path)
        return path


ANSWERS = os.path.join(SERVER_DIR, "tests", "answers")


def answer_cases(provider):
    """(name, case) of every recorded answer of a provider in tests/answers/PROVIDER/, by name."""
    folder = os.path.join(ANSWERS, provider)
    for name in sorted(os.listdir(folder)):
        if name.endswith(".json"):
            with open(os.path.join(folder, name), "rb") as f:
                yield name[:-5], json.loads(f.read())
