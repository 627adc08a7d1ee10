#!/usr/bin/env bash
# Status and the change set read the repository through a git folder of the app's own. They
# answer as git does wherever git works: with $TMPDIR full, read-only, missing or inside the
# project, and with the user's home read-only too; and git sees the config it would see in the
# repository itself: the user's conditional includes resolved against the repository's folder,
# the user's own filter drivers run.
# The full and read-only folders are mounts, made in a mount namespace of the script's own.
if [ -z "${MARNEL_MOUNT_NS:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
  exec unshare --mount --propagation private env MARNEL_MOUNT_NS=1 bash "$0" "$@"
fi
source "$(dirname "$0")/lib.bash"
git_identity
unset XDG_RUNTIME_DIR

arg() { jq -nc --arg p "$1" '{projectPath:$p}'; }
q() { jq -r "$2" <<<"$1"; }
# The private folders in the app's data folder and in $1: none may outlive its call.
left() { find "$HOME/.marnel/git" "$1" -maxdepth 1 -name 'marnel-gitdir-*' 2>/dev/null | tr '\n' ' ' || true; }

R="$TMP/repo"
git init -q "$R"
printf 'a\n' >"$R/tracked.txt" && git -C "$R" add -A && git -C "$R" commit -q -m base
printf 'b\n' >>"$R/tracked.txt"
printf 'new\n' >"$R/new.txt"
status=$(ok get_git_status "$(arg "$R")")
diff=$(ok get_git_diff "$(arg "$R")")
expect_eq "fixture: the change set" "$(q "$diff" '[.files[].path]|join(",")')" "tracked.txt,new.txt"

# --- Where the private folder can be made -------------------------------------------------------
mounted=
if [ -n "${MARNEL_MOUNT_NS:-}" ]; then
  mkdir -p "$TMP/full" "$TMP/read-only"
  mount -t tmpfs -o size=16k tmpfs "$TMP/full"
  dd if=/dev/zero of="$TMP/full/fill" bs=4k 2>/dev/null || true
  mount -t tmpfs -o ro tmpfs "$TMP/read-only"
  mounted=1
  trap 'umount "$TMP/full" "$TMP/read-only"; rm -rf "$TMP"' EXIT
else
  echo "no mount namespace: the full and read-only folders are left out"
fi
printf 'x' >"$TMP/a-file"
# "TMPDIR HOME-is-read-only": each a place git itself works from.
cases=("$TMP/missing no" "$TMP/a-file/below no" "$R/.tmp no" "$R no")
[ -n "$mounted" ] && cases+=("$TMP/full no" "$TMP/read-only no" "$TMP/full yes" "$R/.tmp yes")
mkdir -p "$R/.tmp"
for c in "${cases[@]}"; do
  set -- $c
  tmpdir=$1 home=$HOME
  if [ "$2" = yes ]; then
    # A home whose app folder cannot be written: the temporary folders are what is left.
    home="$TMP/home-ro" && mkdir -p "$home" && cp "$HOME/.gitconfig" "$home/"
    mount --bind "$home" "$home" && mount -o remount,bind,ro "$home"
  fi
  st=$(HOME=$home TMPDIR=$tmpdir "$INVOKE" get_git_status "$(arg "$R")" 2>&1) || fail "status with TMPDIR $tmpdir (home read-only: $2): $st"
  expect_eq "status with TMPDIR $tmpdir (home read-only: $2)" "$st" "$status"
  d=$(HOME=$home TMPDIR=$tmpdir "$INVOKE" get_git_diff "$(arg "$R")" 2>&1) || fail "change set with TMPDIR $tmpdir (home read-only: $2): $d"
  expect_eq "change set with TMPDIR $tmpdir (home read-only: $2)" "$d" "$diff"
  expect_eq "private folders left with TMPDIR $tmpdir" "$(left "$tmpdir")" ""
  if [ "$2" = yes ]; then umount "$home"; fi
done
rmdir "$R/.tmp"

# --- The user's conditional config --------------------------------------------------------------
# Settings that only the user's config for the folders under ~/work/ makes, each with what it
# changes: an ignore file, no untracked files in status, unquoted names, no renames in a diff.
W="$HOME/work/proj"
git init -q "$W"
printf 'one\ntwo\nthree\n' >"$W/old.txt" && git -C "$W" add -A && git -C "$W" commit -q -m base
git -C "$W" mv old.txt moved.txt
printf 'hidden\n' >"$W/secret.txt"
printf 'shown\n' >"$W/é.txt"
cat >>"$HOME/.gitconfig" <<'EOF'
[includeIf "gitdir:~/work/"]
	path = work.cfg
EOF
printf 'secret.txt\n' >"$HOME/work.ignore"
settings=(
  "core.excludesFile ~/work.ignore"
  "status.showUntrackedFiles no"
  "core.quotePath false"
  "diff.renames false"
)
for s in "${settings[@]}"; do
  set -- $s
  git config --file "$HOME/work.cfg" "$1" "$2"
  st=$(ok get_git_status "$(arg "$W")")
  d=$(ok get_git_diff "$(arg "$W")")
  untracked=$(q "$st" '.untracked|join(",")')
  files=$(q "$d" '[.files[]|.path+":"+.status]|join(",")')
  case $1 in
  core.excludesFile) expect_eq "status with $1 from the conditional config" "$untracked" '"\303\251.txt"'
    expect_eq "change set with $1 from the conditional config" "$files" "moved.txt:R,é.txt:A" ;;
  status.showUntrackedFiles) expect_eq "status with $1 from the conditional config" "$untracked" "" ;;
  core.quotePath) expect_eq "status with $1 from the conditional config" "$untracked" "secret.txt,é.txt" ;;
  diff.renames) expect_eq "change set with $1 from the conditional config" "$files" "moved.txt:A,old.txt:D,secret.txt:A,é.txt:A" ;;
  esac
  git config --file "$HOME/work.cfg" --unset "$1"
done
# git itself agrees: the settings are the folder's.
git config --file "$HOME/work.cfg" core.excludesFile "~/work.ignore"
expect_eq "git's own status of the folder" "$(git -C "$W" status --porcelain | grep -c secret || true)" 0

# --- The user's own filter drivers --------------------------------------------------------------
# A driver that stores a file in another form than the work tree holds (as large-file filters do),
# defined in the user's config and in a file it includes: without it, every such file would look
# changed, and the change set would show the stored form.
F="$TMP/filtered"
git init -q "$F"
mkdir -p "$TMP/drivers"
cat >"$TMP/drivers/clean" <<'EOF'
#!/bin/sh
sed 's/^WORK /STORED /'
EOF
cat >"$TMP/drivers/smudge" <<'EOF'
#!/bin/sh
sed 's/^STORED /WORK /'
EOF
chmod +x "$TMP/drivers/clean" "$TMP/drivers/smudge"
git config --global filter.mine.clean "$TMP/drivers/clean"
git config --global filter.mine.smudge "$TMP/drivers/smudge"
git config --global filter.mine.required true
printf '[filter "theirs"]\n\tclean = %s\n\tsmudge = %s\n\trequired = true\n' "$TMP/drivers/clean" "$TMP/drivers/smudge" \
  >"$HOME/drivers.cfg"
git config --global include.path "$HOME/drivers.cfg"
printf '*.mine filter=mine\n*.theirs filter=theirs\n' >"$F/.gitattributes"
printf 'WORK a\n' >"$F/a.mine" && printf 'WORK b\n' >"$F/b.theirs"
git -C "$F" add -A && git -C "$F" commit -q -m base
expect_eq "fixture: stored in the other form" "$(git -C "$F" cat-file -p HEAD:a.mine) $(git -C "$F" cat-file -p HEAD:b.theirs)" "STORED a STORED b"
printf 'WORK b\nWORK c\n' >"$F/b.theirs"
touch -d '2001-01-01 00:00' "$F/a.mine"  # stale stat data: git must read it through the driver
st=$(ok get_git_status "$(arg "$F")")
expect_eq "status through the user's drivers" "$(q "$st" '[.unstaged[].path]|join(",")')" "b.theirs"
d=$(ok get_git_diff "$(arg "$F")")
expect_eq "change set through the user's drivers" \
  "$(q "$d" '[.files[]|.path+":"+(.hunks[0].lines|map(.type[0:1]+.content)|join(","))]|join(" ")')" "b.theirs:cSTORED b,aSTORED c"

finish
