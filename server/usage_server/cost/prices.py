"""List prices per million tokens: the table shipped beside the server, with the rows a person
adds or overrides in their own file coming first."""

import fnmatch
import json
import math
import os
from dataclasses import dataclass

from .. import folders
from ..collectors import read_small_file

SHIPPED = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "prices.json")
KINDS = ("input", "output", "cache_write", "cache_read")
PER = 1_000_000


def override_path(env):
    return os.path.join(folders.config_dir(env), "prices.json")


@dataclass(frozen=True)
class Price:
    match: tuple[str, ...]
    input: float
    output: float
    cache_write: float
    cache_read: float
    source: str | None

    def usd(self, input_tokens, output_tokens, cache_write_tokens, cache_read_tokens):
        return (input_tokens * self.input + output_tokens * self.output
                + cache_write_tokens * self.cache_write + cache_read_tokens * self.cache_read) / PER


def parse_table(data, where):
    """(written, [Price]) of a table's bytes; ValueError naming `where` and the row at fault."""
    try:
        document = json.loads(data)
    except (ValueError, UnicodeDecodeError) as error:
        raise ValueError(f"{where}: not JSON ({error})") from None
    if not isinstance(document, dict) or not isinstance(document.get("models"), list):
        raise ValueError(f"{where}: a price table is an object with a list of \"models\"")
    written = document.get("written")
    rows = []
    for index, row in enumerate(document["models"], 1):
        if not isinstance(row, dict):
            raise ValueError(f"{where}: model {index} is not an object")
        match = row.get("match")
        if isinstance(match, str):
            match = [match]
        if not isinstance(match, list) or not match or not all(isinstance(p, str) and p for p in match):
            raise ValueError(f"{where}: model {index} needs \"match\", a model id pattern or a list of them")
        prices = []
        for kind in KINDS:
            value = row.get(kind)
            if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value) \
                    or value < 0:
                raise ValueError(f"{where}: model {index} ({match[0]}) needs \"{kind}\", dollars per million "
                                 "tokens, a number of at least 0")
            prices.append(float(value))
        source = row.get("source") if isinstance(row.get("source"), str) else None
        rows.append(Price(tuple(pattern.lower() for pattern in match), *prices, source))
    return (written if isinstance(written, str) else None), rows


@dataclass(frozen=True)
class Prices:
    written: str | None  # the shipped table's date
    rows: tuple[Price, ...]
    override: str | None  # the person's file, when it was read
    problems: tuple[str, ...]

    def price_for(self, model):
        model = model.lower()
        return next((row for row in self.rows if any(fnmatch.fnmatchcase(model, p) for p in row.match)), None)


class PriceTable:
    """The prices now; the person's file is read again when it changes."""

    def __init__(self, env, shipped=SHIPPED):
        self.shipped = shipped
        self.override = override_path(env)
        self._key = None
        self._prices = None

    def _file_key(self):
        keys = []
        for path in (self.shipped, self.override):
            try:
                info = os.stat(path)
                keys.append((info.st_ino, info.st_size, info.st_mtime_ns))
            except OSError as error:
                keys.append(error.errno)
        return tuple(keys)

    def current(self):
        key = self._file_key()
        if key != self._key or self._prices is None:
            self._prices = self._read()
            self._key = key
        return self._prices

    def _read(self):
        problems, written, rows, override = [], None, [], None
        try:
            written, rows = parse_table(read_small_file(self.shipped), self.shipped)
        except (OSError, ValueError) as error:
            problems.append(str(error) if isinstance(error, ValueError) else
                            f"{self.shipped}: cannot be read ({error.strerror or error})")
        try:
            _, own = parse_table(read_small_file(self.override), self.override)
            rows = own + rows
            override = self.override
        except FileNotFoundError:
            pass
        except (OSError, ValueError) as error:
            problems.append(str(error) if isinstance(error, ValueError) else
                            f"{self.override}: cannot be read ({error.strerror or error})")
        return Prices(written, tuple(rows), override, tuple(problems))
