import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from support import SERVER_DIR

from usage_server import DEFAULT_PORT, NAME, VERSION
from usage_server.contract import CONTRACT, PROVIDERS
from usage_server.declarations import Declaration, Login, WindowDeclaration
from usage_server.providers import DECLARATIONS

CONTRACT_FILE = os.path.join(os.path.dirname(SERVER_DIR), "contract.json")
WINDOWS = (WindowDeclaration("primary", "5-hour", 18000), WindowDeclaration("secondary", "Weekly", 604800))
LOGIN = Login("CLAUDE_CONFIG_DIR", ".claude", ".credentials.json")


class ContractTest(unittest.TestCase):
    def test_the_declarations_follow_the_contracts_providers(self):
        self.assertEqual([d.id for d in DECLARATIONS], [row["id"] for row in CONTRACT["providers"]])
        for declaration in DECLARATIONS:
            facts = PROVIDERS[declaration.id]
            self.assertEqual((declaration.label, declaration.app, declaration.login is not None),
                             (facts["name"], facts["application"], facts["accounts"]), declaration.id)
            # Its rings and worded windows are windows the collector reports.
            declared = {window.id for window in declaration.windows}
            self.assertLessEqual({*facts["rings"], *facts["windows"]}, declared, declaration.id)

    def test_a_declaration_that_contradicts_the_contract_is_refused(self):
        cases = [  # (what, arguments)
            ("another name", dict(id="claude", label="Claude Code", login=LOGIN)),
            ("another application", dict(id="claude", app="Claude Desktop", login=LOGIN)),
            ("no login where accounts are taken", dict(id="claude")),
            ("a login where none are", dict(id="antigravity", login=LOGIN)),
            ("a provider outside it without a name", dict(id="mistral", app="Mistral")),
        ]
        for what, arguments in cases:
            with self.subTest(what), self.assertRaises(ValueError):
                Declaration(windows=WINDOWS, no_figures="Sign in", pace="remote", collector=lambda env: None,
                            **arguments)

    def test_the_installed_layout_reads_the_file_beside_server_py(self):
        # As the package lays it out: <lib>/server.py, <lib>/usage_server/, <lib>/contract.json.
        with open(CONTRACT_FILE, encoding="utf-8") as f:
            changed = json.load(f)
        changed["product"]["version"] = "9.8.7"
        changed["server"]["port"] = 8123
        with tempfile.TemporaryDirectory() as lib:
            shutil.copytree(os.path.join(SERVER_DIR, "usage_server"), os.path.join(lib, "usage_server"),
                            ignore=shutil.ignore_patterns("__pycache__"))
            with open(os.path.join(lib, "contract.json"), "w", encoding="utf-8") as f:
                json.dump(changed, f)
            shown = subprocess.run(
                [sys.executable, "-c", "import usage_server as u; print(u.VERSION, u.DEFAULT_PORT, u.NAME)"],
                cwd=lib, capture_output=True, text=True, timeout=30, env={"PATH": os.environ.get("PATH", "")})
            self.assertEqual(shown.stdout.split(), ["9.8.7", "8123", NAME], shown.stderr)

    def test_the_package_reads_the_trees_file(self):
        with open(CONTRACT_FILE, encoding="utf-8") as f:
            facts = json.load(f)
        self.assertEqual((VERSION, DEFAULT_PORT, NAME),
                         (facts["product"]["version"], facts["server"]["port"], facts["server"]["name"]))


if __name__ == "__main__":
    unittest.main()
