#!/usr/bin/env bash
# The real window under Xvfb with a project tab open: the agent (the stand-in) starts in the
# tab's terminal, its prompt arrives (the loading overlay goes) and the terminal draws text.
# Then files are dragged with the mouse from another program's window: hovering marks the
# terminal, moving away without dropping clears the mark and types nothing, and a drop types
# the paths in the agent's mention form. Screenshot: $MARNEL_BIN/screenshots/desktop-project-tab.png
set -euo pipefail
bin=${MARNEL_BIN:?}
src=${MARNEL_SRC:?}
source "$(dirname "$0")/xvfb.bash"
desktop_test_start
shot=$shots/desktop-project-tab.png

# A HOME whose login shell finds the stand-in agent, with one saved tab on a project folder.
home=$work/home
standins=$src/tests/standins/ui
mkdir -p "$home/proj/sub dir" "$home/.marnel" "$work/defaults"
printf 'notes\n' >"$home/proj/my notes.txt"
printf 'export PATH="%s:$PATH"\nPS1="$ "\n' "$standins" >"$home/.bash_profile"
HOME=$work/defaults "$bin/marnel-invoke" get_config '{}' |
  jq --arg p "$home/proj" '.savedTabs = [{id: "0a0a0a0a-0000-4000-8000-00000000000a", title: "proj", projectPath: $p}]
     | .activeTabId = "0a0a0a0a-0000-4000-8000-00000000000a"' >"$home/.marnel/config.powershell.json"

: >"$work/probe.jsonl"
HOME=$home XDG_CONFIG_HOME=$home/.config SHELL=/bin/bash PATH="$standins:$PATH" MARNEL_PROBE_OUT=$work/probe.jsonl \
  "$bin/marnel-smoke" >"$work/stdout" 2>"$work/stderr" &
app_pid=$!

wait_state '.ready and .terminals >= 1 and (.terminalLoading | not)' "the agent's prompt never arrived"

win=$(xdotool search --onlyvisible --name '^Marnel$' | head -1)
[ -n "$win" ] || fail "no window"
read -r wx wy wh < <(xwininfo -id "$win" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} /Height:/ {h=$2} END {print x, y, h}')
# Sample the top of the terminal every 2 px (where the stand-in's first lines are): the share of
# points that are not its background (#181818) is the drawn text. The page sits at the bottom
# of the window, below the native menu bar.
sample() {
  s=$(state)
  top=$((wy + wh - $(jq -r .height <<<"$s")))
  read -r tx ty tw th < <(jq -r '.terminal | "\(.x) \(.y) \(.w) \(.h)"' <<<"$s")
  ox=$((wx + tx)); oy=$((top + ty))
  points=$(awk -v x0="$ox" -v y0="$oy" -v w="$tw" 'BEGIN { for (y = 4; y < 100; y += 2) for (x = 4; x < w && x < 600; x += 2) printf "%d %d ", x0 + x, y0 + y }')
  # shellcheck disable=SC2086
  colours=$("$bin/marnel-xshot" "${1:--}" $points)
  inked=$(awk '{ n++; if ($1 != "#181818") k++ } END { printf "%.4f", k / n }' <<<"$colours")
}
# The text is in the terminal before the renderer has drawn it and the web view has put that
# frame on the screen (on a loaded machine, a good while before): wait for the drawn frame.
deadline=$((SECONDS + 300))
while [ $SECONDS -lt $deadline ]; do
  sample
  awk -v v="$inked" 'BEGIN { exit !(v > 0.01) }' && break
  sleep 0.1
done
sample "$shot"
awk -v v="$inked" 'BEGIN { exit !(v > 0.01) }' || fail "the terminal shows no text (inked share $inked)"
echo "project tab: terminal drawn (inked share $inked, webgl $(jq -r .webgl <<<"$s")); screenshot $shot"

# The file manager stand-in beside the window, offering a file and a folder.
read -r ww < <(xwininfo -id "$win" | awk '/Width:/ {print $2}')
sx=$((wx + ww + 20)); [ $((sx + 130)) -le 1600 ] || sx=$((1600 - 130))
sy=$((wy + 40))
mkfifo "$work/source.out"
"$bin/marnel-drag-source" "$sx" "$sy" "$home/proj/my notes.txt" "$home/proj/sub dir" >"$work/source.out" 2>>"$work/stderr" &
more_pids+=("$!")
exec 3<"$work/source.out"
read -r -t 120 line <&3 && [ "$line" = ready ] || fail "the drag source did not show"
sleep 0.3
cx=$((ox + tw / 2)); cy=$((oy + th / 2))
# A drag is the button held while the pointer moves; the steps give each side time to answer.
glide() {  # from x y to x y
  for i in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $(($1 + ($3 - $1) * i / 8)) $(($2 + ($4 - $2) * i / 8)); sleep 0.08
  done
}
drag_onto_terminal() {
  xdotool mousemove $((sx + 60)) $((sy + 60)); sleep 0.2
  xdotool mousedown 1; sleep 0.1
  glide $((sx + 60)) $((sy + 60)) $((sx + 20)) $((sy + 60))
  glide $((sx + 20)) $((sy + 60)) "$cx" "$cy"
  wait_state '.dropMark' "hovering files over the terminal did not mark it"
}

typed_before=$(state | jq -r .typed)
drag_onto_terminal
glide "$cx" "$cy" $((sx + 60)) $((sy + 60))
wait_state '.dropMark | not' "moving the files away did not clear the mark"
xdotool mouseup 1
read -r -t 120 line <&3 && [ "$line" = end ] || fail "the first drag did not end"
sleep 0.3
[ "$(state | jq -r .typed)" = "$typed_before" ] || fail "a drag that left typed into the terminal"

drag_onto_terminal
xdotool mouseup 1
want="@$home/proj/my notes.txt $home/proj/sub dir "
wait_state '(.typed | endswith($w)) and (.dropMark | not)' "the drop did not type the paths" --arg w "$want"
# The terminal echoes what was typed into it.
wait_state '.screen | contains($w)' "the terminal does not show the typed paths" --arg w "$want"
read -r -t 120 line <&3 && [ "$line" = end ] || fail "the drop did not end the drag"
sleep 0.3
[ "$(state | jq -r .location)" = marnel://localhost/index.html ] || fail "the drop navigated the page (last: $(state))"
echo "project tab: dropped files typed as: $want"
