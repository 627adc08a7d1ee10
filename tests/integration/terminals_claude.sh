#!/usr/bin/env bash
# Terminals that run the agent: continue, resume, new session, its arguments and environment,
# and typing into it.
source "$MARNEL_SRC/tests/standins/terminals/harness.sh"

proj="$T/proj"; mkdir -p "$proj"
folder=$(project_folder_for "$proj")
echo '{"sessionId":"s1"}' > "$folder/s1.jsonl"
fresh="$T/fresh"; mkdir -p "$fresh"

start_invoke

# A project with sessions continues the latest one; the terminal variables are set.
expect_ok pty_spawn "{\"id\":\"c\",\"cols\":80,\"rows\":24,\"cwd\":\"$proj\"}"
wait_text c CLAUDE-READY
term_text c | grep -qx 'CLAUDE-ARGC:1' || fail "claude -c: wrong argument count"
term_text c | grep -qx 'CLAUDE-ARG:\[-c\]' || fail "claude -c expected"
term_text c | grep -qx 'CLAUDE-ENV:TERM=xterm-256color COLORTERM=truecolor FORCE_COLOR=1 CLICOLOR=1 CLICOLOR_FORCE=1 TEAMS=unset' \
  || fail "terminal environment"
term_text c | grep -qx "CLAUDE-CWD:$proj" || fail "working directory"

# Typing reaches the agent.
expect_ok pty_write '{"id":"c","data":"hello there\n"}'
wait_text c 'CLAUDE-ECHO:hello there'

# A known session is resumed, whatever the arguments; the agent-teams switch is passed on.
expect_ok pty_spawn "{\"id\":\"r\",\"cols\":80,\"rows\":24,\"cwd\":\"$proj\",\"sessionId\":\"s1\",\"args\":[\"--model\",\"x\"],\"enableAgentTeams\":true}"
wait_text r CLAUDE-READY
term_text r | grep -qx 'CLAUDE-ARGC:2' || fail "resume: wrong argument count"
term_text r | grep -q 'CLAUDE-ARG:\[--resume\]' || fail "resume expected"
term_text r | grep -q 'CLAUDE-ARG:\[s1\]' || fail "resume s1 expected"
term_text r | grep -q 'TEAMS=1$' || fail "agent teams switch"

# An unknown session falls back to continuing; an id that is no plain id is never used.
expect_ok pty_spawn "{\"id\":\"u\",\"cols\":80,\"rows\":24,\"cwd\":\"$proj\",\"sessionId\":\"nope\"}"
wait_text u CLAUDE-READY
term_text u | grep -qx 'CLAUDE-ARG:\[-c\]' || fail "unknown session: claude -c expected"
touch "$folder/x;touch $T\/pwned.jsonl" 2>/dev/null || true
expect_ok pty_spawn "{\"id\":\"bad\",\"cols\":80,\"rows\":24,\"cwd\":\"$proj\",\"sessionId\":\"x;touch $T/pwned\"}"
wait_text bad CLAUDE-READY
term_text bad | grep -qx 'CLAUDE-ARG:\[-c\]' || fail "a session id with shell syntax must not be used"

# Without sessions a new one starts; arguments arrive one each, shell syntax in them inert.
expect_ok pty_spawn "{\"id\":\"n\",\"cols\":80,\"rows\":24,\"cwd\":\"$fresh\",\"args\":[\"--model\",\"opus\",\"two words\",\"\$(touch $T/pwned)\",\"it's\"]}"
wait_text n CLAUDE-READY
expected=$'CLAUDE-ARGC:5\nCLAUDE-ARG:[--model]\nCLAUDE-ARG:[opus]\nCLAUDE-ARG:[two words]\nCLAUDE-ARG:[$(touch '"$T"$'/pwned)]\nCLAUDE-ARG:[it\'s]'
[ "$(term_text n | grep '^CLAUDE-ARG')" = "$expected" ] || fail "arguments: $(term_text n | grep '^CLAUDE-ARG')"
expect_ok pty_spawn "{\"id\":\"e\",\"cols\":80,\"rows\":24,\"cwd\":\"$fresh\",\"args\":[]}"
wait_text e CLAUDE-READY
term_text e | grep -qx 'CLAUDE-ARGC:0' || fail "no sessions: plain claude expected"
[ ! -e "$T/pwned" ] || fail "an argument ran as a command"

# When the agent ends, its terminal goes on as a login shell.
expect_ok pty_write '{"id":"e","data":"exit\n"}'
wait_text e 'CLAUDE-ECHO:exit'
expect_ok pty_write '{"id":"e","data":"echo shell-$((6*7))\n"}'
wait_text e 'shell-42'

# Argument errors name the key.
expect_error pty_spawn '{"id":"x","cols":80,"rows":24,"enableAgentTeams":"yes"}' \
  'invalid args `enableAgentTeams` for command `pty_spawn`: invalid type: string "yes", expected a boolean'
expect_error pty_spawn '{"id":"x","cols":80,"rows":24,"args":"--shell-only"}' \
  'invalid args `args` for command `pty_spawn`: invalid type: string "--shell-only", expected a sequence'

for id in c r u bad n e; do expect_ok pty_kill "{\"id\":\"$id\"}"; done
echo PASS
