#!/usr/bin/env bash
# Four app processes read the event file as fast as they can while events are appended: each
# event reaches exactly one of them once, and a reader that finds the file just taken away by
# another one answers no events rather than an error.
source "$(dirname "$0")/lib.bash"
ok get_session_event_path_cmd '{}' >/dev/null
events="$HOME/.marnel/session-event.json"
n=5000 readers=4
(
  for i in $(seq 1 $n); do printf '{"hook_event_name":"Stop","session_id":"e%s"}\n' "$i" >>"$events"; done
  touch "$TMP/done"
) &
writer=$!
reader() {
  ( while [ ! -f "$TMP/done" ]; do echo '{"cmd":"read_session_events"}'; done
    echo '{"cmd":"read_session_events"}' ) | "$INVOKE" --script >"$TMP/reads-$1.jsonl" 2>"$TMP/reads-$1.err"
}
pids=()
for r in $(seq 1 $readers); do reader "$r" & pids+=($!); done
wait "$writer" "${pids[@]}"
# Whatever a reader left in a file it took is drained by the next read.
ok read_session_events '{}' >"$TMP/last.json"

errors=$(cat "$TMP"/reads-*.jsonl | jq -r 'select(.error != null) | .error' | sort | uniq -c | head -3)
expect_eq "read errors" "$errors" ""
{ cat "$TMP"/reads-*.jsonl | jq -r 'select(.ok != null) | .ok[] | .session_id'; jq -r '.[].session_id' "$TMP/last.json"; } >"$TMP/ids"
expect_eq "events answered" "$(wc -l <"$TMP/ids")" "$n"
expect_eq "distinct events" "$(sort -u "$TMP/ids" | wc -l)" "$n"
expect_eq "taken files left" "$(find "$HOME/.marnel" -name '.session-event.json.taken-*' | wc -l)" "0"
finish
