"""A provider's remote usage service as both the Claude and the Codex collectors call it: a refused
login asks to sign in again, a 429 backs off, anything else unusual is a passing failure."""

from .. import fetch
from ..snapshot import failed, unavailable
from . import format_wait

MAX_BACKOFF = 600  # a 429 that goes on is asked again every 10 minutes


class UsageService:
    def __init__(self, name, url, request, sign_in_again):
        self.name = name  # as the person knows the provider: "Claude", "Codex"
        self.url = url
        self.request = request
        self.sign_in_again = sign_in_again
        self.throttled = 0  # 429 answers in a row
        self.not_before = None  # after a 429: no request before this instant

    def _limiting(self, wait):
        return failed(f"{self.name}'s usage service is limiting requests; next try in {format_wait(wait)}",
                      retry_in=wait)

    def get(self, headers, now, poll_interval):
        """The answer's body when the service gave figures, else the Outcome that says why not."""
        if self.not_before is not None and now < self.not_before:
            # Asked early (a wake from sleep, another caller's pace): the back-off holds all the same.
            return self._limiting(self.not_before - now)
        try:
            answer = self.request("GET", self.url, headers, timeout=8)
        except fetch.FetchError as error:
            return failed(f"Cannot reach {self.name}'s usage service ({error})")
        if answer.status == 429:
            # A login can be throttled for hours, with a Retry-After of 0 or none: never sooner than
            # the poll interval, doubling while it goes on; Retry-After may only lengthen the wait.
            self.throttled += 1
            wait = min(MAX_BACKOFF, poll_interval * 2 ** min(self.throttled - 1, 20))
            wait = max(wait, fetch.retry_after_seconds(answer.headers.get("retry-after"), now) or 0)
            self.not_before = now + wait
            return self._limiting(wait)
        self.throttled, self.not_before = 0, None
        if answer.status in (401, 403):
            return unavailable(self.sign_in_again)
        if answer.status != 200:
            return failed(f"{self.name}'s usage service answered HTTP {answer.status}")
        return answer.body

    def unexpected(self):
        return failed(f"Unexpected answer from {self.name}'s usage service")
