#!/bin/sh
# The shipped bar modules in the real bars, with a replayed usage server, and a picture of
# each bar: Polybar under Xvfb, Waybar under a headless sway (run as nobody: sway refuses
# root). Needs polybar, waybar, sway, grim, Xvfb and ImageMagick, and a built program.
# Pictures go to tests/e2e/artifacts/status-bar-{polybar,waybar}.png.
#   unshare -n tests/status-bars/shoot.sh    (port 8000 of its own)
set -eu
. "$(dirname "$0")/replayed.sh"
modules=$repo/packaging/status-bars
chmod 755 "$work"  # sway's user reads the configs in it
start_replayed_server

# --- Polybar: a bar with the module pasted in as shipped
cat > "$work/polybar.ini" <<INI
[bar/example]
width = 100%
height = 30
background = #1e1f29
foreground = #e6e6e6
font-0 = DejaVu Sans Mono:size=11;3
padding = 2
module-margin = 2
modules-left = title
modules-right = quotasphere date
[module/title]
type = custom/text
content = workspace 1
[module/date]
type = internal/date
date = %H:%M
INI
cat "$modules/polybar-module.ini" >> "$work/polybar.ini"
start_xvfb :77 1280x120x24
DISPLAY=:77 HOME=$work polybar -q -c "$work/polybar.ini" example >"$work/polybar.log" 2>&1 &
bar=$!
sleep 6
DISPLAY=:77 import -window root -crop 1280x30+0+0 +repage "png24:$out/status-bar-polybar.png"
kill $bar
stop_xvfb

# --- Waybar: a config with the module's entry and its style pasted in
{
  echo '{ "layer": "top", "height": 30, "modules-left": ["sway/workspaces"],'
  echo '  "modules-right": ["custom/quotasphere", "clock"], "clock": {"format": "{:%H:%M}"},'
  cat "$modules/waybar-module.jsonc"
  echo '}'
} > "$work/waybar.jsonc"
{
  echo '* { font-family: "DejaVu Sans Mono"; font-size: 14px; }'
  echo 'window#waybar { background: #1e1f29; color: #e6e6e6; }'
  echo '#clock, #workspaces button { padding: 0 10px; color: #e6e6e6; }'
  cat "$modules/waybar-style.css"
} > "$work/waybar.css"
echo 'output HEADLESS-1 resolution 1280x200' > "$work/sway.cfg"
runtime=$(mktemp -d)
chown nobody:nogroup "$runtime" "$work"
chmod 700 "$runtime"
setpriv --reuid=nobody --regid=nogroup --clear-groups env -u DISPLAY -u WAYLAND_DISPLAY \
  XDG_RUNTIME_DIR="$runtime" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  HOME="$work" work="$work" sh -c '
    sway -c "$work/sway.cfg" >"$work/sway.log" 2>&1 &
    sway=$!
    sleep 3
    export WAYLAND_DISPLAY=$(ls "$XDG_RUNTIME_DIR" | grep "^wayland-[0-9]*$" | head -1)
    export SWAYSOCK=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock | head -1)
    waybar -c "$work/waybar.jsonc" -s "$work/waybar.css" >"$work/waybar.log" 2>&1 &
    sleep 6
    grim -g "0,0 1280x30" "$work/waybar.png"
    kill $sway'
cp "$work/waybar.png" "$out/status-bar-waybar.png"
rm -rf "$runtime"
echo "$out/status-bar-polybar.png"
echo "$out/status-bar-waybar.png"
