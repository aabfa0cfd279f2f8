"""Claude: Claude Code's OAuth login, read-only, and its usage endpoint."""

import os

from .. import fetch, shapes
from ..snapshot import Reading, Window, failed, figures, unavailable
from . import format_wait, home, read_small_file

USAGE_URL = "https://api.anthropic.com/api/oauth/usage"
SIGN_IN = "Sign in with Claude Code"
SIGN_IN_AGAIN = "Sign in again with Claude Code"
LIVE = "Live from Claude's usage service"
MAX_BACKOFF = 3600


def credentials_path(env):
    config_dir = env.get("CLAUDE_CONFIG_DIR")
    if config_dir:
        return os.path.join(config_dir, ".credentials.json")
    return os.path.join(home(env), ".claude", ".credentials.json")


def read_access_token(path, now):
    """The access token, or the Outcome that says why there is none. Never refreshed here: that
    would rotate Claude Code's own login."""
    try:
        document = shapes.load(read_small_file(path))
    except FileNotFoundError:
        return unavailable(SIGN_IN)
    except OSError:
        return unavailable("Cannot read Claude Code's login file")
    except ValueError:
        return unavailable("Claude Code's login file is unreadable: sign in with Claude Code")
    oauth = document.get("claudeAiOauth") if isinstance(document, dict) else None
    token = oauth.get("accessToken") if isinstance(oauth, dict) else None
    if not isinstance(token, str) or not token:
        return unavailable(SIGN_IN)
    expires_at = oauth.get("expiresAt")
    if isinstance(expires_at, (int, float)) and not isinstance(expires_at, bool) \
            and expires_at / 1000 <= now:
        return unavailable("Login expired: sign in again with Claude Code")
    return token


def _window(answer, key):
    value = answer.get(key)
    if value is None:
        return None  # a window that has not started
    value = shapes.obj(value, key)
    return Window(shapes.number(value.get("utilization"), f"{key}.utilization"),
                  shapes.optional_instant(value.get("resets_at"), f"{key}.resets_at"))


def parse_usage(body):
    answer = shapes.obj(shapes.load(body), "the answer")
    if "five_hour" not in answer and "seven_day" not in answer:
        raise ValueError("no usage windows")
    return Reading(primary=_window(answer, "five_hour"), secondary=_window(answer, "seven_day"))


class ClaudeCollector:
    def __init__(self, env, request=fetch.request):
        self.env = env
        self.url = env.get("GAUGEWELL_CLAUDE_USAGE_URL") or USAGE_URL
        self.request = request
        self.throttled = 0  # 429 answers in a row

    def collect(self, now, poll_interval=60):
        token = read_access_token(credentials_path(self.env), now)
        if not isinstance(token, str):
            return token
        headers = {"Authorization": f"Bearer {token}", "anthropic-beta": "oauth-2025-04-20",
                   "Accept": "application/json", "User-Agent": "quotasphere-usage-server"}
        try:
            answer = self.request("GET", self.url, headers, timeout=8)
        except fetch.FetchError as error:
            return failed(f"Cannot reach Claude's usage service ({error})")
        if answer.status == 429:
            self.throttled += 1
            wait = fetch.retry_after_seconds(answer.headers.get("retry-after"), now) \
                or min(MAX_BACKOFF, poll_interval * 2 ** self.throttled)
            return failed(f"Claude is limiting usage checks; next try in {format_wait(wait)}", retry_in=wait)
        self.throttled = 0
        if answer.status in (401, 403):
            return unavailable(SIGN_IN_AGAIN)
        if answer.status != 200:
            return failed(f"Claude's usage service answered HTTP {answer.status}")
        try:
            return figures(parse_usage(answer.body), LIVE)
        except ValueError:
            return failed("Unexpected answer from Claude's usage service")
