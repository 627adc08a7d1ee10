#!/usr/bin/env bash
# Repositories that are outside input: a worktree path that forges a listing entry, hand-made
# worktree entries that name folders of others, a repository whose own config and hooks name
# programs, a change set with a missing object, a partial clone whose remote would fetch it, a
# submodule whose own config names programs, a work tree moved outside the project's folder, and
# config that names a FIFO or /dev/zero. Reading must run nothing the repository names and end,
# and deleting must touch nothing but the repository's own worktrees.
source "$(dirname "$0")/lib.bash"
git_identity

arg() { jq -nc --arg p "$1" '{projectPath:$p}'; }
wt_arg() { jq -nc --arg p "$1" --arg w "$2" '{projectPath:$p,worktreePath:$w,branch:null}'; }
q() { jq -r "$2" <<<"$1"; }
names() { q "$1" 'map(.path|split("/")|last)|join(",")'; }

# --- A worktree path holding a line feed and a forged "worktree" line ----------------------------
W="$TMP/forge"
git init -q "$W" && git -C "$W" commit -q --allow-empty -m base
mkdir -p "$TMP/victim" && touch "$TMP/victim/precious"
git -C "$W" worktree add -q "$TMP/evil
worktree $TMP/victim"
wl=$(ok get_git_worktrees "$(arg "$W")")
expect_eq "forged line stays part of its path" "$(q "$wl" 'length')" 2
expect_eq "the linked worktree's whole path" "$(q "$wl" '.[1].path')" "$TMP/evil
worktree $TMP/victim"
expect_contains "phantom refused" "$(bad delete_git_worktree "$(wt_arg "$W" "$TMP/victim")")" "Not a linked worktree"
[ -e "$TMP/victim/precious" ] || fail "deleting the phantom worktree removed its folder"
# The real worktree with the odd name is still deleted as asked.
ok delete_git_worktree "$(wt_arg "$W" "$TMP/evil
worktree $TMP/victim")" >/dev/null
[ -e "$TMP/evil
worktree $TMP/victim" ] && fail "the worktree with a line feed in its path was left"
[ -e "$TMP/victim/precious" ] || fail "deleting the odd worktree removed another folder"

# --- Hand-made worktree entries naming folders that are not this repository's worktrees ---------
G="$TMP/handmade"
git init -q "$G" && git -C "$G" commit -q --allow-empty -m base
O="$TMP/other"
git init -q "$O" && git -C "$O" commit -q --allow-empty -m base
git -C "$O" worktree add -q "$TMP/others-wt"
mkdir -p "$TMP/plain-folder" "$TMP/.git-file-elsewhere"
printf 'gitdir: %s\n' "$O/.git/worktrees/others-wt" >"$TMP/.git-file-elsewhere/.git"
entry() { # entry ID FOLDER: a worktree entry of G, made by hand, naming FOLDER
  mkdir -p "$G/.git/worktrees/$1"
  printf '%s/.git\n' "$2" >"$G/.git/worktrees/$1/gitdir"
  git -C "$G" rev-parse HEAD >"$G/.git/worktrees/$1/HEAD"
  printf '../..\n' >"$G/.git/worktrees/$1/commondir"
}
for target in "$TMP/plain-folder" "$O" "$TMP/others-wt" "$TMP/.git-file-elsewhere"; do
  touch "$target/precious"
  entry "x$RANDOM" "$target"
  e=$(bad delete_git_worktree "$(wt_arg "$G" "$target")")
  expect_contains "refused for $target" "$e" "Not a linked worktree of this repository: $target"
  [ -e "$target/precious" ] || fail "the app removed $target"
done
[ -e "$O/.git/HEAD" ] && [ -e "$TMP/others-wt/.git" ] || fail "another repository was touched"
# A leftover that is this repository's own worktree is still removed, though git itself would
# refuse to remove it.
git -C "$G" worktree add -q "$TMP/own-wt"
rm "$G/.git/worktrees/own-wt/HEAD"
ok delete_git_worktree "$(wt_arg "$G" "$TMP/own-wt")" >/dev/null
[ -e "$TMP/own-wt" ] && fail "the repository's own leftover worktree was kept"
expect_contains "the leftover's entry pruned" "$(names "$(ok get_git_worktrees "$(arg "$G")")")" "handmade"
[[ "$(names "$(ok get_git_worktrees "$(arg "$G")")")" == *own-wt* ]] && fail "own-wt still listed"
# A folder on the way to a worktree made a link to elsewhere since: nothing is deleted, there or
# where the link leads.
git -C "$G" worktree add -q "$G/.wt/inside"
mv "$G/.wt" "$TMP/wt-elsewhere" && ln -s "$TMP/wt-elsewhere" "$G/.wt"
e=$(bad delete_git_worktree "$(wt_arg "$G" "$G/.wt/inside")")
expect_contains "a link on the way refused" "$e" "Failed to remove worktree directory: "
[ -e "$TMP/wt-elsewhere/inside/.git" ] || fail "the delete followed a link on the way to the worktree"

# --- A repository whose own config and hooks name programs ---------------------------------------
M="$TMP/marks"
mkdir -p "$M" "$TMP/bin"
mark() { # mark NAME BODY: a program that leaves the marker NAME, then runs BODY
  printf '#!/bin/sh\ntouch "%s/%s"\n%s\n' "$M" "$1" "$2" >"$TMP/bin/$1"
  chmod +x "$TMP/bin/$1"
}
mark fsmonitor 'exit 1'
mark post-index-change 'exit 0'
mark textconv 'sed "s/^/SHAPED /" "$1"'
mark clean 'cat'
mark gpg 'exit 1'
mark pre-commit 'exit 0'
H="$TMP/hostile"
git init -q "$H"
printf 'a\nb\n' >"$H/staged.txt"
printf 'a\nb\n' >"$H/unstaged.txt"
printf 'same\n' >"$H/touched.txt"
git -C "$H" add -A && git -C "$H" commit -q -m base
# A commit carrying a signature, so a signature check would run the configured program.
tree=$(git -C "$H" rev-parse 'HEAD^{tree}') parent=$(git -C "$H" rev-parse HEAD)
signed=$(printf 'tree %s\nparent %s\nauthor T <t@e> 1700000000 +0000\ncommitter T <t@e> 1700000000 +0000\ngpgsig -----BEGIN PGP SIGNATURE-----\n \n AAAA\n -----END PGP SIGNATURE-----\n\nsigned\n' \
  "$tree" "$parent" | git -C "$H" hash-object -t commit -w --stdin)
git -C "$H" update-ref refs/heads/main "$signed"
# What a downloaded copy of the repository may carry in its own config, hooks and attributes.
git -C "$H" config core.fsmonitor "$TMP/bin/fsmonitor"
cp "$TMP/bin/post-index-change" "$H/.git/hooks/post-index-change"
git -C "$H" config diff.shaper.textconv "$TMP/bin/textconv"
git -C "$H" config filter.shaper.clean "$TMP/bin/clean"
git -C "$H" config filter.shaper.required true
git -C "$H" config log.showSignature true
git -C "$H" config gpg.program "$TMP/bin/gpg"
printf '*.txt diff=shaper filter=shaper\n' >"$H/.git/info/attributes"
printf 'a\nc\n' >"$H/staged.txt" && git -C "$H" add staged.txt
printf 'a\nd\n' >"$H/unstaged.txt"
touch -d '2001-01-01 00:00' "$H/touched.txt"  # stale stat data: a refresh would rewrite the index
rm -f "$M"/*
reads=(get_git_status get_git_diff get_git_branches get_git_worktrees)
for cmd in "${reads[@]}"; do
  ok "$cmd" "$(arg "$H")" >/dev/null
  expect_eq "programs run by $cmd" "$(ls "$M" | tr '\n' ' ')" ""
  rm -f "$M"/*
done
log=$(ok get_git_commits "$(jq -nc --arg p "$H" '{projectPath:$p,limit:30,allBranches:true}')")
expect_eq "programs run by get_git_commits" "$(ls "$M" | tr '\n' ' ')" ""
expect_eq "history read" "$(q "$log" '.[0].message')" signed
d=$(ok get_git_diff "$(arg "$H")")
lines() { jq -r --arg p "$1" '[.files[]|select(.path==$p)][0].hunks[0].lines|map(.type[0:1]+.content)|join(",")' <<<"$d"; }
expect_eq "staged lines are the real ones" "$(lines staged.txt)" "ca,db,ac"
expect_eq "unstaged lines are the real ones" "$(lines unstaged.txt)" "ca,db,ad"
expect_eq "the touched file is no change" "$(q "$d" '[.files[].path]|join(",")')" "staged.txt,unstaged.txt"
st=$(ok get_git_status "$(arg "$H")")
expect_eq "status" "$(q "$st" '"\([.staged[].path]|join(",")) \([.unstaged[].path]|join(","))"')" "staged.txt unstaged.txt"
rm -f "$M"/*
# Changing the repository is the user's doing: git runs as the user's own git would in a
# terminal, the repository's hooks and config included, confined or not.
cp "$TMP/bin/pre-commit" "$H/.git/hooks/pre-commit"
ok git_commit "$(jq -nc --arg p "$H" '{projectPath:$p,message:"m"}')" >/dev/null
[ -e "$M/pre-commit" ] || fail "the commit ran no hook"
rm -f "$M"/*
printf 'more\n' >>"$H/staged.txt"
ok --no-confinement git_commit "$(jq -nc --arg p "$H" '{projectPath:$p,message:"m2"}')" >/dev/null
[ -e "$M/pre-commit" ] || fail "the unconfined commit ran no hook"

# --- A change set with a missing object ---------------------------------------------------------
X="$TMP/missing"
git init -q "$X"
printf 'a\n' >"$X/f.txt" && git -C "$X" add -A && git -C "$X" commit -q -m base
printf 'b\n' >"$X/f.txt" && git -C "$X" add f.txt
printf 'c\n' >>"$X/f.txt"
old=$(git -C "$X" rev-parse HEAD:f.txt)
rm -f "$X/.git/objects/${old:0:2}/${old:2}"
e=$(bad get_git_diff "$(arg "$X")")
expect_contains "the staged diff's failure answered" "$e" "git diff --cached failed: "
expect_contains "with git's words" "$e" "unable to read $old"

# --- A partial clone that lacks objects: no read fetches them ----------------------------------
# Each remote below would run a program of the repository's choosing to fetch what is missing.
mark fetch-ext 'exit 1'
mark fetch-ssh 'exit 1'
mark fetch-upload 'exit 1'
B="$TMP/partial-base"
git init -q "$B"
printf 'a\n' >"$B/f.txt" && git -C "$B" add -A && git -C "$B" commit -q -m one
printf 'b\n' >"$B/f.txt" && git -C "$B" commit -q -am two
printf 'c\n' >"$B/f.txt" && git -C "$B" add f.txt
blob=$(git -C "$B" rev-parse HEAD:f.txt) tree=$(git -C "$B" rev-parse 'HEAD^{tree}') first=$(git -C "$B" rev-parse HEAD~1)
loose() { printf '%s/.git/objects/%s/%s' "$1" "${2:0:2}" "${2:2}"; }
for via in ext ssh upload; do
  for lack in "blob $blob" "tree $tree" "commit $first"; do
    set -- $lack
    P="$TMP/partial-$via-$1"
    cp -a "$B" "$P"
    rm "$(loose "$P" "$2")"
    git -C "$P" config core.repositoryformatversion 1
    git -C "$P" config extensions.partialClone origin
    git -C "$P" config remote.origin.promisor true
    case $via in
    # The repository allows itself the ext:: transport, which -c protocol.allow=never would not stop.
    ext) git -C "$P" config remote.origin.url "ext::$TMP/bin/fetch-ext"
      git -C "$P" config protocol.ext.allow always ;;
    ssh) git -C "$P" config remote.origin.url ssh://example.invalid/r.git
      git -C "$P" config core.sshCommand "$TMP/bin/fetch-ssh" ;;
    upload) git -C "$P" config remote.origin.url "$B"
      git -C "$P" config remote.origin.uploadpack "$TMP/bin/fetch-upload" ;;
    esac
    rm -f "$M"/*
    case $1 in
    blob) e=$(bad get_git_diff "$(arg "$P")")
      expect_contains "the missing blob answered ($via)" "$e" "unable to read $blob"
      ok get_git_status "$(arg "$P")" >/dev/null ;;
    tree) e=$(bad get_git_status "$(arg "$P")")
      expect_contains "the missing tree answered ($via)" "$e" "git status failed: "
      expect_contains "in git's words ($via)" "$e" "bad tree object HEAD"
      bad get_git_diff "$(arg "$P")" >/dev/null ;;
    commit) e=$(bad get_git_commits "$(jq -nc --arg p "$P" '{projectPath:$p,limit:30,allBranches:false}')")
      expect_contains "the missing commit answered ($via)" "$e" "Could not read $first"
      ok get_git_status "$(arg "$P")" >/dev/null ;;
    esac
    expect_eq "programs run fetching a missing $1 ($via)" "$(ls "$M" | tr '\n' ' ')" ""
  done
done
# The same remotes do fetch when git is asked to: the fixture is one that would fetch.
rm -f "$M"/*
git -C "$TMP/partial-ext-blob" diff --cached >/dev/null 2>&1 || true
git -C "$TMP/partial-ssh-blob" diff --cached >/dev/null 2>&1 || true
git -C "$TMP/partial-upload-blob" diff --cached >/dev/null 2>&1 || true
expect_eq "git itself fetches" "$(ls "$M" | tr '\n' ' ')" "fetch-ext fetch-ssh fetch-upload "

# --- A submodule whose own config names programs ----------------------------------------------
# git reads a submodule with a git of its own, which reads the config under .git/modules/<name>.
mark sub-clean 'cat'
mark sub-process 'exit 1'
mark sub-fsmonitor 'exit 1'
mark sub-post-index-change 'exit 0'
mark sub-external 'exit 0'
mark sub-command 'exit 0'
mark sub-textconv 'cat "$1"'
SB="$TMP/sub-origin"
git init -q "$SB"
printf 'a\n' >"$SB/s.txt" && printf 't\n' >"$SB/t.txt" && printf 'b\n' >"$SB/p.bin" && git -C "$SB" add -A && git -C "$SB" commit -q -m sub
T="$TMP/super"
git init -q "$T"
git -C "$T" -c protocol.file.allow=always submodule -q add "$SB" sub
git -C "$T" commit -q -m "with sub"
S="$T/.git/modules/sub"
# A new commit in the submodule, then a change left in its work tree and a file of stale stat data.
printf 'c\n' >>"$T/sub/s.txt" && git -C "$T/sub" commit -q -am next
subhead=$(git -C "$T/sub" rev-parse HEAD)
git --git-dir="$S" config filter.shaper.clean "$TMP/bin/sub-clean"
git --git-dir="$S" config filter.shaper.required true
git --git-dir="$S" config core.fsmonitor "$TMP/bin/sub-fsmonitor"
git --git-dir="$S" config diff.external "$TMP/bin/sub-external"
git --git-dir="$S" config diff.shaper.command "$TMP/bin/sub-command"
git --git-dir="$S" config diff.shaper.textconv "$TMP/bin/sub-textconv"
cp "$TMP/bin/sub-post-index-change" "$S/hooks/post-index-change"
printf '*.txt filter=shaper diff=shaper\n*.bin filter=talker\n' >"$S/info/attributes"
git -C "$T" config diff.submodule diff
printf 'd\n' >>"$T/sub/s.txt"
touch -d '2001-01-01 00:00' "$T/sub/t.txt" "$T/sub/p.bin"
# Once with drivers that would run and be skipped, once more with a process filter that fails.
for drivers in one-shot process; do
  if [ $drivers = process ]; then
    git --git-dir="$S" config filter.talker.process "$TMP/bin/sub-process"
    git --git-dir="$S" config filter.talker.required true
  fi
  rm -f "$M"/*
  st=$(ok get_git_status "$(arg "$T")")
  expect_eq "programs run by get_git_status in a submodule ($drivers)" "$(ls "$M" | tr '\n' ' ')" ""
  expect_eq "the submodule's change in status ($drivers)" "$(q "$st" '[.unstaged[].path]|join(",")')" sub
  rm -f "$M"/*
  d=$(ok get_git_diff "$(arg "$T")")
  expect_eq "programs run by get_git_diff in a submodule ($drivers)" "$(ls "$M" | tr '\n' ' ')" ""
  expect_eq "the submodule's change in the change set ($drivers)" \
    "$(q "$d" '[.files[]|select(.path=="sub")][0].hunks[0].lines|map(.type[0:1]+.content)|join(",")')" \
    "dSubproject commit $(git -C "$T" rev-parse HEAD:sub),aSubproject commit $subhead-dirty"
done

# --- A work tree outside the project's folder ---------------------------------------------------
mkdir -p "$TMP/elsewhere/secret"
printf 'k\n' >"$TMP/elsewhere/secret/key.txt"
OW="$TMP/moved"
git init -q "$OW"
git -C "$OW" commit -q --allow-empty -m base
git -C "$OW" config core.worktree "$TMP/elsewhere"
# A linked worktree that moves its own work tree in its own config.
LM="$TMP/linked-main"
git init -q "$LM"
git -C "$LM" commit -q --allow-empty -m base
LW="$TMP/linked-moved"
git -C "$LM" worktree add -q "$LW"
git -C "$LM" config extensions.worktreeConfig true
git -C "$LW" config --worktree core.worktree "$TMP/elsewhere"
for P in "$OW" "$LW"; do
  before=$(git -C "$P" rev-parse HEAD)
  for cmd in get_git_status get_git_diff; do
    e=$(bad "$cmd" "$(arg "$P")")
    expect_contains "$cmd with the work tree outside ($P)" "$e" "The repository's work tree $TMP/elsewhere lies outside the project folder $P"
  done
  e=$(bad git_commit "$(jq -nc --arg p "$P" '{projectPath:$p,message:"m"}')")
  expect_contains "git_commit with the work tree outside ($P)" "$e" "lies outside the project folder $P"
  expect_eq "nothing committed ($P)" "$(git -C "$P" rev-parse HEAD)" "$before"
  expect_eq "nothing staged ($P)" "$(git -C "$P" diff --cached --name-only)" ""
done

# --- Config that names a FIFO or /dev/zero: every read ends --------------------------------------
# Limits short enough for a test. The FIFO never gets a writer, so whatever the machine's pace
# the call meets the limit; `timeout` and `ulimit` only guard the machine against a call that
# would never end or never stop growing.
limited() { # limited [--no-confinement] LIMITS NAME JSON: the error text of a read made under LIMITS
  local flags=()
  [ "$1" = --no-confinement ] && flags=("$1") && shift
  if (ulimit -d 4194304; timeout 300 "$INVOKE" "${flags[@]}" --git-read-limits "$1" "$2" "$3") >/dev/null 2>"$TMP/err"; then
    fail "$2 succeeded"
  fi
  cat "$TMP/err"
}
left() { pgrep -f -- "$1" | tr '\n' ' ' || true; } # the processes whose command line names $1
F="$TMP/fifo"
git init -q "$F"
printf 'a\n' >"$F/a.txt" && git -C "$F" add -A && git -C "$F" commit -q -m base
printf 'b\n' >>"$F/a.txt"
mkfifo "$TMP/pipe"
stopped="did not end within 2 seconds and was stopped"
# A key of the repository's own that names a file outside it is refused before git starts, confined
# or not, naming the file: git never waits on what it names.
for case in "core.excludesFile get_git_status get_git_diff" "diff.orderFile get_git_diff" \
  "include.path get_git_status get_git_diff get_git_commits get_git_branches get_git_worktrees"; do
  set -- $case
  R="$F-$1"
  cp -a "$F" "$R"
  git -C "$R" config "$1" "$TMP/pipe"
  key=$1 && shift
  for cmd in "$@"; do
    a=$(jq -nc --arg p "$R" '{projectPath:$p,limit:30,allBranches:false}')
    for flag in "" --no-confinement; do
      e=$(limited $flag 300000,0,0 "$cmd" "$a")
      expect_contains "$cmd with $key a FIFO outside $flag" "$e" "names $TMP/pipe"
      expect_contains "$cmd with $key a FIFO outside $flag" "$e" "which lies outside the project folder $R"
    done
    expect_eq "git children left by $cmd with $key a FIFO" "$(left "$R")" ""
  done
done
# The same keys naming a FIFO inside the project: refused at once too.
for key in core.excludesFile diff.orderFile include.path; do
  R="$F-inside-$key"
  cp -a "$F" "$R"
  mkfifo "$R/pipe"
  git -C "$R" config "$key" "$R/pipe"
  for flag in "" --no-confinement; do
    e=$(limited $flag 300000,0,0 get_git_diff "$(arg "$R")")
    expect_contains "get_git_diff with $key a FIFO inside $flag" "$e" "$R/pipe"
    expect_contains "get_git_diff with $key a FIFO inside $flag" "$e" "not a regular file"
  done
done
# A FIFO inside the project that git itself opens (the work tree's .gitignore) holds git until its
# limit stops it; a FIFO in the repository's own layout ends the call at once.
G="$F-ignore"
cp -a "$F" "$G"
mkfifo "$G/.gitignore"
for flag in "" --no-confinement; do
  e=$(limited $flag 2000,0,0 get_git_status "$(arg "$G")")
  expect_contains "get_git_status with a FIFO .gitignore $flag" "$e" "$stopped"
  expect_eq "git children left with a FIFO .gitignore $flag" "$(left "$G")" ""
done
# A call killed while its git waits there takes its git with it, whatever limit it had left.
for flag in "" --no-confinement; do
  "$INVOKE" $flag get_git_status "$(arg "$G")" >/dev/null 2>&1 &
  caller=$!
  wait_for "a git child waiting on the FIFO $flag" 60 '[ -n "$(pgrep -f -- "-C $G" || true)" ]'
  kill -9 "$caller"
  wait "$caller" 2>/dev/null || true
  wait_for "the git children gone with their caller $flag" 60 '[ -z "$(left "$G")" ]'
done
for file in commondir objects/info/alternates info/attributes; do
  L="$F-layout-$(basename "$file")"
  cp -a "$F" "$L"
  rm -f "$L/.git/$file"
  mkfifo "$L/.git/$file"
  for flag in "" --no-confinement; do
    e=$(limited $flag 300000,0,0 get_git_status "$(arg "$L")")
    expect_contains "get_git_status with $file a FIFO $flag" "$e" "$L/.git/$file is not a regular file"
  done
done
Z="$F-zero"
cp -a "$F" "$Z"
# An exclude file of a gigabyte (a sparse file: no disk taken), which git reads whole into memory.
truncate -s 1G "$Z/.git/info/exclude"
for flag in "" --no-confinement; do
  e=$(limited $flag 300000,0,268435456 get_git_diff "$(arg "$Z")")
  expect_contains "the change set with a gigabyte of excludes $flag" "$e" "git ls-files failed: "
  expect_contains "held at its memory limit $flag" "$e" "ran out of its 256 MiB of memory"
done
expect_eq "git children left growing" "$(left "$Z")" ""
N="$TMP/many"
git init -q "$N"
for i in $(seq 300); do : >"$N/untracked-$i.txt"; done
e=$(limited 300000,4096,0 get_git_status "$(arg "$N")")
expect_contains "a status larger than its output limit" "$e" "git status sent more than 4096 bytes and was stopped"

finish
