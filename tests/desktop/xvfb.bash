# Sourced by the desktop tests: a display of the test's own. start_xvfb LOG sets xvfb_pid and
# DISPLAY (xvfb_pid stays empty when no display could be started). Xvfb picks the number itself
# (-displayfd), so tests that start displays at the same moment never share one. -noreset: by
# default the server resets when its last client leaves, and a program started during the reset
# cannot open the display (a test that restarts the program between cases met that).
start_xvfb() {
  local log=$1 numfile n=
  numfile=$(mktemp)
  Xvfb -displayfd 3 -noreset -screen 0 1600x1000x24 -nolisten tcp 3>"$numfile" >"$log" 2>&1 &
  xvfb_pid=$!
  local deadline=$((SECONDS + 120))
  while [ $SECONDS -lt $deadline ]; do
    n=$(tr -dc 0-9 <"$numfile")
    [ -n "$n" ] && [ -e "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$numfile"
  if [ -n "$n" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    export DISPLAY=:$n
    return 0
  fi
  kill "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
}

# Where the tests leave their screenshots for a person to look at: the build folder, which is the
# user's own (a fixed name in the shared temporary folder could be another user's file or link).
shots=${MARNEL_BIN:?}/screenshots
mkdir -p "$shots"

# The common start of a window test, after `set -euo pipefail`: $work (a folder of its own), a
# display of its own, and at exit the program ($app_pid, when the test set it), every pid in
# more_pids and the display stopped and $work removed; fail MESSAGE prints the last lines of
# $work/probe.jsonl and $work/stderr, when they exist, and ends the test; state and wait_state
# read the page's state from the probe's report.
desktop_test_start() {
  work=$(mktemp -d /tmp/marnel-desktop-XXXXXX)
  app_pid=
  xvfb_pid=
  more_pids=()
  trap desktop_test_cleanup EXIT
  # Defined here, so tests with a fail() of their own that only source this file keep it.
  fail() {
    echo "FAIL: $*" >&2
    if [ -f "$work/probe.jsonl" ]; then echo "--- probe" >&2; tail -3 "$work/probe.jsonl" >&2 || true; fi
    if [ -f "$work/stderr" ]; then echo "--- stderr" >&2; tail -20 "$work/stderr" >&2 || true; fi
    exit 1
  }
  # The page's latest state as the probe build reports it in $work/probe.jsonl.
  state() { jq -c 'select(.state) | .state' "$work/probe.jsonl" | tail -1; }
  # wait_state JQ-CONDITION WHAT [jq arguments]: until the latest state meets the condition.
  wait_state() {
    local cond=$1 what=$2 deadline=$((SECONDS + 300))
    shift 2
    while [ $SECONDS -lt $deadline ]; do
      [ "$(state | jq -r "$@" "$cond")" = true ] && return 0
      sleep 0.1
    done
    fail "$what (last: $(state))"
  }
  start_xvfb "$work/xvfb.log"
  [ -n "$xvfb_pid" ] || fail "no Xvfb display"
}

# A HOME at $home with one saved tab, $tab, on the project folder $home/proj, whose agent is the
# stand-in of tests/standins/ui ($standins); the app is to be started with that HOME and
# $standins first on PATH.
one_tab_home() {
  home=$work/home
  standins=$src/tests/standins/ui
  tab=0a0a0a0a-0000-4000-8000-00000000000a
  mkdir -p "$home/proj" "$home/.marnel" "$work/defaults"
  printf 'export PATH="%s:$PATH"\nPS1="$ "\n' "$standins" >"$home/.bash_profile"
  HOME=$work/defaults "$bin/marnel-invoke" get_config '{}' |
    jq --arg p "$home/proj" --arg t "$tab" '.savedTabs = [{id: $t, title: "proj", projectPath: $p}] | .activeTabId = $t' \
      >"$home/.marnel/config.powershell.json"
}

desktop_test_cleanup() {
  local p n
  for p in "${more_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  # The web view's own processes end a little after the program and may still write their caches
  # in $work meanwhile: the removal is tried again until nothing comes back. What is left after
  # that is reported, not a failure of the test, which has ended by now.
  for n in $(seq 100); do
    rm -rf "$work" 2>/dev/null && return 0
    sleep 0.1
  done
  rm -rf "$work" || echo "note: $work could not be removed" >&2
  return 0
}
