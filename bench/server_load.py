#!/usr/bin/env python3
"""Load on the usage server: 1,000 clients at once, 100 connections one after another, and a client
that trickles its request, while a prober opens a fresh connection every 100 ms and times the answer.

Runs the real server (`server.py --demo`) on a free port, so it needs no lock on port 8000:
    python3 bench/server_load.py
Prints the figures; exits 1 when a probe failed or waited more than a second.
"""

import asyncio
import os
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server", "server.py")
PROBE_EVERY = 0.1
PROBE_LIMIT = 1.0
CLIENTS_AT_ONCE = 1000
SEQUENTIAL = 100


class Prober(threading.Thread):
    """A new client every 100 ms on its own thread: the server must answer each one promptly."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.phase = "start"
        self.latencies = {}
        self.failures = {}
        self.stopping = threading.Event()

    def run(self):
        head = f"OPTIONS /api/stream HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\nConnection: close\r\n\r\n".encode()
        while not self.stopping.wait(PROBE_EVERY):
            phase, started = self.phase, time.monotonic()
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=5) as sock:
                    sock.sendall(head)
                    answer = sock.recv(64)
                if not answer.startswith(b"HTTP/1.1 204"):
                    raise OSError(f"answer {answer[:20]!r}")
                self.latencies.setdefault(phase, []).append(time.monotonic() - started)
            except OSError as error:
                self.failures.setdefault(phase, []).append(str(error))


async def request(port, head, read_all=True):
    """(status, seconds to the status line, reader, writer)."""
    started = time.monotonic()
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(head)
    line = await reader.readline()
    status = int(line.split()[1]) if line else 0
    if read_all:
        await reader.read()
        writer.close()
    return status, time.monotonic() - started, reader, writer


def counted(statuses):
    return ", ".join(f"{count} × {status}" for status, count in sorted(
        {s: statuses.count(s) for s in set(statuses)}.items()))


async def at_once(port, head, keep_open):
    started = time.monotonic()
    results = await asyncio.gather(*(request(port, head, read_all=False) for _ in range(CLIENTS_AT_ONCE)),
                                   return_exceptions=True)
    answered = time.monotonic() - started
    failed = [r for r in results if isinstance(r, BaseException)]
    ok = [r for r in results if not isinstance(r, BaseException)]
    if keep_open:
        await asyncio.sleep(keep_open)
    for _, _, _, writer in ok:
        writer.close()
    waits = sorted(r[1] for r in ok)
    return (f"{counted([r[0] for r in ok])}{f', {len(failed)} failed' if failed else ''}; "
            f"all answered within {answered:.2f} s (median {statistics.median(waits) * 1000:.0f} ms)")


async def sequential(port, head):
    waits = []
    started = time.monotonic()
    statuses = []
    for _ in range(SEQUENTIAL):
        status, wait, _, _ = await request(port, head)
        statuses.append(status)
        waits.append(wait)
    total = time.monotonic() - started
    return (f"{counted(statuses)} in {total:.2f} s; mean {statistics.mean(waits) * 1000:.1f} ms, "
            f"max {max(waits) * 1000:.1f} ms")


async def trickle(port):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    started = time.monotonic()
    head = f"GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Slow: ".encode()
    sent = 0

    async def drip():
        nonlocal sent
        for byte in head + b"a" * 100:
            writer.write(bytes([byte]))
            sent += 1
            await asyncio.sleep(0.5)

    dripping = asyncio.create_task(drip())
    line = await reader.readline()
    dropped = time.monotonic() - started
    dripping.cancel()
    writer.close()
    return f"answered {line.decode().strip() or '(closed)'} after {dropped:.1f} s and {sent} bytes"


def server_figures(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    threads = len(os.listdir(f"/proc/{pid}/task"))
    return f"cpu {cpu:.2f} s so far, {rss / 1024:.0f} MB resident, {threads} threads"


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    with tempfile.TemporaryDirectory() as home:
        env = {"PATH": os.environ["PATH"], "HOME": home, "XDG_STATE_HOME": home}
        server = subprocess.Popen([sys.executable, SERVER, "--demo", "--port", "0"], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            port = int(server.stderr.readline().split("127.0.0.1:")[1].split()[0])
            return asyncio.run(run(port, server.pid))
        finally:
            server.terminate()
            server.wait(10)


async def run(port, pid):
    prober = Prober(port)
    prober.start()
    host = f"Host: 127.0.0.1:{port}\r\n"
    stream = f"GET /api/stream HTTP/1.1\r\n{host}\r\n".encode()
    clip = f"GET /liquid-loop.mp4 HTTP/1.1\r\n{host}Range: bytes=0-1023\r\nConnection: close\r\n\r\n".encode()
    phases = [
        (f"{CLIENTS_AT_ONCE} stream clients at once, held 3 s", at_once(port, stream, keep_open=3)),
        (f"{CLIENTS_AT_ONCE} clip requests at once", at_once(port, clip, keep_open=0)),
        (f"{SEQUENTIAL} connections one after another", sequential(port, clip)),
        ("a client trickling its request head", trickle(port)),
    ]
    rows = []
    for name, work in phases:
        prober.phase = name
        rows.append((name, await work))
        rows.append(("  server", server_figures(pid)))
    prober.stopping.set()
    prober.join()

    worst_ok = True
    width = max(len(name) for name, _ in rows)
    for name, figure in rows:
        print(f"{name:<{width}}  {figure}")
    print("\nA new client during each phase (a connection every 100 ms, OPTIONS /api/stream):")
    for name, _ in phases:
        waits = prober.latencies.get(name, [])
        failures = prober.failures.get(name, [])
        slowest = max(waits, default=0)
        worst_ok &= not failures and slowest <= PROBE_LIMIT
        print(f"  {name:<{width}}  {len(waits)} answered, median {statistics.median(waits or [0]) * 1000:.1f} ms, "
              f"max {slowest * 1000:.1f} ms, {len(failures)} failed")
    return 0 if worst_ok else 1


if __name__ == "__main__":
    sys.exit(main())
