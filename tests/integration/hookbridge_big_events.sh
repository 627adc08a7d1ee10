#!/usr/bin/env bash
# Hook events of 256 KiB from four hooks at once, through the installed hook script, while the
# app reads the event file: each event arrives once and whole, none cut into another.
source "$MARNEL_SRC/tests/integration/lib.bash"

ok setup_session_hooks '{"projectPath":"/p"}' >/dev/null
cmd=$(jq -r '.hooks.Stop[-1].hooks[0].command' "$HOME/.claude/settings.json")
ok clear_session_event >/dev/null
head -c 262144 /dev/zero | tr '\0' x > "$TMP/payload"

workers=4 runs=16
(
  for w in $(seq 1 $workers); do
    (
      for i in $(seq 1 $runs); do
        { printf '{"hook_event_name":"Stop","session_id":"w%s-%s","message":"' "$w" "$i"
          cat "$TMP/payload"; printf '"}'; } | sh -c "$cmd"
      done
    ) &
  done
  wait
  touch "$TMP/done"
) &
hooks_pid=$!
(
  while [ ! -f "$TMP/done" ]; do
    echo '{"cmd":"read_session_events"}'
    echo '{"sleep_ms":20}'
  done
  echo '{"cmd":"read_session_events"}'
) | "$INVOKE" --script > "$TMP/reads.jsonl" 2> "$TMP/reads.err"
wait "$hooks_pid"

expect_eq "read errors" "$(jq -r 'select(.error != null) | .error' "$TMP/reads.jsonl" | head -3)" ""
jq -r 'select(.ok != null) | .ok[] | "\(.session_id) \(.message | length)"' "$TMP/reads.jsonl" > "$TMP/got"
expect_eq "events answered" "$(wc -l < "$TMP/got")" "$((workers * runs))"
expect_eq "distinct events" "$(cut -d' ' -f1 "$TMP/got" | sort -u | wc -l)" "$((workers * runs))"
expect_eq "whole events" "$(grep -vc ' 262144$' "$TMP/got" || true)" "0"
expect_eq "malformed events" "$(grep -c 'Skipping malformed event' "$TMP/reads.err" || true)" "0"
finish
