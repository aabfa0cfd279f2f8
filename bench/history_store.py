"""The usage history's cost after 60 days: a file filled at one point a minute for each window
of the three providers, then the file size, the time of one more write (as the server does it:
one transaction with the windows that changed) and the 7-day query of the history endpoint.
Then the endpoint under a burst: a 60-day file with a million points in one window, and eight
60-day requests at once over HTTP, timed in all, with the server's memory before and at its peak.

    python3 bench/history_store.py [--days 60] [--windows 6] [--writes 200] [--queries 50]
                                   [--burst-points 1000000] [--burst-requests 8]
"""

import argparse
import asyncio
import json
import os
import statistics
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))

from usage_server.history import DAY, HistoryStore  # noqa: E402
from usage_server.tracker import UsageTracker  # noqa: E402
from usage_server.web import UsageServer  # noqa: E402

BURST_BUDGET = 2.0  # seconds for the whole burst

WINDOWS = [(provider, window) for provider in ("claude", "codex", "antigravity")
           for window in ("primary", "secondary")]


def fill(store, now, days, windows):
    """One point a minute per window for `days` days, a rising figure that resets every 5 hours."""
    batch = []
    for minute in range(days * 1440):
        t = now - days * DAY + minute * 60
        period = 5 * 3600
        used = round(100 * (t % period) / period, 2)
        reset = t - t % period + period
        batch += [(provider, window, t, used, reset) for provider, window in windows]
        if len(batch) >= 50_000:
            store.add(batch)
            batch = []
    if batch:
        store.add(batch)


def file_size(path):
    return sum(os.path.getsize(path + suffix) for suffix in ("", "-wal") if os.path.exists(path + suffix))


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def memory_kb(field):
    """VmRSS or VmHWM (the peak since the last reset) of this process, in kB."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise LookupError(field)


def burst(folder, points, requests, days=60):
    """`requests` 60-day requests at once against a server whose file holds `points` points of one
    window over `days` days; the time for all of them and the memory they took."""
    path = os.path.join(folder, "burst.sqlite3")
    now = time.time()
    store = HistoryStore(path, lambda: now)
    spacing = days * DAY / points
    batch = []
    for i in range(points):
        t = now - days * DAY + i * spacing
        batch.append(("claude", "primary", t, round(100 * (t % 18000) / 18000, 2), t - t % 18000 + 18000))
        if len(batch) >= 50_000:
            store.add(batch)
            batch = []
    store.add(batch)
    store._writer.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    print(f"burst file: {points:,} points of one window over {days} days, {file_size(path) / 1e6:.1f} MB")

    tracker = UsageTracker(lambda: store)
    loop = asyncio.new_event_loop()
    threading.Thread(target=loop.run_forever, daemon=True).start()
    server = UsageServer(0, history=tracker, clock=lambda: now)
    asyncio.run_coroutine_threadsafe(tracker.start([], now), loop).result()
    asyncio.run_coroutine_threadsafe(server.start(), loop).result()
    url = f"http://127.0.0.1:{server.port}/api/history?provider=claude&window=primary&days={days}"
    answers, took = [None] * requests, [None] * requests

    def get(index, began):
        with urllib.request.urlopen(url, timeout=120) as answer:
            answers[index] = len(json.loads(answer.read())["points"])
        took[index] = time.perf_counter() - began

    get(0, time.perf_counter())  # one alone first: the file's pages in the cache, as a running server has them
    print(f"one 60-day request alone: {took[0] * 1e3:.0f} ms, {answers[0]} points")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak memory counts from here
    before = memory_kb("VmRSS")
    began = time.perf_counter()
    threads = [threading.Thread(target=get, args=(i, began)) for i in range(requests)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    total = time.perf_counter() - began
    peak = memory_kb("VmHWM")
    print(f"{requests} 60-day requests at once: all answered in {total:.2f} s (budget {BURST_BUDGET:g} s: "
          f"{'met' if total <= BURST_BUDGET else 'MISSED'}); each {min(took) * 1e3:.0f} to {max(took) * 1e3:.0f} ms, "
          f"{min(answers)} to {max(answers)} points")
    print(f"memory: {before / 1024:.1f} MB before, peak {peak / 1024:.1f} MB during (+{(peak - before) / 1024:.1f} MB)")
    asyncio.run_coroutine_threadsafe(server.close(), loop).result()
    tracker.close()
    loop.call_soon_threadsafe(loop.stop)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--days", type=int, default=60)
    parser.add_argument("--windows", type=int, default=len(WINDOWS))
    parser.add_argument("--writes", type=int, default=200)
    parser.add_argument("--queries", type=int, default=50)
    parser.add_argument("--burst-points", type=int, default=1_000_000)
    parser.add_argument("--burst-requests", type=int, default=8)
    args = parser.parse_args()
    windows = WINDOWS[:args.windows]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "history.sqlite3")
        now = time.time() - args.writes * 60
        clock = lambda: now  # noqa: E731  (the prune runs once, at the first write)
        store = HistoryStore(path, clock)
        started = time.perf_counter()
        fill(store, now, args.days, windows)
        print(f"filled {args.days} days x {len(windows)} windows ({args.days * 1440 * len(windows):,} points) "
              f"in {time.perf_counter() - started:.1f} s")
        store._writer.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        print(f"file size: {file_size(path) / 1e6:.1f} MB")

        writes = []
        for i in range(args.writes):
            t = now + (i + 1) * 60
            rows = [(provider, window, t, 50.0, t + 3600) for provider, window in windows]
            began = time.perf_counter()
            store.add(rows)
            writes.append(time.perf_counter() - began)
        print(f"one write of {len(windows)} points: median {statistics.median(writes) * 1e3:.2f} ms, "
              f"p95 {percentile(writes, 0.95) * 1e3:.2f} ms")

        queries = []
        for _ in range(args.queries):
            began = time.perf_counter()
            points = store.points("claude", "primary", now - 7 * DAY)
            queries.append(time.perf_counter() - began)
        print(f"7-day query ({len(points)} points after thinning): median {statistics.median(queries) * 1e3:.1f} ms, "
              f"p95 {percentile(queries, 0.95) * 1e3:.1f} ms")
        began = time.perf_counter()
        points = store.points("claude", "primary", now - 60 * DAY)
        print(f"60-day query ({len(points)} points after thinning): {(time.perf_counter() - began) * 1e3:.1f} ms")

        store.close()
        began = time.perf_counter()
        HistoryStore(path, clock).close()
        print(f"opening it at start (quick check included): {(time.perf_counter() - began) * 1e3:.0f} ms")

        burst(folder, args.burst_points, args.burst_requests)


if __name__ == "__main__":
    main()
