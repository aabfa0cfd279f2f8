#!/usr/bin/python3
"""Prints the accessible tree of the application with one of the names in argv[1] (comma
separated), as a screen reader reads it through AT-SPI: one JSON line per node with its depth,
role and name, down to argv[2] levels."""

import json
import sys

import pyatspi


def walk(node, depth, limit):
    print(json.dumps({"depth": depth, "role": node.getRoleName(), "name": node.name}), flush=True)
    if depth < limit:
        for child in node:
            if child is not None:
                walk(child, depth + 1, limit)


def main(names, limit):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name in names:
            walk(app, 0, limit)
            return 0
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1].split(","), int(sys.argv[2])))
