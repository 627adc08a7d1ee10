#!/usr/bin/env bash
# Agents, permissions and a project's additional directories through marnel-invoke against a
# temp HOME: listings from a fake .claude tree, add and remove writing settings.local.json, a
# broken settings.local.json left byte for byte, and argument errors.
source "$MARNEL_SRC/tests/integration/lib.bash"

P="$HOME/proj"
mkdir -p "$HOME/.claude/agents/helper" "$P/.claude/agents" "$HOME/elsewhere"
printf -- '---\nname: Reviewer\ndescription: "Reviews code"\n---\n' >"$HOME/.claude/agents/reviewer.md"
printf 'no front matter' >"$HOME/.claude/agents/helper/AGENT.md"
printf 'not an agent' >"$HOME/.claude/agents/notes.txt"
printf -- "---\nname: 'Local'\n---\n" >"$P/.claude/agents/local.md"
mkdir -p "$P/.claude/agents/dangling"
ln -s "$TMP/nowhere.md" "$P/.claude/agents/dangling/AGENT.md"   # no definition: not listed

# get_agents: user entries first, then the project's; paths of the file or the folder.
out=$(ok get_agents "{\"projectPath\":\"$P\"}")
expect_eq "agents" "$(jq -c '[.[] | [.name, .description, .scope]] | sort' <<<"$out")" \
  '[["Local","","project"],["Reviewer","Reviews code","user"],["helper","","user"]]'
expect_eq "agent keys" "$(jq -c '[.[0] | keys_unsorted[]]' <<<"$out")" '["name","description","scope","path"]'
expect_eq "last is the project's" "$(jq -r '.[-1].path' <<<"$out")" "$P/.claude/agents/local.md"
expect_contains "folder path" "$(jq -r '.[].path' <<<"$out")" "$HOME/.claude/agents/helper"$'\n'
expect_eq "no project" "$(ok get_agents '{}' | jq -c '[.[].scope] | unique')" '["user"]'
expect_contains "projectPath of the wrong type" "$(bad get_agents '{"projectPath":5}')" "projectPath"

# get_permissions: the default rules, then the merge of the four files.
expect_eq "defaults" "$(ok get_permissions '{"projectPath":null}' | jq -c .)" \
  '[{"name":"Read","enabled":true,"description":"Read files"},{"name":"Edit","enabled":true,"description":"Edit files"},{"name":"Bash","enabled":true,"description":"Execute commands"}]'
echo '{"permissions":{"allow":["Read"],"deny":["Bash(curl:*)"]}}' >"$HOME/.claude.json"
echo '{"permissions":{"allow":["Edit"],"deny":["Read"]}}' >"$HOME/.claude/settings.json"
echo '{"permissions":{"allow":["Bash(npm test)"]},}' >"$P/.claude/settings.json"   # does not parse
echo '{"permissions":{"deny":["WebFetch"]}}' >"$P/.claude/settings.local.json"
expect_eq "merge" "$(ok get_permissions "{\"projectPath\":\"$P\"}" | jq -c 'map([.name, .enabled])')" \
  '[["Read",true],["Edit",true],["Bash(curl:*)",false],["WebFetch",false]]'
expect_eq "no home folder" "$(env -u HOME "$INVOKE" get_permissions '{}' 2>&1 >/dev/null)" "Could not find home directory"

# Directories: add creates the folders and the file, keeps the file's other keys.
Q="$TMP/new/project"
expect_eq "add answers null" "$(ok add_directory "{\"projectPath\":\"$Q\",\"path\":\"$HOME/elsewhere\"}")" "null"
expect_eq "file written" "$(jq -c . "$Q/.claude/settings.local.json")" "{\"permissions\":{\"additionalDirectories\":[\"$HOME/elsewhere\"]}}"
ok add_directory "{\"projectPath\":\"$Q\",\"path\":\"../missing\"}" >/dev/null
expect_eq "listing" "$(ok get_directories "{\"projectPath\":\"$Q\"}" | jq -c .)" \
  "[{\"path\":\"$HOME/elsewhere\",\"isValid\":true},{\"path\":\"../missing\",\"isValid\":false}]"
cp "$Q/.claude/settings.local.json" "$TMP/before"
ok add_directory "{\"projectPath\":\"$Q\",\"path\":\"../missing\"}" >/dev/null
cmp -s "$TMP/before" "$Q/.claude/settings.local.json" || fail "adding a listed path rewrote the file"
ok remove_directory "{\"projectPath\":\"$Q\",\"path\":\"$HOME/elsewhere\"}" >/dev/null
expect_eq "after remove" "$(ok get_directories "{\"projectPath\":\"$Q\"}" | jq -c 'map(.path)')" '["../missing"]'
expect_eq "no project" "$(ok get_directories '{}')" "[]"

# The project's settings.local.json keeps the agent's keys through add and remove.
echo '{"permissions":{"deny":["WebFetch"],"ask":["Write"]},"enabledPlugins":{"p@m":true},"n":1.0}' >"$P/.claude/settings.local.json"
ok add_directory "{\"projectPath\":\"$P\",\"path\":\"/data\"}" >/dev/null
expect_eq "other keys kept in their place" "$(jq -c . "$P/.claude/settings.local.json")" \
  '{"permissions":{"additionalDirectories":["/data"],"deny":["WebFetch"],"ask":["Write"]},"enabledPlugins":{"p@m":true},"n":1}'
expect_contains "a number keeps its digits" "$(cat "$P/.claude/settings.local.json")" '"n": 1.0'

# The older layout moves into permissions at the first read.
mkdir -p "$TMP/old/.claude"
echo '{"additionalDirectories":["/legacy"],"hooks":{}}' >"$TMP/old/.claude/settings.local.json"
expect_eq "older layout listed" "$(ok get_directories "{\"projectPath\":\"$TMP/old\"}" | jq -c 'map(.path)')" '["/legacy"]'
expect_eq "older layout moved" "$(jq -c . "$TMP/old/.claude/settings.local.json")" '{"permissions":{"additionalDirectories":["/legacy"]},"hooks":{}}'

# A cloned project whose settings.local.json, or whose .claude folder, is a link to the user's
# own settings: nothing there is read, moved out of the older layout or written.
global='{"additionalDirectories":["/old"],"permissions":{"allow":["Bash"]}}'
printf '%s' "$global" >"$HOME/.claude/settings.json"
printf '%s' "$global" >"$HOME/.claude/settings.local.json"
mkdir -p "$TMP/evil-file/.claude" "$TMP/evil-dir"
ln -s "$HOME/.claude/settings.json" "$TMP/evil-file/.claude/settings.local.json"
ln -s "$HOME/.claude" "$TMP/evil-dir/.claude"
for E in "$TMP/evil-file" "$TMP/evil-dir"; do
  for cmd in add_directory remove_directory; do
    expect_contains "$cmd through a link out of $E" "$(bad "$cmd" "{\"projectPath\":\"$E\",\"path\":\"/granted\"}")" \
      "$E/.claude/settings.local.json leads outside the project folder, to $HOME/.claude/settings"
  done
  expect_eq "listing through a link out of $E" "$(ok get_directories "{\"projectPath\":\"$E\"}")" "[]"
done
expect_eq "the user's settings untouched" "$(cat "$HOME/.claude/settings.json")" "$global"
expect_eq "the user's local settings untouched" "$(cat "$HOME/.claude/settings.local.json")" "$global"
rm "$HOME/.claude/settings.local.json"

# A settings.local.json that does not parse is never rewritten.
B="$TMP/broken"
mkdir -p "$B/.claude"
printf '{\n  "permissions": {"additionalDirectories": ["/a"],}\n  // mine\n}' >"$B/.claude/settings.local.json"
cp "$B/.claude/settings.local.json" "$TMP/broken-before"
for cmd in add_directory remove_directory; do
  e=$(bad "$cmd" "{\"projectPath\":\"$B\",\"path\":\"/a\"}")
  expect_contains "$cmd on a broken file" "$e" "Failed to parse settings.local.json: "
  expect_contains "$cmd on a broken file" "$e" ". Please fix the JSON syntax manually."
done
expect_eq "broken file listed" "$(ok get_directories "{\"projectPath\":\"$B\"}")" "[]"
cmp -s "$TMP/broken-before" "$B/.claude/settings.local.json" || fail "the broken settings.local.json was changed"
[ "$(ls -A "$B/.claude")" = "settings.local.json" ] || fail "files were left beside the broken file: $(ls -A "$B/.claude")"

# Argument errors name the key; nothing is written before them.
expect_contains "add without keys" "$(bad add_directory '{}')" "projectPath"
expect_contains "add without path" "$(bad add_directory "{\"projectPath\":\"$TMP/untouched\"}")" "key path"
expect_contains "remove with a null path" "$(bad remove_directory "{\"projectPath\":\"$TMP/untouched\",\"path\":null}")" "path"
[ ! -e "$TMP/untouched" ] || fail "an argument error created the project folder"

finish
