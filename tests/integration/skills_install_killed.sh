#!/usr/bin/env bash
# An install whose app is killed while the installer is halfway: the installer is not taken down
# with it (its output goes nowhere it could die writing to), finishes, and the skill is listed
# whole. The stand-in installer writes a first file, waits for the test, says so, then writes the
# rest.
source "$(dirname "$0")/lib.bash"
STANDINS="$MARNEL_SRC/tests/standins/skills"
mkdir -p "$TMP/bin" "$TMP/proj" "$TMP/hold"
ln -s "$STANDINS/npx" "$TMP/bin/npx"
mkfifo "$TMP/hold/go"
export PATH="$TMP/bin:/usr/bin:/bin" NPX_LOG="$TMP/npx.log" NPX_WRITES_SKILL=1 NPX_HOLD="$TMP/hold"
args="{\"source\":\"acme/agent-skills\",\"skillId\":\"acme/agent-skills/pdf-tools\",\"scope\":\"project\",\"projectPath\":\"$TMP/proj\"}"
"$INVOKE" install_skill_from_quorvel "$args" >/dev/null 2>&1 &
app=$!
# Waits for states, each with a last-resort guard of minutes that a loaded machine never needs.
for _ in $(seq 6000); do [ -s "$TMP/hold/started" ] && break; sleep 0.05; done
[ -s "$TMP/hold/started" ] || { fail "the installer never started"; finish; }
installer=$(cat "$TMP/hold/started")
kill -KILL "$app"
wait "$app" 2>/dev/null || true
echo go >"$TMP/hold/go"
gone() { [ ! -e "/proc/$installer" ] || [ "$(sed 's/.*) //' "/proc/$installer/stat" 2>/dev/null | cut -c1)" = Z ]; }
for _ in $(seq 6000); do { [ -e "$TMP/hold/done" ] || gone; } && break; sleep 0.05; done
[ -e "$TMP/hold/done" ] || fail "the installer died with the app"
expect_eq "listed" "$(ok get_skills "{\"projectPath\":\"$TMP/proj\"}" | jq -r '.[] | select(.scope=="project") | .name')" pdf-tools
[ -f "$TMP/proj/.claude/skills/pdf-tools/part.txt" ] || fail "the skill lost its first file"
finish
