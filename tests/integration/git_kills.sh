#!/usr/bin/env bash
# A change of several steps killed at each of its steps (marnel-invoke --stop-after kills the
# process right after the step), then the next call: status and the change set leave no private
# git folder behind.
source "$(dirname "$0")/lib.bash"
git_identity
unset XDG_RUNTIME_DIR

arg() { jq -nc --arg p "$1" '{projectPath:$p}'; }
wt_arg() { jq -nc --arg p "$1" --arg w "$2" --arg b "${3-}" '{projectPath:$p,worktreePath:$w,branch:(if $b=="" then null else $b end)}'; }
q() { jq -r "$2" <<<"$1"; }
# killed_at CHANGE N NAME JSON: whether the call was killed after step N of CHANGE (else it ran
# to its end, and every step of it has been cut).
killed_at() {
  local rc
  # In a shell of its own, which tells of the kill where no one reads.
  (
    rc=0
    "$INVOKE" --stop-after "$1:$2" "$3" "$4" >/dev/null 2>"$TMP/err" || rc=$?
    echo $rc >"$TMP/rc"
  ) 2>/dev/null
  rc=$(cat "$TMP/rc")
  [ "$rc" -eq 137 ] && return 0
  [ "$rc" -eq 0 ] || fail "$3 ran to its end with $rc: $(cat "$TMP/err")"
  return 1
}
too_many() { [ "$1" -le 40 ] || { fail "$2 never ran to its end"; return 0; }; return 1; }

R="$TMP/repo"
git init -q "$R"
printf 'a\n' >"$R/tracked.txt" && git -C "$R" add -A && git -C "$R" commit -q -m base

# --- Status and the change set ------------------------------------------------------------------
printf 'b\n' >>"$R/tracked.txt"
folders() { find "$HOME/.marnel/git" -maxdepth 1 -name 'marnel-gitdir-*' 2>/dev/null | tr '\n' ' ' || true; }
for cmd in get_git_status get_git_diff; do
  want=$(ok "$cmd" "$(arg "$R")")
  seen=
  n=1
  while killed_at private-git-folder $n "$cmd" "$(arg "$R")" && ! too_many $n "$cmd"; do
    [ -n "$(folders)" ] && seen=1
    expect_eq "$cmd after a kill at step $n" "$(ok "$cmd" "$(arg "$R")")" "$want"
    expect_eq "private folders left after a kill at step $n of $cmd" "$(folders)" ""
    n=$((n + 1))
  done
  [ -n "$seen" ] || fail "no kill of $cmd left its private folder: the fixture shows nothing"
done
git -C "$R" checkout -q tracked.txt

finish
