#!/usr/bin/env bash
# The agent-team commands and get_plugins through marnel-invoke against a temp HOME.
source "$(dirname "$0")/lib.bash"

teams="$HOME/.claude/teams"

# No teams folder: nothing listed and nothing created until its path is asked for.
expect_eq "list without folder" "$(ok list_agent_teams '{}')" "[]"
expect_eq "scan without folder" "$(ok scan_all_teams '{}')" "{}"
[ -e "$teams" ] && fail "listing created the teams folder"
expect_eq "teams path" "$(ok get_teams_directory_path '{}')" "\"$teams\""
[ -d "$teams" ] || fail "get_teams_directory_path did not create the folder"
expect_eq "list of empty folder" "$(ok list_agent_teams '{}')" "[]"

# One team with a lead, a worker, tasks in the object shape and three inboxes.
mkdir -p "$teams/alpha/inboxes" "$teams/stray-folder"
cat > "$teams/alpha/config.json" <<'JSON'
{"name": "alpha", "description": "Ship it", "createdAt": 1765800000000, "leadAgentId": "team-lead@alpha",
 "members": [{"agentId": "team-lead@alpha", "name": "team-lead", "agentType": "team-lead", "cwd": "/work/p", "prompt": "lead"},
             {"agentId": "dev@alpha", "name": "dev", "agentType": "general-purpose", "color": "green", "joinedAt": 1765800000500}],
 "futureKey": {"x": [1, 2]}}
JSON
cat > "$teams/alpha/tasks.json" <<'JSON'
{"tasks": [{"id": "1", "title": "Write the code", "status": "in_progress", "assignee": "dev"},
           {"id": "2", "title": "Review", "status": "pending", "blockedBy": ["1"], "owner": "extra"}]}
JSON
echo '[{"from":"team-lead","text":"go","color":"green"}]' > "$teams/alpha/inboxes/dev.json"
echo '[{"from":"dev","text":"done","color":"purple"}]' > "$teams/alpha/inboxes/helper.json"
echo '[]' > "$teams/alpha/inboxes/team-lead.json"
echo 'not a json inbox' > "$teams/alpha/inboxes/notes.txt"
echo 'a file' > "$teams/loose-file"
printf '\xef\xbb\xbf{"name":"bom","members":[]}' > "$teams/stray-folder/config.json"

expect_eq "list" "$(ok list_agent_teams '{}' | jq -c 'sort')" '["alpha","stray-folder"]'
want_team='{"name":"alpha","description":"Ship it","createdAt":1765800000000,"leadAgentId":"team-lead@alpha","leadSessionId":null,"members":[{"agentId":"team-lead@alpha","name":"team-lead","agentType":"team-lead","model":null,"joinedAt":null,"tmuxPaneId":null,"cwd":"/work/p","backendType":null,"color":null,"subscriptions":null,"planModeRequired":null},{"agentId":"dev@alpha","name":"dev","agentType":"general-purpose","model":null,"joinedAt":1765800000500,"tmuxPaneId":null,"cwd":null,"backendType":null,"color":"green","subscriptions":null,"planModeRequired":null}]}'
expect_eq "read_team_config" "$(ok read_team_config '{"teamName":"alpha"}')" "$want_team"
expect_eq "scan_all_teams" "$(ok scan_all_teams '{}')" "{\"alpha\":$want_team}"
expect_eq "read_team_config missing" "$(ok read_team_config '{"teamName":"ghost"}')" "null"
expect_contains "read_team_config BOM" "$(bad read_team_config '{"teamName":"stray-folder"}')" "Failed to parse team config: "
expect_eq "read_team_tasks" "$(ok read_team_tasks '{"teamName":"alpha"}')" \
  '[{"id":"1","title":"Write the code","status":"in_progress","assignee":"dev","blockedBy":null},{"id":"2","title":"Review","status":"pending","assignee":null,"blockedBy":["1"]}]'
expect_eq "read_team_tasks missing" "$(ok read_team_tasks '{"teamName":"stray-folder"}')" "[]"
echo '[{"id":7,"title":"x","status":"s"}]' > "$teams/stray-folder/tasks.json"
expect_eq "read_team_tasks bad" "$(ok read_team_tasks '{"teamName":"stray-folder"}')" "[]"
expect_eq "scan_team_inboxes" "$(ok scan_team_inboxes '{"teamName":"alpha"}' | jq -c 'sort_by(.name)')" \
  '[{"name":"dev","color":"green"},{"name":"helper","color":"purple"},{"name":"team-lead","color":null}]'
expect_eq "scan_team_inboxes missing" "$(ok scan_team_inboxes '{"teamName":"stray-folder"}')" "[]"

# Team names that are no plain folder name never reach the file system: a team folder next to
# the teams folder stays unread.
mkdir -p "$HOME/.claude/t1/inboxes"
echo '{"name":"outside","members":[]}' > "$HOME/.claude/t1/config.json"
echo '[]' > "$HOME/.claude/t1/inboxes/x.json"
for cmd in read_team_config read_team_tasks scan_team_inboxes; do
  expect_eq "$cmd ../t1" "$(bad $cmd '{"teamName":"../t1"}')" "Invalid team name: ../t1"
  expect_eq "$cmd .." "$(bad $cmd '{"teamName":".."}')" "Invalid team name: .."
  expect_eq "$cmd empty" "$(bad $cmd '{"teamName":""}')" "Invalid team name: "
  expect_eq "$cmd backslash" "$(bad $cmd '{"teamName":"a\\b"}')" 'Invalid team name: a\b'
  expect_eq "$cmd absent" "$(bad $cmd '{}')" "invalid args \`teamName\` for command \`$cmd\`: command $cmd missing required key teamName"
  expect_eq "$cmd null" "$(bad $cmd '{"teamName":null}')" "invalid args \`teamName\` for command \`$cmd\`: invalid type: null, expected a string"
done

# The teams folder as a file: its path is answered as it is, listing it fails.
rm -rf "$teams"; echo file > "$teams"
expect_eq "teams path of a file" "$(ok get_teams_directory_path '{}')" "\"$teams\""
expect_eq "list of a file" "$(bad list_agent_teams '{}')" "Not a directory (os error 20)"
expect_eq "scan of a file" "$(bad scan_all_teams '{}')" "Not a directory (os error 20)"
rm -f "$teams"

# Plugins: enabled by the settings files, details from the register.
proj="$TMP/proj"
mkdir -p "$proj/.claude" "$HOME/.claude/plugins"
echo '{"enabledPlugins":{"fmt@tools":true,"lint@tools":true,"off@tools":false}}' > "$HOME/.claude/settings.json"
echo '{"enabledPlugins":{"lint@tools":true,"docs@web":true}}' > "$proj/.claude/settings.local.json"
echo '// comments make it unparsable
{"enabledPlugins":{"hidden@x":true}}' > "$proj/.claude/settings.json"
expect_eq "plugins without register" "$(ok get_plugins '{}')" \
  '[{"name":"fmt","marketplace":"tools","version":"","scope":"user","path":"","installedAt":""},{"name":"lint","marketplace":"tools","version":"","scope":"user","path":"","installedAt":""}]'
cat > "$HOME/.claude/plugins/installed_plugins.json" <<'JSON'
{"version": 1, "plugins": {
  "fmt@tools": [{"scope": "user", "installPath": "/plugins/fmt", "version": "1.2.0", "installedAt": "2026-03-01T10:00:00Z"}],
  "lint@tools": [{"scope": "user", "installPath": "/plugins/lint", "version": "0.9.1"}],
  "other@tools": [{"scope": "user", "installPath": "/plugins/other", "version": "3"}]}}
JSON
expect_eq "plugins with project" "$(ok get_plugins "{\"projectPath\":\"$proj\"}" | jq -c 'sort_by(.name)')" \
  '[{"name":"docs","marketplace":"web","version":"","scope":"project-local","path":"","installedAt":""},{"name":"fmt","marketplace":"tools","version":"1.2.0","scope":"user","path":"/plugins/fmt","installedAt":"2026-03-01T10:00:00Z"},{"name":"lint","marketplace":"tools","version":"0.9.1","scope":"project-local","path":"/plugins/lint","installedAt":""}]'
expect_eq "plugins null project" "$(ok get_plugins '{"projectPath":null}' | jq -r 'map(.name) | sort | join(",")')" "fmt,lint"
expect_eq "plugins number project" "$(bad get_plugins '{"projectPath":5}')" \
  'invalid args `projectPath` for command `get_plugins`: invalid type: integer `5`, expected a string'
echo '{"plugins": {}}' > "$HOME/.claude/plugins/installed_plugins.json"
expect_eq "plugins bad register" "$(bad get_plugins '{}')" "missing field \`version\` at line 1 column 15"
before=$(sha256sum "$HOME/.claude/settings.json" "$HOME/.claude/plugins/installed_plugins.json")
"$INVOKE" get_plugins "{\"projectPath\":\"$proj\"}" >/dev/null 2>&1 || true
expect_eq "nothing written" "$(sha256sum "$HOME/.claude/settings.json" "$HOME/.claude/plugins/installed_plugins.json")" "$before"

finish
