#!/usr/bin/env bash
# Four processes run the registered session hook 500 times each while the app reads the event
# file every 10 ms: every one of the 2,000 events must be answered exactly once.
set -euo pipefail
invoke="$MARNEL_BIN/marnel-invoke"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home"
mkdir -p "$HOME"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$invoke" setup_session_hooks '{"projectPath":"/p"}' >/dev/null
cmd=$(jq -r '.hooks.Stop[-1].hooks[0].command' "$HOME/.claude/settings.json")
"$invoke" clear_session_event >/dev/null

workers=4 runs=500
(
  for w in $(seq 1 $workers); do
    (
      for i in $(seq 1 $runs); do
        sh -c "$cmd" <<<"{\"hook_event_name\":\"Stop\",\"session_id\":\"w$w-$i\",\"message\":\"a }{ b\"}"
      done
    ) &
  done
  wait
  touch "$tmp/done"
) &
hooks_pid=$!

# The reader: one read every 10 ms until the hooks are done, then one more.
(
  while [ ! -f "$tmp/done" ]; do
    echo '{"cmd":"read_session_events"}'
    echo '{"sleep_ms":10}'
  done
  echo '{"cmd":"read_session_events"}'
) | "$invoke" --script > "$tmp/reads.jsonl" 2> "$tmp/reads.err"
wait "$hooks_pid"

reads=$(grep -c '"cmd":"read_session_events"' "$tmp/reads.jsonl")
errors=$(jq -r 'select(.error != null) | .error' "$tmp/reads.jsonl" | head -3)
[ -z "$errors" ] || fail "reads failed: $errors"
jq -r 'select(.ok != null) | .ok[] | .session_id' "$tmp/reads.jsonl" > "$tmp/ids"
total=$(wc -l < "$tmp/ids")
distinct=$(sort -u "$tmp/ids" | wc -l)
[ "$total" -eq 2000 ] || fail "$total events answered (want 2000), $distinct distinct"
[ "$distinct" -eq 2000 ] || fail "$distinct distinct events (want 2000)"
! grep -q "Skipping malformed event" "$tmp/reads.err" || fail "malformed events: $(head -3 "$tmp/reads.err")"
leftover=$(find "$HOME/.marnel" -name '.session-event.json.taken-*' | wc -l)
[ "$leftover" -eq 0 ] || fail "$leftover taken files left"
echo "ok: $total events in $reads reads"
