#!/usr/bin/env bash
# The agent's own files at 70, 200 and 400 MB, shaped as the agent writes them: a ~/.claude.json
# of thousands of projects with their prompt history, and a sessions-index.json of tens or
# hundreds of thousands of sessions. Each size answers what a small file answers: the servers
# listed, installed and removed, the sessions listed and found with their titles and counts, and
# one deleted with its index entry. The files are made for each size and removed after it; CMake
# lets no two tests of this lock run at once, since a call on the largest takes a few gigabytes.
source "$(dirname "$0")/lib.bash"
GEN="$MARNEL_SRC/tests/fixtures/agent_files.py"
PROJ=/home/me/work/app
FOLDER="$HOME/.claude/projects/-home-me-work-app"

names() { ok get_mcp_servers '{}' | jq -c 'map(.name) | sort'; }

for mb in 70 200 400; do
  echo "--- $mb MB"
  projects=$(/usr/bin/python3 "$GEN" claude-json "$HOME/.claude.json" "$mb" | sed -n 's/^projects=//p')
  eval "$(/usr/bin/python3 "$GEN" sessions "$FOLDER" "$mb" 60)"  # sets entries= and newest=

  expect_eq "$mb MB: servers listed" "$(names)" '["srvA","srvB"]'
  expect_eq "$mb MB: install" "$(ok install_mcp_server '{"name":"srvC","config":{"command":"uvx","args":["c"]},"scope":"user"}')" null
  expect_eq "$mb MB: listed after install" "$(names)" '["srvA","srvB","srvC"]'
  expect_eq "$mb MB: removal" "$(ok uninstall_mcp_server '{"name":"srvA"}')" null
  expect_eq "$mb MB: listed after removal" "$(names)" '["srvB","srvC"]'
  expect_eq "$mb MB: every project kept" "$(grep -c '^    "/home/me/work/client-' "$HOME/.claude.json")" "$projects"

  rows=$(ok get_sessions "{\"projectPath\":\"$PROJ\"}")
  expect_eq "$mb MB: sessions listed" "$(jq length <<<"$rows")" 50
  expect_eq "$mb MB: each with its title and count" \
    "$(jq '[.[] | select((.title | startswith("Session ")) and .messageCount != null)] | length' <<<"$rows")" 50
  expect_eq "$mb MB: newest first" "$(jq -r '.[0].id' <<<"$rows")" "$newest"
  found=$(ok search_sessions '{"query":"hi","limit":1,"onResult":"__CHANNEL__:1"}')
  expect_eq "$mb MB: found by the search with its title and count" \
    "$(head -1 <<<"$found" | jq -c '.item | [.id, (.title | startswith("Session ")), .messageCount != null]')" \
    "[\"$newest\",true,true]"
  expect_eq "$mb MB: delete" "$(ok delete_session "{\"sessionId\":\"$newest\"}")" null
  [ ! -e "$FOLDER/$newest.jsonl" ] || fail "$mb MB: the transcript is still there"
  expect_eq "$mb MB: its entry gone" "$(grep -c "\"sessionId\": \"$newest\"" "$FOLDER/sessions-index.json" || true)" 0
  expect_eq "$mb MB: the others kept" "$(grep -c '"sessionId": ' "$FOLDER/sessions-index.json")" $((entries - 1))
  expect_eq "$mb MB: listed after delete" \
    "$(ok get_sessions "{\"projectPath\":\"$PROJ\"}" | jq -c '[length, (map(.id) | index("'"$newest"'"))]')" '[50,null]'

  rm -rf "$HOME/.claude.json" "$HOME/.claude"
done
finish
