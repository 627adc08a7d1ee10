#!/usr/bin/env bash
# Setups that work with plain git in a terminal, one row each: the app's reading calls answer
# what git itself answers in the same repository and HOME (status, branches, history, the
# change set), and its commit and push do what git's do (the same tree and parents, a signature
# git verifies, the remote's ref). Every row runs confined and with --no-confinement, as root
# and again as an ordinary user.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/git_tables.bash"

# same_reads DIR: the app's status, branches, history and change set of DIR are git's.
same_reads() {
  if call get_git_status "$(arg "$1")"; then
    expect_eq "status of $1" "$(our_status_view "$ANSWER")" "$(git_status_view "$1")"
  fi
  if call get_git_branches "$(arg "$1")"; then
    expect_eq "branches of $1" "$(our_branches_view "$ANSWER")" "$(git_branches_view "$1")"
  fi
  if call get_git_commits "$(log_arg "$1")"; then
    expect_eq "history of $1" "$(our_log_view "$ANSWER")" "$(git_log_view "$1")"
  fi
  if call get_git_diff "$(arg "$1")"; then
    expect_eq "change set of $1" "$(our_changes_view "$ANSWER")" "$(git_changes_view "$1")"
  fi
}

# same_commit DIR MESSAGE [signed [BEFORE]]: git commits everything, that commit is undone
# (its changes left in the work tree), then the app commits: the same tree, parents, message
# and status after, and with `signed` a signature git verifies. BEFORE runs before each commit.
same_commit() {
  local before plain after mine
  before=$(git -C "$1" rev-parse HEAD)
  ${4:-true}
  git -C "$1" add -A
  git -C "$1" commit -q -m "$2"
  plain=$(git -C "$1" rev-parse HEAD)
  after=$(git -C "$1" status --porcelain 2>/dev/null)
  [ -z "${3:-}" ] || git -C "$1" verify-commit "$plain" 2>/dev/null
  git -C "$1" reset -q "$before"
  ${4:-true}
  call git_commit "$(commit_arg "$1" "$2")" || return 0
  mine=$(git -C "$1" rev-parse HEAD)
  expect_eq "the commit's parents in $1" "$(git -C "$1" log -1 --format=%P "$mine")" "$before"
  expect_eq "the commit's tree in $1" "$(git -C "$1" rev-parse "$mine^{tree}")" "$(git -C "$1" rev-parse "$plain^{tree}")"
  expect_eq "the commit's message in $1" "$(git -C "$1" log -1 --format=%B "$mine")" "$(git -C "$1" log -1 --format=%B "$plain")"
  expect_eq "the status after the commit in $1" "$(git -C "$1" status --porcelain 2>/dev/null)" "$after"
  if [ -n "${3:-}" ]; then
    git -C "$1" verify-commit "$mine" 2>/dev/null || fail "git verifies no signature on the app's commit in $1"
  fi
}

# same_push DIR BARE BRANCH [BEFORE]: git pushes, the remote's BRANCH is set back, then the app
# pushes: the remote's BRANCH is DIR's HEAD again. BEFORE runs before each push.
same_push() {
  local old new
  old=$(git --git-dir="$2" rev-parse "refs/heads/$3")
  new=$(git -C "$1" rev-parse HEAD)
  ${4:-true}
  git -C "$1" push -q 2>/dev/null
  [ "$(git --git-dir="$2" rev-parse "refs/heads/$3")" = "$new" ]
  git --git-dir="$2" update-ref "refs/heads/$3" "$old"
  git -C "$1" update-ref "refs/remotes/origin/$3" "$old"
  ${4:-true}
  call git_push "$(arg "$1")" || return 0
  expect_eq "the remote's $3 after the app's push from $1" "$(git --git-dir="$2" rev-parse "refs/heads/$3")" "$new"
}

# --- Hooks in the work tree: husky's core.hooksPath -----------------------------------------------
husky() {
  local R=$HOME/app
  git init -q "$R"
  mkdir -p "$R/.husky/_"
  # husky's own layout: every hook in .husky/_ runs the script of the same name in .husky.
  printf '#!/usr/bin/env sh\n. "$(dirname "$0")/h"\n' >"$R/.husky/_/pre-commit"
  printf '#!/usr/bin/env sh\ns="$(dirname "$(dirname "$0")")/$(basename "$0")"\n[ -f "$s" ] || exit 0\nsh -e "$s"\n' \
    >"$R/.husky/_/h"
  printf '*\n' >"$R/.husky/_/.gitignore"
  chmod +x "$R/.husky/_/pre-commit"
  printf 'echo ran >>"$(git rev-parse --git-dir)/husky-ran"\n' >"$R/.husky/pre-commit"
  git -C "$R" config core.hooksPath .husky/_
  printf 'a\n' >"$R/a.txt"
  git -C "$R" add -A && git -C "$R" commit -q -m base
  [ -s "$R/.git/husky-ran" ]
  for m in confined unconfined; do
    mode $m
    echo "$m" >>"$R/a.txt"
    same_reads "$R"
    local runs
    runs=$(wc -l <"$R/.git/husky-ran")
    same_commit "$R" "husky, $m"
    expect_eq "husky's hook ran for git's commit and the app's" "$(wc -l <"$R/.git/husky-ran")" $((runs + 2))
  done
}
table_row "husky's core.hooksPath" husky

# --- A pre-commit hook that uses the user's tools, cache and /tmp -------------------------------
user_tools() {
  mkdir -p "$HOME/.local/bin" "$HOME/.cache/mylint"
  printf 'strict\n' >"$HOME/.cache/mylint/settings"
  # A linter as hook managers install it: its settings and its record of runs in the user's
  # cache, a scratch file in /tmp.
  cat >"$HOME/.local/bin/mylint" <<'EOF'
#!/bin/sh
set -e
grep -q strict "$HOME/.cache/mylint/settings"
scratch=$(mktemp /tmp/mylint-XXXXXX)
git diff --cached --name-only >"$scratch"
cat "$scratch" >>"$HOME/.cache/mylint/runs"
rm "$scratch"
EOF
  chmod +x "$HOME/.local/bin/mylint"
  local R=$HOME/app
  git init -q "$R"
  printf '#!/bin/sh\nexec "$HOME/.local/bin/mylint"\n' >"$R/.git/hooks/pre-commit"
  chmod +x "$R/.git/hooks/pre-commit"
  printf 'a\n' >"$R/a.txt"
  git -C "$R" add -A && git -C "$R" commit -q -m base
  for m in confined unconfined; do
    mode $m
    echo "$m" >>"$R/a.txt"
    same_reads "$R"
    local runs
    runs=$(wc -l <"$HOME/.cache/mylint/runs")
    same_commit "$R" "linted, $m"
    expect_eq "the linter ran for git's commit and the app's" "$(wc -l <"$HOME/.cache/mylint/runs")" $((runs + 2))
  done
}
table_row "a hook using ~/.local/bin, ~/.cache and /tmp" user_tools

# --- Signed commits -------------------------------------------------------------------------------
ssh_signing() {
  mkdir -p -m 700 "$HOME/.ssh"
  ssh-keygen -q -t ed25519 -N '' -C tess -f "$HOME/.ssh/id_ed25519"
  printf 'tess@example.com %s\n' "$(cat "$HOME/.ssh/id_ed25519.pub")" >"$HOME/.ssh/allowed_signers"
  git config --global gpg.format ssh
  git config --global user.signingkey "$HOME/.ssh/id_ed25519"
  git config --global gpg.ssh.allowedSignersFile '~/.ssh/allowed_signers'
  git config --global commit.gpgsign true
  local R=$HOME/app
  repo "$R"
  for m in confined unconfined; do
    mode $m
    echo "$m" >>"$R/a.txt"
    same_reads "$R"
    same_commit "$R" "ssh-signed, $m" signed
  done
}
table_row "ssh signing" ssh_signing

# No gpg-agent runs, so gpg starts one of its own for the commit, as in a fresh session.
no_agent() {
  gpgconf --kill all
  while gpg-connect-agent --no-autostart 'GETINFO pid' /bye 2>/dev/null | grep -q '^D '; do sleep 0.05; done
}
gpg_signing() {
  on_exit "gpgconf --kill all"
  mkdir -p -m 700 "$HOME/.gnupg"
  gpg --batch --quiet --passphrase '' --quick-gen-key 'Tess Ter <tess@example.com>' ed25519 sign never 2>/dev/null
  git config --global user.signingkey "$(gpg --with-colons --list-secret-keys 2>/dev/null | awk -F: '/^fpr/ { print $10; exit }')"
  git config --global commit.gpgsign true
  local R=$HOME/app
  repo "$R"
  for m in confined unconfined; do
    mode $m
    echo "$m" >>"$R/a.txt"
    same_reads "$R"
    same_commit "$R" "gpg-signed, $m" signed no_agent
  done
}
table_row "gpg signing, no agent running" gpg_signing

# --- Pushes over HTTP with the user's credentials ---------------------------------------------
# The bare repository ~/srv/app.git served on a loopback port behind Basic auth, and ~/app a
# clone of it whose origin is that address (in URL).
http_remote() {
  git init -q --bare "$HOME/srv/app.git"
  repo "$HOME/seed"
  git -C "$HOME/seed" push -q "$HOME/srv/app.git" main
  /usr/bin/python3 "$MARNEL_SRC/tests/integration/git_http_server.py" "$HOME/srv" tess s3cret "$HOME/port" \
    >"$HOME/server.log" 2>&1 &
  local server=$!
  on_exit "kill $server"
  until [ -s "$HOME/port" ]; do
    kill -0 "$server" 2>/dev/null || { echo "the git server did not start: $(cat "$HOME/server.log")" >&2; return 1; }
    sleep 0.05
  done
  PORT=$(cat "$HOME/port")
  URL="http://127.0.0.1:$PORT/app.git"
  git clone -q "$HOME/srv/app.git" "$HOME/app"
  git -C "$HOME/app" remote set-url origin "$URL"
  # The server asks: without credentials nothing is read.
  if GIT_TERMINAL_PROMPT=0 git ls-remote "$URL" >/dev/null 2>&1; then
    echo "the git server answers without credentials" >&2
    return 1
  fi
}
http_push() {
  for m in confined unconfined; do
    mode $m
    echo "$m" >>"$HOME/app/a.txt"
    git -C "$HOME/app" commit -q -am "pushed, $m"
    same_reads "$HOME/app"
    same_push "$HOME/app" "$HOME/srv/app.git" main
  done
}
http_store() {
  http_remote
  git config --global credential.helper store
  printf 'http://tess:s3cret@127.0.0.1:%s\n' "$PORT" >"$HOME/.git-credentials"
  chmod 600 "$HOME/.git-credentials"
  http_push
}
table_row "an HTTP push, credential.helper=store" http_store
# The cache in front of a helper that tells a token, as one reads it from a variable: the cache,
# its daemon started by the push, keeps what the other told.
http_cache() {
  http_remote
  git config --global credential.helper cache
  git config --global --add credential.helper '!f() { echo username=tess; echo password=s3cret; }; f'
  on_exit "git credential-cache exit"
  for m in confined unconfined; do
    mode $m
    echo "$m" >>"$HOME/app/a.txt"
    git -C "$HOME/app" commit -q -am "pushed, $m"
    same_reads "$HOME/app"
    same_push "$HOME/app" "$HOME/srv/app.git" main "git credential-cache exit"
    printf 'url=%s\n\n' "$URL" | GIT_TERMINAL_PROMPT=0 git -c credential.helper= -c credential.helper=cache \
      credential fill >"$HOME/cached" 2>/dev/null || true
    expect_contains "the cache holds the credentials after the app's push" "$(cat "$HOME/cached")" "password=s3cret"
  done
}
table_row "an HTTP push, credential.helper=cache" http_cache

# --- A push through the user's url.<base>.insteadOf --------------------------------------------
instead_of() {
  git init -q --bare "$HOME/remotes/app.git"
  repo "$HOME/seed"
  git -C "$HOME/seed" push -q "$HOME/remotes/app.git" main
  git config --global url."$HOME/remotes/".insteadOf mirror:
  git clone -q mirror:app.git "$HOME/app"
  [ "$(git -C "$HOME/app" config remote.origin.url)" = mirror:app.git ]
  for m in confined unconfined; do
    mode $m
    echo "$m" >>"$HOME/app/a.txt"
    git -C "$HOME/app" commit -q -am "pushed, $m"
    same_reads "$HOME/app"
    same_push "$HOME/app" "$HOME/remotes/app.git" main
  done
}
table_row "a push through insteadOf" instead_of

# --- Git folders that lie elsewhere in HOME, in layouts git makes -------------------------------
# A submodule cloned with its git folder in ~/gitdirs, whose core.worktree names it back.
submodule_elsewhere() {
  repo "$HOME/origins/lib"
  local P=$HOME/proj
  repo "$P"
  mkdir -p "$HOME/gitdirs"
  git clone -q --separate-git-dir "$HOME/gitdirs/lib.git" "$HOME/origins/lib" "$P/lib"
  git --git-dir="$HOME/gitdirs/lib.git" config core.worktree "$P/lib"
  git -C "$P" -c protocol.file.allow=always submodule -q add "$HOME/origins/lib" lib >/dev/null
  git -C "$P" commit -q -m "with lib"
  [ "$(cat "$P/lib/.git")" = "gitdir: $HOME/gitdirs/lib.git" ]
  for m in confined unconfined; do
    mode $m
    echo "$m" >>"$P/lib/a.txt"
    git -C "$P/lib" commit -q -am "lib, $m"
    echo "$m, not committed" >>"$P/lib/a.txt"
    echo "$m" >>"$P/a.txt"
    same_reads "$P"
    same_reads "$P/lib"
    same_commit "$P" "proj, $m"
  done
}
table_row "a submodule's git folder elsewhere in HOME" submodule_elsewhere

# The project is a linked worktree; the repository's own folder is elsewhere.
linked_worktree() {
  repo "$HOME/repos/app"
  local W=$HOME/work/feature
  git -C "$HOME/repos/app" worktree add -q -b feature "$W"
  for m in confined unconfined; do
    mode $m
    echo "$m" >>"$W/a.txt"
    same_reads "$W"
    same_commit "$W" "feature, $m"
    if call get_git_worktrees "$(arg "$W")"; then
      expect_eq "the worktrees of $W" "$(our_worktrees_view "$ANSWER")" "$(git_worktrees_view "$W")"
    fi
  done
}
table_row "a linked worktree, its common folder elsewhere" linked_worktree

separate_git_dir() {
  local P=$HOME/proj
  mkdir -p "$HOME/gitdirs"
  repo "$P" --separate-git-dir "$HOME/gitdirs/proj.git"
  for m in confined unconfined; do
    mode $m
    echo "$m" >>"$P/a.txt"
    printf 'new\n' >"$P/new-$m.txt"
    same_reads "$P"
    same_commit "$P" "separate, $m"
  done
}
table_row "git init --separate-git-dir" separate_git_dir

# A clone whose objects are the reference repository's, named by its alternates.
reference_clone() {
  repo "$HOME/origins/base"
  echo two >>"$HOME/origins/base/a.txt" && git -C "$HOME/origins/base" commit -q -am two
  git clone -q --bare "$HOME/origins/base" "$HOME/cache/base.git"
  local P=$HOME/proj
  git clone -q --reference "$HOME/cache/base.git" "$HOME/origins/base" "$P"
  [ "$(cat "$P/.git/objects/info/alternates")" = "$HOME/cache/base.git/objects" ]
  for m in confined unconfined; do
    mode $m
    echo "$m" >>"$P/a.txt"
    same_reads "$P"
    same_commit "$P" "referenced, $m"
  done
}
table_row "git clone --reference" reference_clone

# --- The user's diff.orderFile, textconv driver and mailmap.file ------------------------------
user_diff_config() {
  mkdir -p "$HOME/bin"
  printf '#!/bin/sh\ntr a-z A-Z <"$1"\n' >"$HOME/bin/upcase"
  chmod +x "$HOME/bin/upcase"
  printf 'z.txt\na.txt\n' >"$HOME/.gitorder"
  printf 'Tess Maintainer <tess@example.com> Tess Ter <tess@example.com>\n' >"$HOME/.mailmap"
  git config --global diff.orderFile '~/.gitorder'
  git config --global diff.upper.textconv '~/bin/upcase'
  git config --global mailmap.file '~/.mailmap'
  local R=$HOME/app
  git init -q "$R"
  printf 'a\n' >"$R/a.txt" && printf 'z\n' >"$R/z.txt" && printf 'quiet\n' >"$R/n.up"
  # The repository selects the user's driver, as a project's .gitattributes does.
  printf '*.up diff=upper\n' >"$R/.gitattributes"
  git -C "$R" add -A && git -C "$R" commit -q -m base
  for m in confined unconfined; do
    mode $m
    echo "$m" | tee -a "$R/a.txt" "$R/z.txt" >>"$R/n.up"
    # git's own answer takes the three: order, upper case and the mapped name.
    [ "$(git -C "$R" diff --name-only | paste -sd,)" = z.txt,a.txt,n.up ]
    git -C "$R" diff n.up | grep -q '^+CONFINED\|^+UNCONFINED'
    [ "$(git -C "$R" log -1 --format=%aN)" = "Tess Maintainer" ]
    same_reads "$R"
    same_commit "$R" "configured, $m"
  done
}
table_row "the user's diff.orderFile, textconv and mailmap.file" user_diff_config

# --- A folder in the project that the user cannot read (root reads it all the same) --------------
unreadable_folder() {
  local R=$HOME/app
  repo "$R"
  mkdir "$R/data" && printf 'd\n' >"$R/data/d.txt"
  chmod 000 "$R/data"
  on_exit "chmod 755 '$R/data'"
  git -C "$R" status --porcelain 2>&1 >/dev/null | grep -q 'Permission denied'
  for m in confined unconfined; do
    mode $m
    echo "$m" >>"$R/a.txt"
    same_reads "$R"
    same_commit "$R" "beside data, $m"
  done
}
[ "$(id -u)" -eq 0 ] || table_row "an unreadable folder in the project" unreadable_folder

# --- A HOME and a worktree path reached through the user's own links ---------------------------
through_links() {
  mkdir -p "$HOME/data/work"
  ln -s "$HOME/data/work" "$HOME/work"
  local P=$HOME/work/app
  repo "$P"
  for m in confined unconfined; do
    mode $m
    echo "$m" >>"$P/a.txt"
    same_reads "$P"
    same_commit "$P" "linked, $m"
    git -C "$P" worktree add -q "$HOME/work/wt-git-$m"
    local made=
    if call create_git_worktree "$(wt_arg "$P" "$HOME/work/wt-app-$m")"; then
      made=1
      expect_eq "the new worktree's branch" "$(git -C "$HOME/work/wt-app-$m" rev-parse --abbrev-ref HEAD)" "wt-app-$m"
      expect_eq "the new worktree's commit" "$(git -C "$HOME/work/wt-app-$m" rev-parse HEAD)" "$(git -C "$P" rev-parse HEAD)"
    fi
    if call get_git_worktrees "$(arg "$P")"; then
      expect_eq "the worktrees of $P" "$(our_worktrees_view "$ANSWER")" "$(git_worktrees_view "$P")"
    fi
    git -C "$P" worktree remove "$HOME/work/wt-git-$m"
    if [ -n "$made" ] && call delete_git_worktree "$(wt_arg "$P" "$HOME/work/wt-app-$m")"; then
      [ ! -e "$HOME/work/wt-app-$m" ] || fail "the deleted worktree's folder is left"
      expect_eq "the worktrees after the deletion" "$(git_worktrees_view "$P" | wc -l)" 1
    fi
  done
}
mkdir -p "$TMP/data/home"
ln -s "$TMP/data/home" "$TMP/home-link"
table_row "a HOME and a worktree path through links" through_links "$TMP/home-link"

# --- Submodules whose index entry git reads with a bit set ------------------------------------
# with_submodule: ~/app with the submodule lib, dirty in its work tree, and the folder keep.
with_submodule() {
  git config --global protocol.file.allow always
  repo "$HOME/origins/lib"
  local P=$HOME/app
  repo "$P"
  mkdir "$P/keep" && printf 'k\n' >"$P/keep/k.txt"
  git -C "$P" submodule -q add "$HOME/origins/lib" lib 2>/dev/null
  git -C "$P" add -A && git -C "$P" commit -q -m "with lib"
  echo dirt >>"$P/lib/a.txt"
}
# A dirty submodule outside the sparse patterns is left in place; its entry may keep the
# skip-worktree bit in the index file (set here by hand), which git clears on reading as the
# submodule is there, and reports its changes.
sparse_submodule() {
  with_submodule
  local P=$HOME/app
  git -C "$P" sparse-checkout set keep 2>/dev/null
  git -C "$P" update-index --skip-worktree lib
  [ -e "$P/lib/a.txt" ]
  [ "$(git -C "$P" -c sparse.expectFilesOutsideOfPatterns=true ls-files -v lib)" = "S lib" ]
  for m in confined unconfined; do
    mode $m
    same_reads "$P"
  done
}
table_row "a dirty submodule left by sparse-checkout, skip-worktree" sparse_submodule
# git hides a submodule the user marked --assume-unchanged.
assumed_submodule() {
  with_submodule
  git -C "$HOME/app" update-index --assume-unchanged lib
  [ -z "$(git -C "$HOME/app" status --porcelain)" ]
  for m in confined unconfined; do
    mode $m
    same_reads "$HOME/app"
  done
}
table_row "a submodule marked --assume-unchanged" assumed_submodule

run_as_user_too "$0"
finish_table
