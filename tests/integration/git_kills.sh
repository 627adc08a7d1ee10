#!/usr/bin/env bash
# A change of several steps killed at each of its steps (marnel-invoke --stop-after kills the
# process right after the step), then the next call: status and the change set leave no private
# git folder behind; a worktree's creation and deletion are finished or undone by the next
# worktree change (the listing changes nothing), never listed at a hidden place, never committed,
# never in a retry's way, and a branch made again since is kept; and so when the settling is cut
# short in turn, when the process dies while its git still runs, or with it, and when only its
# git is killed (as plain git then leaves it).
source "$(dirname "$0")/lib.bash"
git_identity
unset XDG_RUNTIME_DIR

arg() { jq -nc --arg p "$1" '{projectPath:$p}'; }
wt_arg() { jq -nc --arg p "$1" --arg w "$2" --arg b "${3-}" '{projectPath:$p,worktreePath:$w,branch:(if $b=="" then null else $b end)}'; }
q() { jq -r "$2" <<<"$1"; }
# killed_at CHANGE N NAME JSON [RC]: whether the call was killed after step N of CHANGE (else it
# ran to its end, with exit code RC, 0 by default, and every step of it has been cut).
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
  [ "$rc" -eq "${5:-0}" ] || fail "$3 ran to its end with $rc: $(cat "$TMP/err")"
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

# --- Worktrees ----------------------------------------------------------------------------------
# Inside the project, where a staging folder would be listed and committed; the worktrees
# themselves are ignored.
P="$R/.wt"
printf '/.wt/wt\n' >>"$R/.git/info/exclude"
stages() { find "$P" -maxdepth 1 -name '.marnel-worktree-*' 2>/dev/null | tr '\n' ' ' || true; }
records() { find "$HOME/.marnel/worktree-steps" -type f 2>/dev/null | tr '\n' ' ' || true; }
listing() { q "$(ok get_git_worktrees "$(arg "$R")")" '[.[]|select(.isMain|not)|.path+"="+.branch]|join(",")'; }
has_branch() { git -C "$R" rev-parse -q --verify refs/heads/wt >/dev/null && echo yes || echo no; }
# What the user sees after a cut: nothing of the change in status, the change set or a commit.
unseen() { # unseen LABEL
  local st d
  st=$(ok get_git_status "$(arg "$R")")
  expect_eq "untracked in status ($1)" "$(q "$st" '.untracked|join(",")')" ""
  d=$(ok get_git_diff "$(arg "$R")")
  expect_eq "files in the change set ($1)" "$(q "$d" '[.files[].path]|join(",")')" ""
  printf '%s\n' "$1" >>"$R/tracked.txt"
  ok git_commit "$(jq -nc --arg p "$R" --arg m "$1" '{projectPath:$p,message:$m}')" >/dev/null
  expect_eq "committed ($1)" "$(git -C "$R" ls-tree -r --name-only HEAD | grep -v '^tracked.txt$' || true)" ""
}
# The next worktree change the user makes settles what a cut one left, whatever it is asked:
# here a deletion of a worktree there is none of, which it then refuses.
NONE=$(wt_arg "$R" "$P/none")
settle() { bad delete_git_worktree "$NONE" >/dev/null; }
# The state a cut worktree change is left in, once the next change has met it: the worktree at
# its place on its branch, or none; nothing hidden listed, no stage, no record. STATE is "made"
# or "none".
settled() { # settled LABEL
  local l
  settle
  l=$(listing)
  expect_eq "stages left ($1)" "$(stages)" ""
  expect_eq "records left ($1)" "$(records)" ""
  case $l in
  "") STATE=none ;;
  "$P/wt=wt") expect_eq "the worktree's git folder ($1)" "$(git -C "$P/wt" rev-parse --git-dir)" "$R/.git/worktrees/wt"
    expect_eq "the worktree's status ($1)" "$(git -C "$P/wt" status --porcelain)" ""
    STATE=made ;;
  *) fail "listing after $1: $l"
    STATE=bad ;;
  esac
}
# settled_as LABEL WANT
settled_as() { settled "$1" && expect_eq "$1" "$STATE" "$2"; }
# Whether the process is gone (a zombie no parent reaps counts as gone).
gone() { [ ! -e "/proc/$1" ] || [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = Z ]; }
create() { ok create_git_worktree "$(wt_arg "$R" "$P/wt")" >/dev/null; }
delete() { ok delete_git_worktree "$(wt_arg "$R" "$P/wt" wt)" >/dev/null; }

# A listing leaves every file as it was, whatever a cut change left.
untouched() { # untouched LABEL
  local before
  before=$(find "$R" "$HOME/.marnel" -printf '%p %s %T@\n' 2>/dev/null | sort)
  listing >/dev/null
  expect_eq "files after listing ($1)" "$(find "$R" "$HOME/.marnel" -printf '%p %s %T@\n' 2>/dev/null | sort)" "$before"
}

n=1
while killed_at worktree $n create_git_worktree "$(wt_arg "$R" "$P/wt")" && ! too_many $n create_git_worktree; do
  unseen "creation cut at step $n"
  untouched "creation cut at step $n"
  settled "creation cut at step $n"
  case $STATE in
  made) e=$(bad create_git_worktree "$(wt_arg "$R" "$P/wt")")
    expect_contains "a retry of a finished creation (step $n)" "$e" "already exists" ;;
  none) create ;;
  esac
  settled_as "the retry of step $n" made
  delete
  expect_eq "branch after the deletion (step $n)" "$(has_branch)" no
  n=$((n + 1))
done
delete

# The settling cut at each of its own steps, and the next one cut at the same step again, for a
# worktree left whole in its stage (step 4) and one moved into place but not recorded there (step
# 5): the call after ends where one whole creation ends.
for cut in 4 5; do
  m=1
  while :; do
    killed_at worktree $cut create_git_worktree "$(wt_arg "$R" "$P/wt")" || fail "creation ran past step $cut"
    killed_at worktree-recovery $m delete_git_worktree "$NONE" 1 || break
    too_many $m "settling after step $cut" && break
    killed_at worktree-recovery $m delete_git_worktree "$NONE" 1 || true
    settled_as "settling of step $cut cut at its step $m twice" made
    delete
    m=$((m + 1))
  done
  settled_as "settling of step $cut" made
  delete
done

# Deletion cut at each step: undone while the worktree is in its place, finished once it left it.
n=1
while create && killed_at worktree-delete $n delete_git_worktree "$(wt_arg "$R" "$P/wt" wt)" &&
  ! too_many $n delete_git_worktree; do
  unseen "deletion cut at step $n"
  untouched "deletion cut at step $n"
  settled "deletion cut at step $n"
  case $STATE in
  made) expect_eq "branch of an undone deletion (step $n)" "$(has_branch)" yes
    delete ;;
  none) expect_eq "branch of a finished deletion (step $n)" "$(has_branch)" no
    finished=${finished:-$n} ;;
  esac
  n=$((n + 1))
done
settled_as "the last deletion" none
deletion_steps=$n

# Deletion cut at each step, and then the user makes the branch again (or moves it on) with a
# commit of new work: whatever the settling finishes, that commit stays on the branch.
for n in $(seq 1 $((deletion_steps - 1))); do
  create
  killed_at worktree-delete $n delete_git_worktree "$(wt_arg "$R" "$P/wt" wt)" || fail "deletion ran past step $n"
  git -C "$R" rev-parse -q --verify refs/heads/wt >/dev/null || git -C "$R" branch wt
  work=$(git -C "$R" commit-tree -p wt -m "new work $n" "wt^{tree}")
  git -C "$R" update-ref refs/heads/wt "$work"
  settle
  expect_eq "the new work's branch after a deletion cut at step $n" "$(git -C "$R" rev-parse -q --verify refs/heads/wt)" "$work"
  # The worktree itself is settled as before: gone once it left its place, else back.
  [ -e "$P/wt/.git" ] && delete
  git -C "$R" branch -q -D wt 2>/dev/null || true
  settled_as "the new work's deletion cut at step $n" none
done

# A deletion cut once its worktree left its place, and the user checks the branch out again in a
# worktree of its own (after git's prune, which git asks for first): the settling leaves the
# branch to it, as `git branch -D` would.
create
killed_at worktree-delete "$finished" delete_git_worktree "$(wt_arg "$R" "$P/wt" wt)" ||
  fail "deletion ran past step $finished"
git -C "$R" worktree prune
git -C "$R" worktree add -q "$P/again" wt
settle
expect_eq "the branch checked out again after a cut deletion" "$(has_branch)" yes
expect_eq "the worktree made again" "$(git -C "$P/again" rev-parse --abbrev-ref HEAD)" wt
git -C "$R" worktree remove --force "$P/again"
git -C "$R" branch -q -D wt
settled_as "the branch checked out again, deleted" none

# The settling of a deletion to be finished (cut at the first step past which it is), cut short
# at each of its own steps, and that of the next call cut at the same step again: the call after
# ends where one whole deletion ends.
n=${finished:?no deletion cut short was finished}
m=1
while :; do
  create
  killed_at worktree-delete $n delete_git_worktree "$(wt_arg "$R" "$P/wt" wt)" || fail "deletion ran past step $n"
  killed_at worktree-recovery $m delete_git_worktree "$NONE" 1 || break
  too_many $m "settling of a deletion" && break
  killed_at worktree-recovery $m delete_git_worktree "$NONE" 1 || true
  settled_as "settling of a deletion, cut at its step $m twice" none
  expect_eq "branch of a deletion whose settling was cut at its step $m twice" "$(has_branch)" no
  m=$((m + 1))
done
[ "$m" -gt 2 ] || fail "the settling of a deletion has no steps to cut"
settled_as "the deletion whose settling ran whole" none

# --- The process killed while its git still runs, or with it ------------------------------------
# The gate lies in the repository's git folder, which git and what it runs for a worktree's
# making may write.
G="$R/.git/gate"
mkdir -p "$G"
mkfifo "$G/started" "$G/open"
# The worktree's checkout is whole when git runs this hook, and git waits for it.
cat >"$R/.git/hooks/post-checkout" <<EOF
#!/bin/sh
echo \$PPID >"$G/git"
echo >"$G/started"
cat "$G/open" >/dev/null
EOF
chmod +x "$R/.git/hooks/post-checkout"
"$INVOKE" create_git_worktree "$(wt_arg "$R" "$P/wt")" >/dev/null 2>&1 &
invoked=$!
timeout 300 cat "$G/started" >/dev/null || fail "the hook never ran"
{ kill -9 "$invoked" && wait "$invoked"; } 2>/dev/null || true
expect_eq "listed while the killed call's git runs" "$(listing)" ""
[ -n "$(stages)" ] || fail "the stage of a git still running was taken"
echo >"$G/open"
hidden=$(find "$P" -mindepth 2 -maxdepth 2 -path '*/.marnel-worktree-*/*')
[ -z "$hidden" ] || timeout 300 flock "$hidden" true || fail "the killed call's git did not end"
settled_as "once the killed call's git ended" made
delete
rm "$R/.git/hooks/post-checkout"

# A file whose checkout waits: the process and its git killed while the worktree is half made.
cat >"$G/smudge" <<EOF
#!/bin/sh
echo \$\$ \$PPID >"$G/git"
echo >"$G/started"
cat "$G/open" >/dev/null
cat
EOF
chmod +x "$G/smudge"
printf 'gated.txt filter=gate\n' >"$R/.gitattributes"
printf 'g\n' >"$R/gated.txt"
git -C "$R" add -A && git -C "$R" commit -q -m gated
git config --global filter.gate.smudge "$G/smudge"
"$INVOKE" create_git_worktree "$(wt_arg "$R" "$P/wt")" >/dev/null 2>&1 &
invoked=$!
timeout 300 cat "$G/started" >/dev/null || fail "the smudge filter never ran"
read -r smudge checkout <"$G/git"
add=$(ps -o ppid= -p "$checkout" | tr -d ' ')
{ kill -9 "$invoked" "$add" "$checkout" && wait "$invoked"; } 2>/dev/null || true
echo >"$G/open"
# The filter, a child of the killed git, ends once let go; what it held of the worktree with it.
for pid in "$add" "$checkout" "$smudge"; do
  while ! gone "$pid"; do sleep 0.05; done
done
git config --global --unset filter.gate.smudge
settled_as "a half-made worktree" none
create
settled_as "the retry of a half-made worktree" made
delete

# Only git killed mid-checkout while the app's process lives on: the call answers git's failure
# and what git left is where plain git, killed the same way, leaves its own, the worktree in its
# place and locked as git left it.
kill_git() { # kill_git: once the checkout waits at the gate, kills the git that runs it; the
  # checkout goes on and ends
  local checkout
  timeout 300 cat "$G/started" >/dev/null || fail "the smudge filter never ran"
  read -r _ checkout <"$G/git"
  kill -9 "$(ps -o ppid= -p "$checkout" | tr -d ' ')"
  echo >"$G/open"
  while ! gone "$checkout"; do sleep 0.05; done
}
entry() { jq -r --arg p "$1" '.[]|select(.path==$p)|"\(.branch) \(.isLocked)"' <<<"$(ok get_git_worktrees "$(arg "$R")")"; }
git config --global filter.gate.smudge "$G/smudge"
git -C "$R" worktree add -q "$P/plain" >/dev/null 2>&1 &
plain=$!
kill_git
wait "$plain" && fail "plain git answered success though it was killed"
"$INVOKE" create_git_worktree "$(wt_arg "$R" "$P/wt")" >/dev/null 2>"$TMP/killed" &
invoked=$!
kill_git
wait "$invoked" && fail "the call answered success though its git was killed"
git config --global --unset filter.gate.smudge
expect_contains "the answer of a call whose git was killed" "$(cat "$TMP/killed")" "git worktree add failed: "
expect_eq "plain git's killed worktree" "$(entry "$P/plain")" "plain true"
expect_eq "the killed call's worktree" "$(entry "$P/wt")" "wt true"
expect_eq "the killed call's lock" "$(cat "$R/.git/worktrees/wt/locked")" "$(cat "$R/.git/worktrees/plain/locked")"
expect_eq "the killed call's checkout" "$(git -C "$P/wt" status --porcelain)" "$(git -C "$P/plain" status --porcelain)"
expect_eq "stages left by a call whose git was killed" "$(stages)" ""
git -C "$R" worktree unlock "$P/wt"
delete
git -C "$R" worktree unlock "$P/plain"
git -C "$R" worktree remove --force "$P/plain"
git -C "$R" branch -q -D plain
settled_as "a call whose git was killed, deleted" none

# --- A repository moved away, and a copy of it made where it was --------------------------------
# A deletion cut short once its worktree left its place; the repository is then moved away and a
# copy of it made in its place, the stage and the branch at the same commit included. The record
# is of neither: the moved one is not where it was recorded, the copy is another folder.
create
killed_at worktree-delete "$finished" delete_git_worktree "$(wt_arg "$R" "$P/wt" wt)" ||
  fail "deletion ran past step $finished"
left=$(stages)
[ -n "$left" ] || fail "fixture: the cut deletion left no stage"
mv "$R" "$TMP/moved"
cp -a "$TMP/moved" "$R"
settle
expect_eq "the copy's branch" "$(has_branch)" yes
expect_eq "the copy's stage" "$(stages)" "$left"
bad delete_git_worktree "$(wt_arg "$TMP/moved" "$TMP/moved/.wt/none")" >/dev/null
expect_eq "the moved repository's branch" "$(git -C "$TMP/moved" rev-parse -q --verify refs/heads/wt >/dev/null && echo yes)" yes
[ -n "$(records)" ] || fail "the record was taken for the copy's or the moved repository's"

finish
