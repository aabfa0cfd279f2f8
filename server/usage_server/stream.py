"""Server-Sent Events: the encoding, one client's bounded send queue, the hub that pushes the
latest snapshot to every client, and the source that serves a hub's snapshots.

A source is what the HTTP side serves, whatever makes the figures: `run()` for the server's life,
`current()` the snapshot a stream client would hold now, `play(client)` feeds one stream client
until its stream should end, and `want_refresh`/`forget_refresh` hear the refresh interval that
one of the application's streams asks for."""

import asyncio
import fcntl
import struct
import termios
import time

KEEPALIVE_COMMENT = b": keepalive\n\n"
FIRST_SNAPSHOT_WAIT = 5.0  # a one-shot request just after start waits for the first snapshot


def encode_event(text):
    """One SSE message; a text with line breaks becomes several data lines."""
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    return "".join(f"data: {line}\n" for line in lines).encode("utf-8") + b"\n"


def unsent_bytes(transport):
    """What we wrote that the client has not taken: our buffer, and what waits in the kernel's send
    queue (on loopback a client that reads nothing leaves it there once its window is full)."""
    waiting = transport.get_write_buffer_size()
    sock = transport.get_extra_info("socket")
    if sock is not None and hasattr(termios, "TIOCOUTQ"):
        try:
            waiting += struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, b"\0\0\0\0"))[0]
        except OSError:
            pass
    return waiting


class StreamClient:
    def __init__(self, transport, max_unsent):
        self.transport = transport
        self.max_unsent = max_unsent
        self.stalled_since = None  # since when it has had unsent data without taking any

    def send(self, data):
        if self.transport.is_closing():
            return
        self.transport.write(data)
        # A client that does not read must not make us hold its messages without end.
        if self.transport.get_write_buffer_size() > self.max_unsent:
            self.transport.abort()

    def check_stall(self, limit, now=None):
        """Drops the client once data has waited for it `limit` seconds without it taking any."""
        if self.transport.is_closing():
            return
        now = time.monotonic() if now is None else now
        waiting = unsent_bytes(self.transport)
        if waiting == 0 or (self.stalled_since is not None and waiting < self.stalled_since[1]):
            # Nothing waits, or the client took some since the last look.
            self.stalled_since = (now, waiting) if waiting else None
        elif self.stalled_since is None:
            self.stalled_since = (now, waiting)
        elif now - self.stalled_since[0] >= limit:
            self.transport.abort()


class Hub:
    """The latest snapshot text; sent to each client on connect, on each change, and again after
    `keepalive` seconds without a message, so a silent stream means a lost one."""

    def __init__(self, keepalive):
        self.keepalive = keepalive
        self.text = None
        self.clients = set()
        self._last_sent = time.monotonic()
        self.has_text = asyncio.Event()

    def publish(self, text):
        if text != self.text:
            self.text = text
            self.has_text.set()
            self._broadcast()

    def add(self, client):
        self.clients.add(client)
        if self.text is not None:
            client.send(encode_event(self.text))

    def remove(self, client):
        self.clients.discard(client)

    def _broadcast(self):
        self._last_sent = time.monotonic()
        data = encode_event(self.text)
        for client in list(self.clients):
            client.send(data)

    async def repeat(self):
        while True:
            await asyncio.sleep(max(0.0, self._last_sent + self.keepalive - time.monotonic()))
            if time.monotonic() - self._last_sent >= self.keepalive:
                if self.text is None:
                    self._last_sent = time.monotonic()
                else:
                    self._broadcast()


class Broadcast:
    """A source whose snapshots every stream client gets alike, through one hub: those that
    `producer.run(hub)` publishes (the live and the demo figures), or, without a producer, those
    published into `hub` by hand."""

    def __init__(self, producer=None, keepalive=15.0):
        self.producer = producer
        self.hub = Hub(keepalive)

    async def run(self):
        if self.producer is None:
            await self.hub.repeat()
        else:
            await asyncio.gather(self.hub.repeat(), self.producer.run(self.hub))

    async def current(self):
        try:
            async with asyncio.timeout(FIRST_SNAPSHOT_WAIT):
                await self.hub.has_text.wait()
        except TimeoutError:
            pass
        return self.hub.text

    async def play(self, client):
        self.hub.add(client)
        try:
            await asyncio.get_running_loop().create_future()  # until the client goes
        finally:
            self.hub.remove(client)

    def want_refresh(self, stream, seconds):
        if hasattr(self.producer, "want_refresh"):
            self.producer.want_refresh(stream, seconds)

    def forget_refresh(self, stream):
        if hasattr(self.producer, "forget_refresh"):
            self.producer.forget_refresh(stream)
