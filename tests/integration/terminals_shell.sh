#!/usr/bin/env bash
# Plain shells: size changes, exit reports, errors, and the recorded working directory.
source "$MARNEL_SRC/tests/standins/terminals/harness.sh"

start_invoke

# Ends the running marnel-invoke, so that the next start_invoke begins a fresh one (in the caller's
# folder and environment).
stop_invoke() {
  exec 3>&-
  wait "$INVOKE_PID" || true
  INVOKE_PID=
  rm -f "$T/in"; SEQ=0
}

expect_ok pty_spawn '{"id":"s","cols":80,"rows":24,"args":["--shell-only"],"defaultShell":"git-bash"}'
expect_ok pty_write '{"id":"s","data":"echo plain-$((2+3))\n"}'
wait_text s plain-5
term_text s | grep -q CLAUDE- && fail "a plain shell ran the agent"

expect_ok pty_resize '{"id":"s","cols":100,"rows":30}'
expect_ok pty_write '{"id":"s","data":"stty size\n"}'
wait_text s '30 100'

# The recorded directory: this process's own when none was given; replaced as given.
here=$(pwd)
call pty_get_cwd '{"id":"s"}'
[ "$ANSWER" = "ok \"$here\"" ] || fail "get_cwd: $ANSWER"
expect_ok pty_set_cwd '{"id":"s","cwd":"C:\\work\\app\\"}'
call pty_get_cwd '{"id":"s"}'
[ "$ANSWER" = 'ok "C:\\work\\app\\"' ] || fail "set_cwd kept the text: $ANSWER"

# The shell ends: one exit report; the id stays until kill; kill brings the reader's report.
expect_ok pty_write '{"id":"s","data":"exit\n"}'
wait_exits s 1
sleep 0.3
[ "$(exit_count s)" -eq 1 ] || fail "one exit report before kill"
expect_ok pty_get_cwd '{"id":"s"}'
expect_ok pty_kill '{"id":"s"}'
wait_exits s 2
expect_error pty_kill '{"id":"s"}' 'PTY not found'

# Unknown ids, and argument errors before any lookup.
expect_error pty_write '{"id":"nope","data":"x"}' 'PTY not found'
expect_error pty_resize '{"id":"nope","cols":1,"rows":1}' 'PTY not found'
expect_error pty_get_cwd '{"id":"nope"}' 'PTY not found'
expect_error pty_set_cwd '{"id":"nope","cwd":"x"}' 'PTY not found'
expect_error pty_resize '{"id":"nope","cols":70000,"rows":24}' \
  'invalid args `cols` for command `pty_resize`: invalid value: integer `70000`, expected u16'
expect_error pty_resize '{"id":"nope","cols":-1,"rows":24}' \
  'invalid args `cols` for command `pty_resize`: invalid value: integer `-1`, expected u16'
expect_error pty_spawn '{"id":"x","cols":70000,"rows":24}' \
  'invalid args `cols` for command `pty_spawn`: invalid value: integer `70000`, expected u16'
expect_error pty_write '{"id":"nope"}' \
  'invalid args `data` for command `pty_write`: command pty_write missing required key data'
expect_error pty_set_cwd '{"id":"nope"}' \
  'invalid args `cwd` for command `pty_set_cwd`: command pty_set_cwd missing required key cwd'

# Where wsl.exe exists, the WSL kind runs it with the configured distribution and the command
# line for sh inside it; without a configured distribution the arguments begin with "--".
mkdir -p "$T/wslbin"
cat > "$T/wslbin/wsl.exe" <<'WSL'
#!/bin/bash
for a in "$@"; do printf 'WSL-ARG:[%s]\n' "$a"; done
echo WSL-READY
exec sleep 1000
WSL
chmod +x "$T/wslbin/wsl.exe"
stop_invoke
PATH="$T/wslbin:$PATH" start_invoke
expect_ok pty_spawn '{"id":"w","cols":80,"rows":24,"defaultShell":"wsl"}'
wait_text w WSL-READY
expected=$'WSL-ARG:[--]\nWSL-ARG:[sh]\nWSL-ARG:[-l]\nWSL-ARG:[-c]\nWSL-ARG:[claude; exec "$SHELL" -l]'
[ "$(term_text w | grep '^WSL-ARG')" = "$expected" ] || fail "wsl.exe arguments: $(term_text w | grep '^WSL-ARG')"
mkdir -p "$HOME/.marnel"
echo '{"defaultShell":"powershell","wslDistro":"Ubuntu"}' > "$HOME/.marnel/shell.json"
expect_ok pty_spawn '{"id":"w2","cols":80,"rows":24,"defaultShell":"wsl","args":["--shell-only"]}'
wait_text w2 WSL-READY
expected=$'WSL-ARG:[-d]\nWSL-ARG:[Ubuntu]\nWSL-ARG:[--]\nWSL-ARG:[sh]\nWSL-ARG:[-l]\nWSL-ARG:[-c]\nWSL-ARG:[exec "$SHELL" -l]'
[ "$(term_text w2 | grep '^WSL-ARG')" = "$expected" ] || fail "wsl.exe arguments: $(term_text w2 | grep '^WSL-ARG')"
expect_ok pty_kill '{"id":"w"}'
expect_ok pty_kill '{"id":"w2"}'

# A directory that does not exist fails the spawn and registers nothing.
expect_error pty_spawn '{"id":"d","cols":80,"rows":24,"cwd":"/no/such/dir","args":["--shell-only"]}' \
  'No such file or directory (os error 2)'
expect_error pty_get_cwd '{"id":"d"}' 'PTY not found'

# The program found is the program started: with an empty PATH entry and no wsl.exe elsewhere,
# neither the wsl.exe in the app's own folder nor the one in the terminal's folder runs (the
# host's shell does).
for d in "$T/app" "$T/proj"; do
  mkdir -p "$d"
  printf '#!/bin/sh\necho "%s" >>"%s"\necho WSL-RAN\n' "$d" "$T/ran" > "$d/wsl.exe"
  chmod +x "$d/wsl.exe"
done
stop_invoke
cd "$T/app"
PATH=":$PATH" start_invoke
cd - > /dev/null
expect_ok pty_spawn "{\"id\":\"p\",\"cols\":80,\"rows\":24,\"cwd\":\"$T/proj\",\"defaultShell\":\"wsl\"}"
wait_text p CLAUDE-READY
[ -e "$T/ran" ] && fail "a wsl.exe of a working folder ran: $(cat "$T/ran")"
expect_ok pty_kill '{"id":"p"}'

# The shell the agent's terminal comes back to is the one started: with a relative SHELL in the
# app's environment (refused when the shell is chosen), neither the app's folder's nor the
# project's own "bash" runs, and the terminal's SHELL names the program that runs it.
for d in "$T/app" "$T/proj"; do
  printf '#!/bin/sh\necho "%s" >>"%s"\necho FAKE-SHELL-RAN\nexec sleep 1000\n' "$d" "$T/ran-shell" > "$d/bash"
  chmod +x "$d/bash"
done
stop_invoke
cd "$T/app"
SHELL=./bash start_invoke
cd - > /dev/null
expect_ok pty_spawn "{\"id\":\"b\",\"cols\":80,\"rows\":24,\"cwd\":\"$T/proj\"}"
wait_text b CLAUDE-READY
expect_ok pty_write '{"id":"b","data":"exit\n"}'
wait_text b 'CLAUDE-ECHO:exit'
expect_ok pty_write '{"id":"b","data":"echo \"SHELL=[$SHELL] RUNS=[$(readlink /proc/$$/exe)] $((6*7))\"\n"}'
wait_text b '] 42'
[ -e "$T/ran-shell" ] && fail "a bash of a working folder ran: $(cat "$T/ran-shell")"
line=$(term_text b | grep -ao 'SHELL=\[[^]]*\] RUNS=\[[^]]*\] 42' | tail -n 1)
case $line in "SHELL=[/"*) ;; *) fail "the terminal's SHELL is not absolute: $line" ;; esac
shell=${line#SHELL=[}; shell=${shell%%]*}
[ "$(readlink -f "$shell")" = "$(readlink -f "$(getent passwd "$(id -u)" | cut -d: -f7)")" ] \
  || fail "the terminal's SHELL is not the user's shell that was started: $line"
[ "$line" = "SHELL=[$shell] RUNS=[$(readlink -f "$shell")] 42" ] || fail "SHELL is not the program that runs: $line"
expect_ok pty_kill '{"id":"b"}'
echo PASS
