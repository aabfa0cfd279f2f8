#!/bin/sh
# `quotasphere statusline` in a real terminal: each command is run for real (Claude Code's JSON on
# its pipe, the usage server replaying fixed figures on port 8000), and what it printed, colours
# and all, is shown in xterm under Xvfb and captured. Needs xterm, Xvfb and ImageMagick, and a
# built program. The picture goes to tests/e2e/artifacts/statusline-terminal.png.
#   unshare -n tests/status-bars/statusline-shoot.sh    (port 8000 of its own)
set -eu
. "$(dirname "$0")/replayed.sh"
export HOME="$work" XDG_STATE_HOME="$work/state"
start_replayed_server

# Claude Code's input: a session on Opus, and one that has used most of its five hours.
input() {
  python3 -c "
import json, sys, time
now = int(time.time())
print(json.dumps({'model': {'id': 'claude-opus-4', 'display_name': sys.argv[1]}, 'version': '2.1.216',
  'rate_limits': {'five_hour': {'used_percentage': float(sys.argv[2]), 'resets_at': now + 80 * 60 + 30},
                  'seven_day': {'used_percentage': float(sys.argv[3]), 'resets_at': now + 4 * 86400},
                  'seven_day_sonnet': {'used_percentage': 3, 'resets_at': None}}}))" "$@"
}
input Opus 14 3 > "$work/opus.json"
input "Sonnet 4.5" 93 74 > "$work/busy.json"
show() {  # the prompt, the command, and what it printed
  printf '\033[1;34m~/project\033[0m$ %s\n' "$1" >> "$work/transcript"
  sh -c "$1" >> "$work/transcript"
}
cd "$work"
show 'quotasphere statusline < opus.json'
show 'quotasphere statusline < busy.json'
show 'quotasphere statusline --left --windows all < opus.json'
show 'quotasphere statusline --show model,claude < opus.json'
printf '\033[1;34m~/project\033[0m$ ' >> "$work/transcript"

start_xvfb :78 900x200x24
DISPLAY=:78 xterm -geometry 96x9+0+0 -bg '#1e1f29' -fg '#e6e6e6' -fa 'DejaVu Sans Mono' -fs 11 -b 8 \
  -e sh -c "cat '$work/transcript'; sleep 30" &
sleep 3
DISPLAY=:78 import -window root -trim +repage "png24:$out/statusline-terminal.png"
