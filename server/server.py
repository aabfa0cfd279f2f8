#!/usr/bin/env python3
"""Quotasphere local usage server; the launcher runs this file. See README.md and usage_server/."""

import sys

from usage_server.cli import main

if __name__ == "__main__":
    sys.exit(main())
