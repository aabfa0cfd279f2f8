"""Writes a replay file for the bar pictures: figures with resets a few hours from now."""
import datetime
import json
import sys

now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
hour = datetime.timedelta(hours=1)


def at(hours):
    return (now + hours * hour).strftime("%Y-%m-%dT%H:%M:%SZ")


def window(id_, label, used, resets, length):
    return {"id": id_, "label": label, "used_pct": used, "resets_at": at(resets), "length_seconds": length}


snapshot = {
    "claude": {"available": True, "stale": False, "status": "Live from Claude's usage service",
               "windows": [window("primary", "5-hour", 38, 2.2, 18000), window("secondary", "Weekly", 21, 75, 604800)],
               "pace": {"primary": {"expected_pct": 56, "delta_pct": -18, "stage": "far_behind",
                                    "runs_out_at": None, "lasts_to_reset": True}, "secondary": None}},
    "codex": {"available": True, "stale": False, "status": "Live from Codex's usage service",
              "windows": [window("primary", "5-hour", 76, 1.4, 18000), window("secondary", "Weekly", 40, 100, 604800)],
              "pace": {"primary": {"expected_pct": 72, "delta_pct": 4, "stage": "slightly_ahead",
                                   "runs_out_at": at(0.9), "lasts_to_reset": False}, "secondary": None}},
    "antigravity": {"available": True, "stale": False, "status": "Live from Antigravity",
                    "windows": [window("primary", "Claude and other models", 45, 3, None),
                                window("secondary", "Gemini", 10, 3, None)]},
}
json.dump([{"after": 0, "data": snapshot}], open(sys.argv[1], "w"))
