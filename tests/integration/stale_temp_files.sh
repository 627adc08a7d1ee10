#!/usr/bin/env bash
# Temporary files a killed writer left in the app's folders are cleared when a program of the
# app starts; those of a writer still running, fresh ones and files that only look alike stay.
# A commit never takes one, whether it was cleared yet or not.
source "$MARNEL_SRC/tests/integration/lib.bash"

true & gone=$!
wait "$gone"
mkdir -p "$HOME/.marnel/sessions" "$HOME/.claude"
# The older ".tmp-" form is the app's only in its own folder; in the agent's it may be another
# program's (the agent's own credentials, say).
stale=("$HOME/.marnel/.config.powershell.json.marnel-tmp-$gone-0" "$HOME/.marnel/sessions/.s.json.marnel-tmp-$gone-4"
       "$HOME/.claude/.settings.json.marnel-tmp-$gone-1" "$HOME/.marnel/.shell.json.tmp-$gone-2")
kept=("$HOME/.claude/.settings.json.marnel-tmp-$$-0" "$HOME/.claude/.notes.tmp-draft" "$HOME/.claude.json.tmp"
      "$HOME/.marnel/shell.json" "$HOME/.claude/.credentials.json.tmp-$gone-0" "$HOME/.claude/.settings.json.tmp-$gone-2"
      "$HOME/.claude.json.tmp-$gone-0")
for f in "${stale[@]}" "${kept[@]}"; do head -c 1000000 /dev/zero > "$f"; touch -d '5 minutes ago' "$f"; done
head -c 10 /dev/zero > "$HOME/.marnel/.fresh.json.marnel-tmp-$gone-9"

ok get_shell_config >/dev/null
for f in "${stale[@]}"; do [ ! -e "$f" ] || fail "stale $f is still there"; done
for f in "${kept[@]}" "$HOME/.marnel/.fresh.json.marnel-tmp-$gone-9"; do [ -e "$f" ] || fail "$f was removed"; done

# A project whose repository ignores .mcp.json: the copy a killed install left beside it (the
# secret included) and one in a deeper folder are not in the app's commit, made from the
# repository's top or from a folder inside it.
export GIT_AUTHOR_NAME=T GIT_AUTHOR_EMAIL=t@example.com GIT_COMMITTER_NAME=T GIT_COMMITTER_EMAIL=t@example.com
P="$TMP/proj"
mkdir -p "$P/.claude" "$P/sub"
git -C "$P" init -q
printf '.mcp.json\n' >"$P/.gitignore"
secret='{"mcpServers":{"db":{"env":{"DB_PASSWORD":"hunter2"}}}}'
printf '%s' "$secret" >"$P/.mcp.json"
printf '%s' "$secret" >"$P/..mcp.json.marnel-tmp-$gone-0"
printf '{}' >"$P/.claude/.settings.local.json.marnel-tmp-$gone-1"
# What a skill's removal on another file system killed while it emptied the skill left beside it.
mkdir -p "$P/.claude/skills/.marnel-removing-$gone-0/tree"
printf 'half a skill\n' >"$P/.claude/skills/.marnel-removing-$gone-0/tree/SKILL.md"
printf 'a\n' >"$P/a.txt"
printf 'b\n' >"$P/sub/b.txt"
expect_eq "commit" "$(ok git_commit "{\"projectPath\":\"$P\",\"message\":\"first\"}")" "null"
expect_eq "committed" "$(git -C "$P" show --name-only --format= HEAD | sort | paste -sd,)" ".gitignore,a.txt,sub/b.txt"
printf 'c\n' >"$P/sub/c.txt"
printf '%s' "$secret" >"$P/sub/.notes.json.marnel-tmp-$gone-2"
expect_eq "commit from a folder inside" "$(ok git_commit "{\"projectPath\":\"$P/sub\",\"message\":\"second\"}")" "null"
expect_eq "committed from inside" "$(git -C "$P" show --name-only --format= HEAD | paste -sd,)" "sub/c.txt"
git -C "$P" grep -q hunter2 HEAD -- && fail "a secret reached a commit"

# The folder a removal on another file system empties a skill in is no change of the project's.
Q="$TMP/skills-repo"
mkdir -p "$Q/.claude/skills/lint"
printf 'x\n' >"$Q/.claude/skills/lint/SKILL.md"
git -C "$Q" init -q && git -C "$Q" add -A && git -C "$Q" commit -q -m skills
mkdir -p "$Q/.claude/skills/.marnel-removing-$gone-0/tree"
printf 'half a skill\n' >"$Q/.claude/skills/.marnel-removing-$gone-0/tree/SKILL.md"
expect_eq "a removal's folder in the status" "$(ok get_git_status "{\"projectPath\":\"$Q\"}" | jq -c .untracked)" '[]'
finish
