#!/usr/bin/env bash
# Calls whose answers outgrow the memory the process may take, through marnel-invoke under an
# address-space cap (ulimit -v): the process never aborts, every call answers exactly once,
# "Out of memory" when it cannot answer its result (or "Failed to start a worker: …" when the
# cap leaves no room for a worker thread's stack, which is memory running out too), and a call that changed something answers
# what it did. The data is some megabytes and the caps are sized to it: the program and its
# libraries take about 55 MiB of address space before a call does anything, the low caps leave
# a call some tens of MiB beyond that, which its data outgrows on the way to its answer (each
# part checks that memory did run out), and the last cap leaves room to spare, where the call
# answers its result.
source "$(dirname "$0")/lib.bash"
git_identity

# The error of a call that memory ran out under, or empty when the text is none of those.
memory_error() {
  case "$1" in
    "Out of memory" | "Failed to start a worker: "*) echo ran-out ;;
  esac
}

# One call of marnel-invoke in a shell capped at $1 MiB of address space; its exit code, its
# standard output and error in $TMP/rc, $TMP/out and $TMP/err. A call that never answers is
# stopped (its exit code is then 124), long after a loaded machine would have answered it.
capped() {
  local mib=$1
  shift
  set +e
  (ulimit -v $((mib * 1024)) && exec timeout 300 "$INVOKE" "$@") >"$TMP/out" 2>"$TMP/err"
  echo $? >"$TMP/rc"
  set -e
}
# The one answer of a capped call: its result on stdout with exit 0, or a memory error as the
# last line on stderr (after any log lines) with exit 1. An abort (134), a crash, a call that
# never answered or an answer with an error fail. Sets RC.
one_answer() {
  local label=$1
  RC=$(cat "$TMP/rc")
  case "$RC" in
    0) expect_eq "$label: one answer line" "$(wc -l <"$TMP/out")" 1 ;;
    1) expect_eq "$label: error $(tail -1 "$TMP/err")" "$(memory_error "$(tail -1 "$TMP/err")")" ran-out
       [ ! -s "$TMP/out" ] || fail "$label: an error and an answer" ;;
    124) fail "$label: no answer within 300 s" ;;
    *) fail "$label: the process ended with $RC: $(head -c 300 "$TMP/err")" ;;
  esac
}

# --- A change set of about 20 MB --------------------------------------------------------------
# One tracked file that grows by 20 MB of lines in the work tree: git prints it at once, and
# the answer is larger still. Memory runs out while the answer is written under the low caps.
R="$TMP/repo"
git init -q "$R"
: >"$R/big.txt"
git -C "$R" add big.txt && git -C "$R" commit -q -m base
line="a line of the change set, long enough that the file is quick to write and git quick to print"
head -n 220000 < <(yes "$line") >"$R/big.txt"
lines=$(wc -l <"$R/big.txt")
arg=$(jq -nc --arg p "$R" '{projectPath:$p}')
ran_out=0
for mib in 150 250 1024; do
  capped "$mib" get_git_diff "$arg"
  one_answer "change set under $mib MiB"
  if [ "$RC" = 0 ]; then
    expect_eq "change set under $mib MiB: additions" "$(jq -r .totalAdditions "$TMP/out")" "$lines"
  elif [ "$RC" = 1 ]; then
    ran_out=$((ran_out + 1))
  fi
done
[ "$ran_out" -gt 0 ] || fail "the change set fitted under every cap: none showed memory running out"
expect_eq "change set under 1024 MiB: answered" "$RC" 0

# --- A listing whose answer cannot be built ---------------------------------------------------
# A first prompt of 20 MB: the listing holds it, then its answer, then (through the script,
# which reads each answer back to print it) a tree of it; under the caps one of them does not
# fit. The one answer line still comes and the script ends.
P="$HOME/.claude/projects/-work-app"
mkdir -p "$P"
{
  printf '{"type":"user","sessionId":"big","message":{"role":"user","content":"'
  head -c 20000000 < <(yes "words of a very long first prompt") | tr '\n' ' '
  printf ' the end"}}\n'
} >"$P/big.jsonl"
ran_out=0
for mib in 130 160; do
  set +e
  out=$(printf '%s\n' '{"cmd":"get_sessions","args":{}}' |
    (ulimit -v $((mib * 1024)) && exec timeout 300 "$INVOKE" --script) 2>"$TMP/err")
  rc=$?
  set -e
  expect_eq "listing under $mib MiB: the script ends" "$rc" 0
  expect_eq "listing under $mib MiB: one answer line" "$(grep -c '"seq":1' <<<"$out" || true)" 1
  answer=$(grep '"seq":1' <<<"$out" | head -1 || true)
  if [[ "$answer" != *'"ok":'* ]]; then
    error=$(jq -r .error <<<"$answer" 2>/dev/null)
    expect_eq "listing under $mib MiB: error $error" "$(memory_error "$error")" ran-out
    ran_out=$((ran_out + 1))
  fi
done
[ "$ran_out" -gt 0 ] || fail "the listing fitted under every cap: none showed memory running out"
rm -f "$P/big.jsonl"

# --- A deletion under memory pressure ---------------------------------------------------------
# The index beside the transcript is large (12 MB): editing it after the transcript is gone
# needs more memory than the low caps leave. The transcript is either deleted and the answer
# null, or kept and the answer its error; never deleted with an error. Each cap starts from the
# same index.
{
  printf '{"version":1,"originalPath":"/work/app","entries":['
  printf '{"sessionId":"gone","fullPath":"/x","summary":"the one to delete","messageCount":1}'
  filler=$(printf 'x%.0s' $(seq 1 2000))
  for i in $(seq 1 6000); do printf ',{"sessionId":"s%d","fullPath":"/x","summary":"%s"}' "$i" "$filler"; done
  printf ']}'
} >"$TMP/sessions-index.json"
in_index() { grep -c '"sessionId":"gone"' "$P/sessions-index.json" || true; }
ran_out=0
for mib in 120 150 1024; do
  cp "$TMP/sessions-index.json" "$P/sessions-index.json"
  printf '{"type":"user","sessionId":"gone","message":{"role":"user","content":"hello"}}\n' >"$P/gone.jsonl"
  capped "$mib" delete_session '{"sessionId":"gone"}'
  rc=$(cat "$TMP/rc")
  if [ "$rc" = 0 ]; then
    expect_eq "deletion under $mib MiB: answer" "$(cat "$TMP/out")" null
    [ ! -e "$P/gone.jsonl" ] || fail "deletion under $mib MiB: answered null, transcript kept"
    # The index edit is best effort: one that ran out of memory left the index as it was.
    [ "$(in_index)" = 0 ] || ran_out=$((ran_out + 1))
  elif [ "$rc" = 1 ]; then
    [ -e "$P/gone.jsonl" ] || fail "deletion under $mib MiB: transcript deleted, answered $(tail -1 "$TMP/err")"
    ran_out=$((ran_out + 1))
  elif [ "$rc" = 124 ]; then
    fail "deletion under $mib MiB: no answer within 300 s"
  else
    fail "deletion under $mib MiB: the process ended with $rc"
  fi
done
[ "$ran_out" -gt 0 ] || fail "the deletion fitted under every cap: none showed memory running out"
expect_eq "deletion under 1024 MiB: the index no longer names it" "$(in_index)" 0

# --- The remote server's start after a terminal ---------------------------------------------
# A terminal (whose reader and exit watcher take their threads and stacks), then the remote
# server's start (its context's threads, its listener), under caps from where little more than
# the program fits to where everything does. The program never aborts or crashes, each call
# answers exactly once, the start either answers the server or that memory ran out, and the
# script ends. The answer of a failure needs memory too: it is the one that must still go out.
started=0 ran_out=0
for mib in $(seq 60 5 150); do
  set +e
  out=$(printf '%s\n' '{"cmd":"pty_spawn","args":{"id":"a","cols":80,"rows":24,"args":["--shell-only"]}}' \
    '{"cmd":"start_remote_server","args":{}}' |
    (ulimit -v $((mib * 1024)) && exec timeout 300 "$INVOKE" --script) 2>"$TMP/err")
  rc=$?
  set -e
  case "$rc" in
    0 | 2) ;;  # 2: a line memory ran out on before its call was made, answered as such
    124) fail "remote start under $mib MiB: no answer within 300 s" ;;
    *) fail "remote start under $mib MiB: the process ended with $rc: $(tail -c 300 "$TMP/err")" ;;
  esac
  for n in 1 2; do
    expect_eq "remote start under $mib MiB: answers of call $n" "$(grep -c "\"seq\":$n[,}]" <<<"$out" || true)" 1
  done
  answer=$(grep '"seq":2[,}]' <<<"$out" | head -1)
  if [ "$(jq -r 'has("ok")' <<<"$answer")" = true ]; then
    expect_eq "remote start under $mib MiB: the server's address" "$(jq -r '.ok.url | startswith("http://127.0.0.1:")' <<<"$answer")" true
    started=$((started + 1))
  else
    error=$(jq -r .error <<<"$answer")
    expect_eq "remote start under $mib MiB: error $error" "$(memory_error "$error")" ran-out
    ran_out=$((ran_out + 1))
  fi
done
[ "$ran_out" -gt 0 ] || fail "the remote start fitted under every cap: none showed memory running out"
[ "$started" -gt 0 ] || fail "the remote start failed under every cap"

finish
