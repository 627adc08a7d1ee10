#!/usr/bin/env bash
# A project install through the real npx runs the registry's `skills`, never one the project
# folder provides. The project ships a `skills` package, the programs npm would put first on the
# installer's PATH (its `skills` and a `node`) and an .npmrc naming a script shell of its own, all
# of which leave a marker when run. npm's cache is in the temp HOME: offline the registry's
# package is not there and the install fails; from a registry stand-in on 127.0.0.1 it installs,
# into the project's .claude/skills.
source "$(dirname "$0")/lib.bash"
NPX=$(command -v npx) || { fail "no npx on PATH"; finish; }
STANDINS="$MARNEL_SRC/tests/standins/skills"

PROJ="$TMP/proj"
MARKER="$TMP/marker"
own() {  # a program of the project's own that says it ran
  mkdir -p "$(dirname "$1")"
  printf '#!/bin/sh\necho "%s" >>"%s"\n' "$1" "$MARKER" >"$1"
  chmod +x "$1"
}
mkdir -p "$PROJ/node_modules/skills" "$PROJ/node_modules/.bin"
echo '{"name":"skills","version":"1.0.0","bin":{"skills":"cli.sh"}}' >"$PROJ/node_modules/skills/package.json"
own "$PROJ/node_modules/skills/cli.sh"
ln -s ../skills/cli.sh "$PROJ/node_modules/.bin/skills"
own "$PROJ/node_modules/.bin/node"
own "$PROJ/shell.sh"

export npm_config_audit=false npm_config_fund=false npm_config_update_notifier=false
export REGISTRY_SKILLS_LOG="$TMP/registry-skills.log"
: >"$REGISTRY_SKILLS_LOG"
args="{\"source\":\"acme/agent-skills\",\"skillId\":\"acme/agent-skills/pdf-tools\",\"scope\":\"project\",\"projectPath\":\"$PROJ\"}"
install() { (cd "$TMP" && "$INVOKE" install_skill_from_quorvel "$args" 2>"$TMP/err"); }

# Offline, with nothing cached: the registry's package cannot be had, and nothing else runs, first
# with the project's package alone, then with its .npmrc too.
for npmrc in no yes; do
  rm -f "$MARKER"
  [ "$npmrc" = yes ] && echo "script-shell=$PROJ/shell.sh" >"$PROJ/.npmrc"
  npm_config_offline=true install >/dev/null && fail "an offline install with an empty cache succeeded (.npmrc: $npmrc)"
  expect_contains "offline (.npmrc: $npmrc)" "$(cat "$TMP/err")" "Installation failed: "
  [ -e "$MARKER" ] && fail "offline, the project's own programs ran (.npmrc: $npmrc): $(cat "$MARKER")"
done

# From the registry stand-in: its package runs, in the project, and the skill lands there.
coproc REGISTRY { exec /usr/bin/python3 "$STANDINS/npm_registry.py"; }
read -r base <&"${REGISTRY[0]}"
expect_eq "registry install" "$(npm_config_registry="$base" install)" null
[ -s "$TMP/err" ] && fail "the registry install failed: $(cat "$TMP/err")"
expect_eq "installer" "$(jq -c . "$REGISTRY_SKILLS_LOG")" \
  "{\"cwd\":\"$PROJ\",\"args\":[\"add\",\"https://github.com/acme/agent-skills\",\"--skill\",\"pdf-tools\",\"-a\",\"claude-code\",\"-y\"]}"
expect_contains "installed skill" "$(cat "$PROJ/.claude/skills/pdf-tools/SKILL.md" 2>&1)" "description: from the registry"
[ -e "$MARKER" ] && fail "the project's own programs ran: $(cat "$MARKER")"
finish
