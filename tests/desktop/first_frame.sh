#!/usr/bin/env bash
# The real window's first frame under Xvfb: from the moment the window maps until the page has
# painted its first view, the page area shows the stored theme's background first and then only
# the page's own colours (its background, the terminal area's) — no black, no grey of the
# toolkit's own — for the dark and the light theme; and the first view painted is the loading
# screen: the window's middle on the page's background (not the terminal area's) with the
# title in the theme's text colour and "Loading..." in its secondary colour. The page draws that loading screen by itself, before any of
# its code runs: with its scripts refused (the probe build's MARNEL_PROBE_NO_SCRIPTS) the window
# shows it all the same.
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
  local got colours band first c
  got=$(env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" MARNEL_PROBE_OUT="$home/probe.jsonl" "$@" \
    "$bin/marnel-first-frame" "$bin/$program") || fail "$name: no painted page"
  colours=$(sed -n 1p <<<"$got")
  band=$(sed -n 2p <<<"$got")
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
  echo "first frame ($name): $colours; first view: ${band:0:120}"
}

for theme in dark light; do
  first_view "$theme" "$theme" marnel
  first_view "$theme-no-scripts" "$theme" marnel-smoke MARNEL_PROBE_NO_SCRIPTS=1
done
