#!/usr/bin/env bash
# Repositories that are outside input: a worktree path that forges a listing entry, hand-made
# worktree entries that name folders of others, a repository whose own config and hooks name
# programs, and a change set with a missing object. Reading must run nothing the repository
# names, and deleting must touch nothing but the repository's own worktrees.
source "$(dirname "$0")/lib.bash"
git config --global user.name "Tess Ter"
git config --global user.email tess@example.com
git config --global init.defaultBranch main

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
  expect_contains "git's refusal answered for $target" "$e" "git worktree remove failed: "
  expect_contains "git's own words for $target" "$e" "validation failed"
  [ -e "$target/precious" ] || fail "the app removed $target after git refused"
done
[ -e "$O/.git/HEAD" ] && [ -e "$TMP/others-wt/.git" ] || fail "another repository was touched"
# A leftover that is this repository's own worktree is still removed after git refused.
git -C "$G" worktree add -q "$TMP/own-wt"
rm "$G/.git/worktrees/own-wt/HEAD"
ok delete_git_worktree "$(wt_arg "$G" "$TMP/own-wt")" >/dev/null
[ -e "$TMP/own-wt" ] && fail "the repository's own leftover worktree was kept"
expect_contains "the leftover's entry pruned" "$(names "$(ok get_git_worktrees "$(arg "$G")")")" "handmade"
[[ "$(names "$(ok get_git_worktrees "$(arg "$G")")")" == *own-wt* ]] && fail "own-wt still listed"

finish
