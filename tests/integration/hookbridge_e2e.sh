#!/usr/bin/env bash
# The agent's side of the hook bridge, end to end: the set-up registers the hook and the status
# line, the registered commands run with their input on stdin as the agent runs them, and the
# app's commands answer what they wrote. The home folder has a space and an apostrophe in it.
set -euo pipefail
invoke="$MARNEL_BIN/marnel-invoke"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/o'brien home"
mkdir -p "$HOME"
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$("$invoke" setup_session_hooks '{"projectPath":"/anywhere"}')" = null ] || fail "setup_session_hooks"
[ "$("$invoke" setup_statusline)" = null ] || fail "setup_statusline"
settings="$HOME/.claude/settings.json"

for event in SessionStart SessionEnd Stop Notification PermissionRequest UserPromptSubmit; do
  cmd=$(jq -r --arg e "$event" '.hooks[$e][-1].hooks[0].command' "$settings")
  case "$cmd" in *'.marnel/hooks/session-hook.sh'*) ;; *) fail "$event: $cmd" ;; esac
done
cmd=$(jq -r '.hooks.UserPromptSubmit[-1].hooks[0].command' "$settings")

# The agent runs the command through a shell with the event's JSON on standard input.
event='{"hook_event_name":"UserPromptSubmit","session_id":"s-1","transcript_path":"/t/s-1.jsonl","cwd":"/p","prompt":"hi }{ there","permission_mode":"default"}'
printf '%s' "$event" | sh -c "$cmd"
printf '%s' '{"hook_event_name":"Stop","session_id":"s-1","stop_hook_active":false}' | bash -c "$cmd"

got=$("$invoke" read_session_events)
want='[{"hook_event_name":"UserPromptSubmit","session_id":"s-1","transcript_path":"/t/s-1.jsonl","source":null,"reason":null,"cwd":"/p","model":null,"stop_reason":null,"tool_name":null,"message":null},{"hook_event_name":"Stop","session_id":"s-1","transcript_path":null,"source":null,"reason":null,"cwd":null,"model":null,"stop_reason":null,"tool_name":null,"message":null}]'
[ "$got" = "$want" ] || fail "read_session_events answered $got"
[ "$("$invoke" read_session_events)" = "[]" ] || fail "events answered twice"
[ -f "$HOME/.marnel/session-event.json" ] && [ ! -s "$HOME/.marnel/session-event.json" ] || fail "event file not left empty"

# The status line: the agent pipes its status document into the command.
status_cmd=$(jq -r '.statusLine.command' "$settings")
printf '%s' '{"session_id":"s-1","model":{"id":"claude-x","display_name":"X"},"cost":{"total_cost_usd":0.5}}' | sh -c "$status_cmd"
[ "$("$invoke" read_status_data)" = '{"cost":{"total_cost_usd":0.5},"model":{"display_name":"X","id":"claude-x"},"session_id":"s-1"}' ] \
  || fail "read_status_data"

# The app's own entries are not listed as the user's hooks.
[ "$("$invoke" get_hooks '{"projectPath":null}')" = "[]" ] || fail "get_hooks lists the app's hook"
echo "ok"
