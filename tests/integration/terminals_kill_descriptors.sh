#!/usr/bin/env bash
# Short of descriptors, pty_kill still ends everything the terminal started and answers ok. With
# 64 descriptors for the app and 15 terminals (or as many as fit) whose agent each leaves a job,
# a job in a session of its own and one that ignores the hang-up, every pty_kill answers ok and
# leaves none of them running. Several rounds: how the descriptors fall differs each time.
source "$MARNEL_SRC/tests/standins/terminals/harness.sh"

export CLAUDE_STANDIN_RECORD="$LEFTOVERS" CLAUDE_STANDIN_NOHUP=1
proj="$T/proj"; mkdir -p "$proj"
ulimit -n 64
start_invoke

kills=0
for round in 1 2; do
  ids=()
  # Up to 15, or as many as the descriptors allow (what the app was handed at start takes some).
  for i in $(seq 15); do
    id="r$round-$i"
    call pty_spawn "{\"id\":\"$id\",\"cols\":80,\"rows\":24,\"cwd\":\"$proj\"}"
    [ "$ANSWER" = "error Too many open files (os error 24)" ] && break
    [ "$ANSWER" = "ok null" ] || fail "pty_spawn $id answered: $ANSWER"
    ids+=("$id")
  done
  [ "${#ids[@]}" -ge 8 ] || fail "only ${#ids[@]} terminals started"
  # All terminals' output read in one pass per look: "id pid..." for each agent that is ready.
  for _ in $(seq 1200); do
    [ "$(ready "r$round-" | wc -l)" -eq "${#ids[@]}" ] && break
    sleep 0.2
  done
  declare -A left=() sid=()
  while read -r id pids; do left[$id]=$pids; done < <(ready "r$round-")
  for id in "${ids[@]}"; do
    [ -n "${left[$id]:-}" ] || fail "terminal $id did not get ready: $(term_text "$id")"
    agent=${left[$id]##* }
    sid[$id]=$(session_of "$agent")
    [ "$(alive ${left[$id]} | wc -l)" -eq 4 ] || fail "$id: the agent's processes are not all running"
    # The second has left the session once setsid is done with it.
    read -r _ daemon _ <<<"${left[$id]}"
    for _ in $(seq 600); do [ "$(session_of "$daemon")" = "$daemon" ] && break; sleep 0.1; done
    [ "$(session_of "$daemon")" = "$daemon" ] || fail "$id: the setsid job did not leave the session"
  done
  for id in "${ids[@]}"; do
    call pty_kill "{\"id\":\"$id\"}"
    kills=$((kills + 1))
    [ "$ANSWER" = "ok null" ] || fail "$id: pty_kill answered: $ANSWER (still running: $(alive ${left[$id]}) $(members "${sid[$id]}"))"
    # Answered ok: nothing of it may run on. Its processes ended before the answer; a zombie
    # waiting for its parent counts as gone.
    rest="$(alive ${left[$id]}) $(members "${sid[$id]}")"
    [ -z "${rest// /}" ] || fail "$id: pty_kill answered ok, but these still run: $rest"
  done
  unset left sid
done
echo "pty_kill: $kills kills, all ended everything"
echo PASS
