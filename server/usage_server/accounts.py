"""Further accounts: `accounts.toml` in the user's Gaugewell settings folder, each account a login
folder of its own for a provider whose tool can keep several (Claude Code's CLAUDE_CONFIG_DIR,
the Codex CLI's CODEX_HOME). The default login of each provider is not listed there."""

import os
import re
import sys
import tomllib
from dataclasses import dataclass

from .collectors import open_regular

MAX_SIZE = 1 << 20
MAX_LABEL = 64  # it names an orb and a widget
HEADER = re.compile(r"^[ \t]*\[\[[ \t]*account[ \t]*\]\]", re.MULTILINE)
DECODE_LINE = re.compile(r"\s*\(at line (\d+), column \d+\)$")


@dataclass(frozen=True)
class Account:
    id: str  # "<provider>:<label in lower case, spaces as ->"
    provider: str
    label: str
    config_dir: str
    problem: str | None = None  # why it cannot be read; then it shows as unavailable with this status


def accounts_path(env):
    config = env.get("XDG_CONFIG_HOME") or os.path.join(env.get("HOME") or os.path.expanduser("~"), ".config")
    return os.path.join(config, "Gaugewell", "accounts.toml")


def account_id(provider, label):
    return f"{provider}:{label.lower().replace(' ', '-')}"


def _expand_home(path, env):
    if path == "~" or path.startswith("~/"):
        return (env.get("HOME") or os.path.expanduser("~")) + path[1:]
    return path


def parse_accounts(text, path, declarations, env):
    """(accounts, problems): every account that could be read, in the file's order, and one line
    per fault naming the file and the line. A fault costs only its own account."""
    try:
        document = tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        message = str(error)
        line = DECODE_LINE.search(message)
        where = f"{path} line {line[1]}" if line else path
        return [], [f"{where}: not valid TOML ({DECODE_LINE.sub('', message)})"]
    entries = document.get("account", [])
    if not isinstance(entries, list):
        return [], [f"{path}: accounts are written as [[account]] tables"]
    lines = [text.count("\n", 0, match.start()) + 1 for match in HEADER.finditer(text)]
    with_login = {declaration.id: declaration for declaration in declarations if declaration.login is not None}
    accounts, problems, seen = [], [], set()
    for index, entry in enumerate(entries):
        where = f"{path} line {lines[index] if index < len(lines) else 1}"
        provider, label, config_dir = entry.get("provider"), entry.get("label"), entry.get("config_dir")
        if provider not in with_login:
            problems.append(f"{where}: unknown provider {provider!r}; one of {', '.join(with_login)}")
            continue
        if not isinstance(label, str) or not label.strip():
            problems.append(f"{where}: the account needs a label")
            continue
        if len(label) > MAX_LABEL or not label.isprintable():
            problems.append(f"{where}: a label is one line of at most {MAX_LABEL} characters")
            continue
        if not isinstance(config_dir, str) or not config_dir:
            problems.append(f"{where}: the account needs a config_dir, the folder of its login")
            continue
        label, config_dir = label.strip(), _expand_home(config_dir, env)
        identity = account_id(provider, label)
        if identity in seen:
            problems.append(f"{where}: a second {provider} account labelled {label!r}")
            continue
        seen.add(identity)
        problem = None
        if not os.path.isabs(config_dir):
            problem = f"{where}: config_dir must be an absolute path"
        elif not os.path.isdir(config_dir):
            problem = f"{where}: the folder {config_dir} does not exist"
        if problem:
            problems.append(problem)
        accounts.append(Account(identity, provider, label, config_dir, problem))
    return accounts, problems


def read_text(path):
    """The file's text, None when there is no file. Only a regular file is opened: a pipe would block."""
    try:
        with open_regular(path) as f:
            data = f.read(MAX_SIZE + 1)
    except FileNotFoundError:
        return None
    if len(data) > MAX_SIZE:
        raise OSError("larger than 1 MB")
    return data.decode("utf-8")


class AccountsFile:
    """The accounts file, read again when it changes or one of its folders appears or goes."""

    def __init__(self, path, declarations, env):
        self.path = path
        self.declarations = declarations
        self.env = env
        self.key = None
        self.accounts = []
        self.problems = []

    def _file_key(self):
        try:
            info = os.stat(self.path)
        except OSError as error:
            return error.errno
        return info.st_mtime_ns, info.st_size, info.st_ino

    def _key(self, file_key):
        return file_key, tuple(os.path.isdir(account.config_dir) for account in self.accounts)

    def check(self):
        """True when the accounts changed since the last check."""
        file_key = self._file_key()
        if self._key(file_key) == self.key:
            return False
        try:
            text = read_text(self.path)
        except (OSError, UnicodeDecodeError) as error:
            reason = (error.strerror or str(error)) if isinstance(error, OSError) else "not UTF-8 text"
            accounts, problems = [], [f"{self.path}: cannot be read ({reason})"]
        else:
            accounts, problems = ([], []) if text is None else \
                parse_accounts(text, self.path, self.declarations, self.env)
        changed = (accounts, problems) != (self.accounts, self.problems)
        self.accounts, self.problems = accounts, problems
        self.key = self._key(file_key)
        if changed:
            for problem in problems:
                print(f"usage server: {problem}", file=sys.stderr)
        return changed
