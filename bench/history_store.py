"""The usage history's cost after 60 days: a file filled at one point a minute for each window
of the three providers, then the file size, the time of one more write (as the server does it:
one transaction with the windows that changed) and the 7-day query of the history endpoint.

    python3 bench/history_store.py [--days 60] [--windows 6] [--writes 200] [--queries 50]
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))

from usage_server.history import DAY, HistoryStore  # noqa: E402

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--days", type=int, default=60)
    parser.add_argument("--windows", type=int, default=len(WINDOWS))
    parser.add_argument("--writes", type=int, default=200)
    parser.add_argument("--queries", type=int, default=50)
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


if __name__ == "__main__":
    main()
