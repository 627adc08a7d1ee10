#!/usr/bin/env bash
# Calls whose answers outgrow the memory the process may take, through marnel-invoke under an
# address-space cap (ulimit -v): the process never aborts, every call answers exactly once,
# "Out of memory" when it cannot answer its result, and a call that changed something answers
# what it did.
source "$(dirname "$0")/lib.bash"
git config --global user.name "Tess Ter"
git config --global user.email tess@example.com
git config --global init.defaultBranch main

# One call of marnel-invoke in a shell capped at $1 MiB of address space; its exit code, its
# standard output and error in $TMP/rc, $TMP/out and $TMP/err.
capped() {
  local mib=$1
  shift
  set +e
  (ulimit -v $((mib * 1024)) && exec "$INVOKE" "$@") >"$TMP/out" 2>"$TMP/err"
  echo $? >"$TMP/rc"
  set -e
}
# The one answer of a capped call: its result on stdout with exit 0, or "Out of memory" as the
# last line on stderr (after any log lines) with exit 1. An abort (134), a crash or an answer
# with an error fail. Sets RC.
one_answer() {
  local label=$1
  RC=$(cat "$TMP/rc")
  case "$RC" in
    0) expect_eq "$label: one answer line" "$(wc -l <"$TMP/out")" 1 ;;
    1) expect_eq "$label: error" "$(tail -1 "$TMP/err")" "Out of memory"
       [ ! -s "$TMP/out" ] || fail "$label: an error and an answer" ;;
    *) fail "$label: the process ended with $RC: $(head -c 300 "$TMP/err")" ;;
  esac
}

# --- A change set of about 105 MB -------------------------------------------------------------
# One tracked file that grows by 105 MB of lines in the work tree: git prints it at once, and
# the answer is larger still.
R="$TMP/repo"
git init -q "$R"
: >"$R/big.txt"
git -C "$R" add big.txt && git -C "$R" commit -q -m base
line="a line of the change set, long enough that the file is quick to write and git quick to print"
head -n 1130000 < <(yes "$line") >"$R/big.txt"
lines=$(wc -l <"$R/big.txt")
arg=$(jq -nc --arg p "$R" '{projectPath:$p}')
for mib in 500 1500 2048; do
  capped "$mib" get_git_diff "$arg"
  one_answer "change set under $mib MiB"
  if [ "$RC" = 0 ]; then
    expect_eq "change set under $mib MiB: additions" "$(jq -r .totalAdditions "$TMP/out")" "$lines"
  fi
done

# --- A listing whose answer cannot be built ---------------------------------------------------
# A first prompt of 100 MB: the listing holds it, then its answer, then (through the script,
# which reads each answer back to print it) a tree of it; under the caps one of them does not
# fit. The one answer line still comes and the script ends.
P="$HOME/.claude/projects/-work-app"
mkdir -p "$P"
{
  printf '{"type":"user","sessionId":"big","message":{"role":"user","content":"'
  head -c 100000000 < <(yes "words of a very long first prompt") | tr '\n' ' '
  printf ' the end"}}\n'
} >"$P/big.jsonl"
for mib in 400 500; do
  set +e
  out=$(printf '%s\n' '{"cmd":"get_sessions","args":{}}' | (ulimit -v $((mib * 1024)) && exec "$INVOKE" --script) 2>"$TMP/err")
  rc=$?
  set -e
  expect_eq "listing under $mib MiB: the script ends" "$rc" 0
  expect_eq "listing under $mib MiB: one answer line" "$(grep -c '"seq":1' <<<"$out")" 1
  answer=$(grep '"seq":1' <<<"$out" | head -1)
  if [[ "$answer" != *'"ok":'* ]]; then
    expect_eq "listing under $mib MiB: error" "$(jq -r .error <<<"$answer")" "Out of memory"
  fi
done
rm -f "$P/big.jsonl"

# --- A deletion under memory pressure ---------------------------------------------------------
# The index beside the transcript is large: editing it after the transcript is gone needs more
# memory than the cap leaves. The transcript is either deleted and the answer null, or kept and
# the answer its error; never deleted with an error.
{
  printf '{"version":1,"originalPath":"/work/app","entries":['
  printf '{"sessionId":"gone","fullPath":"/x","summary":"the one to delete","messageCount":1}'
  filler=$(printf 'x%.0s' $(seq 1 2000))
  for i in $(seq 1 30000); do printf ',{"sessionId":"s%d","fullPath":"/x","summary":"%s"}' "$i" "$filler"; done
  printf ']}'
} >"$P/sessions-index.json"
for mib in 150 300 600; do
  printf '{"type":"user","sessionId":"gone","message":{"role":"user","content":"hello"}}\n' >"$P/gone.jsonl"
  capped "$mib" delete_session '{"sessionId":"gone"}'
  rc=$(cat "$TMP/rc")
  if [ "$rc" = 0 ]; then
    expect_eq "deletion under $mib MiB: answer" "$(cat "$TMP/out")" null
    [ ! -e "$P/gone.jsonl" ] || fail "deletion under $mib MiB: answered null, transcript kept"
  elif [ "$rc" = 1 ]; then
    [ -e "$P/gone.jsonl" ] || fail "deletion under $mib MiB: transcript deleted, answered $(tail -1 "$TMP/err")"
  else
    fail "deletion under $mib MiB: the process ended with $rc"
  fi
done

finish
