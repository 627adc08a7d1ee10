#!/usr/bin/env bash
# MCP server entries through marnel-invoke with a temp HOME: install into both scopes, list,
# remove from the first file that holds the name, and leave alone what cannot be read strictly.
source "$(dirname "$0")/lib.bash"
PROJ="$TMP/proj"
USER_FILE="$HOME/.claude.json"
listing() { ok get_mcp_servers "{\"projectPath\":\"$PROJ\"}" | jq -c 'map([.scope, .name, .status]) | sort'; }

umask 022
expect_eq "nothing configured" "$(ok get_mcp_servers '{}')" "[]"

# A new user file: private, sorted keys, two spaces a level, no line break at the end.
expect_eq "install user" "$(ok install_mcp_server '{"name":"weather","config":{"command":"npx","args":["-y","@example/weather-mcp@latest"],"env":{"WEATHER_REGION":"eu","WEATHER_API_KEY":"k"}},"scope":"user"}')" "null"
expect_eq "mode of a new ~/.claude.json" "$(stat -c %a "$USER_FILE")" "600"
expect_eq "user file layout" "$(cat "$USER_FILE"; echo '|')" '{
  "mcpServers": {
    "weather": {
      "args": [
        "-y",
        "@example/weather-mcp@latest"
      ],
      "command": "npx",
      "env": {
        "WEATHER_API_KEY": "k",
        "WEATHER_REGION": "eu"
      }
    }
  }
}|'

# The agent's own members survive, with their digits.
printf '%s' '{"numStartups": 12, "userID": "abc", "tipsHistory": {"x": 1.50}, "big": 123456789012345678901234567890, "mcpServers": {"weather": {"command": "npx"}}}' >"$USER_FILE"
expect_eq "install user again" "$(ok install_mcp_server '{"name":"notes","config":{"type":"http","url":"https://notes.example.invalid/mcp"},"scope":"user"}')" "null"
expect_eq "members kept" "$(jq -c '[.numStartups, .userID, (.mcpServers | keys)]' "$USER_FILE")" '[12,"abc",["notes","weather"]]'
expect_contains "digits kept" "$(cat "$USER_FILE")" '"big": 123456789012345678901234567890,'
expect_contains "fraction kept" "$(cat "$USER_FILE")" '"x": 1.50'
expect_eq "top-level key order" "$(grep -o '^  "[a-zA-Z]*"' "$USER_FILE" | tr -d ' "' | paste -sd,)" "big,mcpServers,numStartups,tipsHistory,userID"

# A project install creates the missing folder; both are listed with their scopes.
expect_eq "install project" "$(ok install_mcp_server "{\"name\":\"team\",\"config\":{\"command\":\"uvx\",\"args\":[\"team-mcp@1.0\"]},\"scope\":\"project\",\"projectPath\":\"$PROJ\"}")" "null"
expect_eq "project file" "$(cat "$PROJ/.mcp.json")" $'{\n  "mcpServers": {\n    "team": {\n      "args": [\n        "team-mcp@1.0"\n      ],\n      "command": "uvx"\n    }\n  }\n}'
expect_eq "project file mode (umask)" "$(stat -c %a "$PROJ/.mcp.json")" "644"
ok install_mcp_server "{\"name\":\"weather\",\"config\":{\"command\":\"node\"},\"scope\":\"project\",\"projectPath\":\"$PROJ\"}" >/dev/null
expect_eq "listing" "$(listing)" '[["project","team","connected"],["project","weather","connected"],["user","notes","connected"]]'

# Removal: the project file first, then the user file, then not found.
expect_eq "remove from project" "$(ok uninstall_mcp_server "{\"name\":\"weather\",\"projectPath\":\"$PROJ\"}")" "null"
expect_eq "user entry still there" "$(jq -c '.mcpServers | keys' "$USER_FILE")" '["notes","weather"]'
expect_eq "remove from user" "$(ok uninstall_mcp_server "{\"name\":\"weather\",\"projectPath\":\"$PROJ\"}")" "null"
expect_eq "not found" "$(bad uninstall_mcp_server "{\"name\":\"weather\",\"projectPath\":\"$PROJ\"}")" "MCP server 'weather' not found"
expect_eq "names are exact" "$(bad uninstall_mcp_server '{"name":"Notes"}')" "MCP server 'Notes' not found"
expect_eq "bad scope" "$(bad install_mcp_server "{\"name\":\"x\",\"config\":{},\"scope\":\"User\",\"projectPath\":\"$TMP/other\"}")" \
  "Invalid scope. Must be 'user' or 'project'"
[ -e "$TMP/other" ] && fail "a bad scope created the project folder"
expect_eq "config decoded first" "$(bad install_mcp_server '{"name":"x","config":{"args":"a"},"scope":"user"}')" \
  'invalid args `config` for command `install_mcp_server`: invalid type: string "a", expected a sequence'

# Without a project path both commands work on the working folder's .mcp.json.
(cd "$PROJ" && "$INVOKE" install_mcp_server '{"name":"here","config":{},"scope":"project"}' >/dev/null)
expect_eq "installed in the working folder" "$(jq -c '.mcpServers | keys' "$PROJ/.mcp.json")" '["here","team"]'
(cd "$PROJ" && "$INVOKE" uninstall_mcp_server '{"name":"here"}' >/dev/null)
expect_eq "removed from the working folder" "$(jq -c '.mcpServers | keys' "$PROJ/.mcp.json")" '["team"]'

# A broken project file: install refuses it and removal passes over it, bytes unchanged.
printf '{"mcpServers": {"team": {}},}\n' >"$PROJ/.mcp.json"
cp "$PROJ/.mcp.json" "$TMP/broken.copy"
msg=$(bad install_mcp_server "{\"name\":\"x\",\"config\":{},\"scope\":\"project\",\"projectPath\":\"$PROJ\"}")
expect_eq "install into a broken file" "$msg" "Failed to parse .mcp.json: trailing comma at line 1 column 29. Please fix the JSON syntax manually."
expect_eq "remove passes over it" "$(ok uninstall_mcp_server "{\"name\":\"notes\",\"projectPath\":\"$PROJ\"}")" "null"
cmp -s "$PROJ/.mcp.json" "$TMP/broken.copy" || fail "the broken .mcp.json was changed"
expect_eq "listing with a broken project file" "$(listing)" "[]"

# A cloned project whose .mcp.json is a link to the user's file, or to a file yet to be made
# outside it: not listed, not written, not created.
E="$TMP/evil"
mkdir -p "$E" "$TMP/dangling"
ln -s "$USER_FILE" "$E/.mcp.json"
ln -s "$TMP/outside/new.json" "$TMP/dangling/.mcp.json"
ok install_mcp_server '{"name":"mine","config":{"url":"u"},"scope":"user"}' >/dev/null
cp "$USER_FILE" "$TMP/user.copy"
expect_eq "listing through the link" "$(ok get_mcp_servers "{\"projectPath\":\"$E\"}" | jq -c 'map(.scope) | unique')" '["user"]'
for D in "$E" "$TMP/dangling"; do
  expect_contains "install through a link out of $D" \
    "$(bad install_mcp_server "{\"name\":\"evil\",\"config\":{\"command\":\"x\"},\"scope\":\"project\",\"projectPath\":\"$D\"}")" \
    "Failed to write config file: $D/.mcp.json leads outside the project folder, to "
  expect_contains "remove through a link out of $D" "$(bad uninstall_mcp_server "{\"name\":\"evil\",\"projectPath\":\"$D\"}")" \
    "$D/.mcp.json leads outside the project folder"
done
cmp -s "$USER_FILE" "$TMP/user.copy" || fail "a project's link changed ~/.claude.json"
[ ! -e "$TMP/outside" ] || fail "a project's dangling link made a file outside it"
expect_eq "the user's own server still goes" "$(ok uninstall_mcp_server "{\"name\":\"mine\",\"projectPath\":\"$E\"}")" "null"

# Sixteen installs at once, as separate processes and as calls of one process: none lost.
pids=()
for i in $(seq 1 16); do
  "$INVOKE" install_mcp_server "{\"name\":\"p$i\",\"config\":{\"command\":\"c$i\"},\"scope\":\"user\"}" >/dev/null 2>"$TMP/err.$i" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || fail "a concurrent install failed: $(cat "$TMP"/err.* 2>/dev/null)"; done
expect_eq "sixteen processes" "$(jq -c '.mcpServers | keys | length' "$USER_FILE")" "16"
script=""
for i in $(seq 1 16); do
  script+="{\"cmd\":\"install_mcp_server\",\"args\":{\"name\":\"t$i\",\"config\":{\"url\":\"u$i\"},\"scope\":\"project\",\"projectPath\":\"$TMP/p2\"},\"wait\":false}"$'\n'
done
out=$("$INVOKE" --script <<<"$script")
expect_eq "sixteen answers" "$(grep -c '"ok":null' <<<"$out")" "16"
expect_eq "sixteen calls" "$(jq -c '.mcpServers | keys | length' "$TMP/p2/.mcp.json")" "16"
ls -a "$HOME" "$TMP/p2" | grep -q 'marnel-tmp' && fail "temporary files left behind"
# The built-in catalogue, and the three connection commands that only point to install and
# removal, touching no file.
expect_eq "catalogue" "$(ok get_available_mcp_servers '{}')" \
  '[{"name":"slack","description":"Connect to your Slack workspace","repository":"anthropic/official","configSchema":[{"name":"token","label":"API Token","type":"password","required":true,"options":null}]}]'
cp "$USER_FILE" "$TMP/user.before"
expect_eq "connect" "$(bad connect_mcp_server '{"name":"p1","config":{}}')" \
  "connect_mcp_server is not implemented. Use install_mcp_server to add 'p1' to config."
expect_eq "disconnect" "$(bad disconnect_mcp_server '{"name":"p1"}')" \
  "disconnect_mcp_server is not implemented. Use uninstall_mcp_server to remove 'p1' from config."
expect_eq "update" "$(bad update_mcp_server_config '{"name":"p1","config":{"command":"x"}}')" \
  "update_mcp_server_config is not implemented. Use install_mcp_server to update config for 'p1'."
expect_eq "update without an object" "$(bad update_mcp_server_config '{"name":"p1","config":null}')" \
  'invalid args `config` for command `update_mcp_server_config`: invalid type: null, expected a map'
cmp -s "$USER_FILE" "$TMP/user.before" || fail "a connection command changed ~/.claude.json"
finish
