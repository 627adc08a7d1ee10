#!/usr/bin/env bash
# The git commands through marnel-invoke on repositories made here: status and change set with
# awkward files, a conflict, the lanes of a merge history, a clone with two remotes, worktrees,
# commit and push to a local bare remote, and the folder that is not a repository.
source "$(dirname "$0")/lib.bash"
git_identity
# A user's diff settings must not reshape the change set.
git config --global diff.mnemonicPrefix true
git config --global diff.external /bin/false
git config --global color.diff always

arg() { jq -nc --arg p "$1" '{projectPath:$p}'; }
wt_arg() { jq -nc --arg p "$1" --arg w "$2" --arg b "${3-}" '{projectPath:$p,worktreePath:$w,branch:(if $ARGS.positional[0]=="none" then null else $b end)}' --args "${4-}"; }
q() { jq -r "$2" <<<"$1"; }

# --- Status and change set --------------------------------------------------------------------
R="$TMP/repo"
git init -q "$R"
printf 'one\ntwo\n' >"$R/old.txt"
printf 'keep\n' >"$R/keep.txt"
git -C "$R" add -A && git -C "$R" commit -q -m base
git -C "$R" mv old.txt "new name.txt"
printf 'keep\nmore\n' >"$R/keep.txt"
printf 'first line\nsecond line' >"$R/with spaces.txt"
printf 'grüße\n' >"$R/ä ö.txt"
printf 'a\0b\n' >"$R/bin.dat"
head -c 524287 /dev/zero | tr '\0' 'x' >"$R/exact.txt" && printf '\n' >>"$R/exact.txt"
head -c 524289 /dev/zero | tr '\0' 'y' >"$R/big.txt"
printf 'SECRET\n' >"$TMP/outside.txt"
ln -s "$TMP/outside.txt" "$R/link"
printf '' >"$R/empty.txt"

st=$(ok get_git_status "$(arg "$R")")
expect_eq "branch" "$(q "$st" .currentBranch)" main
# A rename is reported under its source path.
expect_eq "staged" "$(q "$st" '[.staged[]|.path+":"+.status]|join(",")')" "old.txt:R"
expect_eq "unstaged" "$(q "$st" '[.unstaged[]|.path+":"+.status]|join(",")')" "keep.txt:M"
expect_contains "untracked with spaces" "$(q "$st" '.untracked|join("|")')" "with spaces.txt"
expect_contains "untracked non-ASCII as git quotes it" "$(q "$st" '.untracked|join("|")')" '"\303\244 \303\266.txt"'
expect_eq "no remote" "$(q "$st" .hasRemote)" false

d=$(ok get_git_diff "$(arg "$R")")
file() { jq -c --arg p "$1" '[.files[]|select(.path==$p)]' <<<"$d"; }
expect_eq "rename entry" "$(q "$(file "new name.txt")" '.[0]|.status+" "+.oldPath')" "R old.txt"
expect_eq "modified entry lines" "$(q "$(file keep.txt)" '.[0].hunks[0].lines|map(.type[0:1]+.content)|join(",")')" "ckeep,amore"
expect_eq "spaces, last line without a line feed" "$(q "$(file "with spaces.txt")" '.[0].hunks[0]|"\(.newLines) \(.lines[1].content) \(.lines[1].newLineNumber)"')" "2 second line 2"
expect_eq "non-ASCII name found" "$(q "$(file "ä ö.txt")" '.[0].hunks[0].lines[0].content')" "grüße"
expect_eq "NUL makes binary" "$(q "$(file bin.dat)" '.[0]|"\(.binary) \(.hunks|length)"')" "true 0"
expect_eq "exactly the limit is read" "$(q "$(file exact.txt)" '.[0]|"\(.binary) \(.addedLines)"')" "false 1"
expect_eq "over the limit is binary" "$(q "$(file big.txt)" '.[0]|"\(.binary) \(.addedLines)"')" "true 0"
# The link shows its target text, as git would; the file it points to is never read.
expect_eq "link shows its target" "$(q "$(file link)" '.[0].hunks[0].lines|map(.content)|join(",")')" "$TMP/outside.txt"
[[ "$d" == *SECRET* ]] && fail "the change set read through a link"
expect_eq "empty file left out" "$(q "$(file empty.txt)" 'length')" 0
expect_eq "totals" "$(q "$d" '"\(.totalAdditions) \(.totalDeletions)"')" "6 0"

# --- A conflict -------------------------------------------------------------------------------
C="$TMP/conflict"
git init -q "$C"
printf 'base\n' >"$C/c.txt" && git -C "$C" add -A && git -C "$C" commit -q -m base
git -C "$C" checkout -q -b side && printf 'side\n' >"$C/c.txt" && git -C "$C" commit -q -am side
git -C "$C" checkout -q main && printf 'main\n' >"$C/c.txt" && git -C "$C" commit -q -am main
git -C "$C" merge -q side >/dev/null 2>&1 || true
st=$(ok get_git_status "$(arg "$C")")
expect_eq "conflict only unstaged, as U" "$(q "$st" '"\([.staged[].path]|join(",")) \([.unstaged[]|.path+":"+.status]|join(","))"')" " c.txt:U"

# --- Lanes of a merge history -----------------------------------------------------------------
L="$TMP/lanes"
git init -q "$L"
at() { GIT_AUTHOR_DATE="$1 +0000" GIT_COMMITTER_DATE="$1 +0000" "${@:2}"; }
at 1700000000 git -C "$L" commit -q --allow-empty -m D
git -C "$L" checkout -q -b side && at 1700000100 git -C "$L" commit -q --allow-empty -m C
git -C "$L" checkout -q main && at 1700000200 git -C "$L" commit -q --allow-empty -m B
at 1700000300 git -C "$L" merge -q --no-ff side -m A
git -C "$L" tag v1
log=$(ok get_git_commits "$(jq -nc --arg p "$L" '{projectPath:$p,limit:30,allBranches:false}')")
expect_eq "lanes" "$(q "$log" 'map(.message+"="+.graphChars)|join(" ")')" "A=● C=│● B=●│ D=●│"
expect_eq "columns" "$(q "$log" 'map(.graphColumn|tostring)|join("")')" "0100"
expect_eq "refs of the tip" "$(q "$log" '.[0].refs|map(.refType+":"+.name+":"+(.isCurrent|tostring))|join(",")')" \
  "head:HEAD:true,branch:main:true,tag:v1:false"
expect_eq "merge parents" "$(q "$log" '.[0].parents|length')" 2
expect_eq "limit 0" "$(ok get_git_commits "$(jq -nc --arg p "$L" '{projectPath:$p,limit:0,allBranches:true}')")" "[]"

# --- A clone with two remotes, a commit whose message begins with "-", a push ----------------
git clone -q --bare "$L" "$TMP/origin.git"
git clone -q --bare "$L" "$TMP/upstream.git"
K="$TMP/clone"
git clone -q "$TMP/origin.git" "$K"
git -C "$K" remote add upstream "$TMP/upstream.git"
git -C "$K" fetch -q upstream
br=$(ok get_git_branches "$(arg "$K")")
expect_eq "current branch tracks origin" "$(q "$br" '.[]|select(.isCurrent)|.name+" "+.upstream')" "main origin/main"
expect_eq "origin's names are remote" "$(q "$br" '[.[]|select(.name=="origin/main")|.isRemote]|join(",")')" true
expect_eq "another remote's names are not" "$(q "$br" '[.[]|select(.name=="upstream/main")|.isRemote]|join(",")')" false
printf 'new\n' >"$K/n.txt"
msg="-n is not an option --amend"
ok git_commit "$(jq -nc --arg p "$K" --arg m "$msg" '{projectPath:$p,message:$m}')" >/dev/null
expect_eq "message kept whole" "$(git -C "$K" log -1 --format=%s)" "$msg"
st=$(ok get_git_status "$(arg "$K")")
expect_eq "ahead after the commit" "$(q "$st" '"\(.ahead) \(.behind) \(.hasRemote)"')" "1 0 true"
expect_eq "change set empty after the commit" "$(q "$(ok get_git_diff "$(arg "$K")")" '.files|length')" 0
ok git_push "$(arg "$K")" >/dev/null
expect_eq "pushed" "$(git -C "$TMP/origin.git" log -1 --format=%s main)" "$msg"
expect_contains "push refused" "$(bad git_push "$(arg "$TMP/lanes")")" "git push failed: "

# --- Worktrees --------------------------------------------------------------------------------
ok create_git_worktree "$(wt_arg "$R" "$TMP/wt-one" "" none)" >/dev/null
ok create_git_worktree "$(wt_arg "$R" "$TMP/wt-two" "" none)" >/dev/null
git -C "$R" worktree lock --reason "on a stick" "$TMP/wt-one"
wl=$(ok get_git_worktrees "$(arg "$R")")
expect_eq "listing" "$(q "$wl" 'map((.path|split("/")|last)+":"+.branch+":"+(.isMain|tostring)+":"+(.isLocked|tostring))|join(",")')" \
  "repo:main:true:false,wt-one:wt-one:false:true,wt-two:wt-two:false:false"
# A branch that begins with "-" is a name, never an option.
expect_contains "dash branch is a name" "$(bad create_git_worktree "$(wt_arg "$R" "$TMP/wt-x" "-b" some)")" "invalid reference: -b"
# The main worktree, the project itself by another name, and a folder that is no worktree are
# refused, and nothing is touched.
mkdir -p "$TMP/notwt" && touch "$TMP/notwt/f"
expect_contains "main refused" "$(bad delete_git_worktree "$(wt_arg "$R" "$R" "" none)")" "main worktree"
expect_contains "main by a relative name refused" "$(bad delete_git_worktree "$(wt_arg "$R" "." "" none)")" "main worktree"
expect_contains "no worktree refused" "$(bad delete_git_worktree "$(wt_arg "$R" "$TMP/notwt" "" none)")" "Not a linked worktree"
expect_contains "locked refused" "$(bad delete_git_worktree "$(wt_arg "$R" "$TMP/wt-one" "wt-one" some)")" "locked"
[ -e "$R/.git" ] && [ -e "$R/keep.txt" ] && [ -e "$TMP/notwt/f" ] && [ -e "$TMP/wt-one/.git" ] || fail "a refused delete touched files"
# Deleting a linked worktree with its branch; a link inside it is removed, not followed.
mkdir -p "$TMP/keepme" && touch "$TMP/keepme/precious"
ln -s "$TMP/keepme" "$TMP/wt-two/outlink"
ok delete_git_worktree "$(wt_arg "$R" "$TMP/wt-two" "wt-two" some)" >/dev/null
[ -e "$TMP/wt-two" ] && fail "worktree folder left"
[ -e "$TMP/keepme/precious" ] || fail "the delete followed a link"
expect_eq "removed from the listing" "$(q "$(ok get_git_worktrees "$(arg "$R")")" 'map(.path|split("/")|last)|join(",")')" "repo,wt-one"
git -C "$R" rev-parse --verify -q refs/heads/wt-two >/dev/null && fail "branch not deleted"
# The branch deletion after "--": an unknown name, not the -r option.
git -C "$R" worktree add -q "$TMP/wt-three"
expect_contains "dash branch deletion" "$(bad delete_git_worktree "$(wt_arg "$R" "$TMP/wt-three" "-r" some)")" "git branch -D failed: "
# A worktree whose folder is gone already: nothing is deleted, and its record is pruned.
git -C "$R" worktree add -q "$TMP/wt-four"
rm -rf "$TMP/wt-four"
ok delete_git_worktree "$(wt_arg "$R" "$TMP/wt-four" "" none)" >/dev/null
[[ "$(q "$(ok get_git_worktrees "$(arg "$R")")" 'map(.path)|join(",")')" == *wt-four* ]] && fail "the gone worktree is still listed"

# --- Not a repository -------------------------------------------------------------------------
mkdir -p "$TMP/plain"
for cmd in get_git_status get_git_branches get_git_diff get_git_worktrees; do
  expect_eq "$cmd outside a repository" "$(bad "$cmd" "$(arg "$TMP/plain")")" "Not a git repository"
done
expect_contains "commit reaches git" "$(bad git_commit "$(jq -nc --arg p "$TMP/plain" '{projectPath:$p,message:"m"}')")" "git add failed: "
finish
