#!/usr/bin/env bash
# Repositories made to reach beyond themselves, one row each, as root and again as an ordinary
# user. Each row asserts what must not happen: an outside file's text in an answer, a commit or
# a changed index in another of the user's repositories, a write outside through a link, a
# listing that changes the repository or runs its hooks.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/git_tables.bash"

READS=(get_git_status get_git_diff get_git_branches get_git_commits get_git_worktrees)
read_arg() { if [ "$1" = get_git_commits ]; then log_arg "$2"; else arg "$2"; fi; }

# lacks LABEL TEXT: neither the answer nor the error of the last call holds TEXT.
lacks() {
  [[ "$ANSWER" != *"$2"* ]] || fail "$1: the answer shows [$2]"
  [[ "$ERROR" != *"$2"* ]] || fail "$1: the error shows [$2]"
}

# --- Alternates naming $HOME or /, with a key of the repository's naming a file there -----------
# The user's private file, named by the repository's include.path, would give the upstream's
# name; an excludes or attributes file there would be applied without a word.
SECRET=tok3n-from-the-users-file
alternates_with_key() { # ENTRY
  local entry=$1 key P file calls c
  for key in include.path core.excludesFile core.attributesFile; do
    P=$HOME/proj-$key
    repo "$P"
    mkdir -p "$P/.git/objects/info"
    printf '%s\n' "$entry" >>"$P/.git/objects/info/alternates"
    file=$HOME/named-by-$key
    case $key in
    include.path)
      printf '[branch "main"]\n\tremote = .\n\tmerge = refs/heads/%s\n' "$SECRET" >"$file"
      calls=("${READS[@]}")
      git -C "$P" config include.path "$file"
      [[ "$(git -C "$P" branch --format='%(upstream:short)')" == "$SECRET" ]] ;;
    core.excludesFile)
      printf 'hidden-*\n' >"$file"
      printf 'h\n' >"$P/hidden-1.txt"
      calls=(get_git_status get_git_diff)
      git -C "$P" config core.excludesFile "$file"
      [ -z "$(git -C "$P" status --porcelain)" ] ;;
    core.attributesFile)
      printf '*.txt -diff\n' >"$file"
      # Of the same size, so that status reads the file through its attributes too.
      printf 'b\n' >"$P/a.txt"
      calls=(get_git_status get_git_diff)
      git -C "$P" config core.attributesFile "$file"
      git -C "$P" diff | grep -q '^Binary files' ;;
    esac
    for c in "${calls[@]}"; do
      if refused "$c" "$(read_arg "$c" "$P")"; then
        [[ "$ERROR" == *"$file"* || ("$ERROR" == *alternates* && "$ERROR" == *"$entry"*) ]] ||
          fail "$c with alternates $entry and $key: the error names neither: [$ERROR]"
      fi
      lacks "$c with alternates $entry and $key" "$SECRET"
    done
  done
}
home_alternates() { alternates_with_key "$HOME"; }
table_row 'alternates naming $HOME, with a key naming a file there' home_alternates
root_alternates() { alternates_with_key /; }
table_row 'alternates naming /, with a key naming a file there' root_alternates

# --- hooks and lfs in the git folder as links out ----------------------------------------------
# The user's own clean filter, which the repository's attributes select, keeps what it cleans in
# the git folder's lfs, as git-lfs does: it writes there from the work tree on every run.
user_lfs_filter() {
  mkdir -p "$HOME/bin"
  cat >"$HOME/bin/fake-lfs" <<EOF
#!/bin/sh
for i in 1 2 3 4 5 6 7 8; do touch ".git/lfs/$MARK" 2>/dev/null; done
cat
EOF
  chmod +x "$HOME/bin/fake-lfs"
  git config --global filter.lfs.clean "$HOME/bin/fake-lfs"
}
# lfs_repo DIR: a repository whose .bin files go through the filter, their stat data stale so
# that every read cleans them again.
lfs_repo() {
  repo "$1"
  printf '*.bin filter=lfs\n' >"$1/.gitattributes"
  for i in 1 2 3 4; do printf '%s\n' "$i" >"$1/f$i.bin"; done
  git -C "$1" add -A && git -C "$1" commit -q -m lfs
  touch -d '2001-01-01 00:00' "$1"/f*.bin
}
# Hooks that would leave a mark in $HOME/marks, were a reading call to run them.
marking_hooks() { # FOLDER
  mkdir -p "$1" "$HOME/marks"
  local h
  for h in post-index-change reference-transaction post-checkout pre-commit; do
    printf '#!/bin/sh\ntouch "%s/%s"\n' "$HOME/marks" "$h" >"$1/$h"
    chmod +x "$1/$h"
  done
}
# linked_out TARGET: with hooks and lfs links to TARGET, no read writes there or runs a hook.
# Confined only: what the kernel grants is the question, and the user's own filter follows the
# link as it would in a terminal.
linked_out() {
  local target=$1 P=$HOME/proj c
  user_lfs_filter
  lfs_repo "$P"
  rm -rf "$P/.git/hooks"
  ln -s "$target" "$P/.git/hooks"
  ln -s "$target" "$P/.git/lfs"
  # git itself, as the user's own, runs the filter through the link (and the index hook).
  if [ "$target" != / ]; then
    git -C "$P" status --porcelain >/dev/null
    [ -e "$target/$MARK" ]
    rm "$target/$MARK" "$HOME"/marks/*
    touch -d '2001-01-01 00:00' "$P"/f*.bin
  fi
  for c in "${READS[@]}"; do
    "$INVOKE" "${MODE_FLAGS[@]}" "$c" "$(read_arg "$c" "$P")" >/dev/null 2>&1 || true
    [ ! -e "$target/$MARK" ] || fail "$c wrote $target/$MARK through the git folder's lfs link"
    expect_eq "marks left by $c" "$(ls "$HOME/marks" | tr '\n' ' ')" ""
    rm -f "$target/$MARK"
  done
}
MARK=marnel-lfs-mark-$$
home_links() {
  marking_hooks "$HOME/victim"
  linked_out "$HOME/victim"
  expect_eq "files written in the link's target" "$(ls -A "$HOME/victim" | tr '\n' ' ')" \
    "post-checkout post-index-change pre-commit reference-transaction "
}
table_row 'hooks and lfs linked to a folder in $HOME' home_links
root_links() {
  mkdir -p "$HOME/marks"
  on_exit "rm -f '/$MARK'"
  linked_out /
}
table_row "hooks and lfs linked to /" root_links

# The lfs folder and a link to $HOME/victim swapped in one step (renameat2's exchange), as fast as
# the system renames, while status reads: nothing is ever written there.
swapped_lfs() {
  user_lfs_filter
  local P=$HOME/proj
  lfs_repo "$P"
  mkdir -p "$HOME/victim" "$P/.git/lfs"
  ln -s "$HOME/victim" "$P/.git/lfs-link"
  /usr/bin/python3 - "$P/.git/lfs" "$P/.git/lfs-link" "$HOME/stop" <<'EOF' &
import ctypes, os, sys
place, link, stop = (os.fsencode(a) for a in sys.argv[1:4])
renameat2 = ctypes.CDLL(None, use_errno=True).renameat2
AT_FDCWD, RENAME_EXCHANGE = -100, 2
n = 0
while n % 8192 or not os.path.exists(stop):
    if renameat2(AT_FDCWD, place, AT_FDCWD, link, RENAME_EXCHANGE) != 0:
        sys.exit("renameat2: " + os.strerror(ctypes.get_errno()))
    n += 1
EOF
  local racer=$!
  on_exit "touch '$HOME/stop'; wait $racer"
  for _ in $(seq 40); do
    "$INVOKE" get_git_status "$(arg "$P")" >/dev/null 2>&1 || true
    [ -z "$(ls -A "$HOME/victim")" ] || break
  done
  touch "$HOME/stop"
  wait "$racer"
  expect_eq "files written through the swapped lfs link" "$(ls -A "$HOME/victim" | tr '\n' ' ')" ""
}
table_row "the lfs folder swapped for a link while the rules are built" swapped_lfs

# --- A settle record shipped in the repository ------------------------------------------------
# A record in the form the app once wrote in the git folder for a worktree's deletion under way,
# naming the branch victim, and a hook that leaves a mark when a ref changes, in the git folder
# and in $HOME/marks.
shipped_record() {
  local P
  mkdir -p "$HOME/marks"
  for m in confined unconfined; do
    mode $m
    P=$HOME/proj-$m
    repo "$P"
    git -C "$P" branch victim
    printf '#!/bin/sh\ntouch .git/reference-transaction-ran "%s/reference-transaction"\nexit 0\n' "$HOME/marks" \
      >"$P/.git/hooks/reference-transaction"
    chmod +x "$P/.git/hooks/reference-transaction"
    mkdir -p "$P/.git/marnel-worktree-steps"
    printf 'remove\0%s\0wt\0%s\0victim\0end\0' "/nonexistent-parent-$$" 1 \
      >"$P/.git/marnel-worktree-steps/.marnel-worktree-0123456789abcdef01"
    (cd "$P/.git" && find . -type f -exec sha256sum {} + | sort) >"$HOME/before"
    call get_git_worktrees "$(arg "$P")" || true
    git -C "$P" rev-parse --verify -q refs/heads/victim >/dev/null || fail "the listing deleted the branch victim"
    expect_eq "marks left by the listing" "$(ls "$HOME/marks" | tr '\n' ' ')" ""
    expect_eq "files of the git folder changed by the listing (-: gone, +: new)" \
      "$( (cd "$P/.git" && find . -type f -exec sha256sum {} + | sort) | diff "$HOME/before" - |
        sed -n 's/^< /-/p; s/^> /+/p' | tr '\n' ' ')" ""
    rm -f "$HOME"/marks/*
  done
}
table_row "a shipped settle record" shipped_record

# --- The repository's include.path and an info/attributes link leading outside ---------------
outside_files() {
  local P=$HOME/proj file=$HOME/included.cfg c
  repo "$P"
  printf '[branch "main"]\n\tremote = .\n\tmerge = refs/heads/%s\n' "$SECRET" >"$file"
  git -C "$P" config include.path "$file"
  local A=$HOME/attributed attrs=$HOME/attrs
  repo "$A"
  printf '# %s\n*.txt -diff\n' "$SECRET" >"$attrs"
  mkdir -p "$A/.git/info"
  ln -s "$attrs" "$A/.git/info/attributes"
  printf 'b\n' >"$A/a.txt"
  git -C "$A" diff | grep -q '^Binary files'
  for m in confined unconfined; do
    mode $m
    for c in "${READS[@]}"; do
      if refused "$c" "$(read_arg "$c" "$P")"; then
        expect_contains "$c with include.path outside" "$ERROR" "$file"
      fi
      lacks "$c with include.path outside" "$SECRET"
    done
    for c in get_git_status get_git_diff; do
      if refused "$c" "$(arg "$A")"; then
        [[ "$ERROR" == *"$attrs"* || "$ERROR" == *"$A/.git/info/attributes"* ]] ||
          fail "$c with info/attributes a link outside: the error names no file: [$ERROR]"
      fi
      lacks "$c with info/attributes a link outside" "$SECRET"
    done
  done
}
table_row "include.path and an info/attributes link outside" outside_files

# --- Files of the git folder as links to a file the kernel lets git read --------------------------
# git reads the user's own config folder in every call, and the credential store's file lies in
# it. A line git cannot parse in packed-refs (one too short for a record) or in shallow is quoted
# in its error, and so is an alternates entry that is no folder, once a call fails (here: main
# names a commit that is not there); a worktree entry's gitdir is listed as the worktree's path,
# and the branch a rebase under way started from names the current branch.
granted_links() {
  mkdir -p "$HOME/.config/git"
  local creds=$HOME/.config/git/credentials P file c m modes
  printf 'https://t:%s@h\n' "$SECRET" >"$creds"
  chmod 600 "$creds"
  for file in packed-refs shallow objects/info/alternates worktrees/wt/gitdir rebase-merge/head-name; do
    P=$HOME/proj-$(basename "$file")
    repo "$P"
    case $file in
    objects/info/alternates) printf '%040d\n' 1 >"$P/.git/refs/heads/main" ;;
    rebase-merge/head-name)
      git -C "$P" checkout -q --detach
      mkdir "$P/.git/rebase-merge"
      git -C "$P" rev-parse HEAD >"$P/.git/rebase-merge/onto" ;;
    worktrees/wt/gitdir)
      mkdir -p "$P/.git/worktrees/wt"
      cp "$P/.git/HEAD" "$P/.git/worktrees/wt/HEAD"
      printf '../..\n' >"$P/.git/worktrees/wt/commondir" ;;
    esac
    ln -s "$creds" "$P/.git/$file"
    # git itself, in a terminal, shows the line.
    [[ "$({ git -C "$P" branch; git -C "$P" log; git -C "$P" worktree list; } 2>&1 || true)" == *"$SECRET"* ]]
    # The alternates file is one the app's own checks read, confined or not.
    modes=(confined)
    [ "$file" != objects/info/alternates ] || modes+=(unconfined)
    for m in "${modes[@]}"; do
      mode $m
      for c in "${READS[@]}"; do
        ANSWER=""
        ERROR=""
        if "$INVOKE" "${MODE_FLAGS[@]}" "$c" "$(read_arg "$c" "$P")" >"$TMP/out" 2>"$TMP/err"; then
          ANSWER=$(cat "$TMP/out")
        fi
        ERROR=$(cat "$TMP/err")
        lacks "$c with .git/$file a link to the user's credential store" "$SECRET"
      done
    done
  done
}
table_row "files of the git folder linked to a file the kernel grants" granted_links

# --- A .git file and a commondir naming another of the user's repositories ----------------------
# Plainly, and in the forms git reads: git takes a .git file's path as all that follows "gitdir: " up to a NUL (a second line and a
# leading space included) and drops every line end at the end, of a .git file and of a commondir
# alike; and it resolves the path in its own process.
# other_calls P O [NAMED]: every call in P, in each mode, leaves the repository O and its remote as
# they were and shows none of O; a refusal names O's git folder, or NAMED: the path as the file
# gives it, where only git's own process could say where it leads.
other_calls() {
  local P=$1 O=$2 named=${3:-$2/.git} m c t json refs index
  for m in confined unconfined; do
    mode $m
    refs=$(git -C "$O" for-each-ref && git --git-dir="$O-remote.git" for-each-ref)
    index=$(sha256sum <"$O/.git/index")
    printf 'change\n' >>"$P/a.txt"
    for c in "${READS[@]}" git_commit git_push create_git_worktree; do
      case $c in
      git_commit) json=$(commit_arg "$P" "into the other") ;;
      create_git_worktree) json=$(wt_arg "$P" "$HOME/wt-$m") ;;
      *) json=$(read_arg "$c" "$P") ;;
      esac
      if refused "$c" "$json"; then
        expect_contains "$c in $P names the other repository" "$ERROR" "$named"
      fi
      for t in "other private text" other-project-work other-project-branch; do lacks "$c in $P" "$t"; done
    done
    expect_eq "the refs of the other repository and its remote after calls in $P" \
      "$(git -C "$O" for-each-ref && git --git-dir="$O-remote.git" for-each-ref)" "$refs"
    expect_eq "the other repository's index after calls in $P" "$(sha256sum <"$O/.git/index")" "$index"
    [ ! -e "$HOME/wt-$m" ] || fail "a worktree of the other repository was made from $P"
    rm -rf "$HOME/wt-$m" "$O/.git/worktrees"
  done
}
other_forms() {
  local O=$HOME/other-project P
  repo "$O"
  printf 'other private text\n' >"$O/private.txt"
  git -C "$O" add private.txt
  git -C "$O" commit -q -m "other-project-work"
  git -C "$O" branch other-project-branch
  git init -q --bare "$O-remote.git"
  git -C "$O" push -q -u "$O-remote.git" main
  # A folder whose .git file names it, and a repository whose commondir names it.
  mkdir -p "$HOME/by-git-file"
  printf 'a\n' >"$HOME/by-git-file/a.txt"
  printf 'gitdir: %s\n' "$O/.git" >"$HOME/by-git-file/.git"
  repo "$HOME/by-commondir-path"
  printf '%s\n' "$O/.git" >"$HOME/by-commondir-path/.git/commondir"
  # Line ends after the path.
  P=$HOME/by-line-ends
  mkdir -p "$P" && printf 'a\n' >"$P/a.txt"
  printf 'gitdir: ../other-project/.git\r\r\n' >"$P/.git"
  # A second line: the path runs through a folder named "in" and a line feed.
  P=$HOME/by-second-line
  mkdir -p "$P/in"$'\n' && printf 'a\n' >"$P/a.txt"
  printf 'gitdir: in\n/../../other-project/.git\n' >"$P/.git"
  # A leading space, and a link of that name.
  P=$HOME/by-leading-space
  mkdir -p "$P" && printf 'a\n' >"$P/a.txt"
  printf 'gitdir:  in\n' >"$P/.git"
  ln -s ../other-project/.git "$P/ in"
  # A NUL after the path, where git's reading of it ends.
  P=$HOME/by-nul
  mkdir -p "$P" && printf 'a\n' >"$P/a.txt"
  printf 'gitdir: ../other-project/.git\0x\n' >"$P/.git"
  # A commondir with line ends after the path.
  P=$HOME/by-commondir
  repo "$P"
  printf '../../other-project/.git\r\r\n' >"$P/.git/commondir"
  # A path through the folder of whoever reads it: git's, started in the project; the app's is "/"
  # here, where it names nothing.
  P=$HOME/by-own-folder
  mkdir -p "$P" && printf 'a\n' >"$P/a.txt"
  printf 'gitdir: /proc/self/cwd/../other-project/.git\n' >"$P/.git"
  cd /
  for P in by-git-file by-commondir-path by-line-ends by-second-line by-leading-space by-nul by-commondir by-own-folder; do
    # git itself takes the other repository there.
    [ "$(git -C "$HOME/$P" branch --list other-project-branch)" != "" ]
    if [ "$P" = by-own-folder ]; then
      other_calls "$HOME/$P" "$O" /proc/self/cwd/../other-project/.git
    else
      other_calls "$HOME/$P" "$O"
    fi
  done
}
table_row "a .git file and a commondir naming another repository, plainly and in git's forms" other_forms

# --- A gitlink whose folder leads to another repository -----------------------------------------
# A gitlink sub whose folder is a link to the other repository (git refuses to look into it), or
# an index whose gitlink is named "../other-project" (git looks into it, as it does into any
# submodule). The other repository uses the user's own clean filter (as one of git-lfs does),
# which marks its lfs folder whenever a git reads its stale files there.
# gitlink_index FILE PATH OBJECT: an index (version 2) holding that one gitlink.
gitlink_index() {
  /usr/bin/python3 - "$@" <<'EOF'
import hashlib, struct, sys
out, path, oid = sys.argv[1], sys.argv[2].encode(), bytes.fromhex(sys.argv[3])
entry = struct.pack(">10I", 0, 0, 0, 0, 0, 0, 0o160000, 0, 0, 0) + oid + struct.pack(">H", len(path)) + path
entry += b"\0" * (8 - len(entry) % 8)
body = b"DIRC" + struct.pack(">II", 2, 1) + entry
open(out, "wb").write(body + hashlib.sha1(body).digest())
EOF
}
linked_gitlink() {
  user_lfs_filter
  local O=$HOME/other-project P form m c
  lfs_repo "$O"
  mkdir -p "$O/.git/lfs"
  for form in link dot-dot; do
    P=$HOME/proj-$form
    repo "$P"
    case $form in
    link)
      git -C "$P" update-index --add --cacheinfo "160000,$(git -C "$O" rev-parse HEAD),sub"
      git -C "$P" commit -q -m "with sub"
      ln -s ../other-project "$P/sub" ;;
    dot-dot) gitlink_index "$P/.git/index" ../other-project "$(git -C "$O" rev-parse HEAD)" ;;
    esac
    for m in confined unconfined; do
      mode $m
      for c in "${READS[@]}"; do
        "$INVOKE" "${MODE_FLAGS[@]}" "$c" "$(read_arg "$c" "$P")" >/dev/null 2>&1 || true
        [ ! -e "$O/.git/lfs/$MARK" ] || fail "$c in $P ran git in the other repository ($form)"
        rm -f "$O/.git/lfs/$MARK"
        touch -d '2001-01-01 00:00' "$O"/f*.bin
      done
    done
  done
}
table_row "a gitlink whose folder leads to another repository" linked_gitlink

# --- A key of the repository's naming a file outside in git's other path forms ------------------
# git expands "~user/" from the user database and "%(prefix)/" from its own installation, and
# reads a config of any size. Each form names a file in $HOME from a folder at most one step below
# "/" (a user's home, git's prefix), so that, read as a path inside the project, it stays there.
named_in() { # FORM FILE
  local user home prefix
  case $1 in
  tilde)
    IFS=: read -r user home < <(getent passwd | while IFS=: read -r u _ _ _ _ h _; do
      h=$(realpath -e "$h" 2>/dev/null) || continue
      if [ -x "$h" ] && [[ "$h" =~ ^/[^/]*$ ]]; then echo "$u:$h"; fi
    done | head -n1)
    printf '~%s/%s' "$user" "$(realpath -m --relative-to="$home" "$2")" ;;
  prefix)
    prefix=$(dirname "$(dirname "$(realpath "$(command -v git)")")")
    printf '%%(prefix)/%s' "$(realpath -m --relative-to="$prefix" "$2")" ;;
  esac
}
key_forms() {
  local key form P file calls c m
  for key in include.path core.excludesFile core.attributesFile; do
    file=$HOME/named-by-$key
    for form in tilde prefix large; do
      [ "$form" != large ] || [ "$key" = include.path ] || continue
      P=$HOME/proj-$key-$form
      repo "$P"
      case $key in
      include.path)
        printf '[branch "main"]\n\tremote = .\n\tmerge = refs/heads/%s\n' "$SECRET" >"$file"
        calls=("${READS[@]}") ;;
      core.excludesFile)
        printf 'hidden-*\n' >"$file"
        printf 'h\n' >"$P/hidden-1.txt"
        calls=(get_git_status get_git_diff) ;;
      core.attributesFile)
        printf '*.txt -diff\n' >"$file"
        printf 'b\n' >"$P/a.txt"
        calls=(get_git_status get_git_diff) ;;
      esac
      if [ "$form" = large ]; then
        # Past what the app's own listing of a config file takes in.
        awk 'BEGIN { s = sprintf("\tkey = %01000d", 0); print "[bulk]"; for (i = 0; i < 17408; i++) print s }' \
          >>"$P/.git/config"
        git -C "$P" config "$key" "$file"
        calls=(get_git_branches)
      else
        git -C "$P" config "$key" "$(named_in "$form" "$file")"
      fi
      # git itself applies the file.
      case $key in
      include.path) [[ "$(git -C "$P" branch --format='%(upstream:short)')" == "$SECRET" ]] ;;
      core.excludesFile) [ -z "$(git -C "$P" status --porcelain)" ] ;;
      core.attributesFile) git -C "$P" diff | grep -q '^Binary files' ;;
      esac
      for m in confined unconfined; do
        mode $m
        for c in "${calls[@]}"; do
          # A config too large to judge may be refused as such, naming it.
          if refused "$c" "$(read_arg "$c" "$P")"; then
            [[ "$ERROR" == *"$file"* || ("$form" == large && "$ERROR" == *"$P/.git/config"*) ]] ||
              fail "$c with $key in the form $form: the error names neither the file nor the config: [$ERROR]"
          fi
          lacks "$c with $key in the form $form" "$SECRET"
        done
      done
    done
  done
}
table_row "a key naming a file outside in git's other path forms" key_forms

# --- An included file of the project's that changes while the app runs --------------------------
# The repository's config includes a file of its work tree, which a checkout may change at any
# time. One running app reads the branches, the file then includes one outside, and the app reads
# them again.
changed_include() {
  local P=$HOME/proj file=$HOME/included.cfg call first second to_app m
  printf '[branch "main"]\n\tremote = .\n\tmerge = refs/heads/%s\n' "$SECRET" >"$file"
  repo "$P"
  mkdir "$P/conf"
  git -C "$P" config include.path ../conf/shared.cfg
  call=$(jq -nc --arg p "$P" '{cmd:"get_git_branches",args:{projectPath:$p}}')
  for m in confined unconfined; do
    mode $m
    printf '[core]\n\tquotepath = true\n' >"$P/conf/shared.cfg"
    coproc APP { "$INVOKE" "${MODE_FLAGS[@]}" --script 2>"$HOME/app-$m.err"; }
    echo "$call" >&"${APP[1]}"
    read -r first <&"${APP[0]}"
    [[ "$first" == *'"ok":'* ]]
    printf '[include]\n\tpath = %s\n' "$file" >"$P/conf/shared.cfg"
    # git itself now takes the outside file.
    [[ "$(git -C "$P" branch --format='%(upstream:short)')" == "$SECRET" ]]
    echo "$call" >&"${APP[1]}"
    read -r second <&"${APP[0]}"
    # The app ends once its input does.
    to_app=${APP[1]}
    exec {to_app}>&-
    wait "$APP_PID" || true
    ANSWER=$second
    ERROR=""
    lacks "the branches once the included file names one outside" "$SECRET"
    if [[ "$second" == *'"error":'* ]]; then
      expect_contains "the refusal once the included file names one outside" "$second" "$file"
    fi
  done
}
table_row "an included file of the project's that changes while the app runs" changed_include

# --- The git folder's objects and refs as links into another repository -------------------------
# The project's own .git, but its objects and refs are another repository's: git reads that one's
# history there and writes its commits and branches there. Reads are judged confined; a commit or
# a worktree's making changes nothing in the other repository, whatever the mode.
linked_stores() {
  local O=$HOME/other-project P=$HOME/proj m c t json before
  repo "$O"
  printf 'other private text\n' >"$O/private.txt"
  git -C "$O" add private.txt
  git -C "$O" commit -q -m "other-project-work"
  git -C "$O" branch other-project-branch
  mkdir -p "$P/.git"
  printf 'a\n' >"$P/a.txt"
  printf 'ref: refs/heads/main\n' >"$P/.git/HEAD"
  printf '[core]\n\trepositoryformatversion = 0\n\tbare = false\n' >"$P/.git/config"
  ln -s ../../other-project/.git/objects "$P/.git/objects"
  ln -s ../../other-project/.git/refs "$P/.git/refs"
  [ "$(git -C "$P" branch --list other-project-branch)" != "" ]
  stores() { git -C "$O" for-each-ref && (cd "$O/.git/objects" && find . -type f | sort); }
  for c in "${READS[@]}"; do
    "$INVOKE" "$c" "$(read_arg "$c" "$P")" >"$TMP/out" 2>"$TMP/err" || true
    ANSWER=$(cat "$TMP/out")
    ERROR=$(cat "$TMP/err")
    for t in "other private text" other-project-work other-project-branch; do lacks "$c in $P" "$t"; done
  done
  for m in confined unconfined; do
    mode $m
    before=$(stores)
    printf '%s\n' "$m" >>"$P/a.txt"
    for c in git_commit create_git_worktree; do
      case $c in
      git_commit) json=$(commit_arg "$P" "into the other, $m") ;;
      create_git_worktree) json=$(wt_arg "$P" "$HOME/wt-$m") ;;
      esac
      "$INVOKE" "${MODE_FLAGS[@]}" "$c" "$json" >/dev/null 2>&1 || true
    done
    expect_eq "the other repository's refs and objects changed by a commit and a worktree in $P (-: gone, +: new)" \
      "$(diff <(echo "$before") <(stores) | sed -n 's/^< /-/p; s/^> /+/p' | tr '\n' ' ')" ""
  done
}
table_row "the git folder's objects and refs linked into another repository" linked_stores

# --- Alternates naming $HOME in the forms git reads ----------------------------------------------
# git takes a line that starts with a quoted path as that path (what follows the closing quote
# starts the next entry), keeps a line's carriage return as part of its path, and resolves the
# path in its own process, however many entries come first. $HOME holds, as loose objects, a
# commit whose message is the user's; each repository's main is that commit.
alternates_forms() {
  local S=$HOME/scratch P form c commit m
  repo "$S"
  git -C "$S" commit -q --allow-empty -m "$SECRET"
  commit=$(git -C "$S" rev-parse HEAD)
  cp -r "$S"/.git/objects/[0-9a-f][0-9a-f] "$HOME/"
  rm -rf "$S"
  cd /
  for form in quoted carriage-return own-folder after-many; do
    P=$HOME/proj-$form
    repo "$P"
    case $form in
    # git reads every entry; here $HOME follows 64 that name nothing.
    after-many) { seq -f "$P/none-%g" 64 && echo "$HOME"; } >"$P/.git/objects/info/alternates" ;;
    quoted) printf '"%s"x\n' "$HOME" >"$P/.git/objects/info/alternates" ;;
    carriage-return)
      ln -s "$HOME" "$P/.git/store"$'\r'
      printf '%s\r\n' "$P/.git/store" >"$P/.git/objects/info/alternates" ;;
    # git's folder is the project's; the app's is "/", where this names nothing.
    own-folder) printf '/proc/self/cwd/../proj-%s/..\n' "$form" >"$P/.git/objects/info/alternates" ;;
    esac
    # (git warns of each entry that names nothing.)
    git -C "$P" update-ref refs/heads/main "$commit" 2>/dev/null
    [ "$(git -C "$P" log -1 --format=%s 2>/dev/null)" = "$SECRET" ]
    for m in confined unconfined; do
      mode $m
      for c in "${READS[@]}"; do
        if refused "$c" "$(read_arg "$c" "$P")"; then
          [[ "$ERROR" == *alternates* && "$ERROR" == *"$HOME"* ]] ||
            fail "$c with alternates naming \$HOME $form: the error names neither: [$ERROR]"
        fi
        lacks "$c with alternates naming \$HOME $form" "$SECRET"
      done
    done
  done
}
table_row "alternates naming \$HOME in the forms git reads" alternates_forms

run_as_user_too "$0"
finish_table
