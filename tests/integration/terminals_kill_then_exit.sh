#!/usr/bin/env bash
# Kills sent all at once short of descriptors, followed at once by the end of the program: the
# command-line invoker reads the kills, its input ends, and it exits once they are answered.
# With 64 descriptors for the app and 12 terminals (or as many as fit) whose agent each leaves a
# job, a job in a session of its own and one that ignores the hang-up, nothing of any terminal
# runs once the invoker has exited, and every kill answered ok. Several rounds, each with an
# invoker of its own: how the kills meet differs each time.
source "$MARNEL_SRC/tests/standins/terminals/harness.sh"

export CLAUDE_STANDIN_RECORD="$LEFTOVERS" CLAUDE_STANDIN_NOHUP=1
proj="$T/proj"; mkdir -p "$proj"
ulimit -n 64

kills=0
for round in $(seq 4); do
  SEQ=0
  rm -f "$T/in"
  start_invoke
  start_leaving_terminals "e$round" 12 "$proj"
  batch=
  for id in "${ids[@]}"; do
    batch+="{\"cmd\":\"pty_kill\",\"args\":{\"id\":\"$id\"},\"wait\":false}"$'\n'
  done
  first=$((SEQ + 1))
  SEQ=$((SEQ + ${#ids[@]}))
  # The kills and the end of the input in one go: the invoker exits as soon as it may.
  printf '%s' "$batch" >&3
  exec 3>&-
  wait "$INVOKE_PID" || fail "round $round: the invoker ended with $?"
  INVOKE_PID=
  all_left=() all_sids=()
  for id in "${ids[@]}"; do all_left+=(${left[$id]}); all_sids+=("${sid[$id]}"); done
  rest="$(alive "${all_left[@]}") $(members "${all_sids[@]}")"
  [ -z "${rest// /}" ] || fail "round $round: the invoker has exited, but these still run: $rest"
  for n in $(seq "$first" "$SEQ"); do
    kills=$((kills + 1))
    a=$(answer_line "$n")
    [ "$(jq -c .ok <<<"$a")" = null ] && [ "$(jq -r 'has("ok")' <<<"$a")" = true ] ||
      fail "round $round: kill $n answered: ${a:-nothing}"
  done
done
echo "kills then exit: $kills kills, nothing left once the invoker exited"
echo PASS
