"""What the collectors read from outside: an answer's headers, exchanges with a deadline, login files."""

import os
import tempfile
import threading
import time
import unittest

import support
from support import Dripping

from usage_server import fetch
from usage_server.collectors import claude

NOW = 1_800_000_000  # 2027-01-15T08:00:00Z


class RetryAfterTest(unittest.TestCase):
    def test_ascii_seconds_or_an_http_date_and_nothing_else(self):
        cases = [  # (Retry-After, seconds to wait or None)
            ("120", 120), (" 30 ", 30), ("0", 1), ("99999", 3600), ("000000007", 7),
            ("Fri, 15 Jan 2027 08:05:00 GMT", 300), ("Fri, 15 Jan 2027 07:00:00 GMT", 1),
            ("\u00b2", None), ("1\u00b2", None), ("\u0661\u0662", None), ("\uff11\uff12", None),
            ("1234567890", None), ("-5", None), ("1.5", None), ("+5", None), ("5s", None),
            ("", None), (None, None), ("soon", None), ("Fri, 15 Jan 2027 08:05:00 -0000", None),
            ("Fri, 15 Jan 2027 08:05:00 \u00b2", None),
        ]
        for value, seconds in cases:
            with self.subTest(value=value):
                self.assertEqual(fetch.retry_after_seconds(value, NOW), seconds)


if __name__ == "__main__":
    unittest.main()


def ends_within(seconds, function, *args):
    """(finished, what it returned or raised): the call runs on a thread that may be left behind."""
    result = {}

    def run():
        try:
            result["value"] = function(*args)
        except BaseException as error:  # noqa: BLE001 - handed back to the test
            result["value"] = error

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(seconds)
    return not thread.is_alive(), result.get("value")


class DeadlineTest(unittest.TestCase):
    def test_a_listener_that_drips_cannot_hold_an_exchange_past_its_deadline(self):
        cases = [  # (scheme, what comes first, then one byte at a time)
            ("https", b"\x16\x03\x03\x40\x00", b"\x00"),  # a TLS record that never completes
            ("http", b"HTTP/1.1 200 OK\r\n", b"a"),  # a header line that never ends
            ("http", b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", b"{"),  # a body that never ends
        ]
        for scheme, first, drip in cases:
            with self.subTest(scheme=scheme, first=first):
                listener = Dripping(first, drip)
                self.addCleanup(listener.stop)
                started = time.monotonic()
                finished, outcome = ends_within(4, fetch.request, "GET", f"{scheme}://127.0.0.1:{listener.port}/",
                                                {}, None, 1.0, True)
                self.assertTrue(finished, "still held by the listener")
                self.assertLess(time.monotonic() - started, 2.0)
                self.assertIsInstance(outcome, fetch.FetchError)
                self.assertEqual(str(outcome), "timed out")


class RegularFileTest(unittest.TestCase):
    def test_only_a_regular_file_is_read_as_a_login(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        path = os.path.join(folder.name, ".credentials.json")
        cases = [  # (what is in the login's place, how it is made, the status of a read)
            ("a FIFO", lambda: os.mkfifo(path), "Cannot read Claude Code's login file"),
            ("a device", lambda: os.symlink("/dev/zero", path), "Cannot read Claude Code's login file"),
            ("a folder", lambda: os.mkdir(path), "Cannot read Claude Code's login file"),
            ("a link to a login", lambda: os.symlink(support.fixture_path("claude_credentials.json"), path), None),
        ]
        for what, make, status in cases:
            with self.subTest(what):
                if os.path.isdir(path) and not os.path.islink(path):
                    os.rmdir(path)
                elif os.path.lexists(path):
                    os.unlink(path)
                make()
                finished, token = ends_within(2, claude.read_access_token, path, NOW)
                self.assertTrue(finished, "held by the file")
                if status is None:
                    self.assertEqual(token, "sk-ant-oat01-test-access-token")
                else:
                    self.assertEqual(token.status, status)
