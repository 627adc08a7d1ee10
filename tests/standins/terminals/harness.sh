# Sourced by tests/integration/terminals_*.sh: a temp HOME, the stand-in claude first on PATH
# (also for login shells, whose profile resets PATH), and one marnel-invoke --script session fed
# line by line through a fifo, its output collected in a file.
set -euo pipefail
: "${MARNEL_BIN:?}" "${MARNEL_SRC:?}"
T=$(mktemp -d)
STANDINS="$MARNEL_SRC/tests/standins/terminals"
export HOME="$T/home"
mkdir -p "$HOME"
export SHELL=/bin/bash
export PATH="$STANDINS:$PATH"
cat > "$HOME/.bash_profile" <<PROFILE
export PATH="$STANDINS:\$PATH"
PS1='$ '
PROFILE
INVOKE_PID=
SEQ=0
LEFTOVERS="$T/leftovers"
: > "$LEFTOVERS"

cleanup() {
  exec 3>&- 2>/dev/null || true
  if [ -n "$INVOKE_PID" ]; then kill "$INVOKE_PID" 2>/dev/null || true; wait "$INVOKE_PID" 2>/dev/null || true; fi
  # Processes the stand-in started, when a failing test left them behind.
  while read -r p; do kill -9 "$p" 2>/dev/null || true; done < "$LEFTOVERS"
  rm -rf "$T"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- marnel-invoke output" >&2
  tail -n 40 "$T/out" >&2 || true
  echo "--- stderr" >&2
  cat "$T/err" >&2 || true
  exit 1
}

start_invoke() {
  mkfifo "$T/in"
  "$MARNEL_BIN/marnel-invoke" --script < "$T/in" > "$T/out" 2> "$T/err" &
  INVOKE_PID=$!
  exec 3> "$T/in"
}

alive() {  # running (not a zombie) process ids among the arguments
  # One read of each stat file: a zombie reaped between a check that the file is there and its
  # read would otherwise pass for a process still running.
  local p line st
  for p in "$@"; do
    { IFS= read -r line < "/proc/$p/stat"; } 2>/dev/null || continue
    st=${line##*) }
    st=${st%% *}
    if [ -n "$st" ] && [ "$st" != Z ]; then echo "$p"; fi
  done
}

# Running members of the sessions given, in one pass over /proc.
members() {
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk -v sids=" $* " '{ pid = $1; sub(/.*\) /, ""); if ($1 != "Z" && index(sids, " " $4 " ")) print pid }'
}
session_of() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $4}'; }
# "id pid..." for each terminal whose id starts with $1 and whose stand-in is ready (it printed
# what it left running), all terminals' output read in one pass.
ready() {
  jq -rnR --arg e "pty-output-$1" '[inputs | fromjson? | select((.event? // "") | startswith($e))] | group_by(.event)[]
    | [.[0].event[11:], ([.[].payload[]] | implode)] | select(.[1] | contains("CLAUDE-READY"))
    | .[0] + " " + (.[1] | capture("CLAUDE-LEFT:(?<l>[0-9 ]+)").l)' "$T/out"
}

# Starts terminals named $1-1, $1-2, … in the folder $3, up to $2 of them or as many as the
# descriptors allow (what the app was handed at start takes some), whose agents each leave a
# job, a job in a session of its own and one that ignores the hang-up (CLAUDE_STANDIN_NOHUP=1),
# and waits until every agent is ready and its setsid job has left the session. Sets `ids` to
# their ids, and for each id `left[id]` to its processes and `sid[id]` to its session.
start_leaving_terminals() {
  local prefix=$1 most=$2 folder=$3 i id pids daemon deadline
  ids=()
  unset left sid
  declare -gA left=() sid=()
  for i in $(seq "$most"); do
    id="$prefix-$i"
    call pty_spawn "{\"id\":\"$id\",\"cols\":80,\"rows\":24,\"cwd\":\"$folder\"}"
    [ "$ANSWER" = "error Too many open files (os error 24)" ] && break
    [ "$ANSWER" = "ok null" ] || fail "pty_spawn $id answered: $ANSWER"
    ids+=("$id")
  done
  [ "${#ids[@]}" -ge 8 ] || fail "only ${#ids[@]} terminals started"
  deadline=$((SECONDS + 300))
  while [ "$(ready "$prefix-" | wc -l)" -lt "${#ids[@]}" ] && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  while read -r id pids; do left[$id]=$pids; done < <(ready "$prefix-")
  for id in "${ids[@]}"; do
    [ -n "${left[$id]:-}" ] || fail "terminal $id did not get ready: $(term_text "$id")"
    sid[$id]=$(session_of "${left[$id]##* }")
    [ "$(alive ${left[$id]} | wc -l)" -eq 4 ] || fail "$id: the agent's processes are not all running"
    # The second has left the session once setsid is done with it.
    read -r _ daemon _ <<<"${left[$id]}"
    deadline=$((SECONDS + 300))
    until [ "$(session_of "$daemon")" = "$daemon" ] || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
    [ "$(session_of "$daemon")" = "$daemon" ] || fail "$id: the setsid job did not leave the session"
  done
}

send() { printf '%s\n' "$1" >&3; }

# The answer line of the n-th command ("seq" is an answer's last key; grep keeps jq to a line).
answer_line() { { grep -F "\"seq\":$1}" "$T/out" || true; } | jq -cR --argjson n "$1" 'fromjson? | select(.seq == $n)'; }

# Sends a command ($1 name, $2 args JSON) and sets ANSWER to "ok <json>" or "error <text>".
# (Not for $(...): the command count must advance in this shell.)
ANSWER=
call() {
  send "{\"cmd\":\"$1\",\"args\":$2}"
  SEQ=$((SEQ + 1))
  local line deadline=$((SECONDS + 300))
  while [ $SECONDS -lt $deadline ]; do
    line=$(answer_line "$SEQ")
    if [ -n "$line" ]; then
      if jq -e 'has("ok")' <<<"$line" > /dev/null; then ANSWER="ok $(jq -c '.ok' <<<"$line")"
      else ANSWER="error $(jq -r '.error' <<<"$line")"; fi
      return 0
    fi
    sleep 0.05
  done
  fail "no answer to $1 $2"
}

expect_ok() {
  call "$1" "$2"
  [ "${ANSWER%% *}" = ok ] || fail "$1 $2 answered: $ANSWER"
}

expect_error() {  # name args expected-text
  call "$1" "$2"
  [ "$ANSWER" = "error $3" ] || fail "$1 $2 answered: $ANSWER (wanted error $3)"
}

# Everything terminal $1 has printed so far, as text.
term_text() { jq -rjR --arg e "pty-output-$1" 'fromjson? | select(.event == $e) | .payload | implode' "$T/out" | tr -d '\r'; }

exit_count() { jq -cR --arg e "pty-exit-$1" 'fromjson? | select(.event == $e)' "$T/out" | wc -l; }

# The waits are for states; their limits only stop a test that would wait for ever, so they
# are far beyond what a loaded machine takes.
wait_text() {  # id text [seconds]
  local deadline=$((SECONDS + ${3:-300}))
  while [ $SECONDS -lt $deadline ]; do
    term_text "$1" | grep -qF -- "$2" && return 0
    sleep 0.1
  done
  echo "--- terminal $1 printed:" >&2
  term_text "$1" >&2
  fail "terminal $1 did not print: $2"
}

wait_exits() {  # id count [seconds]
  local deadline=$((SECONDS + ${3:-300}))
  while [ $SECONDS -lt $deadline ]; do
    [ "$(exit_count "$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  fail "terminal $1 did not report $2 exits"
}

# An agent project folder for directory $1 under the temp HOME; prints its path.
project_folder_for() {
  local name
  name=$(printf '%s' "$1" | sed 's#[/:\\_]#-#g')
  mkdir -p "$HOME/.claude/projects/$name"
  printf '%s' "$HOME/.claude/projects/$name"
}
