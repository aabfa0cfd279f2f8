"""Further accounts: `accounts.toml` in the user's Gaugewell settings folder, each account a login
folder of its own for a provider whose tool can keep several (the folder its declaration's Login
reads from `config_env`). The default login of each provider is not listed there."""

import json
import os
import re
import sys
import tomllib
import unicodedata
from dataclasses import dataclass

from . import folders
from .collectors import claude_statusline, open_regular

MAX_SIZE = 1 << 20
MAX_LABEL = 64  # it names an orb and a widget
MAX_ACCOUNTS = 100  # each is an orb and a poll of its own
MAX_PATH = 4095  # bytes: longer than any path the system opens
JOINERS = {"\u200c", "\u200d"}  # printable in effect: emoji sequences and several scripts need them
HEADER = re.compile(r"^[ \t]*\[\[[ \t]*account[ \t]*\]\]", re.MULTILINE)
DECODE_LINE = re.compile(r"\s*\(at line (\d+), column \d+\)$")


@dataclass(frozen=True)
class Account:
    id: str  # "<provider>:<label in lower case, spaces as ->"
    provider: str
    label: str
    config_dir: str
    problem: str | None = None  # why it cannot be read; then it shows as unavailable with this status
    source: str = claude_statusline.LOGIN_SOURCE  # "statusline": read from Claude Code only, never its login


def accounts_path(env):
    return os.path.join(folders.config_dir(env), "accounts.toml")


@dataclass(frozen=True)
class Entry:
    """One [[account]] table as the file writes it, read or refused: the settings list every entry
    and write back the ones the person leaves alone, so a refused account is not lost."""

    provider: str
    label: str
    config_dir: str
    problem: str | None = None  # why it is refused or cannot be read
    source: str = ""  # as written; empty when the table has none


def _as_written(value):
    """A value as text for writing it back: absent is empty, anything but a string its TOML form."""
    if value is None:
        return ""
    if isinstance(value, str):
        return value
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (list, dict)):
        return json.dumps(value, ensure_ascii=False, default=str)
    return value.isoformat() if hasattr(value, "isoformat") else str(value)


def account_id(provider, label):
    return f"{provider}:{label.lower().replace(' ', '-')}"


def label_problem(label):
    """None for a good label, else "empty", "unprintable" or "long". The shell's writer keeps the
    same rule (tests/shared/account-labels.json holds the cases both run): no control character or
    line break anywhere; trimmed, not empty, printable (joiners aside) and at most MAX_LABEL long."""
    if any(unicodedata.category(c) in ("Cc", "Zl", "Zp") for c in label):
        return "unprintable"
    trimmed = label.strip()
    if not trimmed:
        return "empty"
    if not all(c.isprintable() or c in JOINERS for c in trimmed):
        return "unprintable"
    return "long" if len(trimmed) > MAX_LABEL else None


def label_key(label):
    """When two labels of one provider are the same account: trimmed, case-folded, spaces as dashes."""
    return label.strip().casefold().replace(" ", "-")


LABEL_PROBLEMS = {
    "empty": "the account needs a label",
    "unprintable": "a label is one line of printable characters",
    "long": f"a label is at most {MAX_LABEL} characters",
}


def _expand_home(path, env):
    if path == "~" or path.startswith("~/"):
        return (env.get("HOME") or os.path.expanduser("~")) + path[1:]
    return path


def parse_accounts(text, path, declarations, env):
    """(accounts, problems, entries): every account that could be read, in the file's order; one line
    per fault naming the file and the line, a fault costing only its own account; and every table
    with its fault, or None when the file cannot be read as a whole."""
    try:
        document = tomllib.loads(text)
    except tomllib.TOMLDecodeError as error:
        message = str(error)
        line = DECODE_LINE.search(message)
        where = f"{path} line {line[1]}" if line else path
        return [], [f"{where}: not valid TOML ({DECODE_LINE.sub('', message)})"], None
    except RecursionError:
        return [], [f"{path}: cannot be read (nested too deeply)"], None
    except Exception as error:  # whatever a file makes the reader do is a fault of the file
        return [], [f"{path}: cannot be read ({type(error).__name__})"], None
    tables = document.get("account", [])
    if not isinstance(tables, list) or not all(isinstance(table, dict) for table in tables):
        return [], [f"{path}: accounts are written as [[account]] tables"], None
    lines = [text.count("\n", 0, match.start()) + 1 for match in HEADER.finditer(text)]
    with_login = {declaration.id: declaration for declaration in declarations if declaration.login is not None}
    accounts, problems, entries, seen = [], [], [], set()
    beyond = f"{path}: only the first {MAX_ACCOUNTS} accounts are read; {len(tables) - MAX_ACCOUNTS} more are left out"
    if len(tables) > MAX_ACCOUNTS:
        problems.append(beyond)
    for index, table in enumerate(tables):
        where = f"{path} line {lines[index] if index < len(lines) else 1}"
        provider, label, config_dir = table.get("provider"), table.get("label"), table.get("config_dir")
        source = table.get("source", claude_statusline.LOGIN_SOURCE)
        account, problem = None, None
        if index >= MAX_ACCOUNTS:
            entries.append(Entry(_as_written(provider), _as_written(label), _as_written(config_dir), beyond,
                                 _as_written(table.get("source"))))
            continue
        if provider not in with_login:
            problem = f"{where}: unknown provider {provider!r}; one of {', '.join(with_login)}"
        elif not isinstance(label, str):
            problem = f"{where}: the account needs a label"
        elif label_problem(label):
            problem = f"{where}: {LABEL_PROBLEMS[label_problem(label)]}"
        elif not isinstance(config_dir, str) or not config_dir:
            problem = f"{where}: the account needs a config_dir, the folder of its login"
        elif source not in claude_statusline.SOURCES or (source != claude_statusline.LOGIN_SOURCE
                                                         and provider != claude_statusline.PROVIDER):
            problem = f"{where}: source is \"login\", or \"statusline\" for a Claude account"
        elif len(config_dir.encode("utf-8", "surrogatepass")) > MAX_PATH:
            problem = f"{where}: config_dir is longer than {MAX_PATH} bytes"
        elif (key := (provider, label_key(label))) in seen:
            problem = f"{where}: a second {provider} account labelled {label.strip()!r}"
        else:
            seen.add(key)
            identity = account_id(provider, label.strip())
            folder = _expand_home(config_dir, env)
            if not os.path.isabs(folder):
                problem = f"{where}: config_dir must be an absolute path"
            elif not os.path.isdir(folder):
                problem = f"{where}: the folder {folder} does not exist"
            account = Account(identity, provider, label.strip(), folder, problem, source)
        if problem:
            problems.append(problem)
        if account:
            accounts.append(account)
        entries.append(Entry(_as_written(provider), _as_written(label), _as_written(config_dir), problem,
                             _as_written(table.get("source"))))
    return accounts, problems, entries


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

    def __init__(self, path, declarations, env, say=True):
        self.path = path
        self.declarations = declarations
        self.env = env
        self.say = say  # its problems on stderr; one reader of the file says them for the server
        self.key = None
        self.accounts = []
        self.problems = []
        self.entries = []  # every [[account]] table; None while the file cannot be read as a whole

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
        except Exception as error:  # any failure to read the file is a fault of the file
            if isinstance(error, OSError):
                reason = error.strerror or str(error)
            else:
                reason = "not UTF-8 text" if isinstance(error, UnicodeDecodeError) else type(error).__name__
            accounts, problems, entries = [], [f"{self.path}: cannot be read ({reason})"], None
        else:
            accounts, problems, entries = ([], [], []) if text is None else \
                parse_accounts(text, self.path, self.declarations, self.env)
        changed = (accounts, problems, entries) != (self.accounts, self.problems, self.entries)
        self.accounts, self.problems, self.entries = accounts, problems, entries
        self.key = self._key(file_key)
        if changed and self.say:
            for problem in problems:
                print(f"usage server: {problem}", file=sys.stderr)
        return changed
