"""The collectors' HTTP client: one request, no redirects, a bounded answer, and errors that never
carry a header (so never a token)."""

import http.client
import ipaddress
import re
import socket
import ssl
import time
from dataclasses import dataclass
from email.utils import parsedate_to_datetime
from urllib.parse import urlsplit

MAX_ANSWER = 1 << 20
MAX_RETRY_AFTER = 3600


@dataclass(frozen=True)
class Answer:
    status: int
    headers: dict  # lower-case names
    body: bytes


class FetchError(Exception):
    pass


def is_loopback(host):
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


class Deadline:
    """One instant for a whole exchange: every wait on the socket gets only the time left, so a
    listener that drips a byte now and then cannot hold a collector past it."""

    def __init__(self, seconds):
        self.at = time.monotonic() + seconds

    def left(self):
        left = self.at - time.monotonic()
        if left <= 0:
            raise TimeoutError("the exchange took too long")
        return left


class _DeadlineWaits:
    """Gives each wait of a socket only the time left before its deadline."""

    deadline = None

    def _arm(self):
        if self.deadline is not None:
            self.settimeout(self.deadline.left())

    def recv(self, *args):
        self._arm()
        return super().recv(*args)

    def recv_into(self, *args):
        self._arm()
        return super().recv_into(*args)

    def send(self, *args):
        self._arm()
        return super().send(*args)

    def sendall(self, *args):
        self._arm()
        return super().sendall(*args)


class _DeadlineSocket(_DeadlineWaits, socket.socket):
    def connect(self, address):
        self._arm()
        return super().connect(address)


class _DeadlineSSLSocket(_DeadlineWaits, ssl.SSLSocket):
    def do_handshake(self, *args):
        self._arm()
        return super().do_handshake(*args)


def _open_socket(host, port, deadline):
    """A connected socket whose every wait is bounded by the deadline. The name lookup itself is the
    resolver's and cannot be bounded here; the addresses used in tests are literal."""
    error = None
    for family, kind, protocol, _, address in socket.getaddrinfo(host, port, 0, socket.SOCK_STREAM):
        sock = _DeadlineSocket(family, kind, protocol)
        sock.deadline = deadline
        try:
            sock.connect(address)
            return sock
        except OSError as failure:
            error = failure
            sock.close()
    raise error or OSError("no address")


class _Connection(http.client.HTTPConnection):
    def __init__(self, host, port, deadline, context=None):
        super().__init__(host, port or (443 if context else 80), timeout=deadline.left())
        self.deadline = deadline
        self.context = context

    def connect(self):
        sock = _open_socket(self.host, self.port, self.deadline)
        if self.context is not None:
            try:
                sock = self.context.wrap_socket(sock, server_hostname=self.host, do_handshake_on_connect=False)
                sock.deadline = self.deadline
                sock.do_handshake()
            except BaseException:
                sock.close()
                raise
        self.sock = sock


def _connection(url, deadline, self_signed_loopback):
    parts = urlsplit(url)
    host = parts.hostname or ""
    if parts.scheme == "https":
        context = ssl.create_default_context()
        context.sslsocket_class = _DeadlineSSLSocket
        if self_signed_loopback and host == "127.0.0.1":
            # A local language server presents a self-signed certificate, on the loopback only.
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
        return _Connection(host, parts.port, deadline, context)
    if parts.scheme == "http" and is_loopback(host):
        return _Connection(host, parts.port, deadline)
    # Credentials travel only over HTTPS, except to a local fake or the local language server.
    raise FetchError(f"refusing to send credentials over {parts.scheme or 'an unknown scheme'} to {host}")


def _describe(error):
    if isinstance(error, ssl.SSLCertVerificationError):
        return "certificate not trusted"
    if isinstance(error, (socket.timeout, TimeoutError)):
        return "timed out"
    if isinstance(error, ConnectionRefusedError):
        return "connection refused"
    if isinstance(error, socket.gaierror):
        return "name not found"
    if isinstance(error, ssl.SSLError):
        return "TLS failed"
    return "connection failed"


def request(method, url, headers, body=None, timeout=10.0, self_signed_loopback=False):
    """One exchange, all of it (connection, TLS, request, answer) within `timeout` seconds."""
    connection = _connection(url, Deadline(timeout), self_signed_loopback)
    parts = urlsplit(url)
    target = (parts.path or "/") + (f"?{parts.query}" if parts.query else "")
    try:
        connection.request(method, target, body=body, headers=headers)
        response = connection.getresponse()
        data = response.read(MAX_ANSWER + 1)
        if len(data) > MAX_ANSWER:
            raise FetchError("answer too large")
        return Answer(response.status, {k.lower(): v for k, v in response.getheaders()}, data)
    except (OSError, http.client.HTTPException) as error:
        raise FetchError(_describe(error)) from None
    finally:
        connection.close()


def retry_after_seconds(value, now):
    """Seconds to wait from a Retry-After value (seconds or an HTTP date), bounded; None if unreadable."""
    if not value:
        return None
    value = value.strip()
    # ASCII digits only: str.isdigit also takes "²" and other digits that int() refuses.
    if re.fullmatch(r"[0-9]{1,9}", value):
        seconds = int(value)
    elif re.fullmatch(r"[A-Za-z0-9 ,:-]{1,64}", value):
        try:
            instant = parsedate_to_datetime(value)
        except (TypeError, ValueError, IndexError, OverflowError):
            return None
        if instant.tzinfo is None:
            return None
        seconds = instant.timestamp() - now
    else:
        return None
    return min(MAX_RETRY_AFTER, max(1.0, float(seconds)))
