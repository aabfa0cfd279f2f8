#!/bin/sh
# Runs a command inside a private D-Bus session that holds an unlocked gnome-keyring
# with a throw-away login keyring, then stops both. The command gets the daemon's
# process id in QS_TEST_KEYRING_PID so that it can stop the store itself. Used by
# the C++ integration test (through ctest) and the end-to-end suite (harness-keyring.js).
#
# The bus (private-bus.conf, its socket in the run directory made here) has no
# service directories: nothing is started on demand, so a stopped keyring stays
# stopped and no real user keyring is ever touched.
set -eu

if [ "${1:-}" = --inside ]; then
  shift
  printf '%s' "quotasphere-test" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  keyring=$!
  tries=0
  until gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$keyring" 2>/dev/null; then
      echo "with-keyring: gnome-keyring-daemon did not come up" >&2
      kill "$keyring" 2>/dev/null || true
      exit 1
    fi
    sleep 0.1
  done
  status=0
  QS_TEST_KEYRING_PID=$keyring "$@" || status=$?
  kill "$keyring" 2>/dev/null || true
  wait "$keyring" 2>/dev/null || true
  exit "$status"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qs-keyring.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"

status=0
env HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run" \
  dbus-run-session --config-file="$(dirname "$0")/private-bus.conf" -- "$0" --inside "$@" || status=$?
exit "$status"
