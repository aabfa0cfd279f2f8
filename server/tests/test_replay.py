import gc
import json
import os
import time
import unittest

from support import SERVER_DIR, ServerTestCase

from usage_server import NAME, VERSION
from usage_server.replay import ReplayError, ReplaySource, load_replay


class ReplayTest(ServerTestCase):
    def start_replay(self, steps, keepalive=15.0):
        steps = load_replay(self.write_file(json.dumps(steps), ".json"))
        return self.start_server(source=ReplaySource(steps, keepalive))

    def test_each_connection_plays_data_raw_and_end_from_the_start(self):
        server = self.start_replay([
            {"after": 0, "data": {"claude": {"rate_limit_pct": 42}, "server": None}},
            {"after": 0.05, "raw": "not json {"},
            {"after": 0, "raw": "two\nlines"},
            {"after": 0.05, "data": [1, 2]},
            {"after": 0, "end": True},
        ])
        expected = [
            b'data: {"claude":{"rate_limit_pct":42},"server":null}\n\n',
            b"data: not json {\n\n",
            b"data: two\ndata: lines\n\n",
            b"data: [1,2]\n\n",
            None,  # the server closed the connection
        ]
        for attempt in range(2):
            with self.subTest(connection=attempt):
                client = self.connect(server.port)
                self.assertEqual([client.next_block() for _ in expected], expected)

    def test_snapshots_name_this_server_unless_the_script_names_one(self):
        server = self.start_replay([
            {"data": {"codex": {"rate_limit_pct": 1}}},
            {"data": {"codex": {"rate_limit_pct": 2}, "server": {"name": "someone-else"}}},
        ])
        client = self.connect(server.port)
        first, second = (json.loads(client.next_block()[len(b"data: "):]) for _ in range(2))
        self.assertEqual(first["server"], {"name": NAME, "version": VERSION, "mode": "replay"})
        self.assertEqual(first["codex"], {"rate_limit_pct": 1})
        self.assertEqual(second["server"], {"name": "someone-else"})

    def test_keepalives_fill_waits_and_follow_the_last_step(self):
        server = self.start_replay([{"data": 1}, {"after": 0.35, "data": 2}], keepalive=0.1)
        client = self.connect(server.port)
        blocks = [client.next_block() for _ in range(7)]
        self.assertEqual(blocks[0], b"data: 1\n\n")
        second = blocks.index(b"data: 2\n\n")
        self.assertGreaterEqual(second, 3)
        for block in blocks[1:second] + blocks[second + 1:]:
            self.assertEqual(block, b": keepalive\n\n")

    def test_a_client_that_resets_its_connection_is_let_go_quietly(self):
        server = self.start_replay([{"data": 1}], keepalive=10)
        faults = []
        server.call(lambda: server.loop.set_exception_handler(lambda _, context: faults.append(context)))
        client = self.connect(server.port)
        self.assertEqual(client.next_block(), b"data: 1\n\n")
        client.abort()
        deadline = time.monotonic() + 5
        while server.call(lambda: len(server.server.stream_clients)) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(server.call(lambda: len(server.server.stream_clients)), 0)
        server.call(gc.collect)  # an exception nobody took is reported when its task goes
        self.assertEqual([context.get("message") for context in faults], [])

    def test_bad_replay_files_are_rejected_with_a_reason(self):
        cases = [
            ("[{", "not valid JSON"),
            ('{"data": {}}', "list of steps"),
            ("[3]", "step 1: a step must be an object"),
            ('[{"data": {}, "raw": "x"}]', "exactly one of"),
            ('[{"after": 1}]', "exactly one of"),
            ('[{"after": -1, "data": {}}]', '"after" must be'),
            ('[{"after": "1", "data": {}}]', '"after" must be'),
            ('[{"data": {}}, {"raw": 5}]', 'step 2: "raw" must be a string'),
            ('[{"end": false}]', '"end" must be true'),
            ('[{"end": true}, {"data": {}}]', "would never play"),
            ('[{"date": {}}]', "unknown key(s) date"),
        ]
        for text, reason in cases:
            with self.subTest(text=text):
                with self.assertRaises(ReplayError) as raised:
                    load_replay(self.write_file(text, ".json"))
                self.assertIn(reason, str(raised.exception))
        with self.assertRaisesRegex(ReplayError, "cannot read"):
            load_replay(os.path.join(SERVER_DIR, "no-such-replay.json"))


if __name__ == "__main__":
    unittest.main()
