"""The facts the shell, the pages and this server share, read from contract.json: beside server.py
once installed, at the top of the source tree when run from it (the tests run before any build)."""

import json
from pathlib import Path

_HERE = Path(__file__).resolve().parent


def _path():
    for candidate in (_HERE.parent / "contract.json", _HERE.parent.parent / "contract.json"):
        if candidate.is_file():
            return candidate
    raise FileNotFoundError(f"contract.json is neither beside {_HERE.parent} nor above it")


with open(_path(), encoding="utf-8") as _file:
    CONTRACT = json.load(_file)

VERSION = CONTRACT["product"]["version"]
FOLDER = CONTRACT["product"]["folder"]
SERVER_NAME = CONTRACT["server"]["name"]
BIND_ADDRESS = CONTRACT["server"]["address"]
PORT = CONTRACT["server"]["port"]
APP_ORIGIN = CONTRACT["shell"]["origin"]
ENVIRONMENT = CONTRACT["environment"]
# Each provider's facts by id, in the dashboard's order.
PROVIDERS = {row["id"]: row for row in CONTRACT["providers"]}
