"""What reading the assistants' logs for their token counts costs: a generated home with about
1 GB of Claude Code logs over 90 days and 200 MB of Codex logs, then the first scan's time and
peak memory (in a child process each, over a quarter of the logs and over all of them, so a
memory that grows with the logs shows), a look after 1 MB is appended, and /api/cost?days=30 over
HTTP on 127.0.0.1.

    python3 bench/cost_scan.py [--home /tmp/qs-cost-home] [--claude-mb 1024] [--codex-mb 200]
                               [--rounds 5]

The home is generated once into --home (never into the repository) and reused while its sizes
match; the history file goes into a fresh folder for every scan.
"""

import argparse
import asyncio
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "server"))

from usage_server.cost.prices import PriceTable  # noqa: E402
from usage_server.cost.scanner import CostScanner  # noqa: E402
from usage_server.history import HistoryStore  # noqa: E402
from usage_server.web import UsageServer  # noqa: E402

DAYS = 90
MB = 1 << 20
CLAUDE_MODELS = ("claude-sonnet-4-5-20250929", "claude-opus-4-5-20251101", "claude-haiku-4-5-20251001")
CODEX_MODELS = ("gpt-5-codex", "gpt-5.1-codex-max")
WORDS = "the of and to in is that for it as with was on be at by this had not are but from or have".split()


def prose(rng, size):
    out, length = [], 0
    while length < size:
        word = rng.choice(WORDS)
        out.append(word)
        length += len(word) + 1
    return " ".join(out)


def iso(t):
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t)) + f".{int(t * 1000) % 1000:03d}Z"


def claude_session(rng, start, target, session):
    """Lines of one Claude Code session about `target` bytes long: user prompts, tool results,
    and assistant messages of one to three content lines each."""
    lines, size, t, turn = [], 0, start, 0
    while size < target:
        turn += 1
        begun = len(lines)
        t += rng.uniform(5, 90)
        if rng.random() < 0.4:
            content = [{"type": "tool_result", "tool_use_id": f"toolu_{turn}", "content": prose(rng, rng.randint(2000, 20000))}]
        else:
            content = prose(rng, rng.randint(100, 2000))
        lines.append({"parentUuid": f"{session}-{turn - 1}", "isSidechain": False, "userType": "external",
                      "cwd": "/home/me/project", "sessionId": session, "version": "2.0.30", "type": "user",
                      "message": {"role": "user", "content": content}, "uuid": f"{session}-u{turn}",
                      "timestamp": iso(t)})
        model = rng.choice(CLAUDE_MODELS)
        usage = {"input_tokens": rng.randint(1, 400), "cache_creation_input_tokens": rng.randint(0, 8000),
                 "cache_read_input_tokens": rng.randint(0, 120000), "output_tokens": rng.randint(10, 3000),
                 "service_tier": "standard"}
        for block in range(rng.randint(1, 3)):
            t += rng.uniform(0.5, 20)
            kind = rng.random()
            if kind < 0.5:
                part = {"type": "text", "text": prose(rng, rng.randint(100, 1500))}
            else:
                part = {"type": "tool_use", "id": f"toolu_{turn}_{block}", "name": "Edit",
                        "input": {"file_path": "/home/me/project/a.py", "old_string": prose(rng, 300),
                                  "new_string": prose(rng, rng.randint(100, 3000))}}
            lines.append({"parentUuid": f"{session}-u{turn}", "isSidechain": False, "userType": "external",
                          "cwd": "/home/me/project", "sessionId": session, "version": "2.0.30",
                          "message": {"id": f"msg_{session}_{turn}", "type": "message", "role": "assistant",
                                      "model": model, "content": [part], "stop_reason": None, "usage": usage},
                          "requestId": f"req_{session}_{turn}", "type": "assistant",
                          "uuid": f"{session}-a{turn}-{block}", "timestamp": iso(t)})
        size += sum(len(json.dumps(line, separators=(",", ":"))) + 1 for line in lines[begun:])
    return lines


def codex_session(rng, start, target):
    lines, size, t, total = [], 0, start, [0, 0, 0]
    lines.append({"timestamp": iso(t), "type": "session_meta", "payload": {"id": "x", "cwd": "/home/me/p"}})
    model = rng.choice(CODEX_MODELS)
    while size < target:
        begun = len(lines)
        t += rng.uniform(5, 120)
        lines.append({"timestamp": iso(t), "type": "turn_context",
                      "payload": {"cwd": "/home/me/p", "approval_policy": "on-request", "model": model}})
        for _ in range(rng.randint(1, 4)):
            t += rng.uniform(1, 30)
            lines.append({"timestamp": iso(t), "type": "response_item",
                          "payload": {"type": "message", "role": "assistant",
                                      "content": [{"type": "output_text", "text": prose(rng, rng.randint(300, 6000))}]}})
        last = [rng.randint(2000, 60000), 0, rng.randint(50, 4000)]
        last[1] = rng.randint(0, last[0])
        total = [a + b for a, b in zip(total, last)]
        usage = lambda v: {"input_tokens": v[0], "cached_input_tokens": v[1], "output_tokens": v[2],  # noqa: E731
                           "reasoning_output_tokens": v[2] // 3, "total_tokens": v[0] + v[2]}
        lines.append({"timestamp": iso(t), "type": "event_msg",
                      "payload": {"type": "token_count", "info": {"total_token_usage": usage(total),
                                                                  "last_token_usage": usage(last),
                                                                  "model_context_window": 272000},
                                  "rate_limits": {"primary": {"used_percent": 12.0, "window_minutes": 300,
                                                              "resets_at": int(t) + 3600}}}})
        size += sum(len(json.dumps(line, separators=(",", ":"))) + 1 for line in lines[begun:])
    return lines


def write_lines(path, lines):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        for line in lines:
            f.write(json.dumps(line, separators=(",", ":")) + "\n")


def generate(home, claude_mb, codex_mb):
    rng = random.Random(42)
    now = time.time()
    first = now - DAYS * 86400
    per_day = claude_mb * MB / DAYS
    sessions = 8
    for day in range(DAYS):
        for s in range(sessions):
            session = f"d{day}s{s}"
            lines = claude_session(rng, first + day * 86400 + s * 3000, per_day / sessions, session)
            write_lines(os.path.join(home, ".claude", "projects", f"-home-me-project{s % 4}", f"{session}.jsonl"), lines)
        day_time = first + day * 86400
        folder = time.strftime("%Y/%m/%d", time.gmtime(day_time))
        for s in range(2):
            write_lines(os.path.join(home, ".codex", "sessions", folder, f"rollout-{day}-{s}.jsonl"),
                        codex_session(rng, day_time + s * 7000, codex_mb * MB / DAYS / 2))


def tree_size(folder):
    return sum(os.path.getsize(os.path.join(d, name)) for d, _, names in os.walk(folder) for name in names)


def ensure_home(home, claude_mb, codex_mb):
    stamp = os.path.join(home, "generated.json")
    wanted = {"claude_mb": claude_mb, "codex_mb": codex_mb}
    try:
        with open(stamp) as f:
            if json.load(f) == wanted:
                return
    except (OSError, ValueError):
        pass
    shutil.rmtree(home, ignore_errors=True)
    started = time.monotonic()
    generate(home, claude_mb, codex_mb)
    with open(stamp, "w") as f:
        json.dump(wanted, f)
    print(f"generated {home} in {time.monotonic() - started:.0f} s", file=sys.stderr)


def keep_only(home, share, into):
    """A copy (hard links) of the home with the first `share` of each provider's files."""
    for root in (os.path.join(home, ".claude"), os.path.join(home, ".codex")):
        files = sorted(os.path.join(d, name) for d, _, names in os.walk(root) for name in names)
        for path in files[:max(1, int(len(files) * share))]:
            target = os.path.join(into, os.path.relpath(path, home))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            os.link(path, target)


def first_scan(home):
    """In a child: (seconds, peak resident MB) of one first scan into a fresh history file."""
    code = (
        "import sys, time, os, contextlib, io\n"
        f"sys.path.insert(0, {os.path.join(HERE, '..', 'server')!r})\n"
        "from usage_server.cost.scanner import CostScanner\n"
        "from usage_server.history import HistoryStore\n"
        "state = sys.argv[2]\n"
        "store = HistoryStore(os.path.join(state, 'history.sqlite3'))\n"
        "scanner = CostScanner({'HOME': sys.argv[1]})\n"
        "scanner.open(store.path)\n"
        "started = time.monotonic()\n"
        "scanner.scan()\n"
        "print(time.monotonic() - started)\n")
    with tempfile.TemporaryDirectory() as state:
        child = subprocess.Popen([sys.executable, "-c", code, home, state], stdout=subprocess.PIPE)
        out = child.stdout.read()
        _, status, usage = os.wait4(child.pid, 0)
        if status:
            raise SystemExit(f"the scan failed ({status})")
    return float(out), usage.ru_maxrss / 1024


def serve(scanner, env):
    loop = asyncio.new_event_loop()
    server = UsageServer(0, cost=scanner, prices=PriceTable(env))
    threading.Thread(target=loop.run_forever, daemon=True).start()
    asyncio.run_coroutine_threadsafe(server.start(), loop).result(10)
    return server.port


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--home", default="/tmp/qs-cost-home")
    parser.add_argument("--claude-mb", type=int, default=1024)
    parser.add_argument("--codex-mb", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    ensure_home(args.home, args.claude_mb, args.codex_mb)
    claude_bytes, codex_bytes = tree_size(os.path.join(args.home, ".claude")), tree_size(os.path.join(args.home, ".codex"))
    files = sum(len(names) for _, _, names in os.walk(args.home)) - 1
    print(f"home: Claude {claude_bytes / MB:.0f} MB, Codex {codex_bytes / MB:.0f} MB, {files} files")

    with tempfile.TemporaryDirectory(dir=os.path.dirname(args.home)) as quarter:
        keep_only(args.home, 0.25, quarter)
        seconds, peak = first_scan(quarter)
        print(f"first scan, a quarter of the logs ({tree_size(quarter) / MB:.0f} MB): {seconds:.1f} s, peak {peak:.0f} MB resident")
    seconds, peak = first_scan(args.home)
    total = (claude_bytes + codex_bytes) / MB
    print(f"first scan, all the logs ({total:.0f} MB): {seconds:.1f} s ({total / seconds:.0f} MB/s), peak {peak:.0f} MB resident")

    with tempfile.TemporaryDirectory() as state:
        env = {"HOME": args.home}
        store = HistoryStore(os.path.join(state, "history.sqlite3"))
        scanner = CostScanner(env)
        scanner.open(store.path)
        scanner.scan()
        newest = max((os.path.join(d, name) for d, _, names in os.walk(os.path.join(args.home, ".claude"))
                      for name in names), key=os.path.getmtime)
        rng = random.Random(7)
        looks = []
        for round_ in range(args.rounds):
            lines = claude_session(rng, time.time() - 60, MB, f"appended{round_}")
            text = "".join(json.dumps(line, separators=(",", ":")) + "\n" for line in lines)
            with open(newest, "a") as f:
                f.write(text)
            started = time.monotonic()
            scanner.scan()
            looks.append(time.monotonic() - started)
        print(f"a look after {len(text) / MB:.1f} MB appended: median {statistics.median(looks) * 1000:.0f} ms, "
              f"worst {max(looks) * 1000:.0f} ms of {args.rounds}")
        quiet = []
        for _ in range(args.rounds):
            started = time.monotonic()
            scanner.scan()
            quiet.append(time.monotonic() - started)
        print(f"a look with nothing added: median {statistics.median(quiet) * 1000:.0f} ms")

        port = serve(scanner, env)
        answers, size = [], 0
        for _ in range(max(args.rounds, 20)):
            started = time.monotonic()
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/cost?days=30", timeout=10) as answer:
                size = len(answer.read())
            answers.append(time.monotonic() - started)
        print(f"/api/cost?days=30 ({size / 1024:.0f} KB): median {statistics.median(answers) * 1000:.1f} ms, "
              f"worst {max(answers) * 1000:.1f} ms of {len(answers)}")
        store.close()
    # The appended sessions stay in the newest log; a later run regenerates nothing and reads them.


if __name__ == "__main__":
    main()
