#!/usr/bin/env bash
# Short of descriptors, kills sent all at once still each end everything their terminal started
# and answer ok. With 64 descriptors for the app and 12 terminals (or as many as fit) whose agent
# each leaves a job, a job in a session of its own and one that ignores the hang-up, the kills
# of all of them go out in one batch: every one answers ok and leaves none of its processes
# running, the one that left the session included. Several rounds: how the kills meet differs
# each time.
source "$MARNEL_SRC/tests/standins/terminals/harness.sh"

export CLAUDE_STANDIN_RECORD="$LEFTOVERS" CLAUDE_STANDIN_NOHUP=1
proj="$T/proj"; mkdir -p "$proj"
ulimit -n 64
start_invoke

# "seq answer" for each call from $first to $SEQ answered so far, all read in one pass.
answers() {
  { grep -a '"seq":' "$T/out" || true; } | jq -rR --argjson a "$first" --argjson b "$SEQ" \
    'fromjson? | select(.seq >= $a and .seq <= $b) | "\(.seq) " + (if has("ok") then "ok \(.ok)" else "error \(.error)" end)'
}

kills=0
for round in $(seq 8); do
  ids=()
  for i in $(seq 12); do
    id="a$round-$i"
    call pty_spawn "{\"id\":\"$id\",\"cols\":80,\"rows\":24,\"cwd\":\"$proj\"}"
    [ "$ANSWER" = "error Too many open files (os error 24)" ] && break
    [ "$ANSWER" = "ok null" ] || fail "pty_spawn $id answered: $ANSWER"
    ids+=("$id")
  done
  [ "${#ids[@]}" -ge 8 ] || fail "only ${#ids[@]} terminals started"
  for _ in $(seq 1200); do
    [ "$(ready "a$round-" | wc -l)" -eq "${#ids[@]}" ] && break
    sleep 0.2
  done
  declare -A left=() sid=()
  while read -r id pids; do left[$id]=$pids; done < <(ready "a$round-")
  for id in "${ids[@]}"; do
    [ -n "${left[$id]:-}" ] || fail "terminal $id did not get ready: $(term_text "$id")"
    sid[$id]=$(session_of "${left[$id]##* }")
    [ "$(alive ${left[$id]} | wc -l)" -eq 4 ] || fail "$id: the agent's processes are not all running"
    read -r _ daemon _ <<<"${left[$id]}"
    for _ in $(seq 600); do [ "$(session_of "$daemon")" = "$daemon" ] && break; sleep 0.1; done
    [ "$(session_of "$daemon")" = "$daemon" ] || fail "$id: the setsid job did not leave the session"
  done

  # Every kill in one write: none waits for the answer of another.
  batch=
  first=$((SEQ + 1))
  for id in "${ids[@]}"; do
    batch+="{\"cmd\":\"pty_kill\",\"args\":{\"id\":\"$id\"},\"wait\":false}"$'\n'
    SEQ=$((SEQ + 1))
  done
  printf '%s' "$batch" >&3
  # A last-resort guard against a kill that never answers, not the test's clock.
  for _ in $(seq 1500); do
    [ "$(answers | wc -l)" -ge "${#ids[@]}" ] && break
    sleep 0.2
  done
  declare -A answer=()
  while read -r n a; do answer[$n]=$a; done < <(answers)
  # Answered ok: nothing of it may run on. Its processes ended before the answer; a zombie
  # waiting for its parent counts as gone.
  all_left=() all_sids=()
  for id in "${ids[@]}"; do all_left+=(${left[$id]}); all_sids+=("${sid[$id]}"); done
  rest="$(alive "${all_left[@]}") $(members "${all_sids[@]}")"
  n=$first
  for id in "${ids[@]}"; do
    kills=$((kills + 1))
    [ "${answer[$n]:-}" = "ok null" ] || fail "$id: pty_kill answered: ${answer[$n]:-nothing} (still running: $rest)"
    n=$((n + 1))
  done
  [ -z "${rest// /}" ] || fail "every pty_kill answered ok, but these still run: $rest"
  unset left sid answer
done
echo "pty_kill at once: $kills kills, all ended everything"
echo PASS
