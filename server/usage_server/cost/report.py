"""The answer of /api/cost: the days' sums priced, the totals, and how far the scan has come."""

import json
from datetime import timedelta
from urllib.parse import parse_qsl

from .prices import Prices

DAYS = (1, 366)
DEFAULT_DAYS = 30
TOTALS = {"today": 1, "week": 7, "month": 30}  # days back from today, today included


def parse_days(query):
    """The `days` of a cost request; ValueError for anything else."""
    fields = {}
    for name, value in parse_qsl(query, keep_blank_values=True):
        if name in fields or name != "days":
            raise ValueError(f"unexpected or repeated parameter {name!r}")
        fields[name] = value
    days = fields.get("days", str(DEFAULT_DAYS))
    low, high = DAYS
    if not (days.isascii() and days.isdigit() and len(days) <= 3 and low <= int(days) <= high):
        raise ValueError(f"days must be a whole number from {low} to {high}")
    return int(days)


def _row(day, provider, account, model, input_tokens, output_tokens, cache_write, cache_read, prices):
    price = prices.price_for(model)
    return {"date": day, "provider": provider, "account": account, "model": model,
            "input_tokens": input_tokens, "output_tokens": output_tokens,
            "cache_write_tokens": cache_write, "cache_read_tokens": cache_read,
            "usd": None if price is None else round(price.usd(input_tokens, output_tokens, cache_write, cache_read), 6)}


def tokens_of(row):
    return row["input_tokens"] + row["output_tokens"] + row["cache_write_tokens"] + row["cache_read_tokens"]


def report(scanner, prices, days, now):
    """The answer as a dict. Without a scanner (demo, replay) it is empty and done."""
    listed = prices.current() if prices is not None else Prices(None, (), None, ())
    every, starts = [], {name: "" for name in TOTALS}
    scan = {"done": True, "progress": 1.0, "reading": None, "providers": {}}
    if scanner is not None:
        scan = scanner.progress.report()
        today = scanner.day_of.today(now)
        start = lambda back: (today - timedelta(days=back - 1)).isoformat()  # noqa: E731
        starts = {name: start(back) for name, back in TOTALS.items()}
        if scanner.store is not None:
            every = [_row(*row, listed) for row in
                     scanner.store.days(start(max(days, *TOTALS.values())), today.isoformat())]
        shown_from = start(days)
    rows = [row for row in every if row["date"] >= shown_from] if every else []
    totals = {}
    for name, first in starts.items():
        within = [row for row in every if row["date"] >= first]
        totals[name] = {"usd": round(sum(row["usd"] for row in within if row["usd"] is not None), 6),
                        "tokens": sum(tokens_of(row) for row in within),
                        "unpriced_tokens": sum(tokens_of(row) for row in within if row["usd"] is None)}
    return {"rows": rows, "totals": totals,
            "unpriced_models": sorted({row["model"] for row in rows if row["usd"] is None}),
            "scan": scan,
            "prices": {"written": listed.written, "override": listed.override, "problems": list(listed.problems)}}


def report_body(scanner, prices, days, now):
    return json.dumps(report(scanner, prices, days, now), separators=(",", ":")).encode("utf-8")
