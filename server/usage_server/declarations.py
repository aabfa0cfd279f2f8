"""What each collector declares about its provider: the one place the rest of the server learns which
providers exist, which windows they report, where their login is and how often to read them."""

import os
from collections.abc import Callable
from dataclasses import dataclass

from .contract import PROVIDERS

# The two windows every provider's rings show by default, behind the stream's flat fields
# (rate_limit_pct/resetsAt and rate_limit_pct_secondary/resetsAt_secondary).
PRIMARY = "primary"
SECONDARY = "secondary"

# How often a collector is read: "remote" at the usage services' pace, "log" at the session logs'
# (the UI's refresh interval may change it), "language_server" at the local IDE's.
PACES = ("remote", "log", "language_server")


@dataclass(frozen=True)
class WindowDeclaration:
    id: str
    label: str
    length_seconds: int | None  # None: the source says, or nobody does


@dataclass(frozen=True)
class Login:
    """Where the provider's own tool keeps its login: `$config_env`, else `~/default_dir`."""

    config_env: str
    default_dir: str
    file: str

    def folder(self, env):
        return env.get(self.config_env) or os.path.join(env.get("HOME") or os.path.expanduser("~"),
                                                        self.default_dir)

    def path(self, env):
        return os.path.join(self.folder(env), self.file)


@dataclass(frozen=True)
class Declaration:
    """A provider of contract.json takes its name and desktop application from there, and has a login
    exactly when the contract says it takes further accounts; any other gives its own."""

    id: str  # the snapshot's key
    windows: tuple[WindowDeclaration, ...]  # PRIMARY and SECONDARY first
    no_figures: str  # its status when there is nothing to show and nothing went wrong
    pace: str  # one of PACES
    collector: Callable[[dict], object]  # builds the collector from an environment
    login: Login | None = None  # None: nothing to sign in to, so no further accounts
    fields: tuple[tuple[str, object], ...] = ()  # the provider's own entry fields, with their defaults
    label: str | None = None
    app: str | None = None  # the desktop application to open for it

    def __post_init__(self):
        facts = PROVIDERS.get(self.id)
        if facts is not None:
            if (self.label or facts["name"], self.app or facts["application"]) != (facts["name"], facts["application"]):
                raise ValueError(f"{self.id}: its name and application are contract.json's")
            if (self.login is not None) != facts["accounts"]:
                raise ValueError(f"{self.id}: contract.json says it {'takes' if facts['accounts'] else 'takes no'} accounts")
            object.__setattr__(self, "label", facts["name"])
            object.__setattr__(self, "app", facts["application"])
        elif not self.label or not self.app:
            raise ValueError(f"{self.id}: a provider outside contract.json names its label and application")
        ids = [window.id for window in self.windows]
        if ids[:2] != [PRIMARY, SECONDARY] or len(set(ids)) != len(ids):
            raise ValueError(f"{self.id}: windows must start with {PRIMARY} and {SECONDARY}, each id once")
        if self.pace not in PACES:
            raise ValueError(f"{self.id}: pace must be one of {', '.join(PACES)}")

    def window(self, window_id):
        return next((window for window in self.windows if window.id == window_id), None)

    def account_env(self, env, config_dir, source="login"):
        """The environment a further account's collector runs in: its own login folder, and how it is
        read (GAUGEWELL_CLAUDE_SOURCE: its own table's choice, never the default login's)."""
        return {**env, self.login.config_env: config_dir, "GAUGEWELL_CLAUDE_SOURCE": source}
