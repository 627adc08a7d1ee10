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
  start_leaving_terminals "a$round" 12 "$proj"

  # Every kill in one write: none waits for the answer of another.
  batch=
  first=$((SEQ + 1))
  for id in "${ids[@]}"; do
    batch+="{\"cmd\":\"pty_kill\",\"args\":{\"id\":\"$id\"},\"wait\":false}"$'\n'
    SEQ=$((SEQ + 1))
  done
  printf '%s' "$batch" >&3
  # A last-resort guard against a kill that never answers, not the test's clock.
  deadline=$((SECONDS + 300))
  until [ "$(answers | wc -l)" -ge "${#ids[@]}" ] || [ $SECONDS -ge $deadline ]; do sleep 0.2; done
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
  unset answer
done
echo "pty_kill at once: $kills kills, all ended everything"
echo PASS
