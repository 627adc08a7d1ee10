#!/usr/bin/env bash
# pty_kill ends everything the terminal started: the shell, the agent, the agent's background
# job (a process group of its own) and a daemon that left the session.
source "$MARNEL_SRC/tests/standins/terminals/harness.sh"

export CLAUDE_STANDIN_RECORD="$LEFTOVERS"
proj="$T/proj"; mkdir -p "$proj"
start_invoke

expect_ok pty_spawn "{\"id\":\"k\",\"cols\":80,\"rows\":24,\"cwd\":\"$proj\"}"
wait_text k CLAUDE-READY
mapfile -t pids < "$LEFTOVERS"
[ "${#pids[@]}" -eq 3 ] || fail "the stand-in recorded ${#pids[@]} processes"
agent=${pids[2]}
# The session is the one the terminal's shell leads (field 6 of /proc/<pid>/stat).
sid=$(sed 's/.*) //' "/proc/$agent/stat" | awk '{print $4}')
[ -n "$sid" ] && [ "$sid" != 0 ] || fail "no session id"

# Running members of the session, by process id: one pass over all of /proc (two programs per
# process made each check take minutes on a loaded machine with many processes).
session_members() {
  cat /proc/[0-9]*/stat 2>/dev/null | awk -v sid="$sid" '{ pid = $1; sub(/.*\) /, ""); if ($1 != "Z" && $4 == sid) print pid }'
}

[ "$(alive "${pids[@]}" "$sid" | wc -l)" -eq 4 ] || fail "the terminal's processes are not all running"
expect_ok pty_kill '{"id":"k"}'
# Signalled processes can take a moment to be torn down on a loaded machine.
deadline=$((SECONDS + 120))
while [ $SECONDS -lt $deadline ]; do
  [ -z "$(alive "${pids[@]}" "$sid")$(session_members)" ] && break
  sleep 0.1
done
left=$(alive "${pids[@]}" "$sid")
[ -z "$left" ] || fail "still running after pty_kill: $left"
[ -z "$(session_members)" ] || fail "the session still has members: $(session_members)"
expect_error pty_kill '{"id":"k"}' 'PTY not found'
wait_exits k 2
echo PASS
