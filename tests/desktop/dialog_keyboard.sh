#!/usr/bin/env bash
# The real window under Xvfb, on xdotool's keyboard: every dialog and overlay holds the keyboard.
# Each opens with the keyboard on its first control, Tab goes round its own controls and comes
# back to that one without ever leaving it (not onto the page or the agent's terminal beneath),
# and Shift+Tab goes the same round the other way; one opened from the agent's terminal gives the
# keyboard back to it when Escape closes it. With the commit dialog open and its message empty,
# Tab, Tab, Enter keeps the keyboard in the dialog and types nothing into the agent.
set -euo pipefail
bin=${MARNEL_BIN:?}
src=${MARNEL_SRC:?}
source "$(dirname "$0")/xvfb.bash"
desktop_test_start

# One tab on a repository with a change and a second worktree, a project MCP server and a
# project skill, the panel's sections open; the MCP registry and the skills catalogue are
# stand-ins.
one_tab_home
proj=$home/proj
printf '[user]\n\tname = Flow\n\temail = flow@example.com\n[init]\n\tdefaultBranch = main\n' >"$home/.gitconfig"
g() { HOME=$home git -C "$proj" "$@"; }
g init -q
echo a >"$proj/a.txt"
g add -A
g commit -q -m base
g worktree add -q -b side "$home/side"
echo b >>"$proj/a.txt"
printf '{"mcpServers": {"team": {"command": "team-server"}}}\n' >"$proj/.mcp.json"
mkdir -p "$proj/.claude/skills/deploy"
printf -- '---\nname: deploy\n---\n' >"$proj/.claude/skills/deploy/SKILL.md"
jq '.expandedSections = ["skills", "mcp", "git-changes", "git-worktrees"] | .panelDefaultOpen = true' \
  "$home/.marnel/config.powershell.json" >"$work/config" && mv "$work/config" "$home/.marnel/config.powershell.json"

# start_standin NAME PROGRAM ARGS...: runs a stand-in that prints its address first; sets $address.
start_standin() {
  local name=$1 deadline=$((SECONDS + 120))
  shift
  # Made here: the background child opens it only once it runs.
  : >"$work/$name.out"
  /usr/bin/python3 "$@" >"$work/$name.out" 2>"$work/$name.err" &
  more_pids+=($!)
  address=
  while [ $SECONDS -lt $deadline ] && [ -z "$address" ]; do
    address=$(head -1 "$work/$name.out")
    [ -n "$address" ] || sleep 0.05
  done
  [ -n "$address" ] || fail "the $name stand-in printed no address"
}
start_standin registry "$src/tests/standins/mcp_registry/registry.py" \
  --servers "$src/tests/standins/mcp_registry/servers.json" --log "$work/registry.log"
registry=$address
start_standin catalogue "$src/tests/standins/skills/catalogue.py" "$work/catalogue.log"
catalogue=$address

# The elements the test clicks or points at, found by the probe.
rects=$(jq -nc '{
  gitTab: {css: "[data-testid=side-panel] button", text: "Git"},
  claudeTab: {css: "[data-testid=side-panel] button", text: "Claude"},
  commit: {css: "[data-section=git-changes] button", text: "Commit"},
  diffFile: "[data-tree-file=\"a.txt\"]",
  worktree: "[data-worktree$=\"/side\"]",
  worktreeDelete: "[data-worktree$=\"/side\"] button[aria-label=\"Delete worktree\"]",
  mcpRow: "[data-section=mcp] li",
  mcpRemove: "[data-section=mcp] li button[aria-label=Remove]",
  skillRow: "[data-section=skills] li",
  skillRemove: "[data-section=skills] li button[aria-label=Remove]",
  mcpBrowse: "[data-section=mcp] button[aria-label=Settings]",
  skillsBrowse: "[data-section=skills] button[aria-label=Settings]",
  registryEntry: "[data-registry-entry=\"io.example.weather/forecast\"]",
  registryInstall: "[data-registry-entry=\"io.example.weather/forecast\"] button[aria-label=\"Install forecast\"]",
  teamRow: "[data-view=mcp] [data-server=team]",
  teamRemove: "[data-view=mcp] [data-server=team] button[aria-label=\"Remove team\"]",
  skillEntry: "[data-skill-id=pdf-tools]",
  skillInstall: {css: "[data-skill-id=pdf-tools] button", text: "Install"},
  browserSkill: {css: "[data-view=skills] li", text: "deploy"},
  browserSkillRemove: "[data-view=skills] li button[aria-label=Remove]",
  back: "[data-view] button[aria-label=Back]"
}')

: >"$work/probe.jsonl"
HOME=$home XDG_CONFIG_HOME=$home/.config SHELL=/bin/bash PATH="$standins:$PATH" MARNEL_PROBE_OUT=$work/probe.jsonl \
  MARNEL_PROBE_RECTS=$rects MARNEL_PROBE_MCP_REGISTRY=$registry MARNEL_PROBE_CATALOGUE=$catalogue \
  "$bin/marnel-smoke" >"$work/stdout" 2>"$work/stderr" &
app_pid=$!

wait_state '.ready and .terminals >= 1 and (.terminalLoading | not) and .panel == "open"' "the project tab never came up"
win=$(xdotool search --onlyvisible --name '^Marnel$' | head -1)
[ -n "$win" ] || fail "no window"
xdotool windowfocus --sync "$win"
read -r wx wy wh < <(xwininfo -id "$win" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} /Height:/ {h=$2} END {print x, y, h}')
top=$((wy + wh - $(state | jq -r .height))) # the page sits below the native menu bar

# point NAME: the pointer to the middle of the named element, once it is drawn; click NAME too.
point() {
  wait_state '.rects[$n] != null' "no $1 on screen" --arg n "$1"
  read -r x y < <(state | jq -r --arg n "$1" '.rects[$n] | "\(.x + (.w / 2 | floor)) \(.y + (.h / 2 | floor))"')
  xdotool mousemove $((wx + x)) $((top + y))
}
click() {
  point "$1"
  xdotool click 1
}
to_terminal() {
  read -r tx ty tw th < <(state | jq -r '.terminal | "\(.x) \(.y) \(.w) \(.h)"')
  xdotool mousemove $((wx + tx + tw / 2)) $((top + ty + th / 2)) click 1
  wait_state '.keyboardIn == "terminal"' "a click in the terminal did not give it the keyboard"
}

# round KEY NAME START: KEY until the keyboard is back on START, every press leaving it inside
# NAME; the marks passed on the way in $passed.
round() {
  local key=$1 name=$2 start=$3 n s k
  passed=()
  while :; do
    n=$(state | jq -r .tabKeys)
    xdotool key "$key"
    wait_state '.tabKeys == $n' "the page did not get $key" --argjson n $((n + 1))
    s=$(state)
    [ "$(jq -r .keyboardIn <<<"$s")" = "$name" ] ||
      fail "$name: $key took the keyboard out of it, to $(jq -c '[.keyboardIn, .keyboardName]' <<<"$s"), after ${passed[*]}"
    k=$(jq -r .keyboard <<<"$s")
    [ "$k" = "$start" ] && return 0
    [[ " ${passed[*]} " != *" $k "* && ${#passed[@]} -lt 60 ]] || fail "$name: $key goes round without coming back"
    passed+=("$k")
  done
}

# holds NAME FIRST [BACK]: the overlay NAME is open with the keyboard on its control FIRST (any
# when empty); Tab and Shift+Tab go round it both ways; Escape closes it and, with BACK, the
# keyboard is back in BACK.
holds() {
  local name=$1 first=$2 back=${3:-} start forward
  wait_state '.keyboardIn == $n' "$name did not take the keyboard" --arg n "$name"
  [ -z "$first" ] || [ "$(state | jq -r .keyboardName)" = "$first" ] ||
    fail "$name opened with the keyboard on $(state | jq -r .keyboardName), not $first"
  start=$(state | jq -r .keyboard)
  round Tab "$name" "$start"
  forward=$(printf '%s\n' "${passed[@]}" | tac | paste -sd' ')
  round shift+Tab "$name" "$start"
  [ "${passed[*]}" = "$forward" ] || fail "$name: Shift+Tab went round as ${passed[*]}, Tab as the reverse of $forward"
  xdotool key Escape
  wait_state '.overlays == 0' "Escape did not close $name"
  [ -z "$back" ] || wait_state '.keyboardIn == $b' "$name did not give the keyboard back to the $back" --arg b "$back"
  echo "$name: $((${#passed[@]} + 1)) controls, Tab and Shift+Tab kept inside"
}

to_terminal
xdotool key ctrl+comma
holds Settings General terminal
xdotool key ctrl+f
holds 'Search sessions' 'Search sessions...' terminal
xdotool key ctrl+shift+a
holds 'tab overview' Close terminal
xdotool key ctrl+shift+g
wait_state '.rects.diffFile != null' "the diff viewer did not show the change"
holds 'diff viewer' '' terminal

click gitTab
click commit
holds 'Commit Changes' 'Enter commit message...'
point worktree
click worktreeDelete
holds 'Delete Worktree' Close
click claudeTab

point mcpRow
click mcpRemove
holds 'Remove MCP Server' Remove
point skillRow
click skillRemove
holds 'Delete Skill' Delete

click mcpBrowse
point registryEntry
click registryInstall
holds 'Install forecast' Close
point teamRow
click teamRemove
holds 'Remove MCP Server' Remove
click back
click skillsBrowse
point skillEntry
click skillInstall
holds 'Install PDF Tools' Close
point browserSkill
click browserSkillRemove
holds 'Delete Skill' Delete
click back

# Tab, Tab, Enter over an empty commit message: the keyboard stays in the dialog, and what the
# agent then gets is only what is typed into it afterwards.
click gitTab
click commit
wait_state '.keyboardIn == "Commit Changes"' "the commit dialog did not take the keyboard"
n=$(state | jq -r .tabKeys)
xdotool key Tab Tab Return
wait_state '.tabKeys == $n' "the page did not get both Tabs" --argjson n $((n + 2))
[ "$(state | jq -r .keyboardIn)" = "Commit Changes" ] || fail "Tab, Tab took the keyboard to $(state | jq -c '[.keyboardIn, .keyboardName]')"
xdotool key Escape
wait_state '.overlays == 0' "Escape did not close the commit dialog"
to_terminal
xdotool type 'after the dialog'
xdotool key Return
wait_state '.screen | contains("ECHO:after the dialog")' "the agent did not answer"
[ "$(state | jq -r .typed)" = $'after the dialog\r' ] || fail "the agent got $(state | jq -c .typed)"
echo "dialog keyboard: every dialog and overlay kept Tab and Shift+Tab in the real window"
