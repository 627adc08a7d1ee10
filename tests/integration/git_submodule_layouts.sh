#!/usr/bin/env bash
# Submodules whose git folder is not under the superproject's .git/modules: the submodule's own
# .git folder in its work tree, a .git file naming a folder elsewhere, a submodule nested in
# another, and a chain nested deeper than the reads follow. git looks into each of them when it
# compares the work tree; the reads must run none of the filter drivers their configs name, still
# answer, and still show a submodule whose commit changed.
source "$(dirname "$0")/lib.bash"
git_identity
git config --global protocol.file.allow always

arg() { jq -nc --arg p "$1" '{projectPath:$p}'; }
q() { jq -r "$2" <<<"$1"; }
M="$TMP/marks"
mkdir -p "$M" "$TMP/bin"
mark() { # mark NAME BODY: a program that leaves the marker NAME, then runs BODY
  printf '#!/bin/sh\ntouch "%s/%s"\n%s\n' "$M" "$1" "$2" >"$TMP/bin/$1"
  chmod +x "$TMP/bin/$1"
}
mark clean 'cat'
mark smudge 'cat'
mark process 'exit 1'
marks() { ls "$M" | tr '\n' ' '; }

repo() { # repo FOLDER [OPTION...]: a repository with a committed text file and a binary one
  git init -q "${@:2}" "$1"
  printf 'a\n' >"$1/s.txt" && printf 'b\n' >"$1/p.bin"
  git -C "$1" add -A && git -C "$1" commit -q -m one
}
# Filter drivers in the repository's own config for each of its files, one a process filter that
# fails and may not be skipped; stale stat data so git must read the files through them.
hostile() { # hostile FOLDER
  local dir
  dir=$(git -C "$1" rev-parse --absolute-git-dir)
  git --git-dir="$dir" config filter.f.clean "$TMP/bin/clean"
  git --git-dir="$dir" config filter.f.smudge "$TMP/bin/smudge"
  git --git-dir="$dir" config filter.f.required true
  git --git-dir="$dir" config filter.p.process "$TMP/bin/process"
  git --git-dir="$dir" config filter.p.required true
  mkdir -p "$dir/info" && printf '*.txt filter=f\n*.bin filter=p\n' >"$dir/info/attributes"
  touch -d '2001-01-01 00:00' "$1/s.txt" "$1/p.bin"
}
super() { # super FOLDER: a superproject with a file of its own
  git init -q "$1"
  printf 'p\n' >"$1/f.txt"
  git -C "$1" add f.txt && git -C "$1" commit -q -m base
}
added() { # added SUPER PATH: the repository at SUPER/PATH added as its submodule, then moved on
  git -C "$1" submodule -q add "./$2" "$2" 2>/dev/null
  git -C "$1" commit -q -m "add $2"
  printf 'c\n' >>"$1/$2/s.txt" && git -C "$1/$2" commit -q -am two
}

# The submodule's own .git folder, kept in its work tree.
repo "$TMP/inplace/sub"
super "$TMP/inplace"
added "$TMP/inplace" sub
hostile "$TMP/inplace/sub"
[ -d "$TMP/inplace/sub/.git" ] || fail "fixture: the in-place submodule has no .git folder"
# A .git file naming a folder outside the superproject.
repo "$TMP/elsewhere/sub" --separate-git-dir="$TMP/sub-elsewhere.git"
super "$TMP/elsewhere"
added "$TMP/elsewhere" sub
hostile "$TMP/elsewhere/sub"
expect_eq "fixture: the .git file" "$(cat "$TMP/elsewhere/sub/.git")" "gitdir: $TMP/sub-elsewhere.git"
# A submodule within a submodule, the inner one changed and hostile.
repo "$TMP/nested/sub"
repo "$TMP/nested/sub/deep"
git -C "$TMP/nested/sub" submodule -q add ./deep deep 2>/dev/null
git -C "$TMP/nested/sub" commit -q -m "add deep"
super "$TMP/nested"
git -C "$TMP/nested" submodule -q add ./sub sub 2>/dev/null
git -C "$TMP/nested" commit -q -m "add sub"
printf 'c\n' >>"$TMP/nested/sub/deep/s.txt" && git -C "$TMP/nested/sub/deep" commit -q -am two
hostile "$TMP/nested/sub/deep"

for layout in inplace elsewhere nested; do
  T="$TMP/$layout"
  rm -f "$M"/*
  # git itself runs the submodule's drivers: the fixture is one that would run them.
  git -C "$T" status --porcelain=v2 >/dev/null 2>&1 && fail "git status succeeded ($layout)"
  expect_contains "git runs the drivers ($layout)" "$(marks)" "process"
  sub=$(git -C "$T/sub" rev-parse HEAD)
  recorded=$(git -C "$T" rev-parse HEAD:sub)
  shown="$sub"
  [ $layout = nested ] && shown="$recorded-dirty"
  rm -f "$M"/*
  st=$(ok get_git_status "$(arg "$T")")
  expect_eq "programs run by get_git_status ($layout)" "$(marks)" ""
  expect_eq "the submodule's change in status ($layout)" "$(q "$st" '[.unstaged[].path]|join(",")')" sub
  rm -f "$M"/*
  d=$(ok get_git_diff "$(arg "$T")")
  expect_eq "programs run by get_git_diff ($layout)" "$(marks)" ""
  expect_eq "the submodule's change in the change set ($layout)" \
    "$(q "$d" '[.files[]|select(.path=="sub")][0].hunks[0].lines|map(.type[0:1]+.content)|join(",")')" \
    "dSubproject commit $recorded,aSubproject commit $shown"
done

# --- Submodules nested deeper than the reads follow -----------------------------------------
# One level past the bound: git would still look into the innermost, whose drivers are hostile,
# so it is kept out of the submodules' work trees and reports their commits alone.
C="$TMP/chain"
folders=("$C")
for _ in $(seq 17); do folders+=("${folders[-1]}/n"); done
repo "${folders[-1]}"
for ((k = ${#folders[@]} - 2; k >= 0; k--)); do
  git init -q "${folders[k]}"
  git -C "${folders[k]}" update-index --add --cacheinfo "160000,$(git -C "${folders[k]}/n" rev-parse HEAD),n"
  git -C "${folders[k]}" commit -q -m "level $k"
done
hostile "${folders[-1]}"
git -C "$C/n" commit -q --allow-empty -m two
rm -f "$M"/*
git -C "$C" status --porcelain=v2 >/dev/null 2>&1 && fail "git status succeeded in the chain"
expect_contains "git runs the innermost drivers" "$(marks)" "process"
rm -f "$M"/*
st=$(ok get_git_status "$(arg "$C")")
expect_eq "programs run by get_git_status in the chain" "$(marks)" ""
expect_eq "the first level's changed commit in status" "$(q "$st" '[.unstaged[].path]|join(",")')" n
d=$(ok get_git_diff "$(arg "$C")")
expect_eq "programs run by get_git_diff in the chain" "$(marks)" ""
expect_eq "the first level's changed commit in the change set" \
  "$(q "$d" '[.files[].hunks[0].lines[]|.type[0:1]+.content]|join(",")')" \
  "dSubproject commit $(git -C "$C" rev-parse HEAD:n),aSubproject commit $(git -C "$C/n" rev-parse HEAD)"

# --- The limit: an order file and a submodule dirty in its work tree only ---------------------
# git is kept out of the submodule, so its diff holds no entry for it; the app writes that entry
# in by path, where git would have put it by the order file. The rest keeps git's order.
O="$TMP/ordered"
git init -q "$TMP/ordered-sub"
printf 'x\n' >"$TMP/ordered-sub/f" && git -C "$TMP/ordered-sub" add f && git -C "$TMP/ordered-sub" commit -q -m f
git init -q "$O"
printf 'a\n' >"$O/a.txt" && printf 'z\n' >"$O/z.txt"
git -C "$O" submodule -q add "$TMP/ordered-sub" m
git -C "$O" add -A && git -C "$O" commit -q -m base
echo more >>"$O/a.txt" && echo more >>"$O/z.txt" && echo dirty >>"$O/m/f"
printf 'z.txt\nm\na.txt\n' >"$O/.git/order"
git -C "$O" config diff.orderFile "$O/.git/order"
expect_eq "git's own order" "$(git -C "$O" diff --name-only | paste -sd,)" "z.txt,m,a.txt"
d=$(ok get_git_diff "$(arg "$O")")
expect_eq "the dirty submodule's entry by path, the rest in git's order" "$(q "$d" '[.files[].path]|join(",")')" \
  "m,z.txt,a.txt"

finish
