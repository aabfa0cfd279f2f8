"""Replay: a scripted stream that every connection plays from the start on its own."""

import asyncio
import json
import math
import time

from . import NAME, VERSION
from .stream import FIRST_SNAPSHOT_WAIT, KEEPALIVE_COMMENT, encode_event


class ReplayError(Exception):
    pass


REPLAY_KINDS = ("data", "raw", "end")


def identified(data):
    """A replayed snapshot names this server, as live and demo ones do, unless the
    script gives it a `server` of its own (to play another server)."""
    if isinstance(data, dict) and "server" not in data:
        return {**data, "server": {"name": NAME, "version": VERSION, "mode": "replay"}}
    return data


def load_replay(path):
    """The replay as a list of (after_seconds, event_text or None for end)."""
    try:
        with open(path, encoding="utf-8") as f:
            document = json.load(f)
    except OSError as e:
        raise ReplayError(f"cannot read replay file {path}: {e.strerror}") from None
    except (ValueError, UnicodeDecodeError) as e:
        raise ReplayError(f"replay file {path} is not valid JSON: {e}") from None
    if not isinstance(document, list):
        raise ReplayError(f"replay file {path} must hold a JSON list of steps")

    steps = []
    for number, step in enumerate(document, 1):
        where = f"replay file {path}, step {number}"
        if not isinstance(step, dict):
            raise ReplayError(f"{where}: a step must be an object")
        unknown = sorted(set(step) - {"after", *REPLAY_KINDS})
        if unknown:
            raise ReplayError(f"{where}: unknown key(s) {', '.join(unknown)}")
        after = step.get("after", 0)
        if isinstance(after, bool) or not isinstance(after, (int, float)) \
                or not math.isfinite(after) or after < 0:
            raise ReplayError(f"{where}: \"after\" must be a number of seconds, 0 or more")
        kinds = [kind for kind in REPLAY_KINDS if kind in step]
        if len(kinds) != 1:
            raise ReplayError(f"{where}: needs exactly one of \"data\", \"raw\", \"end\"")
        if steps and steps[-1][1] is None:
            raise ReplayError(f"{where}: comes after an \"end\" step and would never play")
        kind = kinds[0]
        if kind == "data":
            text = json.dumps(identified(step["data"]), separators=(",", ":"))
        elif kind == "raw":
            if not isinstance(step["raw"], str):
                raise ReplayError(f"{where}: \"raw\" must be a string")
            text = step["raw"]
        else:
            if step["end"] is not True:
                raise ReplayError(f"{where}: \"end\" must be true")
            text = None
        steps.append((float(after), text))
    return steps


def with_notices(text, notices):
    """A snapshot as it is sent, with the notices its figures call for now; as scripted while there
    are none, so a script's snapshots stay the script's."""
    try:
        snapshot = json.loads(text)
    except ValueError:
        return text
    if not isinstance(snapshot, dict):
        return text
    notices.annotate(snapshot, time.time())
    return json.dumps(snapshot, separators=(",", ":")) if snapshot["notices"] else text


async def play(client, steps, keepalive, notices=None):
    """Plays the steps to one client, with keepalive comments in the waits; returns at an end step.
    With `notices`, each snapshot gains them as it is sent."""

    async def idle(seconds):
        while seconds > 0:
            step = min(seconds, keepalive)
            await asyncio.sleep(step)
            seconds -= step
            if step == keepalive:
                client.send(KEEPALIVE_COMMENT)

    for after, text in steps:
        await idle(after)
        if text is None:
            return
        client.send(encode_event(with_notices(text, notices) if notices is not None else text))
    await idle(math.inf)


class ReplaySource:
    """The steps played to each stream client on its own, from the start."""

    def __init__(self, steps, keepalive, notices=None):
        self.steps = steps
        self.keepalive = keepalive
        self.notices = notices
        self._started = None

    async def run(self):
        self._started = asyncio.get_running_loop().time()

    async def current(self):
        """The step a client connected at the server's start would have reached."""
        loop = asyncio.get_running_loop()
        text, due = None, self._started if self._started is not None else loop.time()
        for after, step_text in self.steps:
            due += after
            if step_text is None:
                break
            wait = due - loop.time()
            if wait > 0:
                if text is not None or wait > FIRST_SNAPSHOT_WAIT:
                    break
                await asyncio.sleep(wait)
            text = step_text
        return text

    async def play(self, client):
        await play(client, self.steps, self.keepalive, self.notices)

    def want_refresh(self, stream, seconds):
        pass  # a replay keeps its own pace

    def forget_refresh(self, stream):
        pass
