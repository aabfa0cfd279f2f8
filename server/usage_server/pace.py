"""Pace: where a window's use stands against an even spread over its length, and whether it lasts.

Pure functions over figures, a window's recorded history and the spans the machine slept; the
server computes them once and sends them with each provider's figures.
"""

BURN_SPAN = 3600  # the burn rate is the rise over this last stretch of history
MIN_ELAPSED = 60
MIN_ELAPSED_SHARE = 0.03  # figures from the first moments of a window are noise
SAME_RESET = 60  # reset instants closer than this are one reset (sources compute them from "in N s")

# (largest |delta| in points, stage when ahead, stage when behind), first match wins.
STAGES = ((2, "on_track", "on_track"), (6, "slightly_ahead", "slightly_behind"), (12, "ahead", "behind"))


def stage_of(delta):
    for bound, ahead, behind in STAGES:
        if abs(delta) <= bound:
            return ahead if delta > 0 else behind
    return "far_ahead" if delta > 0 else "far_behind"


def slept(gaps, start, end):
    """Seconds of [start, end] that fall in the sleeps `gaps` [(from, to)]."""
    return sum(max(0, min(end, to) - max(start, since)) for since, to in gaps)


def same_reset(a, b):
    return a is not None and b is not None and abs(a - b) < SAME_RESET


def burn_rate(used, resets_at, start, now, points, gaps):
    """Points per waking second: the rise over the last hour of this window's history; counted from
    the window's start when it began within that hour or the history is shorter."""
    since = now - BURN_SPAN
    base = None
    if start < since:
        for t, pct, reset in points:
            if t > since:
                break
            if same_reset(reset, resets_at):
                base = (t, pct)
    t0, used0 = base if base is not None else (start, 0.0)
    awake = now - t0 - slept(gaps, t0, now)
    return (used - used0) / awake if awake > 0 else 0.0


def window_pace(used, resets_at, length, now, points=(), gaps=()):
    """The pace of one window, or None when it cannot be told yet.

    used: percent used now; resets_at: the reset instant (seconds since the epoch) or None;
    length: the window's length in seconds or None; points: [(t, used_pct, resets_at)] of its
    history, oldest first; gaps: [(from, to)] wall-clock spans the machine slept.
    """
    if resets_at is None or not length or resets_at <= now:
        return None  # not started, length unknown, or the reset passed and the next is not known
    start = resets_at - length
    if start > now:
        return None  # a reset further away than a whole window: the length is wrong
    # A sleep is neither burn nor reserve: it leaves both the elapsed time and the length.
    asleep = slept(gaps, start, now)
    elapsed, span = now - start - asleep, length - asleep
    if elapsed < max(MIN_ELAPSED, MIN_ELAPSED_SHARE * length) or span <= 0:
        return None
    expected = 100 * elapsed / span
    delta = used - expected
    runs_out_at = None
    if used >= 100:
        runs_out_at = now
    else:
        rate = burn_rate(used, resets_at, start, now, points, gaps)
        if rate > 0 and now + (100 - used) / rate < resets_at:
            runs_out_at = now + (100 - used) / rate
    return {"expected_pct": round(expected, 1), "delta_pct": round(delta, 1), "stage": stage_of(delta),
            "runs_out_at": runs_out_at, "lasts_to_reset": runs_out_at is None}


def length_from_resets(resets):
    """A window's length from its history's resets [(reset instant, first seen)], oldest first:
    the step between the last two when the earlier had passed as the later appeared, else None."""
    if len(resets) < 2:
        return None
    (earlier, _), (later, seen) = resets[-2], resets[-1]
    if seen >= earlier - SAME_RESET and later - earlier > SAME_RESET:
        return later - earlier
    return None
