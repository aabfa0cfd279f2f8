#!/usr/bin/python3
"""Runs the desktop suite: each compositor that is installed here, headless, with the built
application inside it. Names of desktops (sway, xfwm4) pick some; none runs them all. Says which
desktops ran and which were skipped, and why. Screenshots and the application's output go to
tests/desktops/artifacts/."""

import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import desktops  # noqa: E402

SUITES = {"sway": "test_sway", "xfwm4": "test_x11"}


def main(names):
    unknown = [name for name in names if name not in SUITES]
    if unknown:
        sys.exit(f"unknown desktops {unknown}; known: {sorted(SUITES)}")
    if not desktops.BINARY.exists():
        sys.exit(f"application not built: {desktops.BINARY}")
    loader = unittest.TestLoader()
    suite = unittest.TestSuite(loader.loadTestsFromName(SUITES[name]) for name in names or SUITES)
    with desktops.PortLock():
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    for name in names or SUITES:
        # A skipped test, or a skipped class set-up, names its module.
        why = next((reason for test, reason in result.skipped if f"({SUITES[name]}." in str(test)), None)
        print(f"desktop {name}: {'skipped (' + why + ')' if why else 'ran'}")
    # A class's failed or skipped set-up is no test that ran, but counts as failed or skipped.
    failed = len(result.failures) + len(result.errors)
    not_passed = [t for t, _ in result.failures + result.errors + result.skipped if isinstance(t, unittest.TestCase)]
    print(f"desktops: {result.testsRun - len(not_passed)} passed, {failed} failed, {len(result.skipped)} skipped")
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
