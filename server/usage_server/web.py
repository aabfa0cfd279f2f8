"""The HTTP side: one asyncio loop serves every client, with a bound on each input."""

import asyncio
import hmac
import json
import os
import re
import sys
import time
from dataclasses import dataclass
from email.utils import formatdate
from http import HTTPStatus
from urllib.parse import parse_qsl, urlsplit

from . import BIND_ADDRESS, DEFAULT_PORT, NAME, VERSION
from .contract import APP_ORIGIN, ENVIRONMENT
from .cost.report import parse_days as parse_cost_days, report_body as cost_body
from .providers import PROVIDERS
from .snapshot import iso_utc
from .stream import Broadcast, StreamClient
from .tracker import WINDOW_ID

# Origins whose pages may read our responses: the app's own scheme and the UI dev server.
ALLOWED_ORIGINS = (APP_ORIGIN, "http://127.0.0.1:5173", "http://localhost:5173")

STREAM_PATH = "/api/stream"
SNAPSHOT_PATH = "/api/snapshot"
CLIP_PATH = "/liquid-loop.mp4"
HISTORY_PATH = "/api/history"
COST_PATH = "/api/cost"
METHODS = ("GET", "HEAD", "OPTIONS")

LISTEN_BACKLOG = 128
MAX_HEAD = 16 * 1024
HEAD_DEADLINE = 10.0  # to send a whole request head, from connect or the previous answer
SEND_DEADLINE = 60.0  # for a client to take one answer
STREAM_CLIENTS = 64
APP_RESERVED = 5  # more stream slots for the app: its dashboard, three widgets and the shell's own reader
MAX_UNSENT = 64 * 1024
STALL_LIMIT = 30.0  # a stream client that has taken none of what is waiting for it this long is dropped
STALL_CHECK = 5.0
# The secret the application that started us hands over in the environment; its documents show it
# as the stream's `key`. A server started by hand has none and counts no stream as the app's.
STREAM_KEY_VARIABLE = ENVIRONMENT["stream_key"]
STREAM_KEY_PATTERN = re.compile(r"[0-9A-Za-z_-]{32,128}")
MAX_RANGE_DIGITS = 15
REFRESH_RANGE = (1, 3600)
HISTORY_DAYS = (1, 60)
DEFAULT_HISTORY_DAYS = 7

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def default_clip_path():
    return os.path.join(HERE, "liquid-loop.mp4")


class HttpError(Exception):
    def __init__(self, status, text, headers=None):
        super().__init__(text)
        self.status = status
        self.text = text
        self.headers = headers or {}


@dataclass
class Request:
    method: str
    path: str
    query: str
    version: str
    headers: dict  # lower-case names; the first of repeated headers

    def keep_alive(self):
        return self.version == "HTTP/1.1" and self.headers.get("connection", "").lower() != "close" \
            and "content-length" not in self.headers and "transfer-encoding" not in self.headers


def parse_head(head):
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3 or not parts[0] or not parts[1].startswith("/") \
            or parts[2] not in ("HTTP/1.0", "HTTP/1.1"):
        raise HttpError(400, "bad request line")
    headers = {}
    for line in lines[1:]:
        if not line:
            continue
        name, colon, value = line.partition(":")
        if not colon or not name or name != name.strip() or line[0] in " \t":
            raise HttpError(400, "bad header line")
        headers.setdefault(name.lower(), value.strip(" \t"))
    target = urlsplit(parts[1])
    return Request(parts[0], target.path, target.query, parts[2], headers)


UNSATISFIABLE = "unsatisfiable"


def parse_byte_range(header, size):
    """(first, last) inclusive, None to send the whole file, or UNSATISFIABLE."""
    match = re.fullmatch(r"bytes=(\d*)-(\d*)", header.strip(), re.IGNORECASE)
    if not match or match[1] == match[2] == "":
        return None  # multiple or malformed ranges: answering with the whole file is allowed
    if max(len(match[1]), len(match[2])) > MAX_RANGE_DIGITS:
        return UNSATISFIABLE  # no file of ours is that large
    if match[1] == "":
        suffix = int(match[2])
        if suffix == 0 or size == 0:
            return UNSATISFIABLE
        return max(0, size - suffix), size - 1
    first = int(match[1])
    if match[2] and int(match[2]) < first:
        return None
    if first >= size:
        return UNSATISFIABLE
    last = int(match[2]) if match[2] else size - 1
    return first, min(last, size - 1)


def parse_refresh(query):
    """The refresh interval a stream client hands over, in whole seconds, or None."""
    values = [value for name, value in parse_qsl(query, keep_blank_values=True) if name == "refresh"]
    if not values:
        return None
    low, high = REFRESH_RANGE
    value = values[-1]
    if not (value.isascii() and value.isdigit() and len(value) <= 4 and low <= int(value) <= high):
        raise HttpError(400, f"refresh must be whole seconds from {low} to {high}")
    return int(value)


def stream_key_from(env):
    """The application's stream key from `env`, taken out of it so no child process inherits it;
    None when unset or malformed (said in one line that never quotes it)."""
    key = env.pop(STREAM_KEY_VARIABLE, None)
    if key is None:
        return None
    if not STREAM_KEY_PATTERN.fullmatch(key):
        print(f"usage server: {STREAM_KEY_VARIABLE} must be 32 to 128 letters, digits, '-' or '_'; "
              "no stream counts as the application's", file=sys.stderr)
        return None
    return key


def shows_key(query, key):
    """Whether the query's `key` is the application's, compared in constant time."""
    if key is None:
        return False
    values = [value for name, value in parse_qsl(query, keep_blank_values=True) if name == "key"]
    return len(values) == 1 and hmac.compare_digest(values[0].encode("utf-8", "surrogateescape"), key.encode())


def parse_history_query(query):
    """(provider, window, days) of a history request; HttpError 400 for anything else."""
    fields = {}
    for name, value in parse_qsl(query, keep_blank_values=True):
        if name in fields or name not in ("provider", "window", "days"):
            raise HttpError(400, f"unexpected or repeated parameter {name!r}")
        fields[name] = value
    if fields.get("provider") not in PROVIDERS:
        raise HttpError(400, f"provider must be one of {', '.join(PROVIDERS)}")
    if not WINDOW_ID.fullmatch(fields.get("window", "")):
        raise HttpError(400, "window must be a window id (a-z, 0-9 and _, at most 64)")
    days = fields.get("days", str(DEFAULT_HISTORY_DAYS))
    low, high = HISTORY_DAYS
    if not (days.isascii() and days.isdigit() and len(days) <= 2 and low <= int(days) <= high):
        raise HttpError(400, f"days must be a whole number from {low} to {high}")
    return fields["provider"], fields["window"], int(days)


class UsageServer:
    """Serves the stream of `source` (see stream.py); without one, a hub that nothing publishes into."""

    def __init__(self, port=DEFAULT_PORT, *, source=None, clip_path=None, stream_clients=STREAM_CLIENTS,
                 head_deadline=HEAD_DEADLINE, max_unsent=MAX_UNSENT, history=None, clock=time.time,
                 app_key=None, stall_limit=STALL_LIMIT, cost=None, prices=None):
        self.requested_port = port
        self.port = None
        self.source = source if source is not None else Broadcast()
        self.clip_path = clip_path
        self.stream_limit = stream_clients
        self.head_deadline = head_deadline
        self.max_unsent = max_unsent
        self.history = history  # the tracker that keeps usage history; None: every history is empty
        self.clock = clock
        self.cost, self.prices = cost, prices  # the log scanner (None: no costs) and the price table
        self.app_key = app_key  # None: no stream is the application's
        self.stall_limit = stall_limit
        self.stream_clients = set()
        self._transports = set()
        self._handlers = set()
        self._tasks = []
        self._server = None

    @property
    def allowed_hosts(self):
        return {f"{BIND_ADDRESS}:{self.port}", f"localhost:{self.port}"}

    async def start(self):
        self._server = await asyncio.start_server(
            self._connection, BIND_ADDRESS, self.requested_port, backlog=LISTEN_BACKLOG, limit=MAX_HEAD)
        self.port = self._server.sockets[0].getsockname()[1]
        self._tasks.append(asyncio.create_task(self._drop_stalled()))
        running = asyncio.create_task(self.source.run())
        running.add_done_callback(_say_if_failed)
        self._tasks.append(running)

    async def close(self):
        self._server.close()
        for transport in list(self._transports):
            transport.close()  # streams end with a clean end of stream
        if self._handlers:
            await asyncio.wait(self._handlers, timeout=2)
        for task in self._handlers | set(self._tasks):
            task.cancel()
        await asyncio.gather(*self._tasks, *self._handlers, return_exceptions=True)

    # -- one connection

    async def _connection(self, reader, writer):
        transport = writer.transport
        self._transports.add(transport)
        self._handlers.add(asyncio.current_task())
        try:
            while await self._one_request(reader, writer):
                pass
        except (ConnectionError, TimeoutError, asyncio.IncompleteReadError):
            transport.abort()
        except Exception as error:  # never let one client's fault reach the loop's logger
            print(f"usage server: {type(error).__name__} while serving a client", file=sys.stderr)
            transport.abort()
        finally:
            self._transports.discard(transport)
            self._handlers.discard(asyncio.current_task())
            transport.close()

    async def _one_request(self, reader, writer):
        """Reads and answers one request; True to wait for another on the same connection."""
        first = b""
        try:
            async with asyncio.timeout(self.head_deadline):
                first = await reader.read(1)
                if not first:
                    return False  # the client hung up between requests
                head = first + await reader.readuntil(b"\r\n\r\n")
        except asyncio.IncompleteReadError:
            return False
        except asyncio.LimitOverrunError:
            await self._send(writer, None, 431, "request head too large", close=True)
            return False
        except TimeoutError:
            # An idle kept-alive connection is closed without a word, so a client that sends its
            # next request just then retries it on a new connection instead of reading a 408.
            if first:
                await self._send(writer, None, 408, "request head too slow", close=True)
            return False
        request = None
        try:
            request = parse_head(head)
            return await self._route(request, reader, writer)
        except HttpError as error:
            await self._send(writer, request, error.status, error.text, error.headers, close=True)
            return False

    async def _route(self, request, reader, writer):
        if request.headers.get("host", "").lower() not in self.allowed_hosts:
            # A page on another name resolving to us (DNS rebinding) still sends its own Host.
            await self._send(writer, None, 403, "forbidden", close=True)
            return False
        if request.method not in METHODS:
            raise HttpError(405, "method not allowed", {"Allow": ", ".join(METHODS)})
        if request.path not in (STREAM_PATH, SNAPSHOT_PATH, CLIP_PATH, HISTORY_PATH, COST_PATH):
            raise HttpError(404, "not found")
        if request.method == "OPTIONS":
            return await self._preflight(request, writer)
        if request.path == CLIP_PATH:
            return await self._serve_clip(request, writer)
        if request.method != "GET":
            raise HttpError(405, "method not allowed", {"Allow": "GET, OPTIONS"})
        if request.path == HISTORY_PATH:
            return await self._serve_history(request, writer)
        if request.path == COST_PATH:
            return await self._serve_cost(request, writer)
        if request.path == SNAPSHOT_PATH:
            return await self._serve_snapshot(request, writer)
        await self._serve_stream(request, reader, writer)
        return False

    # -- answers

    def _head(self, request, status, headers):
        lines = [f"HTTP/1.1 {status} {HTTPStatus(status).phrase}", f"Server: {NAME}/{VERSION}",
                 f"Date: {formatdate(usegmt=True)}"]
        if request is not None:
            lines.append("Vary: Origin")
            origin = request.headers.get("origin")
            if origin in ALLOWED_ORIGINS:
                lines.append(f"Access-Control-Allow-Origin: {origin}")
        lines += [f"{name}: {value}" for name, value in headers.items()]
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")

    async def _send(self, writer, request, status, text, headers=None, send_body=True, close=False):
        body = text.encode("utf-8")
        headers = {**(headers or {}), "Content-Type": "text/plain; charset=utf-8",
                   "Content-Length": str(len(body))}
        if close:
            headers["Connection"] = "close"
        writer.write(self._head(request, status, headers) + (body if send_body else b""))
        async with asyncio.timeout(SEND_DEADLINE):
            await writer.drain()
        return not close

    async def _preflight(self, request, writer):
        headers = {"Content-Length": "0"}
        if request.headers.get("origin") in ALLOWED_ORIGINS:
            headers.update({"Access-Control-Allow-Methods": ", ".join(METHODS),
                            "Access-Control-Allow-Headers": "Range, Last-Event-ID, Cache-Control",
                            "Access-Control-Max-Age": "600"})
        writer.write(self._head(request, 204, headers))
        async with asyncio.timeout(SEND_DEADLINE):
            await writer.drain()
        return request.keep_alive()

    async def _serve_clip(self, request, writer):
        send_body = request.method == "GET"
        keep = request.keep_alive()
        try:
            clip = open(self.clip_path or default_clip_path(), "rb")
        except OSError:
            return await self._send(writer, request, 404, "no clip", send_body=send_body, close=not keep)
        with clip:
            size = os.fstat(clip.fileno()).st_size
            byte_range = parse_byte_range(request.headers.get("range", ""), size)
            if byte_range == UNSATISFIABLE:
                return await self._send(writer, request, 416, "range not satisfiable",
                                        {"Content-Range": f"bytes */{size}"}, send_body, close=not keep)
            headers = {"Content-Type": "video/mp4", "Accept-Ranges": "bytes"}
            if byte_range is None:
                status, first, length = 200, 0, size
            else:
                first, last = byte_range
                status, length = 206, last - first + 1
                headers["Content-Range"] = f"bytes {first}-{last}/{size}"
            headers["Content-Length"] = str(length)
            if not keep:
                headers["Connection"] = "close"
            writer.write(self._head(request, status, headers))
            async with asyncio.timeout(SEND_DEADLINE):
                await writer.drain()
                if send_body and length:
                    await asyncio.get_running_loop().sendfile(writer.transport, clip, first, length)
        return keep

    async def _serve_snapshot(self, request, writer):
        text = await self.source.current()
        if text is None:
            raise HttpError(503, "no snapshot yet", {"Retry-After": "1"})
        body = text.encode("utf-8")
        return await self._send_json(request, writer, body)

    async def _send_json(self, request, writer, body):
        keep = request.keep_alive()
        headers = {"Content-Type": "application/json; charset=utf-8", "Cache-Control": "no-store",
                   "Content-Length": str(len(body))}
        if not keep:
            headers["Connection"] = "close"
        writer.write(self._head(request, 200, headers) + body)
        async with asyncio.timeout(SEND_DEADLINE):
            await writer.drain()
        return keep

    async def _serve_history(self, request, writer):
        provider, window, days = parse_history_query(request.query)
        points = []
        if self.history is not None:
            points = await self.history.history(provider, window, self.clock() - days * 86400)
        body = json.dumps({"provider": provider, "window": window, "points": [
            {"t": iso_utc(t), "used_pct": used, "resets_at": None if reset is None else iso_utc(reset)}
            for t, used, reset in points]}, separators=(",", ":")).encode("utf-8")
        return await self._send_json(request, writer, body)

    async def _serve_cost(self, request, writer):
        try:
            days = parse_cost_days(request.query)
        except ValueError as error:
            raise HttpError(400, str(error)) from None
        body = await asyncio.to_thread(cost_body, self.cost, self.prices, days, self.clock())
        return await self._send_json(request, writer, body)

    async def _drop_stalled(self):
        while True:
            await asyncio.sleep(min(STALL_CHECK, self.stall_limit / 2))
            for client in list(self.stream_clients):
                client.check_stall(self.stall_limit)

    async def _serve_stream(self, request, reader, writer):
        refresh = parse_refresh(request.query)
        # Only the app's own documents (they know the key; an Origin header anyone can write) may
        # use a few slots beyond the cap, so a flood of others cannot lock it out, and set the pace.
        own = shows_key(request.query, self.app_key)
        limit = self.stream_limit + (APP_RESERVED if own else 0)
        if len(self.stream_clients) >= limit:
            raise HttpError(503, "too many stream clients", {"Retry-After": "3"})
        writer.write(self._head(request, 200, {"Content-Type": "text/event-stream",
                                               "Cache-Control": "no-cache", "Connection": "close"}))
        client = StreamClient(writer.transport, self.max_unsent)
        self.stream_clients.add(client)
        paces = own and refresh is not None
        if paces:
            self.source.want_refresh(client, refresh)
        try:
            playing = asyncio.create_task(self.source.play(client))
            hangup = asyncio.create_task(_until_hangup(reader))
            _, pending = await asyncio.wait({playing, hangup}, return_when=asyncio.FIRST_COMPLETED)
            for task in pending:
                task.cancel()
            await asyncio.gather(*pending, return_exceptions=True)
        finally:
            if paces:
                self.source.forget_refresh(client)
            self.stream_clients.discard(client)


def _say_if_failed(task):
    """A source that ended on a fault says so (the live one's watchdog then ends the process)."""
    if not task.cancelled() and task.exception() is not None:
        error = task.exception()
        print(f"usage server: the source of the figures ended: {type(error).__name__}", file=sys.stderr, flush=True)


async def _until_hangup(reader):
    """Returns when the client closes its side, resets it or is dropped; whatever it sends is discarded."""
    try:
        while await reader.read(4096):
            pass
    except ConnectionError:
        pass  # a reset is a hang-up too
