"""Claude: Claude Code's OAuth login, read-only, and its usage endpoint."""

import re

from .. import fetch, shapes
from ..declarations import PRIMARY, SECONDARY, Declaration, Login, WindowDeclaration
from ..snapshot import Reading, Window, figures, unavailable
from . import read_small_file
from .service import UsageService

USAGE_URL = "https://api.anthropic.com/api/oauth/usage"
SIGN_IN = "Sign in with Claude Code"
SIGN_IN_AGAIN = "Sign in again with Claude Code"
LIVE = "Live from Claude's usage service"
LOGIN = Login(config_env="CLAUDE_CONFIG_DIR", default_dir=".claude", file=".credentials.json")
HOUR, WEEK = 3600, 7 * 24 * 3600
EXTRA_USAGE = "extra_usage"
# The service's window names, and the ids they take here where they are the two rings.
SERVICE_WINDOWS = {"five_hour": PRIMARY, "seven_day": SECONDARY}
WINDOWS = (
    WindowDeclaration(PRIMARY, "5-hour", 5 * HOUR),
    WindowDeclaration(SECONDARY, "Weekly", WEEK),
    WindowDeclaration("seven_day_opus", "Weekly Opus", WEEK),
    WindowDeclaration("seven_day_sonnet", "Weekly Sonnet", WEEK),
    WindowDeclaration("seven_day_oauth_apps", "Weekly apps", WEEK),
    WindowDeclaration(EXTRA_USAGE, "Extra usage", None),  # monthly credits; the service gives no reset
)


def credentials_path(env):
    return LOGIN.path(env)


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


def _window(value, what):
    """A window object ({utilization, resets_at}); None when the service sent null (not started)."""
    if value is None:
        return None
    value = shapes.obj(value, what)
    return Window(shapes.number(value.get("utilization"), f"{what}.utilization"),
                  shapes.optional_instant(value.get("resets_at"), f"{what}.resets_at"))


def _window_id(name):
    return SERVICE_WINDOWS.get(name, name)


def _listed_window(limit):
    """One entry of the newer `limits` list: a window named by `id` or `type`, its length in
    `window_seconds` where given."""
    limit = shapes.obj(limit, "a limit")
    name = limit.get("id") if isinstance(limit.get("id"), str) else limit.get("type")
    if not isinstance(name, str) or not re.fullmatch(r"[A-Za-z0-9_.-]{1,64}", name):
        raise ValueError("a limit without a usable name")
    window = _window(limit, name)
    length = limit.get("window_seconds")
    label = limit.get("label")
    return _window_id(name.lower()), Window(
        window.used_pct, window.resets_at,
        None if length is None else shapes.number(length, f"{name}.window_seconds"),
        label if isinstance(label, str) and label else None)


def _extra_usage(value):
    """Monthly credits beyond the plan's windows, when the person turned them on."""
    value = shapes.obj(value, EXTRA_USAGE)
    if value.get("is_enabled") is not True:
        return None
    if value.get("utilization") is not None:
        return Window(shapes.number(value["utilization"], "extra_usage.utilization"))
    used = shapes.number(value.get("used_credits"), "used_credits")
    limit = shapes.number(value.get("monthly_limit"), "monthly_limit")
    return Window(100 * used / limit if limit > 0 else 100.0)


def _or_none(read, *args):
    """A window beyond the two rings that has the wrong shape is left out rather than costing the
    rings their figures."""
    try:
        return read(*args)
    except ValueError:
        return None


def parse_usage(body):
    answer = shapes.obj(shapes.load(body), "the answer")
    if "five_hour" not in answer and "seven_day" not in answer and "limits" not in answer:
        raise ValueError("no usage windows")
    windows = {window_id: window for name, window_id in SERVICE_WINDOWS.items()
               if (window := _window(answer.get(name), name)) is not None}
    for name, value in answer.items():
        if name.startswith("seven_day_") and (window := _or_none(_window, value, name)):
            windows.setdefault(name, window)
    for limit in answer["limits"] if isinstance(answer.get("limits"), list) else ():
        if listed := _or_none(_listed_window, limit):
            windows.setdefault(*listed)
    if answer.get(EXTRA_USAGE) is not None and (window := _or_none(_extra_usage, answer[EXTRA_USAGE])):
        windows[EXTRA_USAGE] = window
    return Reading(windows)


class ClaudeCollector:
    def __init__(self, env, request=fetch.request):
        self.env = env
        self.service = UsageService("Claude", env.get("GAUGEWELL_CLAUDE_USAGE_URL") or USAGE_URL, request,
                                    SIGN_IN_AGAIN)

    def collect(self, now, poll_interval=60):
        token = read_access_token(credentials_path(self.env), now)
        if not isinstance(token, str):
            return token
        headers = {"Authorization": f"Bearer {token}", "anthropic-beta": "oauth-2025-04-20",
                   "Accept": "application/json", "User-Agent": "quotasphere-usage-server"}
        body = self.service.get(headers, now, poll_interval)
        if not isinstance(body, bytes):
            return body
        try:
            return figures(parse_usage(body), LIVE)
        except ValueError:
            return self.service.unexpected()


DECLARATION = Declaration(id="claude", label="Claude", windows=WINDOWS, app="Claude", no_figures=SIGN_IN,
                          pace="remote", collector=ClaudeCollector, login=LOGIN)
