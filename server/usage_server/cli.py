"""The command line: live figures by default, --demo or --replay FILE for tests and showing off."""

import argparse
import asyncio
import errno
import math
import os
import resource
import signal
import sys
import threading
import time

from . import BIND_ADDRESS, DEFAULT_PORT
from .cost.prices import PriceTable
from .cost.report import DAYS as COST_DAYS, report_body as cost_body
from .cost.scanner import CostScanner
from .demo import DemoSource
from .history import default_path as history_path, open_store
from .live import LiveSource
from .notices import Notices, notices_path
from .preferences import PreferencesFile, preferences_path
from .providers import DECLARATIONS
from .replay import ReplayError, ReplaySource, load_replay
from .snapshot import to_json
from .stream import Broadcast
from .takeover import open_state_dir, remove_pid_file, take_over, write_pid_file
from .tracker import UsageTracker
from .web import CLIP_PATH, STREAM_PATH, UsageServer, stream_key_from

MAX_KEEPALIVE = 30.0
STOP_PATIENCE = 1.5  # gone within 2 s of SIGTERM, whatever is still under way


def leave_soon():
    """The stop closes the port, the streams and the history in order; should any of it hang, the
    process still leaves in time."""
    def leave_now():
        print(f"usage server: still stopping after {STOP_PATIENCE:g} s; leaving now", file=sys.stderr, flush=True)
        os._exit(0)

    timer = threading.Timer(STOP_PATIENCE, leave_now)
    timer.daemon = True
    timer.start()


def seconds_between(low, high):
    def parse(value):
        seconds = float(value)
        if not math.isfinite(seconds) or not low < seconds <= high:
            raise argparse.ArgumentTypeError(f"must be a number of seconds above {low:g} and at most {high:g}")
        return seconds
    return parse


def whole_between(low, high):
    def parse(value):
        if not (value.isascii() and value.isdigit() and low <= int(value) <= high):
            raise argparse.ArgumentTypeError(f"must be a whole number from {low} to {high}")
        return int(value)
    return parse


def _in_a_sentence(declarations):
    """"Claude, Codex and Antigravity"."""
    labels = [declaration.label for declaration in declarations]
    return " and ".join(filter(None, [", ".join(labels[:-1]), labels[-1]])) if labels else "no provider"


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="server.py",
        description="Quotasphere local usage server: usage snapshots as Server-Sent Events on "
                    f"http://{BIND_ADDRESS}:PORT{STREAM_PATH} and the liquid clip on {CLIP_PATH}. "
                    f"Without options it serves the live figures of {_in_a_sentence(DECLARATIONS)}, read from "
                    "what each one's own tool keeps on this machine.",
        epilog="Replay file: a JSON list of steps {\"after\": SECONDS, ...} with exactly one of "
               "\"data\": OBJECT (sent as JSON), \"raw\": \"TEXT\" (sent verbatim as the data line; "
               "line breaks become several data lines) or \"end\": true (closes the connection). "
               "\"after\" counts from the previous step and defaults to 0. Every connection plays "
               "the steps from the start on its own; after the last step, unless it is an end, the "
               "connection stays open with keepalives.",
    )
    parser.add_argument("--port", type=int, default=DEFAULT_PORT,
                        help=f"port on {BIND_ADDRESS} (default {DEFAULT_PORT}; 0 picks a free one)")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--demo", action="store_true", help="serve drifting demo figures instead of live ones")
    mode.add_argument("--replay", metavar="FILE", help="play the steps of FILE instead of live figures")
    mode.add_argument("--once", action="store_true",
                      help="read every source once, print the snapshot as JSON on stdout and exit, "
                           "within 10 s; listens on no port")
    mode.add_argument("--once-cost", type=whole_between(*COST_DAYS), metavar="DAYS",
                      help="read the logs once, on from where the history file's last scan stopped "
                           "(the file is only read), print the /api/cost answer for DAYS days and exit; "
                           "listens on no port")
    parser.add_argument("--interval", type=seconds_between(0, math.inf), default=5.0,
                        help="demo: seconds between snapshots (default 5)")
    parser.add_argument("--keepalive", type=seconds_between(0, MAX_KEEPALIVE), default=15.0,
                        help="seconds without a message after which the snapshot is sent again "
                             "(replay: a keepalive comment); default 15, at most 30")
    parser.add_argument("--clip", metavar="PATH",
                        help="the liquid clip (default: liquid-loop.mp4 beside server.py)")
    return parser.parse_args(argv)


def raise_open_files_limit():
    # A burst of clients must not run us out of descriptors before the per-client limits act.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = 65536 if hard == resource.RLIM_INFINITY else min(hard, 65536)
    if soft != resource.RLIM_INFINITY and soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))


async def _listen(server, env, port):
    try:
        await server.start()
    except OSError as error:
        if error.errno != errno.EADDRINUSE or port == 0 or not take_over(env, port):
            raise
        # The leftover server of ours is going; its port frees as it ends.
        deadline = time.monotonic() + 5
        while True:
            try:
                await server.start()
                return
            except OSError as again:
                if again.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                    raise
                await asyncio.sleep(0.1)


async def serve(args, replay_steps, env, app_key=None):
    tracker = cost = live = None  # demo and replay keep no history and read no logs
    notices = None if args.demo else Notices(notices_path(env), PreferencesFile(preferences_path(env)).current)
    if replay_steps is not None:
        source, mode = ReplaySource(replay_steps, args.keepalive, notices), f"replay {args.replay}"
    elif args.demo:
        source, mode = Broadcast(DemoSource(args.interval), args.keepalive), "demo"
    else:
        try:
            os.close(open_state_dir(env))  # private before the history and the pid file go in
        except OSError:
            pass  # said where it matters: the history and the pid file
        cost = CostScanner(env)

        def open_history():
            store = open_store(env)
            # Its tables are in the history file, once it is ready; one that could not be started (a
            # full disk) keeps them in memory for this run rather than have a connection make it.
            cost.start(store.path if store is not None and store.ready else None)
            return store

        tracker = UsageTracker(open_history)
        live = LiveSource(env, tracker=tracker, notices=notices)
        source, mode = Broadcast(live, args.keepalive), "live"
    server = UsageServer(args.port, source=source, clip_path=args.clip, history=tracker, app_key=app_key,
                         cost=cost, prices=PriceTable(env))
    try:
        await _listen(server, env, args.port)
    except OSError as error:
        print(f"server.py: error: cannot listen on {BIND_ADDRESS}:{args.port}: {error.strerror}",
              file=sys.stderr)
        return 1
    # Only the application's own (live) server is ever taken over; one started by hand with
    # --demo or --replay keeps its port.
    if live is not None:
        live.watch()
    owns_pid_file = mode == "live" and args.port != 0
    if owns_pid_file:
        try:
            write_pid_file(env, args.port)
        except OSError as error:
            print(f"server.py: cannot write the pid file: {error.strerror}", file=sys.stderr)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()

    def stopping():
        if not stop.is_set():
            stop.set()
            leave_soon()

    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stopping)
    print(f"usage server listening on http://{BIND_ADDRESS}:{server.port} ({mode})",
          file=sys.stderr, flush=True)
    await stop.wait()
    await server.close()
    if cost is not None:
        cost.stop()
    if tracker is not None:
        await asyncio.to_thread(tracker.close)
    if owns_pid_file:
        remove_pid_file(env, args.port)
    return 0


def _print_answer(text):
    try:
        print(text, flush=True)
    except BrokenPipeError:
        # Whoever asked has gone; not an error worth a traceback.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    return 0


def print_once(env):
    return _print_answer(to_json(LiveSource(env).read_once()))


def cost_once(env, days, zone=None, clock=time.time):
    """The /api/cost answer without a running server: a look at the logs of its own, in memory, on
    from the history file's sums. No live source runs beside it to say what is wrong with the
    accounts file, so it says it."""
    scanner = CostScanner(env, zone=zone, clock=clock, say_accounts=True)
    scanner.open(None)
    try:
        scanner.store.take_from(history_path(env))
        scanner.scan()
        return cost_body(scanner, PriceTable(env), days, clock()).decode("utf-8")
    finally:
        scanner.store.close()


def main(argv=None):
    args = parse_args(argv)
    # Out of our environment before anything runs, so no process we start inherits it.
    app_key = stream_key_from(os.environ)
    if args.once:
        return print_once(dict(os.environ))
    if args.once_cost is not None:
        return _print_answer(cost_once(dict(os.environ), args.once_cost))
    replay_steps = None
    if args.replay is not None:
        try:
            replay_steps = load_replay(args.replay)
        except ReplayError as e:
            print(f"server.py: error: {e}", file=sys.stderr)
            return 2
    raise_open_files_limit()
    return asyncio.run(serve(args, replay_steps, dict(os.environ), app_key))
