#!/usr/bin/env bash
# The real window under Xvfb with a window manager: the native File menu opened over the page and
# closed again leaves the page drawn as it was where the menu covered it (the header with its status
# items, the tab bar), from the window's first frame after the menu has gone, while nothing on the
# page changes — not empty until the page draws something new there (the pointer passing over it).
set -euo pipefail
bin=${MARNEL_BIN:?}
src=${MARNEL_SRC:?}
source "$(dirname "$0")/xvfb.bash"
desktop_test_start

command -v matchbox-window-manager >/dev/null || fail "no window manager (scripts/deps installs matchbox-window-manager)"
matchbox-window-manager >"$work/wm.log" 2>&1 &
more_pids+=($!)
for _ in $(seq 300); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || fail "the window manager did not start"

one_tab_home

: >"$work/probe.jsonl"
HOME=$home XDG_CONFIG_HOME=$home/.config SHELL=/bin/bash PATH="$standins:$PATH" MARNEL_PROBE_OUT=$work/probe.jsonl \
  MARNEL_PROBE_FRAMES=1 "$bin/marnel-smoke" >"$work/stdout" 2>"$work/stderr" &
app_pid=$!
wait_state '.ready and .terminals >= 1 and (.terminalLoading | not) and .tabRect != null' "the project tab never came up"

win=$(xdotool search --onlyvisible --name '^Marnel$' | head -1)
[ -n "$win" ] || fail "no window"
read -r wx wy ww wh < <(xwininfo -id "$win" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
top=$((wy + wh - $(state | jq -r .height)))  # the page sits below the native menu bar
# Nothing on the page changes meanwhile: the keyboard leaves the terminal (whose cursor blinks)
# for the page itself, by a click on the footer between its buttons.
xdotool mousemove $((wx + ww / 2)) $((wy + wh - 12)) click 1
wait_state '.focus == "BODY"' "a click on the footer did not take the keyboard from the terminal"

# What the menus open over: the left of the header and of the tab bar, every 2 px.
bottom=$(state | jq -r '.tabRect.y + .tabRect.h')
awk -v x0="$wx" -v y0="$top" -v h="$bottom" 'BEGIN { for (y = 0; y < h; y += 2) for (x = 0; x < 400; x += 2) printf "%d %d\n", x0 + x, y0 + y }' >"$work/area"
# shellcheck disable=SC2046
look() { "$bin/marnel-xshot" "${1:--}" $(cat "$work/area"); }
painted() { jq -r 'select(.painted) | .painted' "$work/probe.jsonl" | tail -1; }

# The page as drawn before: the same in two looks in a row.
before=$(look)
for _ in $(seq 300); do
  again=$(look)
  [ "$again" = "$before" ] && break
  before=$again
  sleep 0.1
done
# until_changed FROM WHAT: looks until the area shows other than FROM (in $now).
until_changed() {
  for _ in $(seq 300); do
    now=$(look)
    [ "$now" != "$1" ] && return 0
    sleep 0.1
  done
  fail "$2"
}
# until_drawn WHAT: until the window has painted a frame with an exposure it had not drawn yet.
until_drawn() {
  for _ in $(seq 300); do
    [ "$(painted)" -gt "${exposed:-0}" ] && break
    sleep 0.1
  done
  [ "$(painted)" -gt "${exposed:-0}" ] || fail "$1"
  exposed=$(painted)
}
exposed=$(painted)

# F10 opens the menu bar's first menu, the arrow to the right goes on to the File menu, and
# Escape closes it.
xdotool key F10
until_changed "$before" "F10 opened no menu over the page"
first=$now
xdotool key Right
until_changed "$first" "the arrow key did not go on to the next menu"
until_drawn "the window drew no frame for what the first menu left uncovered"
open=$(look "$work/open.png")
xdotool key Escape
until_changed "$open" "Escape did not close the menu"
until_drawn "the window drew no frame for what the menu left uncovered"
now=$(look "$work/after.png")
if [ "$now" != "$before" ]; then
  cp "$work/open.png" "$shots/menu-open.png"
  cp "$work/after.png" "$shots/menu-after.png"
  changed=$(diff <(echo "$before") <(echo "$now") | grep -c '^>' || true)
  fail "$changed of $(wc -l <"$work/area") points where the menu was are not drawn as before ($shots/menu-after.png)"
fi
echo "menu closed: the page is drawn again where it was"
