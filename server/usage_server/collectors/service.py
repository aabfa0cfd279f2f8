"""A provider's remote usage service as both the Claude and the Codex collectors call it: a refused
login asks to sign in again, a 429 backs off, anything else unusual is a passing failure."""

from .. import fetch
from ..snapshot import failed, unavailable
from . import format_wait

MAX_BACKOFF = 3600


class UsageService:
    def __init__(self, name, url, request, sign_in_again):
        self.name = name  # as the person knows the provider: "Claude", "Codex"
        self.url = url
        self.request = request
        self.sign_in_again = sign_in_again
        self.throttled = 0  # 429 answers in a row

    def get(self, headers, now, poll_interval):
        """The answer's body when the service gave figures, else the Outcome that says why not."""
        try:
            answer = self.request("GET", self.url, headers, timeout=8)
        except fetch.FetchError as error:
            return failed(f"Cannot reach {self.name}'s usage service ({error})")
        if answer.status == 429:
            self.throttled += 1
            wait = fetch.retry_after_seconds(answer.headers.get("retry-after"), now) \
                or min(MAX_BACKOFF, poll_interval * 2 ** self.throttled)
            return failed(f"{self.name} is limiting usage checks; next try in {format_wait(wait)}",
                          retry_in=wait)
        self.throttled = 0
        if answer.status in (401, 403):
            return unavailable(self.sign_in_again)
        if answer.status != 200:
            return failed(f"{self.name}'s usage service answered HTTP {answer.status}")
        return answer.body

    def unexpected(self):
        return failed(f"Unexpected answer from {self.name}'s usage service")
