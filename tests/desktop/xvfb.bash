# Sourced by the desktop tests: a display of the test's own. start_xvfb LOG sets xvfb_pid and
# DISPLAY (xvfb_pid stays empty when no display could be started). Xvfb picks the number itself
# (-displayfd), so tests that start displays at the same moment never share one.
start_xvfb() {
  local log=$1 numfile n=
  numfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$numfile" >"$log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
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
