#!/usr/bin/env bash
# The real window's first frame under Xvfb: from the moment the window maps until the page has
# painted its first view, the page area shows the stored theme's background first and then only
# the page's own colours (its background, the terminal area's) — no black, no grey of the
# toolkit's own — for the dark and the light theme.
set -euo pipefail
bin=${MARNEL_BIN:?}
source "$(dirname "$0")/xvfb.bash"
desktop_test_start

for theme in dark light; do
  home=$work/$theme
  mkdir -p "$home/.marnel" "$work/defaults"
  HOME=$work/defaults "$bin/marnel-invoke" get_config '{}' | jq --arg t "$theme" '.theme = $t' >"$home/.marnel/config.powershell.json"
  want='#1a1a1a' area='#181818'
  [ "$theme" = light ] && want='#f5f5f5' area='#f8f8f8'
  got=$(HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache "$bin/marnel-first-frame" "$bin/marnel") ||
    fail "$theme: no painted page"
  first=${got%% *}
  [ "$first" = "$want" ] || fail "$theme: the first frame showed $first (want $want; all: $got)"
  for c in $got; do
    [ "$c" = "$want" ] || [ "$c" = "$area" ] || fail "$theme: the page area showed $c before the page painted (all: $got)"
  done
  echo "first frame ($theme): $got"
done
