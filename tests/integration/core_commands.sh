#!/usr/bin/env bash
# The settings commands and the dispatcher's answers, through marnel-invoke with a temp HOME.
source "$(dirname "$0")/lib.bash"

defaults='{"theme":"dark","fontSize":14,"fontFamily":"Menlo, Monaco, monospace","panelDefaultOpen":true,"panelWidth":280,"expandedSections":["sessions","dirs"],"confirmBeforeClear":true,"autoCompactThreshold":null,"lastProjectPath":null,"recentProjects":[],"savedTabs":[],"activeTabId":null,"maxContextTokens":null,"notifyOnComplete":false,"playSoundOnComplete":false,"headerDisplayItems":["context","model"],"defaultShell":"powershell","wslDistro":"","showAllBranches":false,"externalEditor":"code","externalEditorCommand":"","windowVibrancy":false,"enableAgentTeams":false,"enableRemoteAccess":false,"remoteAccessPort":0,"terminalScrollback":1000,"shortcuts":{}}'
expect_eq "get_config defaults" "$(ok get_config '{}')" "$defaults"
[ -e "$HOME/.marnel" ] && fail "get_config created the data folder"
expect_eq "get_config shell 5" "$(bad get_config '{"shell":5}')" \
  'invalid args `shell` for command `get_config`: invalid type: integer `5`, expected a string'
expect_eq "unknown name" "$(bad get_Config '{}')" "Command get_Config not found"
expect_eq "cols 80.5" "$(bad pty_resize '{"id":"a","cols":80.5,"rows":24}')" \
  'invalid args `cols` for command `pty_resize`: invalid type: floating point `80.5`, expected u16'
expect_eq "run_doctor" "$(ok run_doctor '{}')" '{"status":"ok","issues":[]}'

# set_config with keys the record lacks: the file holds the 27 keys in field order, nothing else;
# the scrollback and the edited shortcuts come back from the next get_config as they were sent.
req='"theme":"light","fontSize":13,"fontFamily":"Fira","panelDefaultOpen":false,"panelWidth":300,"expandedSections":["git"],"confirmBeforeClear":false'
expect_eq "set_config" "$(ok set_config "{\"config\":{$req,\"terminalScrollback\":5000,\"shortcuts\":{\"togglePanel\":{\"key\":\"x\",\"ctrl\":true,\"shift\":true}},\"other\":1,\"savedTabs\":[{\"id\":\"t1\",\"title\":\"T\",\"projectPath\":\"/p\",\"sessionId\":\"s\"}]},\"shell\":\"cmd\"}")" "null"
file="$HOME/.marnel/config.cmd.json"
keys=$(jq -r 'keys_unsorted | join(",")' "$file")
expect_eq "27 keys in field order" "$keys" "theme,fontSize,fontFamily,panelDefaultOpen,panelWidth,expandedSections,confirmBeforeClear,autoCompactThreshold,lastProjectPath,recentProjects,savedTabs,activeTabId,maxContextTokens,notifyOnComplete,playSoundOnComplete,headerDisplayItems,defaultShell,wslDistro,showAllBranches,externalEditor,externalEditorCommand,windowVibrancy,enableAgentTeams,enableRemoteAccess,remoteAccessPort,terminalScrollback,shortcuts"
expect_eq "saved tab keys" "$(jq -c '.savedTabs' "$file")" '[{"id":"t1","title":"T","projectPath":"/p"}]'
expect_eq "no final line break" "$(tail -c 1 "$file" | od -An -c | tr -d ' ')" "}"
expect_eq "two-space indent" "$(sed -n 2p "$file")" '  "theme": "light",'
expect_eq "read back" "$(ok get_config '{"shell":"cmd"}' | jq -c '[.theme, .terminalScrollback, .shortcuts]')" \
  '["light",5000,{"togglePanel":{"key":"x","meta":false,"ctrl":true,"alt":false,"shift":true}}]'
expect_eq "other shell untouched" "$(ok get_config '{"shell":"powershell"}' | jq -r .theme)" "dark"

# The array form.
expect_eq "array of seven" "$(bad set_config '{"config":["dark",14,"m",true,280,[],true]}')" \
  'invalid args `config` for command `set_config`: invalid length 7, expected struct Config with 27 elements'
expect_eq "array of thirteen" "$(ok set_config '{"config":["dark",14,"m",true,280,[],true,null,null,[],[],null,null]}')" "null"
expect_eq "tab array of two" "$(bad set_config "{\"config\":{$req,\"savedTabs\":[[\"a\",\"b\"]]}}")" \
  'invalid args `config` for command `set_config`: invalid length 2, expected struct SavedTab with 3 elements'

# Shell choice.
expect_eq "set_shell_config" "$(ok set_shell_config '{"config":{"defaultShell":"cmd"}}')" "null"
expect_eq "shell.json" "$(cat "$HOME/.marnel/shell.json")" $'{\n  "defaultShell": "cmd",\n  "wslDistro": ""\n}'
expect_eq "set_shell_config null distro" "$(bad set_shell_config '{"config":{"defaultShell":"cmd","wslDistro":null}}')" \
  'invalid args `config` for command `set_shell_config`: invalid type: null, expected a string'

# get_model on a fixture transcript: only the newest project folder is searched.
proj="$HOME/.claude/projects"
mkdir -p "$proj/-old" "$proj/-new"
printf '%s\n' '{"message":{"model":"claude-haiku-4"}}' > "$proj/-old/a.jsonl"
printf '%s\n' '{"message":{"model":"claude-sonnet-4-5-20250929"}}' '{"message":{"role":"user"}}' 'not json' > "$proj/-new/b.jsonl"
touch -d '2026-01-01' "$proj/-old/a.jsonl"; touch -d '2025-01-01' "$proj/-old"; touch -d '2025-06-01' "$proj/-new"
expect_eq "get_model" "$(ok get_model '{}')" '"sonnet"'
printf '%s\n' '{"message":{"model":"Custom-Model-X"}}' >> "$proj/-new/b.jsonl"; touch -d '2025-06-01' "$proj/-new"
expect_eq "get_model other name" "$(ok get_model '{}')" '"Custom-Model-X"'
printf '\xff\xfe\n' > "$proj/-new/c.jsonl"; touch -d '2025-06-01' "$proj/-new"
bad get_model '{}' >/dev/null

# WSL mode: the distribution comes from "wsl.exe -l -q" in UTF-16LE with a byte-order mark.
rm -rf "$HOME/.claude"
export WSL_STANDIN_DIR="$TMP/wsl"
mkdir -p "$WSL_STANDIN_DIR"
export PATH="$MARNEL_SRC/tests/standins/core:$PATH"
printf 'docker-desktop\r\nDocker-Data\r\nUbuntu-24.04\r\n' | iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } > "$WSL_STANDIN_DIR/list.bin"
printf '/home/me\n' > "$WSL_STANDIN_DIR/home"
share="$TMP/share"
mkdir -p "$share/Ubuntu-24.04/home/me/.claude/projects/-p"
printf '%s\n' '{"message":{"model":"claude-opus-4-1"}}' > "$share/Ubuntu-24.04/home/me/.claude/projects/-p/s.jsonl"
echo '{"defaultShell":"wsl"}' > "$HOME/.marnel/shell.json"
expect_eq "WSL claude home" "$("$INVOKE" --wsl-share-root "$share" get_model '{}')" '"opus"'
expect_contains "distribution chosen" "$(cat "$WSL_STANDIN_DIR/log")" "-d Ubuntu-24.04 -e sh -c echo \$HOME"
# The distribution's home without .claude: the profile's .claude.
rm -rf "$share/Ubuntu-24.04/home/me/.claude"
mkdir -p "$HOME/.claude/projects/-h"
printf '%s\n' '{"message":{"model":"claude-haiku-3"}}' > "$HOME/.claude/projects/-h/x.jsonl"
expect_eq "fallback to profile" "$("$INVOKE" --wsl-share-root "$share" get_model '{}')" '"haiku"'

finish
