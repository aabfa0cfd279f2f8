"""Claude: Claude Code's OAuth login, read-only, and its usage endpoint."""

import re

from .. import NAME, fetch, shapes
from ..declarations import PRIMARY, SECONDARY, Declaration, Login, WindowDeclaration
from ..snapshot import Reading, Window, figures, unavailable
from . import claude_statusline, log_unknown, read_small_file, unknown_name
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
    """A window object ({utilization, resets_at}); None when the service sent null: no such window.
    A window whose resets_at is null is one that has not started."""
    if value is None:
        return None
    value = shapes.obj(value, what)
    return Window(shapes.number(value.get("utilization"), f"{what}.utilization"),
                  shapes.optional_instant(value.get("resets_at"), f"{what}.resets_at"))


def _window_id(name):
    return SERVICE_WINDOWS.get(name, name)


def model_window_id(model_id):
    """A model's own weekly window, named in the snapshot's id alphabet."""
    return "weekly_" + re.sub(r"[^a-z0-9_]", "_", model_id.lower())[:56]


def _older_listed_window(limit):
    """An entry of the older `limits` form: a window named by `id` or `type`, its length in
    `window_seconds` where given."""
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


# The newer `limits` form names each window by its kind; without a kind, its group says.
LIMIT_KINDS = {"session": PRIMARY, "weekly_all": SECONDARY}
LIMIT_GROUPS = {"session": "session", "weekly": "weekly_all"}


def _listed_window(limit, unknown):
    """(window id, Window) of one `limits` entry, or None when it adds nothing; what cannot be
    placed is named in `unknown`."""
    limit = shapes.obj(limit, "a limit")
    if limit.get("is_active") is False:
        return None
    kind = limit.get("kind")
    if kind is None and ("id" in limit or "type" in limit):
        return _older_listed_window(limit)
    scope = limit.get("scope")
    model = scope.get("model") if isinstance(scope, dict) else None
    model = model if isinstance(model, dict) else None
    if kind is None:
        group = limit.get("group")
        kind = "weekly_scoped" if group == "weekly" and model else LIMIT_GROUPS.get(group)
        if kind is None:
            unknown.append(unknown_name("limits group", group) if isinstance(group, str) else "limits entry without a kind")
            return None
    used = limit["percent"] if limit.get("percent") is not None else limit.get("utilization")
    window = Window(shapes.number(used, f"limits {kind}.percent"),
                    shapes.optional_instant(limit.get("resets_at"), f"limits {kind}.resets_at"))
    if kind in LIMIT_KINDS:
        return LIMIT_KINDS[kind], window
    if kind != "weekly_scoped":
        unknown.append(unknown_name("limits kind", kind))
        return None
    model_id, name = (model or {}).get("id"), (model or {}).get("display_name")
    model_id = model_id if isinstance(model_id, str) and model_id else name
    if not isinstance(model_id, str) or not model_id:
        unknown.append("limits weekly_scoped without a model")
        return None
    name = name if isinstance(name, str) and name else model_id
    return model_window_id(model_id), Window(window.used_pct, window.resets_at, WEEK, f"Weekly {name}")


# Minor units per major one, where not a hundred (ISO 4217).
MINOR_DIGITS = {**dict.fromkeys("BIF CLP DJF GNF ISK JPY KMF KRW PYG RWF UGX VND VUV XAF XOF XPF".split(), 0),
                **dict.fromkeys("BHD IQD JOD KWD LYD OMR TND".split(), 3)}


def _amount(value, what):
    """(amount in minor units or None, currency or None) of a spend amount {amount_minor, currency}."""
    if not isinstance(value, dict):
        return None, None
    currency = value.get("currency")
    amount = value.get("amount_minor")
    return (None if amount is None else shapes.number(amount, f"{what}.amount_minor"),
            currency if isinstance(currency, str) else None)


def _money(spend, extra):
    """The extra usage's (spent, limit, currency) in the currency's major units, each None when
    unknown: from `spend` where given, else from the extra usage's own figures."""
    spend = spend if isinstance(spend, dict) else {}
    spent, spent_currency = _amount(spend.get("used"), "spend.used")
    limit, limit_currency = _amount(spend.get("limit"), "spend.limit")
    currency = spent_currency or limit_currency or extra.get("currency")
    if not isinstance(currency, str) or not re.fullmatch(r"[A-Z]{3}", currency):
        return None, None, None
    if spent is None and extra.get("used_credits") is not None:
        spent = shapes.number(extra["used_credits"], "used_credits")
    if limit is None and extra.get("monthly_limit") is not None:
        limit = shapes.number(extra["monthly_limit"], "monthly_limit")
    digits = MINOR_DIGITS.get(currency, 2)
    major = (lambda minor: None if minor is None else round(minor / 10 ** digits, digits))
    return major(spent), major(limit), currency


def _extra_usage(value, spend):
    """Monthly extra usage beyond the plan's windows, when the person turned it on."""
    value = shapes.obj(value, EXTRA_USAGE)
    if value.get("is_enabled") is not True:
        return None
    try:
        spent, limit, currency = _money(spend, value)
    except ValueError:
        spent = limit = currency = None
    money = (("spent", spent), ("limit", limit), ("currency", currency))
    if value.get("utilization") is not None:
        return Window(shapes.number(value["utilization"], "extra_usage.utilization"), fields=money)
    used = shapes.number(value.get("used_credits"), "used_credits")
    monthly = shapes.number(value.get("monthly_limit"), "monthly_limit")
    return Window(100 * used / monthly if monthly > 0 else 100.0, fields=money)


def _or_none(read, *args):
    """A window beyond the two rings that has the wrong shape is left out rather than costing the
    rings their figures."""
    try:
        return read(*args)
    except ValueError:
        return None


# A model's weekly window the flat fields name too: there the flat field wins.
FLAT_MODEL_WINDOWS = {"opus": "seven_day_opus", "sonnet": "seven_day_sonnet"}
# The answer's keys that are no window of their own, or read apart.
NOT_WINDOWS = {"five_hour", "seven_day", "limits", EXTRA_USAGE, "spend"}


class ClaudeWindows:
    """Claude's windows as its sources tell them, and the rings they make. A source given first
    wins where two describe the same window (the usage service's flat fields before its `limits`
    list); a later one adds the windows the earlier lacked."""

    def __init__(self):
        self.windows = {}
        self.unknown = []

    def add(self, window_id, window):
        if window is not None:
            self.windows.setdefault(window_id, window)

    def rings(self):
        """The five-hour window and the weekly one; without the five-hour window, the weekly one and
        a model's own weekly window; with neither, the extra usage."""
        models = [window_id for window_id in self.windows if window_id.startswith("weekly_")]
        order = [PRIMARY, SECONDARY, *models, *FLAT_MODEL_WINDOWS.values()]
        found = [window_id for window_id in order if window_id in self.windows][:2]
        return tuple(found or [window_id for window_id in (EXTRA_USAGE,) if window_id in self.windows])

    def reading(self):
        return Reading(dict(self.windows), rings=self.rings(), unknown=tuple(dict.fromkeys(self.unknown)))


def _weekly_label(name):
    """A label for a flat seven_day_* window no declaration names."""
    return "Weekly " + name.removeprefix("seven_day_").replace("_", " ")


def parse_usage(body):
    answer = shapes.obj(shapes.load(body), "the answer")
    if not answer.keys() & {"five_hour", "seven_day", "limits", EXTRA_USAGE}:
        raise ValueError("no usage windows")
    found = ClaudeWindows()
    for name, window_id in SERVICE_WINDOWS.items():
        found.add(window_id, _window(answer.get(name), name))
    for name, value in answer.items():
        if name.startswith("seven_day_") and (window := _or_none(_window, value, name)):
            if all(declared.id != name for declared in WINDOWS):
                window = Window(window.used_pct, window.resets_at, WEEK, _weekly_label(name))
            found.add(name, window)
        elif name not in NOT_WINDOWS and isinstance(value, dict) and {"utilization", "resets_at"} <= value.keys():
            found.unknown.append(unknown_name("key", name))
    for limit in answer["limits"] if isinstance(answer.get("limits"), list) else ():
        if listed := _or_none(_listed_window, limit, found.unknown):
            window_id, window = listed
            flat = FLAT_MODEL_WINDOWS.get((window.label or "").removeprefix("Weekly ").lower())
            if not (window_id.startswith("weekly_") and flat in found.windows):
                found.add(window_id, window)
    if answer.get(EXTRA_USAGE) is not None:
        found.add(EXTRA_USAGE, _or_none(_extra_usage, answer[EXTRA_USAGE], answer.get("spend")))
    return found.reading()


class ClaudeCollector:
    def __init__(self, env, request=fetch.request):
        self.env = env
        self.service = UsageService("Claude", env.get("GAUGEWELL_CLAUDE_USAGE_URL") or USAGE_URL, request,
                                    SIGN_IN_AGAIN)
        self.statusline = claude_statusline.StatuslineSource(env, LOGIN.folder(env), parse_usage)

    def collect(self, now, poll_interval=60):
        # Claude Code's own status line may have fresher figures, or be the only source allowed.
        return self.statusline.collect(now, poll_interval, self._from_endpoint)

    def _from_endpoint(self, now, poll_interval):
        token = read_access_token(credentials_path(self.env), now)
        if not isinstance(token, str):
            return token
        headers = {"Authorization": f"Bearer {token}", "anthropic-beta": "oauth-2025-04-20",
                   "Accept": "application/json", "User-Agent": NAME}
        body = self.service.get(headers, now, poll_interval)
        if not isinstance(body, bytes):
            return body
        try:
            reading = parse_usage(body)
        except ValueError:
            return self.service.unexpected()
        log_unknown("Claude", reading.unknown)
        return figures(reading, LIVE)


DECLARATION = Declaration(id="claude", windows=WINDOWS, no_figures=SIGN_IN,
                          pace="remote", collector=ClaudeCollector, login=LOGIN,
                          fields=(("source", None),))  # "statusline" or "endpoint": where the figures came from
