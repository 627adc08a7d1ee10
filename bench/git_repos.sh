#!/usr/bin/env bash
# Builds the git benchmark's repositories with git fast-import, once (kept between runs):
#   git_repos.sh wide DIR FILES CHANGED   FILES files in one commit, checked out; of CHANGED
#                                         files 70% modified, 20% modified and staged, 10% new
#   git_repos.sh split DIR FILES ADDED    FILES files in one commit, checked out, with git's split
#                                         index; ADDED new files staged, which the split part holds
#                                         over the shared one (git's own defaults keep them there)
#   git_repos.sh octopus DIR PARENTS      one merge of PARENTS root commits, on a commit of its own
#   git_repos.sh deep DIR COMMITS         COMMITS commits on main, with a side commit merged
#                                         back every 100 commits
#   git_repos.sh bigfile DIR LINES        one file of LINES lines in one commit, every line
#                                         changed in the working tree
set -euo pipefail
kind=$1 dir=$2
[ -e "$dir.complete" ] && exit 0
rm -rf "$dir" "$dir.complete"
git init -q -b main "$dir"
g() { git -C "$dir" -c user.name=Bench -c user.email=bench@example.com "$@"; }
# fast-import grows its heap in small steps; on this kernel every step costs a slow brk, which
# makes a million commits take hours instead of a minute.
import() { MALLOC_TOP_PAD_=268435456 MALLOC_TRIM_THRESHOLD_=4294967295 g fast-import --quiet; }

# FILES files of twelve lines in one commit on main, checked out.
files_commit() {
  awk -v n="$1" 'BEGIN {
    print "commit refs/heads/main"; print "committer Bench <bench@example.com> 1700000000 +0000"
    print "data 4"; print "base"
    for (i = 0; i < n; i++) {
      body = ""
      for (k = 1; k <= 12; k++) body = body sprintf("line %d of file %d: some ordinary source text\n", k, i)
      printf "M 100644 inline src/d%04d/file%06d.txt\n", i % 1000, i
      printf "data %d\n%s\n", length(body), body
    }
  }' | import
  g reset -q --hard
}

case $kind in
wide)
  files=$3 changed=$4
  files_commit "$files"
  modified=$((changed * 7 / 10)) staged=$((changed * 2 / 10)) fresh=$((changed - changed * 7 / 10 - changed * 2 / 10))
  step=$((files / (modified + staged)))
  list=()
  for ((j = 0; j < modified + staged; j++)); do
    i=$((j * step))
    f=$(printf 'src/d%04d/file%06d.txt' $((i % 1000)) "$i")
    printf 'an added line\n' >>"$dir/$f"
    ((j >= modified)) && list+=("$f")
  done
  printf '%s\0' "${list[@]}" | g update-index -z --stdin
  for ((j = 0; j < fresh; j++)); do
    mkdir -p "$dir/new/d$((j % 100))"
    printf 'a new file %d\nwith two lines\n' "$j" >"$dir/new/d$((j % 100))/n$j.txt"
  done
  g status --porcelain=v2 >/dev/null
  ;;
split)
  files=$3 added=$4
  files_commit "$files"
  g update-index --split-index
  for ((j = 0; j < added; j++)); do
    mkdir -p "$dir/new/d$((j % 100))"
    printf 'a new file %d\n' "$j" >"$dir/new/d$((j % 100))/n$j.txt"
  done
  g add new
  g status --porcelain=v2 >/dev/null
  ;;
octopus)
  parents=$3
  awk -v n="$parents" 'BEGIN {
    for (i = 1; i <= n; i++) {
      printf "commit refs/heads/p%d\nmark :%d\n", i, i
      printf "committer Bench <bench@example.com> %d +0000\ndata 2\np\n", 1600000000 + i
    }
    print "commit refs/heads/main"
    printf "committer Bench <bench@example.com> %d +0000\ndata 7\noctopus\n", 1700000000
    print "from :1"
    for (i = 2; i <= n; i++) printf "merge :%d\n", i
    print "commit refs/heads/main"
    printf "committer Bench <bench@example.com> %d +0000\ndata 4\ntip\n", 1700000001
  }' | import
  # Only the merge's branch stays: a ref for each parent would make --all list each of them.
  g for-each-ref --format='delete %(refname)' 'refs/heads/p*' | g update-ref --stdin
  ;;
deep)
  commits=$3
  awk -v n="$commits" 'BEGIN {
    main = 0
    for (i = 1; i <= n; i++) {
      side = (i % 100 == 50)
      printf "commit refs/heads/%s\nmark :%d\n", side ? "side" : "main", i
      printf "author Bench <bench@example.com> %d +0000\ncommitter Bench <bench@example.com> %d +0000\n", 1600000000 + i, 1600000000 + i
      msg = sprintf("commit %d: change file %d", i, i % 100)
      printf "data %d\n%s\n", length(msg), msg
      # main goes on from its own tip; a side commit starts from the tip of main.
      if (side && main) printf "from :%d\n", main
      else if (i % 100 == 0) printf "merge :%d\n", i - 50
      printf "M 100644 inline f%02d.txt\ndata %d\n%d\n", i % 100, length(i "") + 1, i
      if (!side) main = i
    }
  }' | import
  g reset -q --hard
  ;;
bigfile)
  lines=$3
  text() { awk -v n="$lines" -v w="$1" 'BEGIN { for (i = 1; i <= n; i++) printf "line %d of a large file: \"%s\" source text\n", i, w }'; }
  text ordinary >"$dir/big.txt"
  g add big.txt
  g commit -q -m base
  text changed >"$dir/big.txt"
  g status --porcelain=v2 >/dev/null
  ;;
*) echo "unknown kind $kind" >&2; exit 2 ;;
esac
touch "$dir.complete"
