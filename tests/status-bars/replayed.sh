# What the picture scripts share, sourced by them (sh): a work folder removed at the end, the
# built program on PATH as `quotasphere` (as the package installs it), the usage server replaying
# snapshot.py's figures on port 8000, and Xvfb. Both are killed at the end.
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
program=${QS_BINARY:-$repo/build/release/quotasphere}
out=$repo/tests/e2e/artifacts
mkdir -p "$out"
work=$(mktemp -d)
server= xvfb=
trap 'kill $server $xvfb 2>/dev/null; rm -rf "$work"' EXIT
ip link set lo up 2>/dev/null || true
mkdir "$work/bin"
ln -s "$program" "$work/bin/quotasphere"
export PATH="$work/bin:$PATH"

# The server replaying the fixed figures, once it listens.
start_replayed_server() {
  python3 "$here/snapshot.py" "$work/replay.json"
  python3 "$repo/server/server.py" --replay "$work/replay.json" 2>/dev/null &
  server=$!
  for _ in $(seq 50); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', 8000), 1)" 2>/dev/null && return
    sleep 0.2
  done
}

# Xvfb on display $1 with a screen of $2 (WIDTHxHEIGHTxDEPTH); `stop_xvfb` ends it.
start_xvfb() {
  Xvfb "$1" -screen 0 "$2" -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
}
stop_xvfb() {
  kill $xvfb
  xvfb=
}
