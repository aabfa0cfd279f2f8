"""The collectors' HTTP client: one request, no redirects, a bounded answer, and errors that never
carry a header (so never a token)."""

import http.client
import ipaddress
import re
import socket
import ssl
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


def _connection(url, timeout, self_signed_loopback):
    parts = urlsplit(url)
    host = parts.hostname or ""
    if parts.scheme == "https":
        context = ssl.create_default_context()
        if self_signed_loopback and host == "127.0.0.1":
            # Antigravity's language server presents a self-signed certificate on the loopback only.
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
        return http.client.HTTPSConnection(host, parts.port, timeout=timeout, context=context)
    if parts.scheme == "http" and is_loopback(host):
        return http.client.HTTPConnection(host, parts.port, timeout=timeout)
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
    connection = _connection(url, timeout, self_signed_loopback)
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
