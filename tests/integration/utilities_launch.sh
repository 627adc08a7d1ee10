#!/usr/bin/env bash
# The desktop utilities through marnel-invoke, with stand-in programs that log their argv:
# editors, the file manager, the sound player, the capture tool and the claude lookup.
set -uo pipefail
INVOKE="$MARNEL_BIN/marnel-invoke"
STANDIN="$MARNEL_SRC/tests/standins/utilities/argv-log"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
export HOME="$T/home" STANDIN_LOG="$T/log"
mkdir -p "$HOME"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# bin NAMES...: a fresh PATH folder holding stand-ins under those names.
bin() {
  rm -rf "$T/bin"; mkdir -p "$T/bin"
  for n in "$@"; do ln -s "$STANDIN" "$T/bin/$n"; done
}
# inv NAME JSON: runs one command with only the stand-ins on PATH; sets OUT, ERR, RC.
inv() {
  : >"$STANDIN_LOG"
  OUT=$(env -u USERPROFILE PATH="$T/bin" "$INVOKE" "$1" "$2" 2>"$T/err"); RC=$?
  ERR=$(cat "$T/err")
}
# The launched program runs detached: wait until it has logged.
logged() {
  local deadline=$((SECONDS + 120))
  until [ -s "$STANDIN_LOG" ] || [ $SECONDS -ge $deadline ]; do sleep 0.05; done
  cat "$STANDIN_LOG"
}

ENOENT="No such file or directory (os error 2)"

# open_in_editor: present stand-ins | arguments | logged argv or the error text
while IFS='|' read -r present args want; do
  [ -z "$present$args" ] && continue
  bin $present
  inv open_in_editor "$args"
  if [[ $want == '['* ]]; then
    [ $RC -eq 0 ] && [ "$OUT" = null ] || { fail "open_in_editor $args: rc=$RC $ERR"; continue; }
    got=$(logged)
    [ "$got" = "$want" ] || fail "open_in_editor $args: argv $got, want $want"
  else
    [ $RC -eq 1 ] && [ "$ERR" = "$want" ] || fail "open_in_editor $args: got rc=$RC '$ERR', want '$want'"
    sleep 0.1; [ -s "$STANDIN_LOG" ] && fail "open_in_editor $args started $(cat "$STANDIN_LOG")"
  fi
done <<EOF2
code|{"filePath":"/p/a b.rs","lineNumber":42,"editor":"code"}|["code","-g","/p/a b.rs:42"]
code.cmd|{"filePath":"x","editor":"Code"}|["code.cmd","-g","x:1"]
code.cmd|{"filePath":"x","lineNumber":null,"editor":"unknown"}|["code.cmd","-g","x:1"]
|{"filePath":"x","editor":""}|Editor not found. Tried: code, code.cmd. Last error: 'code.cmd': $ENOENT
code|{"filePath":"x","editor":"zed"}|Editor not found. Tried: zed. Last error: 'zed': $ENOENT
zed|{"filePath":"x","lineNumber":0,"editor":"zed"}|["zed","x:0"]
subl.exe|{"filePath":"x","lineNumber":5,"editor":"sublime"}|["subl.exe","x:5"]
cursor|{"filePath":"x","lineNumber":5,"editor":"cursor","customCommand":"zed {file}"}|["cursor","-g","x:5"]
code|{"filePath":"--reuse-window","editor":"code"}|["code","-g","./--reuse-window:1"]
xdg-open|{"filePath":"/p/src/a b.rs","lineNumber":9,"editor":"finder"}|["xdg-open","/p/src"]
xdg-open|{"filePath":"a.rs","editor":"finder"}|["xdg-open","."]
|{"filePath":"a.rs","editor":"finder"}|Failed to reveal in Explorer: $ENOENT
myed|{"filePath":"/p/my {line} file.rs","lineNumber":7,"editor":"custom","customCommand":"myed +{line} {file}"}|["myed","+7","/p/my {line} file.rs"]
myed|{"filePath":"-rf","editor":"custom","customCommand":"myed {file}"}|["myed","./-rf"]
myed|{"filePath":"x","editor":"custom","customCommand":null}|Custom command not provided
myed|{"filePath":"x","editor":"custom","customCommand":" \t "}|Empty command
myed|{"filePath":"x","editor":"custom","customCommand":"nosuch --flag {file}"}|Failed to execute custom command 'nosuch': $ENOENT
myed|{"filePath":"x","editor":"custom","customCommand":"myed\u0000 -rf {file}"}|invalid args \`customCommand\` for command \`open_in_editor\`: invalid value: string "myed\\0 -rf {file}", expected a command line without NUL bytes
cursor|{"filePath":"x","editor":"cursor","customCommand":"myed\u0000"}|["cursor","-g","x:1"]
EOF2

# start_native_capture
caps="$HOME/.marnel/captures"
bin
inv start_native_capture '{}'
[ $RC -eq 1 ] && [ "$ERR" = "Failed to run screencapture: $ENOENT" ] || fail "capture without tool: $RC '$ERR'"
[ -d "$caps" ] || fail "capture without tool did not create $caps"

bin screencapture
for mode in write none late; do
  STANDIN_CAPTURE=$mode inv start_native_capture '{}'
  argv=$(cat "$STANDIN_LOG")
  if [ $mode = write ]; then
    path=$(jq -r . <<<"$OUT")
    [[ $RC -eq 0 && $path =~ ^$caps/capture_[0-9]+\.png$ && -f $path ]] || fail "capture write: $RC '$OUT' '$ERR'"
    [ "$argv" = "$(jq -cn --arg p "$path" '["screencapture","-i","-x",$p]')" ] || fail "capture argv $argv"
  else
    [ $RC -eq 1 ] && [ "$ERR" = "Capture cancelled" ] || fail "capture $mode: $RC '$OUT' '$ERR'"
  fi
done
# A quote in the path reaches the tool and the answer unchanged.
qhome="$T/it's home"; mkdir -p "$qhome"
OUT=$(HOME="$qhome" STANDIN_CAPTURE=write env -u USERPROFILE PATH="$T/bin" "$INVOKE" start_native_capture '{}')
[[ $(jq -r . <<<"$OUT") == "$qhome/.marnel/captures/capture_"*.png ]] || fail "capture quoted home: $OUT"
# The captures folder cannot be made when ~/.marnel is a file.
fhome="$T/fhome"; mkdir -p "$fhome"; : >"$fhome/.marnel"
ERR=$(HOME="$fhome" env -u USERPROFILE PATH="$T/bin" "$INVOKE" start_native_capture '{}' 2>&1 >/dev/null)
[[ $ERR == "Failed to create captures directory: "* ]] || fail "capture folder: $ERR"

# play_notification_sound: the sound theme's file on the first player found; none: an error.
share="$T/share/sounds/freedesktop/stereo"; mkdir -p "$share"; : >"$share/complete.oga"
export XDG_DATA_DIRS="$T/share"
bin paplay
inv play_notification_sound '{}'
[ $RC -eq 0 ] && [ "$OUT" = null ] || fail "sound: $RC '$ERR'"
[ "$(logged)" = "[\"paplay\",\"$share/complete.oga\"]" ] || fail "sound argv $(cat "$STANDIN_LOG")"
bin
inv play_notification_sound '{}'
[ $RC -eq 1 ] && [ "$ERR" = "Failed to play sound: $ENOENT" ] || fail "sound without player: $RC '$ERR'"

# check_claude_installed: an install location, else the PATH lookup.
prof="$T/profile"; winget="$prof/AppData/Local/Microsoft/WinGet/Links"
bin
[ "$(env -u USERPROFILE PATH="$T/bin" "$INVOKE" check_claude_installed)" = false ] || fail "claude: not installed"
mkdir -p "$winget"; : >"$winget/claude.exe"
[ "$(USERPROFILE="$prof" PATH="$T/bin" "$INVOKE" check_claude_installed)" = true ] || fail "claude: winget location"
bin claude
[ "$(env -u USERPROFILE PATH="$T/bin" "$INVOKE" check_claude_installed)" = true ] || fail "claude: on PATH"

# set_window_vibrancy answers null and needs its argument.
inv set_window_vibrancy '{"enabled":true}'
[ $RC -eq 0 ] && [ "$OUT" = null ] || fail "vibrancy: $RC '$ERR'"
inv set_window_vibrancy '{}'
[ $RC -eq 1 ] && [[ $ERR == *"enabled"* ]] || fail "vibrancy without enabled: $RC '$ERR'"

# get_confinement_notice: the line for a kernel without Landlock, with --no-confinement as on
# one; without the flag, empty where this kernel answers Landlock's version probe (the system
# call that makes a ruleset, asked for its ABI), and the line where it does not.
notice='"Confinement of repository reads: not available on this kernel"'
abi=$(/usr/bin/python3 -c 'import ctypes; print(ctypes.CDLL(None).syscall(444, None, ctypes.c_size_t(0), ctypes.c_uint32(1)))')
here=$notice; [ "$abi" -gt 0 ] && here='""'
for row in "--no-confinement|$notice" "|$here"; do
  flag=${row%%|*} want=${row#*|}
  got=$("$INVOKE" $flag get_confinement_notice 2>&1)
  [ "$got" = "$want" ] || fail "confinement notice ${flag:-unflagged}: '$got', want '$want'"
done

[ $fails -eq 0 ] && echo "all utilities cases passed"
exit $((fails > 0))
