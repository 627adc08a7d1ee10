#!/usr/bin/env bash
# Calls in a process that can start no thread: every call answers at once with the reason, and
# the process ends as usual. A thread's stack is as large as the stack limit the process started
# with, so a stack limit beyond the address-space cap leaves room for no thread while the
# program itself runs.
source "$(dirname "$0")/lib.bash"

# marnel-invoke with those limits; its exit code, standard output and error in $TMP/rc,
# $TMP/out and $TMP/err. The timeout is a last-resort guard against a call that never answers.
threadless() {
  set +e
  (ulimit -s $((4096 * 1024)) && ulimit -v $((2048 * 1024)) && exec timeout -k 10 120 "$INVOKE" "$@") \
    <"${STDIN:-/dev/null}" >"$TMP/out" 2>"$TMP/err"
  echo $? >"$TMP/rc"
  set -e
}
reason="Failed to start a worker: Resource temporarily unavailable"

threadless get_config '{}'
expect_eq "one call: exit code" "$(cat "$TMP/rc")" 1
expect_eq "one call: its error" "$(tail -1 "$TMP/err")" "$reason"
expect_eq "one call: no answer" "$(wc -c <"$TMP/out")" 0

# A script of calls: each one answered once, with the reason, and the script ends.
printf '%s\n' '{"cmd":"get_config","args":{}}' '{"cmd":"pty_kill","args":{"id":"x"},"wait":false}' \
  '{"cmd":"get_model","args":{}}' >"$TMP/script"
STDIN="$TMP/script" threadless --script
expect_eq "script: exit code" "$(cat "$TMP/rc")" 0
expect_eq "script: answers" "$(jq -sc 'map(.seq)' "$TMP/out")" "[1,2,3]"
expect_eq "script: each the reason" "$(jq -r .error "$TMP/out" | sort -u)" "$reason"
finish
