#!/usr/bin/env bash
# The real window under Xvfb: a tab with the agent and two shell panes, each showing a marker
# line; after a switch to another tab and back (keys only, nothing clicked) every pane of the
# tab is drawn again with its text on screen, not only the one that takes the focus.
# Screenshot: $MARNEL_BIN/screenshots/desktop-splits-after-tab-switch.png
set -euo pipefail
bin=${MARNEL_BIN:?}
src=${MARNEL_SRC:?}
source "$(dirname "$0")/xvfb.bash"
desktop_test_start
shot=$shots/desktop-splits-after-tab-switch.png

# Two saved tabs on project folders; every login shell prints a solid marker line first.
home=$work/home
standins=$src/tests/standins/ui
tab_a=0a0a0a0a-0000-4000-8000-0000000000a1
tab_b=0a0a0a0a-0000-4000-8000-0000000000b2
mkdir -p "$home/one" "$home/two" "$home/.marnel" "$work/defaults"
printf 'export PATH="%s:$PATH"\nPS1="$ "\nprintf "%%s\\n" "████████████████████████████████"\n' "$standins" \
  >"$home/.bash_profile"
HOME=$work/defaults "$bin/marnel-invoke" get_config '{}' |
  jq --arg one "$home/one" --arg two "$home/two" --arg a "$tab_a" --arg b "$tab_b" \
    '.savedTabs = [{id: $a, title: "one", projectPath: $one}, {id: $b, title: "two", projectPath: $two}]
     | .activeTabId = $a' >"$home/.marnel/config.powershell.json"

: >"$work/probe.jsonl"
HOME=$home XDG_CONFIG_HOME=$home/.config SHELL=/bin/bash PATH="$standins:$PATH" MARNEL_PROBE_OUT=$work/probe.jsonl \
  "$bin/marnel-smoke" >"$work/stdout" 2>"$work/stderr" &
app_pid=$!

wait_state '.ready and .activeLayer == $a and (.panes | length) == 1' "the first tab never came up" --arg a "$tab_a"
win=$(xdotool search --onlyvisible --name '^Marnel$' | head -1)
[ -n "$win" ] || fail "no window"
xdotool windowfocus --sync "$win"
read -r wx wy wh < <(xwininfo -id "$win" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} /Height:/ {h=$2} END {print x, y, h}')

# blank_panes [SHOT]: the ids of the panes on view whose top lines show nothing but the
# terminal's background (#181818), sampled every 2 px in one look at the screen (saved as SHOT);
# none when every pane shows its text.
blank_panes() {
  local s top
  s=$(state)
  top=$((wy + wh - $(jq -r .height <<<"$s")))  # the page sits below the native menu bar
  # One line per point: the pane's id and the point.
  jq -r '.panes[] | "\(.id) \(.x) \(.y) \(.w) \(.h)"' <<<"$s" | awk -v ox="$wx" -v oy="$top" '{
      for (y = 4; y < 60 && y < $5; y += 2) for (x = 4; x < $4 && x < 600; x += 2) print $1, ox + $2 + x, oy + $3 + y
    }' >"$work/points"
  # shellcheck disable=SC2046
  "$bin/marnel-xshot" "${1:--}" $(cut -d' ' -f2,3 "$work/points") >"$work/colours"
  mapfile -t blank < <(cut -d' ' -f1 "$work/points" | paste -d' ' - "$work/colours" |
    awk '{ n[$1]++; if ($2 != "#181818") k[$1]++ } END { for (p in n) if (k[p] / n[p] <= 0.01) print p }')
}
# wait_drawn WHAT: until every pane on view shows its text (the text is in the terminal before
# its frame reaches the screen: wait for the drawn frame).
wait_drawn() {
  local deadline=$((SECONDS + 120))
  while [ $SECONDS -lt $deadline ]; do
    blank_panes
    [ ${#blank[@]} -eq 0 ] && return 0
    sleep 0.1
  done
  blank_panes "$shot"
  fail "$1: panes drawn blank: ${blank[*]} (screenshot $shot; last: $(state))"
}

wait_state '.focus == "TEXTAREA terminal"' "the agent's pane did not take the keyboard"
wait_drawn "the agent alone"
# Two shell panes beside the agent (the shortcut of "Add terminal"); the newest takes the focus.
xdotool key ctrl+d
wait_state '(.panes | length) == 2' "the first shell pane did not open"
wait_drawn "the agent and one shell pane"
xdotool key ctrl+d
wait_state '(.panes | length) == 3' "the second shell pane did not open"
wait_drawn "the agent and two shell panes"
panes=$(state | jq -c '[.panes[].id]')

# To the second tab and back; the agent's pane takes the focus again, the shell panes do not.
xdotool key ctrl+2
wait_state '.activeLayer == $b and (.panes | length) == 1' "the second tab did not show" --arg b "$tab_b"
wait_drawn "the second tab"
xdotool key ctrl+1
wait_state '.activeLayer == $a and ([.panes[].id] | tojson) == $p' "the first tab did not come back with its panes" \
  --arg a "$tab_a" --arg p "$panes"
wait_drawn "back on the first tab"
blank_panes "$shot"
echo "splits after a tab switch: all of $panes drawn; screenshot $shot"
