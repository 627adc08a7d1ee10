# Shared by the integration scripts: a temp HOME, the binaries, and small assertions.
set -euo pipefail
: "${MARNEL_BIN:?}" "${MARNEL_SRC:?}"
INVOKE="$MARNEL_BIN/marnel-invoke"
TMP=$(mktemp -d /tmp/marnel-it-XXXXXX)
export HOME="$TMP/home"
mkdir -p "$HOME"
trap 'rm -rf "$TMP"' EXIT
FAILS=0

fail() { echo "FAIL: $*" >&2; FAILS=$((FAILS + 1)); }
# expect_eq LABEL ACTUAL EXPECTED
expect_eq() { [ "$2" == "$3" ] || fail "$1: got [$2], want [$3]"; }
# expect_contains LABEL HAYSTACK NEEDLE
expect_contains() { [[ "$2" == *"$3"* ]] || fail "$1: [$2] lacks [$3]"; }
# ok NAME JSON: the answer of a call that must succeed
ok() { "$INVOKE" "$@" 2>"$TMP/err" || { fail "$1 failed: $(cat "$TMP/err")"; echo; }; }
# bad NAME JSON: the error text of a call that must fail
bad() { if "$INVOKE" "$@" >/dev/null 2>"$TMP/err"; then fail "$1 succeeded"; fi; cat "$TMP/err"; }
# wait_for WHAT SECONDS CONDITION: polls CONDITION (a shell text) until it holds; fails naming WHAT
# when it has not held within SECONDS, a bound that only guards against a state never reached.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$3"; do
    [ $SECONDS -lt $deadline ] || { fail "$1: not reached within $2 s"; return 1; }
    sleep 0.05
  done
}
finish() { if [ "$FAILS" -ne 0 ]; then echo "$FAILS failure(s)" >&2; exit 1; fi; echo "all checks passed"; }
# The temp HOME's git: who commits, and "main" for a new repository's first branch.
git_identity() {
  git config --global user.name "Tess Ter"
  git config --global user.email tess@example.com
  git config --global init.defaultBranch main
}

# True where the kernel confines the app's git children (the notice is empty there).
confined() { [ "$("$INVOKE" get_confinement_notice 2>/dev/null)" = '""' ]; }
