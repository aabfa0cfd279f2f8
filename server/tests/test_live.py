import asyncio
import json
import tempfile
import time
import unittest
from unittest import mock

from support import fixture  # noqa: F401  (puts the package on the path)

from usage_server import live
from usage_server.snapshot import Reading, Window, failed, figures


class FakeCollector:
    """Answers after `delay` seconds with the next of its outcomes (the last one repeats)."""

    def __init__(self, *outcomes, delay=0.0):
        self.outcomes = list(outcomes)
        self.delay = delay
        self.calls = []

    def collect(self, now, poll_interval):
        self.calls.append(time.monotonic())
        time.sleep(self.delay)
        outcome = self.outcomes[0] if len(self.outcomes) == 1 else self.outcomes.pop(0)
        if isinstance(outcome, Exception):
            raise outcome
        return outcome


class RecordingHub:
    def __init__(self):
        self.published = []

    def publish(self, text):
        self.published.append((time.monotonic(), json.loads(text)))


def reading(pct):
    return Reading({"primary": Window(pct, None), "secondary": Window(pct, None)})


async def run_for(source, seconds):
    hub = RecordingHub()
    task = asyncio.create_task(source.run(hub))
    await asyncio.sleep(seconds)
    task.cancel()
    await asyncio.gather(task, return_exceptions=True)
    return hub.published


class LiveSourceTest(unittest.TestCase):
    def setUp(self):
        self.env = {"HOME": self.enterContext(tempfile.TemporaryDirectory())}

    def collectors(self, claude, codex, antigravity):
        return {"claude": claude, "codex": codex, "antigravity": antigravity}

    def test_the_first_snapshot_waits_for_every_collector(self):
        source = live.LiveSource(self.env, self.collectors(
            FakeCollector(figures(reading(10), "ok")), FakeCollector(figures(reading(20), "ok"), delay=0.4),
            FakeCollector(failed("down"))))
        started = time.monotonic()
        published = asyncio.run(run_for(source, 0.8))
        first_at, first = published[0]
        self.assertGreaterEqual(first_at - started, 0.4)
        self.assertEqual([first[key]["rate_limit_pct"] for key in ("claude", "codex", "antigravity")], [10, 20, 0])
        self.assertEqual(first["antigravity"]["status"], "down")

    def test_a_slow_collector_delays_the_first_snapshot_a_few_seconds_at_most(self):
        slow = FakeCollector(figures(reading(30), "ok"), delay=1.5)
        source = live.LiveSource(self.env, self.collectors(FakeCollector(figures(reading(10), "ok")), slow,
                                                     FakeCollector(RuntimeError("bug"))))
        with mock.patch.object(live, "FIRST_SNAPSHOT_WAIT", 0.5), mock.patch("sys.stderr"):
            published = asyncio.run(run_for(source, 2.2))
        first = published[0][1]
        self.assertEqual((first["codex"]["available"], first["codex"]["status"]), (False, "Reading usage…"))
        self.assertEqual(first["antigravity"]["status"], "Internal error while reading antigravity usage")
        self.assertEqual(published[-1][1]["codex"]["rate_limit_pct"], 30)

    def test_refresh_paces_local_sources_and_the_remote_keeps_its_own(self):
        claude, codex, antigravity = (FakeCollector(figures(reading(1), "ok")) for _ in range(3))
        source = live.LiveSource({**self.env, "GAUGEWELL_POLL_SECONDS": "0.5"}, self.collectors(claude, codex, antigravity))

        async def scenario():
            source.set_refresh(1)
            return await run_for(source, 2.3)

        asyncio.run(scenario())
        self.assertEqual(len(codex.calls), 3)  # at 0, 1 and 2 s rather than every 2 s
        self.assertEqual(len(antigravity.calls), 3)
        self.assertGreaterEqual(len(claude.calls), 4)  # the network poll's own pace: every 0.5 s

    def test_a_source_that_asks_for_time_gets_it(self):
        throttled = FakeCollector(failed("slow down", retry_in=1.5), figures(reading(5), "ok"))
        source = live.LiveSource({**self.env, "GAUGEWELL_POLL_SECONDS": "0.2"}, self.collectors(
            throttled, FakeCollector(figures(reading(1), "ok")), FakeCollector(figures(reading(1), "ok"))))
        asyncio.run(run_for(source, 1.0))
        self.assertEqual(len(throttled.calls), 1)

    def test_poll_seconds_must_be_a_positive_number(self):
        for text, seconds in (("5", 5.0), ("0.5", 0.5), ("0", None), ("-1", None), ("soon", None), ("", None)):
            with self.subTest(text=text), mock.patch("sys.stderr"):
                self.assertEqual(live.poll_seconds({"GAUGEWELL_POLL_SECONDS": text}), seconds)


if __name__ == "__main__":
    unittest.main()
