"""Antigravity: its running language server or `agy` agent, found through /proc and asked over
Connect JSON."""

import json
import os
from dataclasses import dataclass

from .. import fetch, procfs, shapes
from ..declarations import PRIMARY, SECONDARY, Declaration, WindowDeclaration
from ..snapshot import Reading, Window, failed, figures, unavailable
from . import home, log_unknown, read_small_file, unknown_name

SERVICE_PATH = "/exa.language_server_pb.LanguageServerService/"
SUMMARY_PATH = SERVICE_PATH + "RetrieveUserQuotaSummary"  # newer servers; the IDE's older ones lack it
STATUS_PATH = SERVICE_PATH + "GetUserStatus"
REQUEST_BODY = json.dumps(
    {"metadata": {"ideName": "antigravity", "extensionName": "antigravity", "locale": "en"}}).encode()
LIVE = "Live from Antigravity"
START = "Start Antigravity"
NOT_ANSWERING = "Antigravity is not answering; start it again"
WEEKLY, GEMINI_WEEKLY = "weekly", "gemini_weekly"
FIVE_HOURS = 5 * 3600
# The quota summary's buckets: the five-hour ones feed the two rings as the pools do, the weekly
# ones the weekly windows.
BUCKETS = {"3p-5h": PRIMARY, "gemini-5h": SECONDARY, "3p-weekly": WEEKLY, "gemini-weekly": GEMINI_WEEKLY}
AGENT = "agy"  # Antigravity's command-line agent runs the same service
AGENT_TOKEN_ENV = b"ANTIGRAVITY_CSRF_TOKEN="
AGENT_TOKEN_FILE = (".gemini", "antigravity-cli", "csrf_token")
# The short pools' lengths are not reported; the history may tell them apart later.
WINDOWS = (
    WindowDeclaration(PRIMARY, "Claude and other models", None),
    WindowDeclaration(SECONDARY, "Gemini", None),
    WindowDeclaration(WEEKLY, "Claude and other models, weekly", 7 * 24 * 3600),
    WindowDeclaration(GEMINI_WEEKLY, "Gemini, weekly", 7 * 24 * 3600),
)


@dataclass(frozen=True)
class LanguageServer:
    pid: int
    start_time: str  # with the pid, names this very process: a pid can be reused
    csrf_token: str | None
    ports: tuple  # the ports its own sockets listen on: the only ones that get its token


def _option(argv, name):
    for i, arg in enumerate(argv):
        if arg == name and i + 1 < len(argv):
            return argv[i + 1]
        if arg.startswith(name + "="):
            return arg[len(name) + 1:]
    return None


def _is_ascii_number(text):
    return text.isascii() and text.isdigit()


def _usable_token(text):
    return text if text and text.isascii() and text.isprintable() and " " not in text else None


def agent_token(pid, argv, proc, home_dir):
    """The agent's CSRF token: from its arguments, else from its own environment, else from the
    file it keeps; None when it has none (it may need none). Never logged."""
    token = _option(argv, "--csrf_token")
    if token:
        return token
    try:
        with open(os.path.join(proc, pid, "environ"), "rb") as f:
            environ = f.read(1 << 20)
        for entry in environ.split(b"\0"):
            if entry.startswith(AGENT_TOKEN_ENV):
                return _usable_token(entry[len(AGENT_TOKEN_ENV):].decode("ascii", "replace"))
    except OSError:
        pass
    if home_dir is None:
        return None
    try:
        return _usable_token(read_small_file(os.path.join(home_dir, *AGENT_TOKEN_FILE), 4096)
                             .decode("ascii", "replace").strip())
    except (OSError, ValueError):
        return None


def _command_name(pid, proc):
    try:
        with open(os.path.join(proc, pid, "comm"), "rb") as f:
            return f.read(64).decode("utf-8", "replace").strip()
    except OSError:
        return None


def find_language_servers(proc="/proc", home_dir=None):
    """Antigravity's language servers and `agy` agents of this user, each with the ports it listens
    on itself. Its --extension_server_port counts only as one of those: another process listening
    there (another user's, or one that took the port) must not get the token."""
    servers = []
    for pid in sorted(filter(_is_ascii_number, os.listdir(proc)), key=int):
        try:
            with open(os.path.join(proc, pid, "cmdline"), "rb") as f:
                argv = f.read().decode("utf-8", "replace").split("\0")
            agent = bool(argv) and AGENT in (os.path.basename(argv[0]), _command_name(pid, proc))
            if not agent:
                if not argv or "language_server" not in os.path.basename(argv[0]):
                    continue
                if _option(argv, "--app_data_dir") != "antigravity" and "antigravity" not in argv[0].lower():
                    continue
            started = procfs.start_time(pid, proc)
            if started is None or not procfs.is_ours(pid, proc):
                continue
            ports = procfs.listening_ports(pid, proc)
        except OSError:
            continue  # gone meanwhile, or another user's process
        token = agent_token(pid, argv, proc, home_dir) if agent else _option(argv, "--csrf_token")
        servers.append(LanguageServer(int(pid), started, token, tuple(ports)))
    return servers


def still_listening(server, port, proc="/proc"):
    """The same process (pid and start time) still holds the listener on `port`."""
    try:
        return procfs.start_time(server.pid, proc) == server.start_time and \
            port in procfs.listening_ports(server.pid, proc)
    except OSError:
        return False


def _pool(windows):
    """The model with the least left speaks for its pool; on a tie, the one that resets first."""
    if not windows:
        return None
    return max(windows, key=lambda w: (w.used_pct, -(w.resets_at or 0)))


def _quota_window(quota):
    quota = shapes.obj(quota, "quotaInfo")
    # Zero values are left out of these answers: no fraction means nothing left.
    remaining = quota.get("remainingFraction")
    remaining = 0.0 if remaining is None else min(1.0, max(0.0, shapes.number(remaining, "remainingFraction")))
    return Window(100 * (1 - remaining), shapes.optional_instant(quota.get("resetTime"), "resetTime")), \
        quota.get("window") == "weekly"


def parse_user_status(body):
    answer = shapes.obj(shapes.load(body), "the answer")
    status = shapes.obj(answer.get("userStatus"), "userStatus")
    configs = shapes.obj(status.get("cascadeModelConfigData"), "cascadeModelConfigData").get("clientModelConfigs")
    if not isinstance(configs, list):
        raise ValueError("clientModelConfigs is not a list")
    pools = {window_id: [] for window_id in (PRIMARY, SECONDARY, WEEKLY, GEMINI_WEEKLY)}
    for config in configs:
        config = shapes.obj(config, "a model config")
        # Newer language servers also list each model's quotas by window ("5h", "weekly").
        quotas = config.get("quotaInfos")
        quotas = [config.get("quotaInfo")] + (quotas if isinstance(quotas, list) else [])
        label = config.get("label")
        gemini = isinstance(label, str) and label.startswith("Gemini")
        for quota in quotas:
            if quota is None:
                continue
            window, weekly = _quota_window(quota)
            pools[(GEMINI_WEEKLY if gemini else WEEKLY) if weekly else (SECONDARY if gemini else PRIMARY)].append(window)
    return Reading({window_id: window for window_id, windows in pools.items()
                    if (window := _pool(windows)) is not None})


def _fraction(bucket):
    """A bucket's remaining fraction in any of its spellings; none given is none left (these
    answers leave zeros out)."""
    remaining = bucket.get("remainingFraction")
    if remaining is None and isinstance(bucket.get("remaining"), (int, float)):
        remaining = bucket["remaining"]
    if remaining is None and isinstance(bucket.get("remaining"), dict):
        inner = bucket["remaining"]
        remaining = inner.get("remainingFraction")
        if remaining is None and inner.get("case") == "remainingFraction":
            remaining = inner.get("value")
    return 0.0 if remaining is None else min(1.0, max(0.0, shapes.number(remaining, "remainingFraction")))


def parse_quota_summary(body):
    """RetrieveUserQuotaSummary: {groups: [{displayName, buckets: [{bucketId, remainingFraction,
    resetTime, disabled}]}]}, possibly wrapped in `response` or `summary`."""
    answer = shapes.obj(shapes.load(body), "the answer")
    for wrapper in ("response", "summary"):
        if "groups" not in answer and isinstance(answer.get(wrapper), dict):
            answer = answer[wrapper]
    groups = answer.get("groups")
    if not isinstance(groups, list):
        raise ValueError("groups is not a list")
    pools = {window_id: [] for window_id in BUCKETS.values()}
    unknown = []
    for group in groups:
        buckets = shapes.obj(group, "a group").get("buckets")
        buckets = [] if buckets is None else buckets  # a group with nothing in it
        if not isinstance(buckets, list):
            raise ValueError("buckets is not a list")
        for bucket in buckets:
            bucket = shapes.obj(bucket, "a bucket")
            if bucket.get("disabled") is True:
                continue
            window_id = BUCKETS.get(bucket.get("bucketId"))
            if window_id is None:
                unknown.append(unknown_name("bucket", bucket.get("bucketId")))
                continue
            reset = shapes.optional_instant(bucket.get("resetTime"), "resetTime")
            length = FIVE_HOURS if window_id in (PRIMARY, SECONDARY) else None
            pools[window_id].append(Window(100 * (1 - _fraction(bucket)), reset, length))
    return Reading({window_id: window for window_id, windows in pools.items() if (window := _pool(windows)) is not None},
                   unknown=tuple(dict.fromkeys(unknown)))


def _unimplemented(answer):
    """The server has no quota summary: 404, or a Connect error whose code says so."""
    if answer.status == 404:
        return True
    try:
        error = shapes.load(answer.body)
    except ValueError:
        return False
    return isinstance(error, dict) and error.get("code") == "unimplemented"


class AntigravityCollector:
    def __init__(self, proc="/proc", request=fetch.request, env=None):
        self.proc = proc
        self.request = request
        self.home = home(env) if env is not None else None
        self.known = None  # (server, port, base URL) that answered last
        self.without_summary = set()  # (pid, start time) of servers that have no quota summary

    def collect(self, now, poll_interval=None):
        answer = None
        if self.known and still_listening(self.known[0], self.known[1], self.proc):
            answer = self._ask(self.known[0], self.known[2])
        if answer is None:
            # Port and token change when the IDE restarts, and a port it let go may be anyone's: look again.
            self.known = None
            servers = find_language_servers(self.proc, self.home)
            if not servers:
                return unavailable(START)
            answer = self._ask_any(servers)
            if answer is None:
                return unavailable(NOT_ANSWERING)
        parse, answer = answer
        try:
            reading = parse(answer.body)
        except ValueError:
            return failed("Unexpected answer from Antigravity")
        log_unknown("Antigravity", reading.unknown)
        return figures(reading, LIVE)

    def _ask_any(self, servers):
        for server in servers:
            for port in server.ports:
                for scheme in ("https", "http"):
                    base = f"{scheme}://127.0.0.1:{port}"
                    answer = self._ask(server, base)
                    if answer is not None:
                        self.known = (server, port, base)
                        return answer
        return None

    def _ask(self, server, base):
        """(the parser for it, the answer) from the quota summary, else from the user status where
        the server has no summary; None when this address does not answer."""
        who = (server.pid, server.start_time)
        if who not in self.without_summary:
            answer = self._post(server, base + SUMMARY_PATH)
            if answer is None:
                return None
            if answer.status == 200:
                return parse_quota_summary, answer
            if not _unimplemented(answer):
                return None
            self.without_summary.add(who)
        answer = self._post(server, base + STATUS_PATH)
        return (parse_user_status, answer) if answer is not None and answer.status == 200 else None

    def _post(self, server, url):
        headers = {"Content-Type": "application/json", "Connect-Protocol-Version": "1"}
        if server.csrf_token:
            headers["X-Codeium-Csrf-Token"] = server.csrf_token
        try:
            # Its certificate is self-signed: accepted here only because the port was just seen to
            # be the language server's own listener.
            return self.request("POST", url, headers, REQUEST_BODY, timeout=3, self_signed_loopback=True)
        except fetch.FetchError:
            return None


DECLARATION = Declaration(id="antigravity", windows=WINDOWS,
                          no_figures=START, pace="language_server", collector=lambda env: AntigravityCollector(env=env))
