#!/usr/bin/env bash
# The real window under Xvfb: title, size and minimum size, the stored theme's colours on the
# page and on screen, accelerators reaching the page as "menu-event", an unknown command's
# refusal, the content policy, the remote auto-start (refused, and started), and the window state surviving a
# restart. Drives marnel-smoke (the desktop program plus a page probe) with a temp HOME each.
# Screenshots: $MARNEL_BIN/screenshots/smoke-<case>.png
set -euo pipefail
bin=${MARNEL_BIN:?}
work=$(mktemp -d /tmp/marnel-desktop-XXXXXX)
pids=()
xvfb_pid=
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -n "${case_dir:-}" ] && { echo "--- probe" >&2; tail -5 "$case_dir/probe.jsonl" >&2 || true; echo "--- stderr" >&2; tail -20 "$case_dir/stderr" >&2 || true; }
  exit 1
}

source "$(dirname "$0")/xvfb.bash"
start_xvfb "$work/xvfb.log"
[ -n "$xvfb_pid" ] || fail "no Xvfb display"

# The system opener, standing in: logs each target it is given.
mkdir -p "$work/standins"
cat >"$work/standins/xdg-open" <<EOS
#!/bin/sh
echo "\$@" >>"$work/opened.log"
EOS
chmod +x "$work/standins/xdg-open"
export PATH="$work/standins:$PATH"

# start_case NAME HOME: runs the program; sets win and case_dir.
start_case() {
  case_dir=$2
  mkdir -p "$case_dir"
  : >"$case_dir/probe.jsonl"
  HOME=$case_dir XDG_CONFIG_HOME=$case_dir/.config MARNEL_PROBE_OUT=$case_dir/probe.jsonl \
    "$bin/marnel-smoke" >"$case_dir/stdout" 2>"$case_dir/stderr" &
  app_pid=$!
  pids+=("$app_pid")
  win=
  local deadline=$((SECONDS + 300))
  while [ $SECONDS -lt $deadline ]; do
    win=$(xdotool search --onlyvisible --name '^Marnel$' 2>/dev/null | head -1 || true)
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || fail "$1: no visible window titled Marnel"
  wait_state "$1" '.ready == true'
}

state() { jq -c 'select(.state) | .state' "$case_dir/probe.jsonl" | tail -1; }

# wait_state CASE JQ-CONDITION: until the page's latest state meets it.
wait_state() {
  local deadline=$((SECONDS + 300))
  while [ $SECONDS -lt $deadline ]; do
    s=$(state)
    [ -n "$s" ] && [ "$(jq -r "$2" <<<"$s")" = true ] && return 0
    sleep 0.1
  done
  fail "$1: page state never met $2 (last: $(state))"
}

# write_config HOME JQ-UPDATE: the default settings with some keys changed, as the PowerShell file.
write_config() {
  mkdir -p "$1/.marnel" "$work/defaults"
  HOME=$work/defaults "$bin/marnel-invoke" get_config '{}' | jq "$2" >"$1/.marnel/config.powershell.json"
}

stop_case() {
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
}

expect_eq() { [ "$2" = "$3" ] || fail "$1: expected '$3', got '$2'"; }

geometry() { xwininfo -id "$win" | awk '/Width:/ {w=$2} /Height:/ {h=$2} /Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print w "x" h "+" x "+" y}'; }

# The colour of a point inside the window's page, well away from any text: the terminal area
# beside the start screen, which the terminal theme paints (#181818 dark, #f8f8f8 light).
page_pixel() {  # OUT.png (or - for none)
  read -r x y < <(xwininfo -id "$win" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x, y}')
  "$bin/marnel-xshot" "$1" $((x + 900)) $((y + 450))
}

# expect_pixel CASE COLOUR: the page's state says it is drawn before the web view has put that
# frame on the screen (on a loaded machine, a good while before): wait for the frame.
expect_pixel() {
  local px= deadline=$((SECONDS + 300))
  while [ $SECONDS -lt $deadline ]; do
    px=$(page_pixel -)
    [ "$px" = "$2" ] && break
    sleep 0.1
  done
  px=$(page_pixel "$shots/smoke-$1.png")
  [ "$px" = "$2" ] || fail "$1 pixel: expected '$2', got '$px'"
}

# --- no settings at all: the default dark theme
start_case dark "$work/dark"
expect_eq "title" "$(xdotool getwindowname "$win")" "Marnel"
case "$(geometry)" in 1200x800+*) ;; *) fail "size: $(geometry)";; esac
xprop -id "$win" WM_NORMAL_HINTS | grep -q "program specified minimum size: 800 by 600" || fail "minimum size: $(xprop -id "$win" WM_NORMAL_HINTS)"
s=$(state)
expect_eq "dark background" "$(jq -r .background <<<"$s")" "rgb(26, 26, 26)"
expect_eq "dark text" "$(jq -r .color <<<"$s")" "rgb(245, 245, 245)"
expect_eq "dark theme" "$(jq -r .theme <<<"$s")" "dark"
# This binary does not ask for the hooks, as the shipped program never does.
expect_eq "test hooks" "$(jq -r .testHooks <<<"$s")" "false"
expect_pixel dark "#181818"
# Links first: the folder dialog that Open Folder brings up below covers the page.
top=$((800 - $(jq -r .height <<<"$(state)")))  # the menu bar above the page
for y in 200 240 280; do
  xdotool mousemove --window "$win" 8 $((top + y + 8)) click 1
  sleep 0.3
done
deadline=$((SECONDS + 120))
until [ "$(wc -l <"$work/opened.log" 2>/dev/null || echo 0)" -ge 2 ] || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
sleep 0.3
expect_eq "links given to the opener" "$(sort "$work/opened.log" | tr '\n' ' ')" "https://example.com/new-window https://example.com/same-frame "
expect_eq "page after the links" "$(jq -r .location <<<"$(state)")" "marnel://localhost/index.html"
xdotool windowfocus --sync "$win"
# Open Folder last: its folder dialog takes the keyboard from the window.
for k in "ctrl+comma settings" "ctrl+shift+a tab_overview" "ctrl+alt+Left prev_tab" "ctrl+k clear" "ctrl+o open_folder"; do
  set -- $k
  xdotool key "$1"
  wait_state "accelerator $1" ".lastMenuEvent == \"$2\""
done
deadline=$((SECONDS + 120))
until grep -q '"answer"' "$case_dir/probe.jsonl" || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
expect_eq "unknown command" "$(jq -r 'select(.answer) | .answer.error' "$case_dir/probe.jsonl")" "Command no_such_command not found"
expect_eq "inline script under the content policy" "$(jq -r 'select(.csp.inlineScriptBlocked != null) | .csp.inlineScriptBlocked' "$case_dir/probe.jsonl")" "true"
deadline=$((SECONDS + 120))
until grep -q styleElementApplies "$case_dir/probe.jsonl" || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
expect_eq "style element under the content policy" "$(jq -r 'select(.csp.styleElementApplies != null) | .csp.styleElementApplies' "$case_dir/probe.jsonl")" "true"
if grep -q RemoteServer "$case_dir/stderr"; then fail "remote access started without being turned on"; fi
stop_case

# --- "light", with remote access on at a port that is none
write_config "$work/light" '.theme = "light" | .enableRemoteAccess = true | .remoteAccessPort = 70000'
start_case light "$work/light"
s=$(state)
expect_eq "light background" "$(jq -r .background <<<"$s")" "rgb(245, 245, 245)"
expect_eq "light text" "$(jq -r .color <<<"$s")" "rgb(26, 26, 26)"
expect_eq "light theme" "$(jq -r .theme <<<"$s")" "light"
expect_pixel light "#f8f8f8"
grep -qx '\[RemoteServer\] Auto-start failed: remoteAccessPort 70000 is not a port (0 to 65535)' "$case_dir/stderr" ||
  fail "remote auto-start refusal not logged"
stop_case

# --- a theme that is neither: the window's own theme (light here), the page likewise; remote
# access on, on a port the system chooses
write_config "$work/other" '.theme = "Dark" | .enableRemoteAccess = true | .remoteAccessPort = 0'
start_case other "$work/other"
s=$(state)
expect_eq "other background" "$(jq -r .background <<<"$s")" "rgb(245, 245, 245)"
expect_eq "other theme" "$(jq -r .theme <<<"$s")" "light"
deadline=$((SECONDS + 120))
until grep -q 'Auto-started on' "$case_dir/stderr" || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
url=$(sed -n 's/^\[RemoteServer\] Auto-started on //p' "$case_dir/stderr")
[[ "$url" =~ ^http://127\.0\.0\.1:[0-9]+$ ]] || fail "remote auto-start not logged: [$url]"
grep -B100 -F "[RemoteServer] Auto-started on $url" "$case_dir/stderr" | grep -qxF "[RemoteServer] Started on $url" ||
  fail "no start line before the auto-start line"
expect_eq "auto-started server answers" "$(/usr/bin/python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1] + "/health").read().decode())' "$url")" "ok"
stop_case

# --- settings that cannot be read: no colours applied, the window is shown all the same
mkdir -p "$work/unreadable/.marnel/config.powershell.json"
start_case unreadable "$work/unreadable"
expect_eq "no colour script" "$(jq -r .color <<<"$(state)")" "rgb(0, 0, 0)"
stop_case

# --- the window state is saved on close and applied at the next start
start_case state "$work/state"
xdotool windowmove --sync "$win" 100 80
xdotool windowsize --sync "$win" 1000 700
# The page sees the new width once the toolkit has taken the move and the resize before it.
wait_state state '.width == 1000'
xdotool windowfocus --sync "$win"
xdotool key F10 Up Return  # Marnel > Exit
deadline=$((SECONDS + 120))
while kill -0 "$app_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "Exit did not end the program"
jq -e '.main.width == 1000 and .main.height == 700 and .main.x == 100 and .main.y == 80' \
  "$case_dir/.config/com.marnel.app/.window-state.json" >/dev/null || fail "state file: $(cat "$case_dir/.config/com.marnel.app/.window-state.json")"
start_case state-again "$work/state"
expect_eq "restored geometry" "$(geometry)" "1000x700+100+80"
stop_case

echo "desktop smoke: all cases passed; screenshots $shots/smoke-dark.png $shots/smoke-light.png"
