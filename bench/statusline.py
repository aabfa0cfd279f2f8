#!/usr/bin/env python3
"""`quotasphere statusline` as Claude Code runs it: a new process for each redraw, its JSON on a pipe,
its line read back, 200 times back to back. Timed from the spawn to the exit, in three cases: the
usage server answering on 127.0.0.1:8000 (demo figures), no server (the state folder's copy of its
last snapshot is shown), and Claude's part alone (no server asked). /bin/cat, fed and read the same
way, is the floor a process costs here.

Port 8000 must be ours for the first two cases: the script runs itself in a network namespace of its
own (as root; `unshare -n`), where the port is private, unless --here is given (then hold
/tmp/qs-port-8000.lock and make sure nothing else listens there).

    python3 bench/statusline.py [--binary build/release/quotasphere] [--runs 200]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def claude_input():
    now = int(time.time())
    return json.dumps({
        "session_id": "bench", "transcript_path": "/tmp/bench.jsonl", "cwd": ROOT,
        "model": {"id": "claude-opus-4", "display_name": "Opus"}, "workspace": {"current_dir": ROOT},
        "version": "2.1.216", "cost": {"total_cost_usd": 1.37, "total_duration_ms": 456000},
        "rate_limits": {"five_hour": {"used_percentage": 14.0, "resets_at": now + 80 * 60},
                        "seven_day": {"used_percentage": 3, "resets_at": now + 4 * 86400},
                        "seven_day_sonnet": {"used_percentage": 3, "resets_at": None}}}).encode()


def timed_runs(command, data, env, runs):
    times, line = [], b""
    for _ in range(runs):
        start = time.perf_counter()
        done = subprocess.run(command, input=data, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        times.append((time.perf_counter() - start) * 1000)
        line = done.stdout
    return times, line


def summary(name, times, line):
    ordered = sorted(times)
    p95 = ordered[int(len(ordered) * 0.95) - 1]
    print(f"{name:<34} median {statistics.median(times):6.2f} ms  p95 {p95:6.2f} ms  max {max(times):6.2f} ms  "
          f"total {sum(times) / 1000:5.2f} s")
    if line:
        print(f"{'':<34} {line.decode(errors='replace').rstrip()!r}")


def wait_for_server(deadline):
    while time.monotonic() < deadline:
        try:
            with urllib.request.urlopen("http://127.0.0.1:8000/api/snapshot", timeout=1) as answer:
                if answer.status == 200:
                    return True
        except OSError:
            time.sleep(0.1)
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(ROOT, "build/release/quotasphere"))
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--here", action="store_true", help="use this network namespace's port 8000")
    args = parser.parse_args()
    if not args.here:
        os.execvp("unshare", ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@"', sys.executable,
                              os.path.abspath(__file__), "--here", "--binary", args.binary, "--runs", str(args.runs)])

    home = tempfile.mkdtemp(prefix="qs-bench-statusline-")
    env = {"HOME": home, "XDG_STATE_HOME": os.path.join(home, "state"), "PATH": os.environ.get("PATH", "")}
    data = claude_input()
    command = [args.binary, "statusline"]
    print(f"{args.runs} runs each, back to back; the input is {len(data)} bytes")
    summary("/bin/cat (a process, fed and read)", timed_runs(["/bin/cat"], data, env, args.runs)[0], b"")

    server = subprocess.Popen([sys.executable, os.path.join(ROOT, "server/server.py"), "--demo"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_for_server(time.monotonic() + 15):
            sys.exit("the demo server did not answer on 127.0.0.1:8000")
        summary("server answering", *timed_runs(command, data, env, args.runs))
    finally:
        server.terminate()
        server.wait()
    summary("no server: the state folder's copy", *timed_runs(command, data, env, args.runs))
    summary("Claude's part only (--show model,claude)",
            *timed_runs(command + ["--show", "model,claude"], data, env, args.runs))


if __name__ == "__main__":
    main()
