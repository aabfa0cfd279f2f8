"""Reading the collectors' JSON without trusting it: every wrong shape is a ValueError."""

import json
import math

from .snapshot import parse_instant


def load(data):
    try:
        return json.loads(data)
    except RecursionError:
        raise ValueError("nested too deeply") from None


def obj(value, what):
    if not isinstance(value, dict):
        raise ValueError(f"{what} is not an object")
    return value


def number(value, what):
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        raise ValueError(f"{what} is not a number")
    return float(value)


def optional_instant(value, what):
    """Seconds since the epoch of an ISO 8601 text, None for null or an empty text."""
    if value is None or value == "":
        return None
    try:
        return parse_instant(value)
    except ValueError:
        raise ValueError(f"{what} is not an ISO 8601 instant") from None


def optional_epoch(value, what):
    """Seconds since the epoch from a number, None for null."""
    if value is None:
        return None
    seconds = number(value, what)
    if not 0 <= seconds < 1e11:
        raise ValueError(f"{what} is out of range")
    return seconds
