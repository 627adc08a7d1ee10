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
  start_leaving_terminals "r$round" 15 "$proj"
  for id in "${ids[@]}"; do
    call pty_kill "{\"id\":\"$id\"}"
    kills=$((kills + 1))
    [ "$ANSWER" = "ok null" ] || fail "$id: pty_kill answered: $ANSWER (still running: $(alive ${left[$id]}) $(members "${sid[$id]}"))"
    # Answered ok: nothing of it may run on. Its processes ended before the answer; a zombie
    # waiting for its parent counts as gone.
    rest="$(alive ${left[$id]}) $(members "${sid[$id]}")"
    [ -z "${rest// /}" ] || fail "$id: pty_kill answered ok, but these still run: $rest"
  done
done
echo "pty_kill: $kills kills, all ended everything"
echo PASS
