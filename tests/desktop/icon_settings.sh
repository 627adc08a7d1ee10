#!/usr/bin/env bash
# The real window under Xvfb: its icon, read back from the window's _NET_WM_ICON, is the
# 32 x 32 image made from the icon set at build time; a click on the header's gear opens the
# settings dialog, drawn over a darkened page, and Escape closes it.
# Screenshot: $MARNEL_BIN/screenshots/desktop-settings.png
set -euo pipefail
bin=${MARNEL_BIN:?}
source "$(dirname "$0")/xvfb.bash"
desktop_test_start
shot=$shots/desktop-settings.png

home=$work/home
mkdir -p "$home"
: >"$work/probe.jsonl"
HOME=$home XDG_CONFIG_HOME=$home/.config MARNEL_PROBE_OUT=$work/probe.jsonl \
  "$bin/marnel-smoke" >"$work/stdout" 2>"$work/stderr" &
app_pid=$!

wait_state '.ready == true and .gear != null' "start: the page never came up"
win=$(xdotool search --onlyvisible --name '^Marnel$' | head -1)
[ -n "$win" ] || fail "no window"

# _NET_WM_ICON: width, height, then one ARGB number per pixel. The same pixels as the build's
# RGBA file, read as ARGB.
got=$(xprop -id "$win" -notype -f _NET_WM_ICON 32c _NET_WM_ICON | sed 's/^_NET_WM_ICON = //')
want=$(/usr/bin/python3 -c '
import sys
d = open(sys.argv[1], "rb").read()
px = [(d[i+3] << 24) | (d[i] << 16) | (d[i+1] << 8) | d[i+2] for i in range(0, len(d), 4)]
print(", ".join(str(v) for v in [32, 32] + px))' "$bin/icons/window-icon.rgba")
[ "$got" = "$want" ] || fail "window icon: expected the built 32x32 image, got: ${got:0:200}"
# Not a blank image: the tile is opaque in the middle.
[ "$(echo "$got" | tr -d ' ' | cut -d, -f$((2 + 16 * 32 + 16 + 1)))" -ge $((255 << 24)) ] || fail "window icon: transparent in the middle"

read -r wx wy wh < <(xwininfo -id "$win" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} /Height:/ {h=$2} END {print x, y, h}')
s=$(state)
top=$((wh - $(jq -r .height <<<"$s")))  # the menu bar above the page
gx=$(jq -r '.gear.x + (.gear.w / 2 | floor)' <<<"$s")
gy=$(jq -r '.gear.y + (.gear.h / 2 | floor)' <<<"$s")
# A point of the page beside the dialog's card, which the backdrop darkens.
px=$((wx + 40)) py=$((wy + top + 300))
before=$("$bin/marnel-xshot" - "$px" "$py")
xdotool mousemove --sync $((wx + gx)) $((wy + top + gy)) click 1
wait_state '.settingsOpen == true' "the gear did not open the settings"
deadline=$((SECONDS + 120))
while [ $SECONDS -lt $deadline ]; do
  after=$("$bin/marnel-xshot" - "$px" "$py")
  [ "$after" != "$before" ] && break
  sleep 0.1
done
after=$("$bin/marnel-xshot" "$shot" "$px" "$py")
[ "$after" != "$before" ] || fail "the dialog's backdrop was never drawn (pixel stayed $before)"
xdotool windowfocus --sync "$win"
xdotool key Escape
wait_state '.settingsOpen == false' "Escape did not close the settings"
echo "desktop icon and settings: passed; screenshot $shot"
