import unittest

from support import fixture  # noqa: F401  (puts the package on the path)

from usage_server import folders, takeover
from usage_server.accounts import accounts_path
from usage_server.history import default_path


class FoldersTest(unittest.TestCase):
    def test_handed_folders_then_the_xdg_rule_then_home(self):
        home = {"HOME": "/home/ann"}
        cases = [  # (what, environment, config, state)
            ("nothing set", home, "/home/ann/.config/Gaugewell", "/home/ann/.local/state/Gaugewell"),
            ("absolute XDG", {**home, "XDG_CONFIG_HOME": "/x/c", "XDG_STATE_HOME": "/x/s"},
             "/x/c/Gaugewell", "/x/s/Gaugewell"),
            ("relative XDG", {**home, "XDG_CONFIG_HOME": "c", "XDG_STATE_HOME": "./s"},
             "/home/ann/.config/Gaugewell", "/home/ann/.local/state/Gaugewell"),
            ("handed by the shell", {**home, "XDG_CONFIG_HOME": "/x/c", "GAUGEWELL_CONFIG_DIR": "/app/c",
                                     "GAUGEWELL_STATE_DIR": "/app/s"}, "/app/c", "/app/s"),
            ("handed relative", {**home, "GAUGEWELL_CONFIG_DIR": "app/c", "GAUGEWELL_STATE_DIR": "app/s"},
             "/home/ann/.config/Gaugewell", "/home/ann/.local/state/Gaugewell"),
        ]
        for what, env, config, state in cases:
            with self.subTest(what):
                self.assertEqual((folders.config_dir(env), folders.state_dir(env)), (config, state))

    def test_every_reader_takes_its_file_from_the_one_rule(self):
        # The pid file's folder used to ignore HOME.
        env = {"HOME": "/home/ann", "XDG_CONFIG_HOME": "relative"}
        self.assertEqual(accounts_path(env), "/home/ann/.config/Gaugewell/accounts.toml")
        self.assertEqual(default_path(env), "/home/ann/.local/state/Gaugewell/history.sqlite3")
        self.assertEqual(takeover.pid_file(env, 8000), "/home/ann/.local/state/Gaugewell/usage-server-8000.pid")


if __name__ == "__main__":
    unittest.main()
