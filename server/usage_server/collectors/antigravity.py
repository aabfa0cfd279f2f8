"""Antigravity: its running language server, found through /proc and asked over Connect JSON."""

import json
import os
from dataclasses import dataclass

from .. import fetch, procfs, shapes
from ..declarations import PRIMARY, SECONDARY, Declaration, WindowDeclaration
from ..snapshot import Reading, Window, failed, figures, unavailable

STATUS_PATH = "/exa.language_server_pb.LanguageServerService/GetUserStatus"
REQUEST_BODY = json.dumps(
    {"metadata": {"ideName": "antigravity", "extensionName": "antigravity", "locale": "en"}}).encode()
LIVE = "Live from Antigravity"
START = "Start Antigravity"
NOT_ANSWERING = "Antigravity is not answering; start it again"
WEEKLY, GEMINI_WEEKLY = "weekly", "gemini_weekly"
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


def find_language_servers(proc="/proc"):
    """Antigravity's language servers of this user, each with the ports it listens on itself. Its
    --extension_server_port counts only as one of those: another process listening there (another
    user's, or one that took the port) must not get the token."""
    servers = []
    for pid in sorted(filter(_is_ascii_number, os.listdir(proc)), key=int):
        try:
            with open(os.path.join(proc, pid, "cmdline"), "rb") as f:
                argv = f.read().decode("utf-8", "replace").split("\0")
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
        servers.append(LanguageServer(int(pid), started, _option(argv, "--csrf_token"), tuple(ports)))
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


class AntigravityCollector:
    def __init__(self, proc="/proc", request=fetch.request):
        self.proc = proc
        self.request = request
        self.known = None  # (server, port, url) that answered last

    def collect(self, now, poll_interval=None):
        answer = None
        if self.known and still_listening(self.known[0], self.known[1], self.proc):
            answer = self._ask(self.known[0], self.known[2])
        if answer is None:
            # Port and token change when the IDE restarts, and a port it let go may be anyone's: look again.
            self.known = None
            servers = find_language_servers(self.proc)
            if not servers:
                return unavailable(START)
            answer = self._ask_any(servers)
            if answer is None:
                return unavailable(NOT_ANSWERING)
        try:
            return figures(parse_user_status(answer.body), LIVE)
        except ValueError:
            return failed("Unexpected answer from Antigravity")

    def _ask_any(self, servers):
        for server in servers:
            for port in server.ports:
                for scheme in ("https", "http"):
                    url = f"{scheme}://127.0.0.1:{port}{STATUS_PATH}"
                    answer = self._ask(server, url)
                    if answer is not None:
                        self.known = (server, port, url)
                        return answer
        return None

    def _ask(self, server, url):
        headers = {"Content-Type": "application/json", "Connect-Protocol-Version": "1"}
        if server.csrf_token:
            headers["X-Codeium-Csrf-Token"] = server.csrf_token
        try:
            # Its certificate is self-signed: accepted here only because the port was just seen to
            # be the language server's own listener.
            answer = self.request("POST", url, headers, REQUEST_BODY, timeout=3, self_signed_loopback=True)
        except fetch.FetchError:
            return None
        return answer if answer.status == 200 else None


DECLARATION = Declaration(id="antigravity", label="Antigravity", windows=WINDOWS, app="Antigravity",
                          no_figures=START, pace="language_server", collector=lambda env: AntigravityCollector())
