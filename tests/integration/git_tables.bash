# Shared by the git tables (git_honest.sh, git_trust.sh), sourced after lib.bash: each row in a
# HOME of its own, every failure named by who ran it, the row and the mode, a closing line per
# row, the table run again as an ordinary user when root runs it, and git's own answers in the
# form of the app's, so the two can be compared.

WHO=root
[ "$(id -u)" -eq 0 ] || WHO="user $(id -u)"
ROW=""
ROWS=()
MODE=confined
MODE_FLAGS=()
CLEANUPS=()

fail() { echo "FAIL [$WHO, $ROW, $MODE]: $*" >&2; FAILS=$((FAILS + 1)); }

# on_exit COMMAND: run when the row ends, however it ends (an agent, daemon or server the row
# started; a folder it made unreadable).
on_exit() { CLEANUPS+=("$1"); }

# table_row NAME FUNCTION [HOME]: one row, in a subshell of its own so that a step of its setup
# that fails ends that row alone; in a HOME of its own (the folder given, else one named after
# FUNCTION) with the user's identity in its git config. MARNEL_TABLE_ROWS, a pattern, keeps the
# rows whose FUNCTION it matches.
table_row() {
  local rc
  [[ -z "${MARNEL_TABLE_ROWS:-}" || "$2" =~ $MARNEL_TABLE_ROWS ]] || return 0
  rm -f "$TMP/row-done"
  set +e
  (
    set -eE
    # The row's own steps, not those in a $(...) whose failure is an answer to compare.
    trap '[ "$BASH_SUBSHELL" -ne 1 ] || echo "the step that failed, line $LINENO: $BASH_COMMAND" >&2' ERR
    trap 'for c in "${CLEANUPS[@]}"; do eval "$c" >/dev/null 2>&1 || true; done' EXIT
    FAILS=0
    ROW=$1
    export HOME="${3:-$TMP/h-$2}"
    mkdir -p "$HOME"
    git_identity
    "$2"
    touch "$TMP/row-done"
    exit $((FAILS == 0 ? 0 : 1))
  )
  rc=$?
  set -e
  ROW=$1
  if [ ! -e "$TMP/row-done" ]; then
    fail "a step of the row failed (exit $rc) before its checks were done"
  elif [ "$rc" -ne 0 ]; then
    FAILS=$((FAILS + 1))
  fi
  if [ "$rc" -eq 0 ]; then ROWS+=("$1: passed"); else ROWS+=("$1: failed"); fi
  ROW=""
}

# mode confined|unconfined: how the app's calls that follow are made.
mode() {
  MODE=$1
  MODE_FLAGS=()
  [ "$1" = unconfined ] && MODE_FLAGS=(--no-confinement)
  return 0
}

# call NAME JSON: the app's answer in ANSWER; when the call fails, the row fails with the app's
# words and the call answers false.
call() {
  ANSWER=""
  if "$INVOKE" "${MODE_FLAGS[@]}" "$@" >"$TMP/out" 2>"$TMP/err"; then
    ANSWER=$(cat "$TMP/out")
  else
    fail "$1 failed: $(cat "$TMP/err")"
    return 1
  fi
}
# refused NAME JSON: a call that must fail; its error text in ERROR, its answer (if any) in
# ANSWER. False when the call succeeded (the row fails then).
refused() {
  ANSWER=""
  ERROR=""
  if "$INVOKE" "${MODE_FLAGS[@]}" "$@" >"$TMP/out" 2>"$TMP/err"; then
    ANSWER=$(cat "$TMP/out")
    fail "$1 succeeded: $(head -c 300 "$TMP/out")"
    return 1
  fi
  ERROR=$(cat "$TMP/err")
}

# repo DIR [OPTION...]: a repository made by `git init OPTION...` with one committed file, a.txt.
repo() {
  git init -q "${@:2}" "$1"
  printf 'a\n' >"$1/a.txt"
  git -C "$1" add -A
  git -C "$1" commit -q -m base
}

arg() { jq -nc --arg p "$1" '{projectPath:$p}'; }
log_arg() { jq -nc --arg p "$1" '{projectPath:$p,limit:30,allBranches:false}'; }
commit_arg() { jq -nc --arg p "$1" --arg m "$2" '{projectPath:$p,message:$m}'; }
wt_arg() { jq -nc --arg p "$1" --arg w "$2" '{projectPath:$p,worktreePath:$w,branch:null}'; }

# ---- git's own answers, in the app's form ---------------------------------------------------

# Branch, staged, unstaged, untracked and ahead/behind, from `git status --porcelain=v2`. The
# fixtures' paths hold no spaces.
git_status_view() {
  git -C "$1" status --porcelain=v2 --branch 2>/dev/null | awk '
    /^# branch.head /{ head = substr($0, 15); if (head == "(detached)") head = "HEAD" }
    /^# branch.ab /{ ab = substr($3, 2) "/" substr($4, 2) }
    /^[12] /{ x = substr($2, 1, 1); y = substr($2, 2, 1); p = $NF
      if (x != "." && x != "?") st = st (st == "" ? "" : ",") p ":" x
      if (y != "." && y != "?") un = un (un == "" ? "" : ",") p ":" y }
    /^u /{ un = un (un == "" ? "" : ",") $NF ":U" }
    /^\? /{ ut = ut (ut == "" ? "" : ",") substr($0, 3) }
    END { print head "|" st "|" un "|" ut "|" (ab == "" ? "0/0" : ab) }'
}
our_status_view() {
  jq -r '"\(.currentBranch)|\([.staged[]|.path+":"+.status]|join(","))|\([.unstaged[]|.path+":"+.status]|join(","))|\(.untracked|join(","))|\(.ahead)/\(.behind)"' <<<"$1"
}
git_branches_view() { git -C "$1" branch -a '--format=%(refname:short)|%(upstream:short)|%(HEAD)' 2>/dev/null; }
our_branches_view() { jq -r '.[]|"\(.name)|\(.upstream // "")|\(if .isCurrent then "*" else " " end)"' <<<"$1"; }
git_log_view() { git -C "$1" log --topo-order -n30 '--format=%H|%an|%ae|%P|%s' 2>/dev/null; }
our_log_view() { jq -r '.[]|"\(.hash)|\(.author)|\(.email)|\(.parents|join(" "))|\(.message)"' <<<"$1"; }
# Each changed file ("F path") and its hunks' lines (a, d or c, then the text): the staged diff,
# the unstaged one, then the untracked files, each a file of added lines.
git_changes_view() {
  { git -C "$1" diff --cached --no-color --unified=3 && git -C "$1" diff --no-color --unified=3; } 2>/dev/null | awk '
    /^diff --git /{ p = $NF; sub(/^b\//, "", p); print "F " p; hunk = 0; next }
    /^@@ /{ hunk = 1; next }
    hunk && /^[-+ ]/{ t = substr($0, 1, 1); print (t == "+" ? "a" : t == "-" ? "d" : "c") substr($0, 2) }'
  git -C "$1" ls-files --others --exclude-standard 2>/dev/null | while IFS= read -r f; do
    echo "F $f"
    sed 's/^/a/' "$1/$f"
  done
}
our_changes_view() { jq -r '.files[]|"F \(.path)", (.hunks[].lines[]|.type[0:1]+.content)' <<<"$1"; }
git_worktrees_view() {
  git -C "$1" worktree list --porcelain 2>/dev/null | awk '
    /^worktree /{ if (p != "") print p "|" b "|" h; p = substr($0, 10); b = ""; h = "" }
    /^HEAD /{ h = substr($0, 6) }
    /^branch /{ b = substr($0, 8); sub(/^refs\/heads\//, "", b) }
    /^detached/{ b = "(detached)" }
    END { if (p != "") print p "|" b "|" h }'
}
our_worktrees_view() { jq -r '.[]|"\(.path)|\(.branch)|\(.head)"' <<<"$1"; }

# run_as_user_too SCRIPT: when root runs a table, the same table again as the ordinary user
# 65534, in a temp HOME of that user's own (lib.bash makes it). Where that user cannot reach the
# build or the scripts (a checkout in a private folder), they are linked, or else copied, into a
# folder anyone may read.
run_as_user_too() {
  [ "$(id -u)" -eq 0 ] && [ -z "${MARNEL_TABLE_USER:-}" ] || return 0
  local script bin src as_user
  script=$(realpath "$1")
  bin=$MARNEL_BIN
  src=$MARNEL_SRC
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  if ! "${as_user[@]}" test -x "$INVOKE" -a -r "$script"; then
    local shared=$TMP/shared f
    mkdir -p "$shared/bin" "$shared/src/tests/integration"
    ln "$INVOKE" "$shared/bin/" 2>/dev/null || cp "$INVOKE" "$shared/bin/"
    for f in "$(dirname "$script")"/*; do cp "$f" "$shared/src/tests/integration/"; done
    chmod a+x "$TMP"
    chmod -R a+rX "$shared"
    bin=$shared/bin
    src=$shared/src
    script=$src/tests/integration/$(basename "$script")
  fi
  echo "--- the same table as user 65534"
  (cd / && "${as_user[@]}" env -u XDG_RUNTIME_DIR TMPDIR=/tmp MARNEL_TABLE_USER=1 MARNEL_BIN="$bin" \
    MARNEL_SRC="$src" bash "$script") || fail "the table as user 65534"
}

# The closing lines: each row's outcome, then lib.bash's verdict.
finish_table() {
  printf '%s\n' "${ROWS[@]/#/[$WHO] }"
  finish
}
