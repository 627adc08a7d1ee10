#!/usr/bin/env bash
# The real window under Xvfb: keys typed into a text field of the page stay with the field. The
# native menu's accelerators (which GTK runs before the web view sees a key) must not act on
# them: Ctrl+W while renaming a tab leaves the tab and its agent alone, Ctrl+B leaves the panel.
# With the focus in the terminal or on the page around it, the accelerators act as before; with a
# dialog open they act on nothing beneath it.
set -euo pipefail
bin=${MARNEL_BIN:?}
src=${MARNEL_SRC:?}
source "$(dirname "$0")/xvfb.bash"
desktop_test_start

one_tab_home

: >"$work/probe.jsonl"
HOME=$home XDG_CONFIG_HOME=$home/.config SHELL=/bin/bash PATH="$standins:$PATH" MARNEL_PROBE_OUT=$work/probe.jsonl \
  "$bin/marnel-smoke" >"$work/stdout" 2>"$work/stderr" &
app_pid=$!

wait_state '.ready and .terminals >= 1 and (.terminalLoading | not) and .panel == "open"' "the project tab never came up"

win=$(xdotool search --onlyvisible --name '^Marnel$' | head -1)
[ -n "$win" ] || fail "no window"
xdotool windowfocus --sync "$win"
read -r wx wy wh < <(xwininfo -id "$win" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} /Height:/ {h=$2} END {print x, y, h}')
top=$((wy + wh - $(state | jq -r .height)))  # the page sits below the native menu bar
at() { xdotool mousemove $((wx + $1)) $((top + $2)); }

# Rename the tab: a double-click puts a focused field in its place.
read -r x y w h < <(state | jq -r '.tabRect | "\(.x) \(.y) \(.w) \(.h)"')
at $((x + w / 2)) $((y + h / 2))
xdotool click --repeat 2 --delay 80 1
# The page has told the desktop program that a text field has the keyboard.
wait_state '.focus == "INPUT" and .renaming != null and .keysEditing == true' "the rename field did not take the focus"

xdotool key ctrl+w ctrl+b
xdotool type x
# The field got the keys (the x arrives after both): nothing else happened.
wait_state '.renaming == "x"' "the rename field did not get the typed keys"
s=$(state)
[ "$(jq -c .tabs <<<"$s")" = "[\"$tab\"]" ] || fail "Ctrl+W in the rename field closed the tab (last: $s)"
[ "$(jq -r .panel <<<"$s")" = open ] || fail "Ctrl+B in the rename field toggled the panel (last: $s)"
xdotool key Escape
wait_state '.renaming == null and .keysEditing == false' "Escape did not end the renaming"

# In the terminal the accelerators act: Ctrl+B closes the panel. Every menu event the page got
# until now is in the list, so none came from the keys typed into the field.
read -r tx ty tw th < <(state | jq -r '.terminal | "\(.x) \(.y) \(.w) \(.h)"')
at $((tx + tw / 2)) $((ty + th / 2))
xdotool click 1
wait_state '.focus == "TEXTAREA terminal"' "a click in the terminal did not focus it"
xdotool key ctrl+b
wait_state '.panel == "strip"' "Ctrl+B in the terminal did not close the panel"
[ "$(state | jq -c .menuEvents)" = '["toggle_panel"]' ] || fail "menu events: $(state | jq -c .menuEvents)"

# On the page around the fields (the header), likewise: the panel opens again.
at 400 20
xdotool click 1
wait_state '.focus == "BODY"' "a click on the header left the focus where it was"
xdotool key ctrl+b
wait_state '.panel == "open"' "Ctrl+B on the page did not open the panel"
[ "$(state | jq -c .tabs)" = "[\"$tab\"]" ] || fail "the tab is gone (last: $(state))"

# With a dialog open (the settings, from the header's gear; the keyboard stays on the gear, no
# text field), the accelerators reach the page as menu events and the page lets none of them act
# beneath the dialog: the tab and its agent stay, no tab opens, the panel stays open.
read -r gx gy < <(state | jq -r '"\(.gear.x + (.gear.w / 2 | floor)) \(.gear.y + (.gear.h / 2 | floor))"')
at "$gx" "$gy"
xdotool click 1
wait_state '.settingsOpen == true and .keysEditing == false' "the gear did not open the settings, or a text field took the keys"
xdotool key ctrl+w ctrl+t ctrl+b ctrl+alt+Right
wait_state '.menuEvents | length == 6' "the accelerators did not reach the page as menu events (last: $(state | jq -c .menuEvents))"
[ "$(state | jq -c .menuEvents)" = '["toggle_panel","toggle_panel","close_tab","new_tab","toggle_panel","next_tab"]' ] || fail "menu events: $(state | jq -c .menuEvents)"
[ "$(state | jq -r .settingsOpen)" = true ] || fail "the settings closed (last: $(state))"
xdotool key Escape
wait_state '.settingsOpen == false' "Escape did not close the settings"
# A closed tab would take its agent with it: the agent still answers, after everything the menu
# events could have started.
t=$(state | jq -r '.terminal | if . then "\(.x) \(.y) \(.w) \(.h)" else "" end')
[ -n "$t" ] || fail "the tab's terminal is gone: a menu item closed the tab beneath the settings (last: $(state))"
read -r tx ty tw th <<<"$t"
at $((tx + tw / 2)) $((ty + th / 2))
xdotool click 1
wait_state '.focus == "TEXTAREA terminal"' "a click in the terminal did not focus it"
xdotool type 'still here'
xdotool key Return
wait_state '.screen | contains("ECHO:still here")' "the agent did not answer after the dialog (last: $(state))"
s=$(state)
[ "$(jq -c .tabs <<<"$s")" = "[\"$tab\"]" ] || fail "a menu item changed the tabs beneath the settings (last: $s)"
[ "$(jq -r .panel <<<"$s")" = open ] || fail "Ctrl+B toggled the panel beneath the settings (last: $s)"
echo "text field keys: the rename field kept Ctrl+W and Ctrl+B; the terminal and the page got the menu's; none acted beneath the settings"
