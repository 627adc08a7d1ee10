#!/usr/bin/env bash
# marnel-invoke --script takes calls by the page bridge's rules and answers every bad line with
# an error line instead of stopping; an argument nested far too deep is an argument error.
source "$(dirname "$0")/lib.bash"

deep=$(/usr/bin/python3 -c 'd=30000; print("["*d + "]"*d)')
out=$(printf '%s\n' \
  '{"sleep_ms":"x"}' \
  '{"cmd":5}' \
  '{"cmd":"get_shell_config","args":[1]}' \
  '{"cmd":"get_shell_config","args":null}' \
  '{"wait_event":"e","ms":"1"}' \
  'not json' \
  '{"cmd":"get_shell_config","wait":"no"}' \
  "{\"cmd\":\"get_config\",\"args\":{\"shell\":$deep}}" \
  '{"cmd":"get_shell_config","wait":false}' \
  | "$INVOKE" --script 2>"$TMP/err") && rc=0 || rc=$?
expect_eq "exit code after bad lines" "$rc" 2
expect_eq "error lines, then the calls go on" "$out" '{"error":"`sleep_ms` must be a whole number of milliseconds","sleep_ms":"x"}
{"error":"A command call needs a command name","seq":1}
{"cmd":"get_shell_config","error":"The arguments of a call must be an object","seq":2}
{"cmd":"get_shell_config","ok":{"defaultShell":"powershell","wslDistro":""},"seq":3}
{"error":"`ms` must be a whole number of milliseconds","wait_event":"e"}
{"error":"A script line must be a JSON object"}
{"cmd":"get_shell_config","error":"`wait` must be true or false","seq":4}
{"cmd":"get_config","error":"invalid args `shell` for command `get_config`: recursion limit exceeded","seq":5}
{"cmd":"get_shell_config","ok":{"defaultShell":"powershell","wslDistro":""},"seq":6}'
expect_eq "one call, arguments not an object" "$(bad get_shell_config '[1]')" "The arguments of a call must be an object"
finish
