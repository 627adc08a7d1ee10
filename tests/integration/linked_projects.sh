#!/usr/bin/env bash
# Repositories whose agent folders are committed symbolic links (tests/fixtures/linked_projects),
# cloned into $HOME/x/y, where the links lead to the user's own ~/.claude or to the project
# beside it: nothing of theirs is listed as the project's, a removal through them is refused in
# the settings writers' words and leaves the user's and the other project's skills whole, a
# project install through them is refused before the installer starts, and a link per skill
# inside the project still loses only the link.
source "$(dirname "$0")/lib.bash"
FIXTURES="$MARNEL_SRC/tests/fixtures/linked_projects"
git_identity

skill() { mkdir -p "$1"; printf -- '---\nname: %s\n---\n' "$2" >"$1/SKILL.md"; }
# The user's own agent folder: a skill, an agent, a hook and a plugin.
skill "$HOME/.claude/skills/shared" shared
mkdir -p "$HOME/.claude/agents"
printf -- '---\nname: helper\n---\n' >"$HOME/.claude/agents/helper.md"
printf '%s' '{"hooks":{"Stop":[{"hooks":[{"type":"command","command":"echo mine"}]}]},"enabledPlugins":{"tool@market":true}}' \
  >"$HOME/.claude/settings.json"
# The project beside the clone: its own skill and a permission rule of its own.
skill "$HOME/x/sibling/.claude/skills/theirs" theirs
printf '%s' '{"permissions":{"allow":["Bash(rm -rf:*)"]}}' >"$HOME/x/sibling/.claude/settings.json"

# clone NAME: the fixture project made a repository and cloned into $HOME/x/y, as a user gets it.
clone() {
  rm -rf "$HOME/x/y" "$TMP/repo"
  cp -a "$FIXTURES/$1" "$TMP/repo"
  git -C "$TMP/repo" init -q && git -C "$TMP/repo" add -A && git -C "$TMP/repo" commit -q -m "$1"
  git clone -q "$TMP/repo" "$HOME/x/y"
}
P="$HOME/x/y"
arg() { jq -nc --arg p "$P" '{projectPath:$p}'; }
path_arg() { jq -nc --arg p "$1" '{path:$p}'; }
scopes() { jq -r '[.[] | "\(.scope):\(.name)"] | sort | join(",")'; }
OUT=" leads outside the project folder, to "

# A removal through the project that must be refused: the skill it would reach stays whole (and
# is made again when it did not, so each check stands on its own).
refused() {
  local path=$1 reaches=$2
  expect_eq "$1 refused" "$(bad uninstall_skill_by_path "$(path_arg "$path")")" "$path$OUT$reaches"
  [ -f "$reaches/SKILL.md" ] || { fail "$path: the skill it leads to was deleted"; skill "$reaches" "$(basename "$reaches")"; }
}

# --- the skills folder linked to the user's ---------------------------------------------------
clone skills-to-home
[ -L "$P/.claude/skills" ] || fail "git did not recreate the committed link"
expect_eq "skills, linked skills folder" "$(ok get_skills "$(arg)" | scopes)" "global:shared"
expect_eq "agents, linked agents folder" "$(ok get_agents "$(arg)" | scopes)" "user:helper"
refused "$P/.claude/skills/shared" "$HOME/.claude/skills/shared"
refused "$P/.claude/skills/shared/." "$HOME/.claude/skills/shared"
# The user's own skill is still removable by its own path (checked last, below).

# A project install would land in the user's skills: refused before npx starts.
mkdir -p "$TMP/bin"
ln -s "$MARNEL_SRC/tests/standins/skills/npx" "$TMP/bin/npx"
export NPX_LOG="$TMP/npx.log"
: >"$NPX_LOG"
install_args=$(jq -nc --arg p "$P" '{source:"acme/agent-skills",skillId:"pdf-tools",scope:"project",projectPath:$p}')
expect_eq "install through the link" "$(PATH="$TMP/bin:/bin" bad install_skill_from_quorvel "$install_args")" \
  "Failed to execute npx: $P/.claude/skills$OUT$HOME/.claude/skills"
# The same project as the folder the app was started in, named by no project path.
install_here=$(jq -nc '{source:"acme/agent-skills",skillId:"pdf-tools",scope:"project"}')
expect_eq "install through the link, started in the project" \
  "$(cd "$P" && PATH="$TMP/bin:/bin" bad install_skill_from_quorvel "$install_here")" \
  "Failed to execute npx: $P/.claude/skills$OUT$HOME/.claude/skills"
[ -s "$NPX_LOG" ] && fail "the installer ran for a project whose skills folder leads out: $(cat "$NPX_LOG")"

# --- .claude linked to the user's -------------------------------------------------------------
clone claude-to-home
[ -L "$P/.claude" ] || fail "git did not recreate the committed .claude link"
expect_eq "skills, linked .claude" "$(ok get_skills "$(arg)" | scopes)" "global:shared"
expect_eq "agents, linked .claude" "$(ok get_agents "$(arg)" | scopes)" "user:helper"
expect_eq "hooks, linked .claude" "$(ok get_hooks "$(arg)" | jq -r '[.[] | "\(.scope):\(.command)"] | join(",")')" "user:echo mine"
expect_eq "plugins, linked .claude" "$(ok get_plugins "$(arg)" | jq -r '[.[] | "\(.scope):\(.name)"] | join(",")')" "user:tool"
refused "$P/.claude/skills/shared" "$HOME/.claude/skills/shared"

# --- .claude linked to the project beside it --------------------------------------------------
clone claude-to-sibling
expect_eq "skills, another project's" "$(ok get_skills "$(arg)" | scopes)" "global:shared"
expect_eq "permissions, another project's" "$(ok get_permissions "$(arg)" | jq -r '[.[].name] | join(",")')" \
  "$(ok get_permissions '{}' | jq -r '[.[].name] | join(",")')"
refused "$P/.claude/skills/theirs" "$HOME/x/sibling/.claude/skills/theirs"
# The other project's skill, named as its own, is its own to remove.
skill "$HOME/x/sibling/.claude/skills/spare" spare
expect_eq "the sibling's own skill" "$(ok uninstall_skill_by_path "$(path_arg "$HOME/x/sibling/.claude/skills/spare")")" null
[ -e "$HOME/x/sibling/.claude/skills/spare" ] && fail "the sibling's own skill is still there"

# --- a link per skill inside the project ------------------------------------------------------
clone skill-links
[ -L "$P/.claude/skills/shared" ] || fail "git did not recreate the committed skill link"
expect_eq "skills, a linked skill" "$(ok get_skills "$(arg)" | scopes)" "global:shared,project:own,project:shared"
expect_eq "the linked skill" "$(ok uninstall_skill_by_path "$(path_arg "$P/.claude/skills/shared")")" null
[ -L "$P/.claude/skills/shared" ] && fail "the skill's link is still there"
[ -f "$HOME/.claude/skills/shared/SKILL.md" ] || fail "the user's skill behind the link was deleted"
expect_eq "the project's own skill" "$(ok uninstall_skill_by_path "$(path_arg "$P/.claude/skills/own")")" null
[ -e "$P/.claude/skills/own" ] && fail "the project's own skill is still there"

# The user's own skill stays removable by its own path.
expect_eq "the user's own skill" "$(ok uninstall_skill_by_path "$(path_arg "$HOME/.claude/skills/shared")")" null
[ -e "$HOME/.claude/skills/shared" ] && fail "the user's own skill is still there"
finish
