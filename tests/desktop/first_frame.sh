#!/usr/bin/env bash
# The real window's first frame under Xvfb: from the moment the window maps until its first view,
# the page area shows the stored theme's background first and then only the page's own colours
# (its background, the terminal area's) — no black, no grey of the toolkit's own — for the dark
# and the light theme; and the first view is the loading screen: the window's middle on the
# page's background (not the terminal area's) with the title in the theme's text colour and
# "Loading..." in its secondary colour. That view is the window's very first frame: no look at
# the mapped window finds its middle empty before it. The window draws that loading screen itself, before its
# page can: with the page held back (the probe build's MARNEL_PROBE_HOLD_PAGE) the window shows
# it in the theme's colours, and once the page is up the window shows the page (its header), not
# its own screen. The page draws the same loading screen by itself, before any of its code runs:
# with its scripts refused (MARNEL_PROBE_NO_SCRIPTS) the window shows it all the same, also once
# the window's own has given way. A page that cannot load (MARNEL_PROBE_NO_PAGE) leaves its
# error on view, not the loading screen. Every first view shows the loading screen once, in the
# window's middle, also under a window manager that gives the window another size than it asked
# for, and there from its first frame on, before the toolkit draws (MARNEL_PROBE_HOLD_FRAMES).
set -euo pipefail
bin=${MARNEL_BIN:?}
source "$(dirname "$0")/xvfb.bash"
desktop_test_start

# first_view NAME THEME PROGRAM [VAR=VALUE]...: runs PROGRAM on the theme's HOME and checks what
# its window shows until the page's first view, and that view.
first_view() {
  local name=$1 theme=$2 program=$3
  shift 3
  local home=$work/$name
  mkdir -p "$home/.marnel" "$work/defaults"
  HOME=$work/defaults "$bin/marnel-invoke" get_config '{}' | jq --arg t "$theme" '.theme = $t' >"$home/.marnel/config.powershell.json"
  local want='#1a1a1a' area='#181818' text='#ebebeb' note='#a0a0a0'
  [ "$theme" = light ] && want='#f5f5f5' area='#f8f8f8' text='#1a1a1a' note='#525252'
  local got colours band flat first c
  got=$(env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" MARNEL_PROBE_OUT="$home/probe.jsonl" "$@" \
    "$bin/marnel-first-frame" "$bin/$program") || fail "$name: no painted page"
  colours=$(sed -n 1p <<<"$got")
  band=$(sed -n 2p <<<"$got")
  flat=$(sed -n 3p <<<"$got")
  centred_once "$name: the first view" "$(sed -n 4p <<<"$got")"
  first=${colours%% *}
  [ "$first" = "$want" ] || fail "$name: the first frame showed $first (want $want; all: $colours)"
  for c in $colours; do
    [ "$c" = "$want" ] || [ "$c" = "$area" ] || fail "$name: the page area showed $c before the page painted (all: $colours)"
  done
  # Mostly the page's background, with solid strokes of the title and of the note below it.
  [ "${band%%:*}" = "$want" ] || fail "$name: the first view's middle is mostly ${band%%:*}, not the loading screen's $want (band: ${band:0:200})"
  for c in "$text" "$note"; do
    grep -qw -- "$c" <<<"${band//:/ }" || fail "$name: the first view's middle has no text in $c (band: ${band:0:200})"
  done
  [ "$flat" = 0 ] || fail "$name: the window showed an empty middle $flat times before its loading screen"
  echo "first frame ($name): $colours; first view: ${band:0:120}"
}

# centred_once WHAT "W H X0 Y0 X1 Y1" (marnel-first-frame's box): what the window shows is one
# loading screen (at most 160 x 80 px), its middle on the window's middle across and at most 40 px
# below it (a window manager's title bar and the menu bar lie above the page).
centred_once() {
  local what=$1 w h x0 y0 x1 y1
  read -r w h x0 y0 x1 y1 <<<"$2"
  [ "$x0" -ge 0 ] || fail "$what shows nothing in the window"
  local bw=$((x1 - x0 + 1)) bh=$((y1 - y0 + 1)) dx=$((x0 + x1 - w)) dy=$((y0 + y1 - h))
  [ "$bw" -le 160 ] && [ "$bh" -le 80 ] ||
    fail "$what shows more than one loading screen: ${bw}x$bh px at $x0,$y0 of the ${w}x$h window"
  [ "${dx#-}" -le 4 ] && [ "$dy" -ge 0 ] && [ "$dy" -le 80 ] ||
    fail "$what shows the loading screen off the middle: ${bw}x$bh px at $x0,$y0 of the ${w}x$h window"
}

# window_points WIN: the window's place (wx wy ww wh) and its middle band, where the loading
# screen's words are (every 2 px of 400 x 120 px), into $work/band.
window_points() {
  local win=$1
  read -r wx wy ww wh < <(xwininfo -id "$win" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
  awk -v x0=$((wx + ww / 2 - 200)) -v y0=$((wy + wh / 2 - 60)) 'BEGIN {
      for (y = 0; y < 120; y += 2) for (x = 0; x < 400; x += 2) printf "%d %d\n", x0 + x, y0 + y }' >"$work/band"
}
# look: the screen at the band (its colours as "#rrggbb:pixels", most first, in $band) and at
# the given further points (their colours in $rest, one per line).
look() {
  local got
  # shellcheck disable=SC2046
  got=$("$bin/marnel-xshot" - $(cat "$work/band") "$@")
  band=$(head -n "$(wc -l <"$work/band")" <<<"$got" | sort | uniq -c | sort -rn | awk '{ printf "%s%s:%s", (NR > 1 ? " " : ""), $2, $1 }')
  rest=$(tail -n +$(($(wc -l <"$work/band") + 1)) <<<"$got")
}
# start NAME THEME [VAR=VALUE]...: the probe build on the theme's HOME; sets win and home.
start() {
  local name=$1 theme=$2
  shift 2
  home=$work/$name
  mkdir -p "$home/.marnel" "$work/defaults"
  HOME=$work/defaults "$bin/marnel-invoke" get_config '{}' | jq --arg t "$theme" '.theme = $t' >"$home/.marnel/config.powershell.json"
  : >"$work/probe.jsonl"
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" MARNEL_PROBE_OUT="$work/probe.jsonl" "$@" \
    "$bin/marnel-smoke" >"$work/stdout" 2>"$work/stderr" &
  app_pid=$!
  win=
  deadline=$((SECONDS + 300))
  while [ $SECONDS -lt $deadline ]; do
    win=$(xdotool search --onlyvisible --name '^Marnel$' 2>/dev/null | head -1 || true)
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || fail "$name: no window"
  window_points "$win"
}
stop() {
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=
}

for theme in dark light; do
  first_view "$theme" "$theme" marnel
  first_view "$theme-no-scripts" "$theme" marnel-smoke MARNEL_PROBE_NO_SCRIPTS=1
  # Once the window's own screen has given way, what shows is the page's (its scripts refused,
  # it stays at its loading screen).
  start "own-$theme" "$theme" MARNEL_PROBE_NO_SCRIPTS=1
  deadline=$((SECONDS + 120))
  until grep -q pageShown "$work/probe.jsonl" || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
  grep -q pageShown "$work/probe.jsonl" || fail "own-$theme: the window's loading screen never gave way"
  want='#1a1a1a' text='#ebebeb' note='#a0a0a0'
  [ "$theme" = light ] && want='#f5f5f5' text='#1a1a1a' note='#525252'
  deadline=$((SECONDS + 120))
  while look; [ "${band%% *}" = "$want:12000" ] && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  for c in "$text" "$note"; do
    grep -qw -- "$c" <<<"${band//:/ }" || fail "own-$theme: the page's own loading screen has no text in $c (band: ${band:0:200})"
  done
  echo "page's own loading screen ($theme): ${band:0:120}"
  stop
done

# The window with its page held back: whatever it shows is its own.
for theme in dark light; do
  want='#1a1a1a' text='#ebebeb' note='#a0a0a0' card='#232323'
  [ "$theme" = light ] && want='#f5f5f5' text='#1a1a1a' note='#525252' card='#ffffff'
  start "held-$theme" "$theme" MARNEL_PROBE_HOLD_PAGE="$work/held-$theme/go"
  deadline=$((SECONDS + 120))
  while look; [ "${band%% *}" = "$want:12000" ] && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  [ "${band%%:*}" = "$want" ] || fail "held-$theme: the window's middle is mostly ${band%%:*}, not the loading screen's $want (band: ${band:0:200})"
  for c in "$text" "$note"; do
    grep -qw -- "$c" <<<"${band//:/ }" || fail "held-$theme: before its page, the window shows no loading screen's text in $c (band: ${band:0:200})"
  done
  [ -z "$(state)" ] || fail "held-$theme: the page ran while held back (last: $(state))"
  echo "held page ($theme): the window shows ${band:0:120}"
  # The page comes: once it is up, its own view shows, the header at its top.
  touch "$home/go"
  wait_state '.ready' "held-$theme: the page did not come up once let go"
  top=$((wy + wh - $(state | jq -r .height)))
  deadline=$((SECONDS + 120))
  while look $((wx + ww / 2)) $((top + 6)); [ "$rest" != "$card" ] && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  [ "$rest" = "$card" ] || fail "held-$theme: the page is up but the window shows $rest where its header is (not $card; band: ${band:0:200})"
  stop
done

# A page that cannot load: its error shows (text at the page's top left), not the loading screen.
start refused dark MARNEL_PROBE_NO_PAGE=1
wait_state '.height > 0' "refused: the error page never came"
top=$((wy + wh - $(state | jq -r .height)))
corner=$(awk -v x0=$((wx + 4)) -v y0=$((top + 4)) 'BEGIN { for (y = 0; y < 30; y += 2) for (x = 0; x < 300; x += 2) printf "%d %d ", x0 + x, y0 + y }')
inked() { grep -vc '^#1a1a1a$' <<<"$rest" || true; }
deadline=$((SECONDS + 120))
# shellcheck disable=SC2086
while look $corner; { [ "$(inked)" -eq 0 ] || [ "${band%% *}" != '#1a1a1a:12000' ]; } && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
[ "$(inked)" -gt 0 ] && [ "${band%% *}" = '#1a1a1a:12000' ] ||
  fail "refused: the window does not show the page's load error alone (its top left: $(inked) points inked; its middle: ${band:0:200})"
stop
echo "refused page: its error shows, the loading screen is gone"

# Under a window manager that gives the window another size than it asked for (matchbox fills the
# screen), the window's loading screen is drawn once and in the middle from the first frame on:
# in what the X server alone draws of the window before the toolkit draws anything (the probe
# build's MARNEL_PROBE_HOLD_FRAMES), once the toolkit draws too, and in the program's first view.
command -v matchbox-window-manager >/dev/null || fail "no window manager (scripts/deps installs matchbox-window-manager)"
matchbox-window-manager >"$work/wm.log" 2>&1 &
more_pids+=($!)
deadline=$((SECONDS + 120))
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || fail "the window manager did not start"
start wm-held dark MARNEL_PROBE_HOLD_FRAMES="$work/wm-held/frames" MARNEL_PROBE_HOLD_PAGE="$work/wm-held/page"
[ "$ww" != 1200 ] || [ "$wh" != 800 ] || fail "wm-held: the window manager left the window at the size it asked for"
centred_once "wm-held: the window before the toolkit draws" "$("$bin/marnel-first-frame" --box "$wx" "$wy" "$ww" "$wh")"
look
for c in '#ebebeb' '#a0a0a0'; do
  grep -qw -- "$c" <<<"${band//:/ }" || fail "wm-held: before the toolkit draws, the window's middle has no text in $c (band: ${band:0:200})"
done
# The toolkit draws once let go: the menu bar's words show at the window's top left.
touch "$home/frames"
bar=$(awk -v x0="$wx" -v y="$((wy + 12))" 'BEGIN { for (x = 4; x < 300; x += 2) printf "%d %d ", x0 + x, y }')
deadline=$((SECONDS + 120))
# shellcheck disable=SC2086
while look $bar; ! grep -qv '^#1a1a1a$' <<<"$rest" && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
# shellcheck disable=SC2086
grep -qv '^#1a1a1a$' <<<"$rest" || fail "wm-held: the window drew no menu bar once let go"
centred_once "wm-held: the window drawn by the toolkit" "$("$bin/marnel-first-frame" --box "$wx" "$wy" "$ww" "$wh")"
stop
first_view wm dark marnel
echo "under a window manager (${ww}x$wh): the loading screen is drawn once, in the middle"
