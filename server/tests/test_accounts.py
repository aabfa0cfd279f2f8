import json
import os
import unittest
from unittest import mock

from support import ServerTestCase

from usage_server.accounts import (LABEL_PROBLEMS, MAX_ACCOUNTS, Account, AccountsFile, Entry, accounts_path,
                                   label_problem, parse_accounts)
from usage_server.providers import DECLARATIONS


class AccountsCase(ServerTestCase):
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


class AccountsFileTest(AccountsCase):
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


# The label cases the shell's writer runs too.
with open(os.path.join(os.path.dirname(__file__), "..", "..", "tests", "shared", "account-labels.json"),
          encoding="utf-8") as f:
    LABEL_CASES = json.load(f)


def toml_text(text):
    """A TOML basic string: control characters, quotes and backslashes escaped, the rest as it is."""
    return '"' + "".join(f"\\u{ord(c):04X}" if ord(c) < 0x20 or c in '"\\\x7f' else c for c in text) + '"'


class AccountRulesTest(AccountsCase):
    def account(self, label, config_dir=None):
        return f'[[account]]\nprovider = "claude"\nlabel = {toml_text(label)}\nconfig_dir = {toml_text(config_dir or self.work)}\n'

    def test_labels_by_the_shared_table(self):
        for case in LABEL_CASES["labels"]:
            with self.subTest(label=case["label"]):
                self.assertEqual(label_problem(case["label"]), case["problem"])
                accounts, problems, _ = self.parse(self.account(case["label"]))
                if case["problem"] is None:
                    self.assertEqual(problems, [])
                    self.assertEqual(accounts[0].label, case["label"].strip())
                else:
                    self.assertEqual(accounts, [])
                    self.assertEqual(problems, [f"{self.path} line 1: {LABEL_PROBLEMS[case['problem']]}"])

    def test_the_same_label_twice_by_the_shared_table(self):
        for case in LABEL_CASES["pairs"]:
            first, second = case["labels"]
            with self.subTest(labels=case["labels"]):
                accounts, problems, _ = self.parse(self.account(first) + self.account(second, self.codex))
                self.assertEqual(len(accounts), 1 if case["same"] else 2)
                self.assertEqual(problems, [f"{self.path} line 5: a second claude account labelled {second.strip()!r}"]
                                 if case["same"] else [])

    def test_a_file_that_breaks_the_reader_is_a_fault_of_the_file(self):
        accounts = AccountsFile(self.path, DECLARATIONS, self.env)
        self.write("a = " + "[" * 600 + "]" * 600 + "\n")  # 1.2 KB that tomllib cannot descend
        with mock.patch("sys.stderr"):
            self.assertTrue(accounts.check())
        self.assertEqual((accounts.accounts, accounts.problems, accounts.entries),
                         ([], [f"{self.path}: cannot be read (nested too deeply)"], None))
        for where, error in (("usage_server.accounts.tomllib.loads", MemoryError()),
                             ("usage_server.accounts.read_text", ValueError("odd"))):
            with self.subTest(error=type(error).__name__), mock.patch(where, side_effect=error), \
                    mock.patch("sys.stderr"):
                self.write(f"# {where}\n")
                accounts.check()
                self.assertEqual(accounts.problems, [f"{self.path}: cannot be read ({type(error).__name__})"])
        # Put right, the file is read again.
        self.write(self.account("Work"))
        self.assertTrue(accounts.check())
        self.assertEqual([a.id for a in accounts.accounts], ["claude:work"])

    def test_the_limits_the_writer_keeps_too(self):
        many = "".join(self.account(f"Work {i}") for i in range(MAX_ACCOUNTS + 2))
        accounts, problems, entries = self.parse(many)
        self.assertEqual(len(accounts), MAX_ACCOUNTS)
        self.assertEqual(problems, [f"{self.path}: only the first {MAX_ACCOUNTS} accounts are read; 2 more are left out"])
        # The ones left out stay listed, so the settings show them and can remove them.
        self.assertEqual([e.label for e in entries[MAX_ACCOUNTS:]], [f"Work {MAX_ACCOUNTS}", f"Work {MAX_ACCOUNTS + 1}"])
        self.assertEqual({e.problem for e in entries[MAX_ACCOUNTS:]}, {problems[0]})

        accounts, problems, _ = self.parse(self.account("Long", "/" + "d" * 4095))
        self.assertEqual(problems, [f"{self.path} line 1: config_dir is longer than 4095 bytes"])
        self.assertEqual(self.parse(self.account("Fits", "/" + "d" * 4094))[0][0].problem,
                         f"{self.path} line 1: the folder {'/' + 'd' * 4094} does not exist")


if __name__ == "__main__":
    unittest.main()
