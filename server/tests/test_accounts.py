import os
import unittest
from unittest import mock

from support import ServerTestCase

from usage_server.accounts import Account, AccountsFile, Entry, accounts_path, parse_accounts
from usage_server.providers import DECLARATIONS


class AccountsFileTest(ServerTestCase):
    def setUp(self):
        self.home = self.temp_dir()
        self.env = {"HOME": self.home}
        self.path = accounts_path(self.env)
        self.work = os.path.join(self.home, ".claude-work")
        self.codex = os.path.join(self.home, ".codex-team")
        os.makedirs(self.work)
        os.makedirs(self.codex)

    def write(self, text):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        with open(self.path, "w") as f:
            f.write(text)

    def parse(self, text):
        return parse_accounts(text, self.path, DECLARATIONS, self.env)

    def test_where_the_file_is(self):
        self.assertEqual(self.path, os.path.join(self.home, ".config", "Gaugewell", "accounts.toml"))
        self.assertEqual(accounts_path({"HOME": self.home, "XDG_CONFIG_HOME": "/etc/xdg-me"}),
                         "/etc/xdg-me/Gaugewell/accounts.toml")

    def test_a_good_file(self):
        accounts, problems, entries = self.parse(f'''
# my logins
[[account]]
provider = "claude"
label = "Work Laptop"
config_dir = "{self.work}"

[[account]]
provider = "codex"
label = "Team"
config_dir = "~/.codex-team"
''')
        self.assertEqual(problems, [])
        self.assertEqual(accounts, [Account("claude:work-laptop", "claude", "Work Laptop", self.work),
                                    Account("codex:team", "codex", "Team", self.codex)])
        # The entries keep the file's own text: the folder as written, not expanded.
        self.assertEqual(entries, [Entry("claude", "Work Laptop", self.work), Entry("codex", "Team", "~/.codex-team")])

    def test_each_fault_names_the_file_and_line_and_the_others_go_on(self):
        good = f'[[account]]\nprovider = "claude"\nlabel = "Work"\nconfig_dir = "{self.work}"\n'
        cases = [  # (text after the good account, line of the fault, words of the problem, accounts kept)
            ('[[account]]\nprovider = "gemini"\nlabel = "X"\nconfig_dir = "/tmp"\n', 5, "unknown provider 'gemini'", 1),
            ('[[account]]\nprovider = "antigravity"\nlabel = "X"\nconfig_dir = "/tmp"\n', 5,
             "unknown provider 'antigravity'", 1),  # it has no login of its own to point at
            (f'\n[[account]]\nprovider = "claude"\nlabel = "work"\nconfig_dir = "{self.codex}"\n', 6,
             "a second claude account labelled 'work'", 1),
            ('[[account]]\nprovider = "claude"\nlabel = "Home"\nconfig_dir = "/nowhere/at/all"\n', 5,
             "the folder /nowhere/at/all does not exist", 2),  # listed, with the problem as its status
            ('[[account]]\nprovider = "codex"\nlabel = "Rel"\nconfig_dir = "codex"\n', 5, "absolute path", 2),
            ('[[account]]\nprovider = "codex"\nconfig_dir = "/tmp"\n', 5, "needs a label", 1),
            ('[[account]]\nprovider = "codex"\nlabel = "Two\\nlines"\nconfig_dir = "/tmp"\n', 5, "one line", 1),
            ('[[account]]\nprovider = "codex"\nlabel = "No dir"\n', 5, "needs a config_dir", 1),
        ]
        for text, line, words, kept in cases:
            with self.subTest(problem=words):
                accounts, problems, entries = self.parse(good + text)
                self.assertEqual(len(problems), 1)
                self.assertTrue(problems[0].startswith(f"{self.path} line {line}: "), problems[0])
                self.assertIn(words, problems[0])
                self.assertEqual(len(accounts), kept)
                self.assertEqual(accounts[0].id, "claude:work")
                self.assertEqual([a.problem for a in accounts[1:]], problems[:kept - 1])
                # Refused or not, every table is an entry with its fault, so a rewrite keeps it.
                self.assertEqual([e.problem for e in entries], [None, problems[0]])
                self.assertEqual(entries[0], Entry("claude", "Work", self.work))

    def test_entries_keep_values_that_are_not_text_as_text(self):
        _, _, entries = self.parse('[[account]]\nprovider = 7\nlabel = true\nconfig_dir = ["/a", 1]\n'
                                   '[[account]]\nlabel = 1979-05-27\nconfig_dir = 2.5\n')
        self.assertEqual([(e.provider, e.label, e.config_dir) for e in entries],
                         [("7", "true", '["/a", 1]'), ("", "1979-05-27", "2.5")])
        self.assertTrue(all(e.problem and "unknown provider" in e.problem for e in entries))

    def test_a_file_that_does_not_parse(self):
        accounts, problems, entries = self.parse('[[account]]\nprovider = "claude"\nlabel = "Work\n')
        self.assertEqual((accounts, entries), ([], None))
        self.assertRegex(problems[0], rf"^{self.path} line 3: not valid TOML \(.+\)$")
        for text in ('account = "claude"\n', 'account = [1, 2]\n', 'account = [{provider = "claude"}, "x"]\n'):
            with self.subTest(text=text):
                self.assertEqual(self.parse(text), ([], [f"{self.path}: accounts are written as [[account]] tables"], None))

    def test_a_change_is_picked_up_and_an_unchanged_file_is_not_read_again(self):
        accounts = AccountsFile(self.path, DECLARATIONS, self.env)
        self.assertFalse(accounts.check())  # no file: no accounts, nothing changed
        self.write(f'[[account]]\nprovider = "claude"\nlabel = "Work"\nconfig_dir = "{self.work}"\n')
        self.assertTrue(accounts.check())
        self.assertEqual([a.id for a in accounts.accounts], ["claude:work"])
        with mock.patch("usage_server.accounts.read_text") as read:
            self.assertFalse(accounts.check())
            read.assert_not_called()

        self.write(f'[[account]]\nprovider = "claude"\nlabel = "Office"\nconfig_dir = "{self.work}"\n')
        self.assertTrue(accounts.check())
        self.assertEqual([a.id for a in accounts.accounts], ["claude:office"])

        with mock.patch("sys.stderr"):
            self.write("[[account]\n")
            self.assertTrue(accounts.check())
            self.assertEqual((accounts.accounts, len(accounts.problems), accounts.entries), ([], 1, None))
            os.unlink(self.path)
            self.assertTrue(accounts.check())
        self.assertEqual((accounts.accounts, accounts.problems, accounts.entries), ([], [], []))

    def test_a_folder_that_appears_is_noticed_without_a_change_to_the_file(self):
        later = os.path.join(self.home, "later")
        self.write(f'[[account]]\nprovider = "codex"\nlabel = "Later"\nconfig_dir = "{later}"\n')
        accounts = AccountsFile(self.path, DECLARATIONS, self.env)
        with mock.patch("sys.stderr"):
            accounts.check()
        self.assertIsNotNone(accounts.accounts[0].problem)
        os.makedirs(later)
        self.assertTrue(accounts.check())
        self.assertEqual((accounts.accounts[0].problem, accounts.problems), (None, []))

    def test_a_pipe_in_its_place_is_a_problem_not_a_hang(self):
        os.makedirs(os.path.dirname(self.path))
        os.mkfifo(self.path)
        accounts = AccountsFile(self.path, DECLARATIONS, self.env)
        with mock.patch("sys.stderr"):
            self.assertTrue(accounts.check())
        self.assertEqual(accounts.problems, [f"{self.path}: cannot be read (not a regular file)"])
        self.assertIsNone(accounts.entries)

    def test_a_refused_account_that_is_fixed_is_a_change(self):
        self.write(f'[[account]]\nprovider = "claud"\nlabel = "Work"\nconfig_dir = "{self.work}"\n')
        accounts = AccountsFile(self.path, DECLARATIONS, self.env)
        with mock.patch("sys.stderr"):
            self.assertTrue(accounts.check())
        self.assertEqual(([e.provider for e in accounts.entries], accounts.accounts), (["claud"], []))
        self.write(f'[[account]]\nprovider = "claude"\nlabel = "Work"\nconfig_dir = "{self.work}"\n')
        self.assertTrue(accounts.check())
        self.assertEqual((accounts.entries, [a.id for a in accounts.accounts]),
                         ([Entry("claude", "Work", self.work)], ["claude:work"]))


if __name__ == "__main__":
    unittest.main()
