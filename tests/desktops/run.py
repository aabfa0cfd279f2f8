#!/usr/bin/python3
"""Runs the desktop suite: each compositor that is installed here, headless, with the built
application inside it. Names of desktops (sway, xfwm4, kwin, gnome) pick some; none runs them all. Says which
desktops ran and which were skipped, and why. Screenshots and the application's output go to
tests/desktops/artifacts/."""

import sys
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import desktops  # noqa: E402

SUITES = {"sway": "test_sway", "xfwm4": "test_x11", "kwin": "test_kwin", "gnome": "test_gnome"}


def main(names):
    unknown = [name for name in names if name not in SUITES]
    if unknown:
        sys.exit(f"unknown desktops {unknown}; known: {sorted(SUITES)}")
    if not desktops.BINARY.exists():
        sys.exit(f"application not built: {desktops.BINARY}")
    loader = unittest.TestLoader()
    runner = unittest.TextTestRunner(verbosity=2)
    results, lines = [], []
    with desktops.PortLock():
        for name in names or SUITES:
            began = time.monotonic()
            result = runner.run(loader.loadTestsFromName(SUITES[name]))
            results.append(result)
            # Skipped whole: by the class's condition (each test) or by its set-up (no test ran).
            why = result.skipped[0][1] if result.skipped and len(result.skipped) >= result.testsRun else None
            lines.append(f"desktop {name}: " + (f"skipped ({why})" if why else f"ran in {time.monotonic() - began:.0f} s"))
    print("\n".join(lines))
    # A class's failed or skipped set-up is no test that ran, but counts as failed or skipped.
    failed = sum(len(r.failures) + len(r.errors) for r in results)
    skipped = sum(len(r.skipped) for r in results)
    not_passed = sum(1 for r in results for t, _ in r.failures + r.errors + r.skipped if isinstance(t, unittest.TestCase))
    print(f"desktops: {sum(r.testsRun for r in results) - not_passed} passed, {failed} failed, {skipped} skipped")
    return 0 if all(r.wasSuccessful() for r in results) else 1

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
