"""The collectors' HTTP client on its own: what it takes from an answer's headers."""

import unittest

import support  # noqa: F401  (the package on the path)

from usage_server import fetch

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
