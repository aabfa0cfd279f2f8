#!/usr/bin/env python3
"""Quotasphere local usage server.

Streams usage snapshots as Server-Sent Events on /api/stream and serves the
liquid clip on /liquid-loop.mp4, on the loopback interface only.
"""

import argparse
import json
import math
import os
import random
import re
import signal
import sys
import threading
import time
from datetime import datetime, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

# Origins whose pages may read our responses: the app's own scheme and the UI dev server.
ALLOWED_ORIGINS = (
    "quotasphere://localhost",
    "http://127.0.0.1:5173",
    "http://localhost:5173",
)

BIND_ADDRESS = "127.0.0.1"
DEFAULT_PORT = 8000
STREAM_PATH = "/api/stream"
CLIP_PATH = "/liquid-loop.mp4"
KEEPALIVE_COMMENT = b": keepalive\n\n"

HERE = os.path.dirname(os.path.abspath(__file__))

HOUR = 3600
WEEK = 7 * 24 * HOUR
FIVE_HOURS = 5 * HOUR
FIRST_MONDAY = 4 * 24 * HOUR  # 1970-01-01 was a Thursday


def default_clip_path():
    beside = os.path.join(HERE, "liquid-loop.mp4")
    if os.path.exists(beside):
        return beside
    return os.path.join(HERE, "..", "app", "ui", "public", "liquid-loop.mp4")


def iso_utc(timestamp):
    return datetime.fromtimestamp(timestamp, timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def encode_event(text):
    """One SSE message; a text with line breaks becomes several data lines."""
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    return "".join(f"data: {line}\n" for line in lines).encode("utf-8") + b"\n"


# ---------------------------------------------------------------- demo data


class DemoWindow:
    """A quota window of fixed length: usage climbs through the window and drops at its reset."""

    def __init__(self, length, anchor, base, rise, rng):
        self.length = length
        self.anchor = anchor
        self.base = base
        self.rise = rise
        self.rng = rng
        self.wiggle = 0.0

    def resets_at(self, now):
        return self.anchor + (math.floor((now - self.anchor) / self.length) + 1) * self.length

    def elapsed_fraction(self, now):
        return 1 - (self.resets_at(now) - now) / self.length

    def reading(self, now):
        # Mean-reverting noise, so figures drift a little on every tick without running away.
        self.wiggle = 0.8 * self.wiggle + self.rng.uniform(-1.5, 1.5)
        used = self.base + self.rise * self.elapsed_fraction(now) + self.wiggle
        return round(min(100.0, max(0.0, used)), 1), iso_utc(self.resets_at(now))


class DemoUsage:
    def __init__(self, rng=None):
        rng = rng or random.Random()
        self.claude = DemoWindow(FIVE_HOURS, 0, 6, 70, rng)
        self.claude_weekly = DemoWindow(WEEK, FIRST_MONDAY, 3, 55, rng)
        self.codex = DemoWindow(FIVE_HOURS, 2 * HOUR, 10, 60, rng)
        self.codex_weekly = DemoWindow(WEEK, FIRST_MONDAY + 12 * HOUR, 0, 0, rng)
        self.antigravity_claude = DemoWindow(FIVE_HOURS, 3 * HOUR, 12, 75, rng)
        self.antigravity_gemini = DemoWindow(FIVE_HOURS, 1 * HOUR, 4, 50, rng)

    def snapshot(self, now):
        claude_pct, claude_reset = self.claude.reading(now)
        weekly_pct, weekly_reset = self.claude_weekly.reading(now)
        codex_pct, codex_reset = self.codex.reading(now)
        ag_claude_pct, ag_claude_reset = self.antigravity_claude.reading(now)
        gemini_pct, gemini_reset = self.antigravity_gemini.reading(now)
        credits_left = max(0, 3 - int(self.codex_weekly.elapsed_fraction(now) * 4))
        return {
            "claude": {
                "rate_limit_pct": claude_pct,
                "rate_limit_pct_secondary": weekly_pct,
                "resetsAt": claude_reset,
                "resetsAt_secondary": weekly_reset,
            },
            "codex": {
                "rate_limit_pct": codex_pct,
                "resetsAt": codex_reset,
                "reset_credits": credits_left,
            },
            "antigravity": {
                "rate_limit_pct": ag_claude_pct,
                "rate_limit_pct_secondary": gemini_pct,
                "resetsAt": ag_claude_reset,
                "resetsAt_secondary": gemini_reset,
                "available": True,
            },
        }


class SnapshotHub:
    """Latest snapshot text plus a version; stream threads sleep on the condition until it changes."""

    def __init__(self):
        self._changed = threading.Condition()
        self._version = 0
        self._text = None
        self._closed = False

    def publish(self, text):
        with self._changed:
            if text == self._text:
                return
            self._text = text
            self._version += 1
            self._changed.notify_all()

    def close(self):
        with self._changed:
            self._closed = True
            self._changed.notify_all()

    def wait_newer(self, seen_version, timeout):
        """(version, text) once newer than seen_version, the same version on timeout, None when closed."""
        with self._changed:
            self._changed.wait_for(lambda: self._closed or self._version != seen_version, timeout)
            if self._closed:
                return None
            return self._version, self._text


# ---------------------------------------------------------------- replay


class ReplayError(Exception):
    pass


REPLAY_KINDS = ("data", "raw", "end")


def load_replay(path):
    """The replay as a list of (after_seconds, event_text or None for end)."""
    try:
        with open(path, encoding="utf-8") as f:
            document = json.load(f)
    except OSError as e:
        raise ReplayError(f"cannot read replay file {path}: {e.strerror}") from None
    except (ValueError, UnicodeDecodeError) as e:
        raise ReplayError(f"replay file {path} is not valid JSON: {e}") from None
    if not isinstance(document, list):
        raise ReplayError(f"replay file {path} must hold a JSON list of steps")

    steps = []
    for number, step in enumerate(document, 1):
        where = f"replay file {path}, step {number}"
        if not isinstance(step, dict):
            raise ReplayError(f"{where}: a step must be an object")
        unknown = sorted(set(step) - {"after", *REPLAY_KINDS})
        if unknown:
            raise ReplayError(f"{where}: unknown key(s) {', '.join(unknown)}")
        after = step.get("after", 0)
        if isinstance(after, bool) or not isinstance(after, (int, float)) \
                or not math.isfinite(after) or after < 0:
            raise ReplayError(f"{where}: \"after\" must be a number of seconds, 0 or more")
        kinds = [kind for kind in REPLAY_KINDS if kind in step]
        if len(kinds) != 1:
            raise ReplayError(f"{where}: needs exactly one of \"data\", \"raw\", \"end\"")
        if steps and steps[-1][1] is None:
            raise ReplayError(f"{where}: comes after an \"end\" step and would never play")
        kind = kinds[0]
        if kind == "data":
            text = json.dumps(step["data"], separators=(",", ":"))
        elif kind == "raw":
            if not isinstance(step["raw"], str):
                raise ReplayError(f"{where}: \"raw\" must be a string")
            text = step["raw"]
        else:
            if step["end"] is not True:
                raise ReplayError(f"{where}: \"end\" must be true")
            text = None
        steps.append((float(after), text))
    return steps


# ---------------------------------------------------------------- HTTP


UNSATISFIABLE = "unsatisfiable"


def parse_byte_range(header, size):
    """(first, last) inclusive, None to send the whole file, or UNSATISFIABLE."""
    match = re.fullmatch(r"bytes=(\d*)-(\d*)", header.strip(), re.IGNORECASE)
    if not match or match[1] == match[2] == "":
        return None  # multiple or malformed ranges: answering with the whole file is allowed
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



class UsageRequestHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive for the video's many range requests
    server_version = "QuotasphereUsage/1"
    sys_version = ""
    timeout = 60  # a peer that stops reading must not pin a thread forever

    def log_message(self, format, *args):
        pass

    # -- dispatch

    def do_GET(self):
        self._dispatch(send_body=True)

    def do_HEAD(self):
        self._dispatch(send_body=False)

    def do_OPTIONS(self):
        if not self._host_allowed():
            return self._forbid()
        if self._path() not in (STREAM_PATH, CLIP_PATH):
            return self._send_plain(404, "not found")
        self.send_response(204)
        if self._send_cors_headers():
            self.send_header("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS")
            self.send_header("Access-Control-Allow-Headers", "Range, Last-Event-ID, Cache-Control")
            self.send_header("Access-Control-Max-Age", "600")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def _reject_method(self):
        if not self._host_allowed():
            return self._forbid()
        self._send_plain(405, "method not allowed", {"Allow": "GET, HEAD, OPTIONS"})

    do_POST = do_PUT = do_DELETE = do_PATCH = _reject_method

    def _dispatch(self, send_body):
        if not self._host_allowed():
            return self._forbid()
        path = self._path()
        if path == STREAM_PATH:
            if not send_body:
                return self._send_plain(405, "method not allowed", {"Allow": "GET, OPTIONS"})
            self._serve_stream()
        elif path == CLIP_PATH:
            self._serve_clip(send_body)
        else:
            self._send_plain(404, "not found", send_body=send_body)

    # -- shared pieces

    def _path(self):
        return urlsplit(self.path).path

    def _host_allowed(self):
        # A page on another name resolving to 127.0.0.1 (DNS rebinding) still sends its own Host.
        return self.headers.get("Host", "").lower() in self.server.allowed_hosts

    def _forbid(self):
        self.close_connection = True
        self.send_response(403)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", "9")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(b"forbidden")

    def _send_cors_headers(self):
        """Vary always; the allow header only for our own origins. True when allowed."""
        self.send_header("Vary", "Origin")
        origin = self.headers.get("Origin")
        if origin in ALLOWED_ORIGINS:
            self.send_header("Access-Control-Allow-Origin", origin)
            return True
        return False

    def _send_plain(self, status, text, extra_headers=None, send_body=True):
        body = text.encode("utf-8")
        self.send_response(status)
        self._send_cors_headers()
        for name, value in (extra_headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    # -- the usage stream

    def _serve_stream(self):
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self._send_cors_headers()
        self.end_headers()
        try:
            if self.server.replay_steps is None:
                self._stream_live()
            else:
                self._stream_replay(self.server.replay_steps)
        except OSError:
            pass  # the client went away; this thread simply ends

    def _stream_live(self):
        hub = self.server.hub
        seen = 0
        while True:
            latest = hub.wait_newer(seen, self.server.keepalive)
            if latest is None:
                return
            version, text = latest
            if version == seen:
                self.wfile.write(KEEPALIVE_COMMENT)
            else:
                self.wfile.write(encode_event(text))
                seen = version

    def _stream_replay(self, steps):
        # Every connection plays the steps from the start on its own.
        for after, text in steps:
            if not self._idle(after):
                return
            if text is None:
                return
            self.wfile.write(encode_event(text))
        self._idle(math.inf)

    def _idle(self, seconds):
        """Wait, sending keepalives meanwhile; False when the server is stopping."""
        stopping = self.server.stopping
        deadline = time.monotonic() + seconds
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return True
            step = min(remaining, self.server.keepalive)
            if stopping.wait(step):
                return False
            if step == self.server.keepalive:
                self.wfile.write(KEEPALIVE_COMMENT)

    # -- the liquid clip

    def _serve_clip(self, send_body):
        path = self.server.clip_path or default_clip_path()
        try:
            clip = open(path, "rb")
        except OSError:
            return self._send_plain(404, "no clip", send_body=send_body)
        with clip:
            size = os.fstat(clip.fileno()).st_size
            byte_range = parse_byte_range(self.headers.get("Range", ""), size)
            if byte_range == UNSATISFIABLE:
                return self._send_plain(416, "range not satisfiable",
                                        {"Content-Range": f"bytes */{size}"}, send_body)
            if byte_range is None:
                first, length = 0, size
                self.send_response(200)
            else:
                first, last = byte_range
                length = last - first + 1
                self.send_response(206)
                self.send_header("Content-Range", f"bytes {first}-{last}/{size}")
            self._send_cors_headers()
            self.send_header("Content-Type", "video/mp4")
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("Content-Length", str(length))
            self.end_headers()
            if send_body and length:
                try:
                    self.connection.sendfile(clip, first, length)
                except OSError:
                    self.close_connection = True


class UsageServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port=DEFAULT_PORT, *, replay_steps=None, interval=5.0,
                 keepalive=15.0, clip_path=None):
        super().__init__((BIND_ADDRESS, port), UsageRequestHandler)
        self.port = self.server_address[1]
        self.allowed_hosts = {f"127.0.0.1:{self.port}", f"localhost:{self.port}"}
        self.replay_steps = replay_steps
        self.interval = interval
        self.keepalive = keepalive
        self.clip_path = clip_path
        self.stopping = threading.Event()
        self.hub = SnapshotHub() if replay_steps is None else None

    def start(self):
        if self.hub is not None:
            demo = DemoUsage()
            self.hub.publish(json.dumps(demo.snapshot(time.time())))
            threading.Thread(target=self._run_demo, args=(demo,), daemon=True).start()
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def _run_demo(self, demo):
        while not self.stopping.wait(self.interval):
            self.hub.publish(json.dumps(demo.snapshot(time.time())))

    def stop(self):
        self.stopping.set()
        if self.hub is not None:
            self.hub.close()
        self.shutdown()
        self.server_close()

    def handle_error(self, request, client_address):
        if isinstance(sys.exc_info()[1], ConnectionError):
            return  # clients hanging up is routine
        super().handle_error(request, client_address)


# ---------------------------------------------------------------- command line


def positive_seconds(value):
    seconds = float(value)
    if not math.isfinite(seconds) or seconds <= 0:
        raise argparse.ArgumentTypeError("must be a number of seconds above 0")
    return seconds


def parse_args(argv):
    parser = argparse.ArgumentParser(
        description="Quotasphere local usage server: usage snapshots as Server-Sent Events on "
                    f"http://{BIND_ADDRESS}:PORT{STREAM_PATH} and the liquid clip on {CLIP_PATH}. "
                    "Without options it serves drifting demo figures.",
        epilog="Replay file: a JSON list of steps {\"after\": SECONDS, ...} with exactly one of "
               "\"data\": OBJECT (sent as JSON), \"raw\": \"TEXT\" (sent verbatim as the data line; "
               "line breaks become several data lines) or \"end\": true (closes the connection). "
               "\"after\" counts from the previous step and defaults to 0. Every connection plays "
               "the steps from the start on its own; after the last step, unless it is an end, the "
               "connection stays open with keepalives.",
    )
    parser.add_argument("--port", type=int, default=DEFAULT_PORT,
                        help=f"port on {BIND_ADDRESS} (default {DEFAULT_PORT}; 0 picks a free one)")
    parser.add_argument("--interval", type=positive_seconds, default=5.0,
                        help="demo: seconds between snapshots (default 5)")
    parser.add_argument("--keepalive", type=positive_seconds, default=15.0,
                        help="seconds of silence before a keepalive comment (default 15)")
    parser.add_argument("--replay", metavar="FILE", help="play the steps of FILE instead of the demo")
    parser.add_argument("--clip", metavar="PATH",
                        help="the liquid clip (default: liquid-loop.mp4 beside this script, "
                             "else ../app/ui/public/liquid-loop.mp4)")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    replay_steps = None
    if args.replay is not None:
        try:
            replay_steps = load_replay(args.replay)
        except ReplayError as e:
            print(f"server.py: error: {e}", file=sys.stderr)
            return 2
    try:
        server = UsageServer(args.port, replay_steps=replay_steps, interval=args.interval,
                             keepalive=args.keepalive, clip_path=args.clip)
    except OSError as e:
        print(f"server.py: error: cannot listen on {BIND_ADDRESS}:{args.port}: {e.strerror}",
              file=sys.stderr)
        return 1

    stop_requested = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop_requested.set())
    server.start()
    mode = f"replay {args.replay}" if replay_steps is not None else "demo"
    print(f"usage server listening on http://{BIND_ADDRESS}:{server.port} ({mode})",
          file=sys.stderr, flush=True)
    stop_requested.wait()
    server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
