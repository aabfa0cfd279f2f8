"""The token counts in the assistants' logs, line by line. Only counts, model ids and times are
taken from a line; nothing else it holds is kept."""

import hashlib
import json
from datetime import datetime

STEP = 4 << 20  # bytes read at a time: the memory a scan holds
LONGEST_LINE = 16 << 20  # a line longer than this is passed over unread
UNKNOWN_MODEL = "unknown"


def event_key(*parts):
    """A message's identity in 8 bytes: what is counted once."""
    digest = hashlib.blake2b(b"\0".join(parts), digest_size=8).digest()
    return int.from_bytes(digest, "big", signed=True)


def _count(value):
    return value if isinstance(value, int) and not isinstance(value, bool) and value > 0 else 0


def instant(text):
    """Seconds since the epoch of an ISO 8601 time, None when it is not one."""
    if not isinstance(text, str):
        return None
    try:
        moment = datetime.fromisoformat(text)
    except ValueError:
        return None
    if moment.tzinfo is None:
        return None  # a time without its zone could be any day
    return moment.timestamp()


class ClaudeLog:
    """Claude Code's session log: an assistant line carries its message's usage. A resumed or forked
    session writes the same message again, so the key is the message id with the request id."""

    def __init__(self, state=None):
        pass

    def state(self):
        return None

    def event(self, line):
        """(key, t, model, input, output, cache write, cache read) of a counted line, else None."""
        if b'"assistant"' not in line or b'"usage"' not in line:
            return None  # most lines: no need to decode them
        try:
            record = json.loads(line)
        except ValueError:
            return None
        if not isinstance(record, dict) or record.get("type") != "assistant":
            return None
        message = record.get("message")
        if not isinstance(message, dict) or not isinstance(message.get("usage"), dict):
            return None
        usage = message["usage"]
        tokens = (_count(usage.get("input_tokens")), _count(usage.get("output_tokens")),
                  _count(usage.get("cache_creation_input_tokens")), _count(usage.get("cache_read_input_tokens")))
        model = message.get("model")
        t = instant(record.get("timestamp"))
        if t is None or not any(tokens) or model == "<synthetic>":
            return None
        message_id, request_id = message.get("id"), record.get("requestId")
        if isinstance(message_id, str) and message_id:
            key = event_key(b"claude", message_id.encode(), str(request_id or "").encode())
        else:
            key = event_key(b"claude-line", line.strip())
        return (key, t, model if isinstance(model, str) and model else UNKNOWN_MODEL, *tokens)


def _codex_usage(value):
    """(input, cached input, output) of a usage object, None when it is not one."""
    if not isinstance(value, dict):
        return None
    return (_count(value.get("input_tokens")), _count(value.get("cached_input_tokens")),
            _count(value.get("output_tokens")))


class CodexLog:
    """A Codex rollout log: each token_count event carries the last turn's usage and the session's
    running total; the model comes from the turn_context before it. The same count is written again
    at times (a rate-limit update): a total that did not grow counts nothing. Input tokens include
    the cached ones, and output tokens the reasoning ones."""

    def __init__(self, state=None):
        state = state if isinstance(state, dict) else {}
        self.model = state.get("model") if isinstance(state.get("model"), str) else None
        total = state.get("total")
        self.total = tuple(total) if isinstance(total, list) and len(total) == 3 else None

    def state(self):
        return {"model": self.model, "total": None if self.total is None else list(self.total)}

    def event(self, line):
        if b"token_count" not in line and b"turn_context" not in line:
            return None
        try:
            record = json.loads(line)
        except ValueError:
            return None
        if not isinstance(record, dict) or not isinstance(record.get("payload"), dict):
            return None
        payload = record["payload"]
        if record.get("type") == "turn_context":
            if isinstance(payload.get("model"), str) and payload["model"]:
                self.model = payload["model"]
            return None
        if record.get("type") != "event_msg" or payload.get("type") != "token_count":
            return None
        info = payload.get("info")
        if not isinstance(info, dict):
            return None
        total, last = _codex_usage(info.get("total_token_usage")), _codex_usage(info.get("last_token_usage"))
        if total is not None:
            if total == self.total:
                return None
            if last is None:
                before = self.total or (0, 0, 0)
                last = tuple(max(0, now - then) for now, then in zip(total, before))
            self.total = total
        t = instant(record.get("timestamp"))
        if last is None or t is None or not any(last):
            return None
        given, cached, output = last
        return (event_key(b"codex", line.strip()), t, self.model or UNKNOWN_MODEL,
                max(0, given - cached), output, 0, cached)


def whole_lines(f, offset, size, step=STEP, longest=LONGEST_LINE):
    """(lines, next offset): the whole lines from `offset`, about `step` bytes of them, of a file
    `size` long. A line cut at the end stays for the next look unless it is already whole JSON
    (a writer that leaves out the last newline); one longer than `longest` is passed over."""
    f.seek(offset)
    data = f.read(min(step, size - offset))
    end = data.rfind(b"\n")
    while end < 0 and len(data) < longest and offset + len(data) < size:
        more = f.read(min(step, longest - len(data), size - offset - len(data)))
        if not more:
            break
        data += more
        end = data.rfind(b"\n")
    if end >= 0:
        return data[:end].split(b"\n"), offset + end + 1
    if offset + len(data) >= size:
        try:
            json.loads(data)
        except ValueError:
            return [], offset  # cut off: read once the rest is written
        return [data], offset + len(data)
    # Longer than any line we hold: skip to its end. What follows its first bytes is read as lines
    # that do not decode, so nothing of it is counted.
    return [], offset + len(data)
