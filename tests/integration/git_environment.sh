#!/usr/bin/env bash
# The app's own environment holds git variables of the user's: each would change what git reads,
# where it looks or how it matches paths. Status and the change set answer as without them, and
# run none of the filter drivers that the repository, its submodule or the variables name.
source "$(dirname "$0")/lib.bash"
git_identity
git config --global protocol.file.allow always

arg() { jq -nc --arg p "$1" '{projectPath:$p}'; }
M="$TMP/marks"
mkdir -p "$M" "$TMP/bin" "$TMP/exec"
mark() { # mark FILE NAME: a program at FILE that leaves the marker NAME and passes its input on
  printf '#!/bin/sh\ntouch "%s/%s"\ncat\n' "$M" "$2" >"$1"
  chmod +x "$1"
}
mark "$TMP/bin/top-clean" top-clean
mark "$TMP/bin/sub-clean" sub-clean
mark "$TMP/bin/user-clean" user-clean
mark "$TMP/exec/git" exec-git
marks() { ls "$M" | tr '\n' ' '; }

# A superproject and its submodule, each with a filter driver of its own config for its text
# files, files of stale stat data so git must read them through the drivers, and a change in the
# submodule's work tree so git looks into it. *.dat files take a driver that only the user's
# variables below define.
S="$TMP/sub-origin"
git init -q "$S"
printf 'a\n' >"$S/s.txt" && git -C "$S" add -A && git -C "$S" commit -q -m sub
T="$TMP/super"
git init -q "$T"
printf 'p\n' >"$T/f.txt" && printf 'd\n' >"$T/f.dat" && printf 'm\n' >"$T/m.md"
git -C "$T" add -A && git -C "$T" commit -q -m base
git -C "$T" submodule -q add "$S" sub 2>/dev/null
git -C "$T" commit -q -m "with sub"
git -C "$T" config filter.shaper.clean "$TMP/bin/top-clean"
printf '*.txt filter=shaper\n*.dat filter=user\n' >"$T/.git/info/attributes"
SG="$T/.git/modules/sub"
git --git-dir="$SG" config filter.inner.clean "$TMP/bin/sub-clean"
printf '*.txt filter=inner\n' >"$SG/info/attributes"
printf 'b\n' >"$T/sub/t.txt" && git -C "$T/sub" add t.txt
touch -d '2001-01-01 00:00' "$T/f.txt" "$T/f.dat" "$T/sub/s.txt" "$T/sub/t.txt"
printf 'q\n' >>"$T/m.md"
# What the variables point at: a config file naming the filters, another repository, a git.
printf '[filter "user"]\n\tclean = %s\n[filter "shaper"]\n\tclean = %s\n' "$TMP/bin/user-clean" "$TMP/bin/top-clean" \
  >"$TMP/user.gitconfig"
O="$TMP/other"
git init -q "$O" && git -C "$O" commit -q --allow-empty -m other

# git itself runs the drivers: the fixture is one that would run them (and, taking no lock,
# leaves the files as stale for the calls below).
(cd "$T" && git --no-optional-locks status --porcelain=v2 >/dev/null)
expect_eq "git runs the drivers" "$(marks)" "sub-clean top-clean "
rm -f "$M"/*
status=$(ok get_git_status "$(arg "$T")")
diff=$(ok get_git_diff "$(arg "$T")")
expect_eq "programs run without the variables" "$(marks)" ""
expect_eq "fixture: the submodule's change" "$(jq -r '[.unstaged[].path]|join(",")' <<<"$status")" "m.md,sub"

cases=(
  "GIT_LITERAL_PATHSPECS=1"
  "GIT_CONFIG=$TMP/user.gitconfig"
  "GIT_CONFIG_GLOBAL=$TMP/user.gitconfig"
  "GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=filter.user.clean GIT_CONFIG_VALUE_0=$TMP/bin/user-clean"
  "GIT_CONFIG_PARAMETERS='filter.user.clean'='$TMP/bin/user-clean'"
  "GIT_DIR=$O/.git"
  "GIT_INDEX_FILE=$O/.git/index"
  "GIT_EXEC_PATH=$TMP/exec"
)
for vars in "${cases[@]}"; do
  rm -f "$M"/*
  st=$(env $vars "$INVOKE" get_git_status "$(arg "$T")" 2>&1) || fail "get_git_status with $vars: $st"
  expect_eq "status with $vars" "$st" "$status"
  expect_eq "programs run by get_git_status with $vars" "$(marks)" ""
  rm -f "$M"/*
  d=$(env $vars "$INVOKE" get_git_diff "$(arg "$T")" 2>&1) || fail "get_git_diff with $vars: $d"
  expect_eq "change set with $vars" "$d" "$diff"
  expect_eq "programs run by get_git_diff with $vars" "$(marks)" ""
done

finish
