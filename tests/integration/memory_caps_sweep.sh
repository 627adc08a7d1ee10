#!/usr/bin/env bash
# Twenty everyday calls (sessions listing and search, git, MCP, skills, agents, teams,
# settings, hooks, ...) in one marnel-invoke script under address-space caps (ulimit -v) swept
# upward from the least the program starts in. Under every cap the process ends by itself with
# no signal and no core, and every call answers exactly once: its result, or that memory ran
# out. The data is small: what runs out is the room beyond start-up, which the calls' threads,
# buffers and answers take in turn as the cap grows, so each call meets memory running out at
# some step of its own work in one cap or another.
source "$(dirname "$0")/lib.bash"
git_identity

# --- A home of an everyday user, and a repository with a change ---------------------------------
P="$HOME/.claude/projects/-work-app"
mkdir -p "$P"
for i in 1 2 3 4 5 6; do
  {
    printf '{"type":"user","sessionId":"s%d","cwd":"/work/app","message":{"role":"user","content":"find the needle %d"}}\n' "$i" "$i"
    printf '{"type":"assistant","sessionId":"s%d","message":{"role":"assistant","content":[{"type":"text","text":"the needle is here"}]}}\n' "$i"
  } >"$P/s$i.jsonl"
done
printf '{"version":1,"originalPath":"/work/app","entries":[{"sessionId":"s1","fullPath":"%s/s1.jsonl","summary":"first"}]}' "$P" \
  >"$P/sessions-index.json"
mkdir -p "$HOME/.claude/projects/-work-other"
printf '{"type":"user","sessionId":"o1","message":{"role":"user","content":"another needle"}}\n' >"$HOME/.claude/projects/-work-other/o1.jsonl"
mkdir -p "$HOME/.claude/skills/tidy" "$HOME/.claude/agents" "$HOME/.claude/teams/crew/inboxes" "$HOME/.claude/plugins"
printf -- '---\nname: tidy\ndescription: Tidies\n---\nBody\n' >"$HOME/.claude/skills/tidy/SKILL.md"
printf -- '---\nname: helper\ndescription: Helps\n---\n' >"$HOME/.claude/agents/helper.md"
echo '{"name":"crew","members":[{"agentId":"lead@crew","name":"lead","agentType":"team-lead"}]}' >"$HOME/.claude/teams/crew/config.json"
echo '[{"from":"lead","text":"go","color":"green"}]' >"$HOME/.claude/teams/crew/inboxes/lead.json"
echo '{"version":2,"plugins":{}}' >"$HOME/.claude/plugins/installed_plugins.json"
cat >"$HOME/.claude/settings.json" <<'JSON'
{"permissions": {"allow": ["Bash(ls)"]},
 "hooks": {"Stop": [{"matcher": "", "hooks": [{"type": "command", "command": "true"}]}]}}
JSON
echo '{"mcpServers":{"notes":{"command":"npx","args":["notes-mcp"]}}}' >"$HOME/.claude.json"
R="$TMP/repo"
git init -q "$R"
printf 'one\ntwo\n' >"$R/a.txt"
git -C "$R" add a.txt && git -C "$R" commit -q -m first
printf 'one\nthree\n' >"$R/a.txt"
echo new >"$R/b.txt"

script="$TMP/calls.jsonl"
jq -nc --arg r "$R" '
  {cmd:"get_sessions",args:{projectPath:"/work/app"}},
  {cmd:"get_sessions",args:{}},
  {cmd:"search_sessions",args:{query:"needle",onResult:"__CHANNEL__:1"}},
  {cmd:"search_sessions",args:{limit:3,onResult:"__CHANNEL__:2"}},
  {cmd:"get_last_message",args:{sessionId:"s2"}},
  {cmd:"get_git_status",args:{projectPath:$r}},
  {cmd:"get_git_commits",args:{projectPath:$r,limit:10,allBranches:true}},
  {cmd:"get_git_branches",args:{projectPath:$r}},
  {cmd:"get_git_diff",args:{projectPath:$r}},
  {cmd:"get_mcp_servers",args:{projectPath:$r}},
  {cmd:"get_available_mcp_servers",args:{}},
  {cmd:"get_skills",args:{projectPath:$r}},
  {cmd:"get_agents",args:{projectPath:$r}},
  {cmd:"scan_all_teams",args:{}},
  {cmd:"get_plugins",args:{projectPath:$r}},
  {cmd:"get_permissions",args:{projectPath:$r}},
  {cmd:"get_hooks",args:{projectPath:$r}},
  {cmd:"get_config",args:{}},
  {cmd:"get_model",args:{}},
  {cmd:"read_session_events",args:{}}
' >"$script"
calls=$(wc -l <"$script")

# The script's run under a cap of $1 KiB; its exit code in $TMP/rc, what it printed in
# $TMP/out and $TMP/err. A core, where the system writes one into the folder a process runs in,
# lands in $TMP/cores (a signal shows in the exit code either way). A run that never ends is
# stopped long after a loaded machine would have answered.
mkdir -p "$TMP/cores"
run_capped() {
  set +e
  (cd "$TMP/cores" && { ulimit -c unlimited 2>/dev/null || true; } && ulimit -v "$1" &&
    exec timeout 300 "$INVOKE" --script) <"$script" >"$TMP/out" 2>"$TMP/err"
  echo $? >"$TMP/rc"
  set -e
}

# --- Start-up size: the least cap (in 256 KiB steps) under which the program answers a call ----
# Below it the loader, or a library's own start before the program's (GLib's), gives up first.
answers() {
  set +e
  { (ulimit -v "$1" && exec "$INVOKE" get_shell_config) >/dev/null 2>&1; } 2>/dev/null
  local rc=$?
  set -e
  [ "$rc" = 0 ] || [ "$rc" = 1 ]
}
lo=16384 hi=1048576
answers "$hi" || { fail "the program answers nothing under 1 GiB"; finish; }
while [ $((hi - lo)) -gt 256 ]; do
  mid=$(((lo + hi) / 2))
  if answers "$mid"; then hi=$mid; else lo=$mid; fi
done
start=$hi

# The error texts of memory running out: the call's own, or a worker thread the system would
# not start.
memory_error() {
  case "$1" in
    "Out of memory" | "Failed to start a worker: "*) return 0 ;;
  esac
  return 1
}

# --- The sweep: from start-up size upward, finely where start-up itself runs out, then through
# the room a worker's stack takes (8 MiB), then in steps of 4 MiB through where the calls' own
# work (their threads, buffers and answers) runs out, and last with room to spare -------------
ran_out=0 mixed=0
for extra_kib in 0 256 4096 $(seq 8192 4096 65536) 131072 1048576; do
  cap=$((start + extra_kib))
  results=0 errors=0
  label="cap start-up + $((extra_kib / 1024)).$((extra_kib % 1024 * 10 / 1024)) MiB"
  run_capped "$cap"
  rc=$(cat "$TMP/rc")
  case "$rc" in
    0 | 2) ;;  # 2: a line memory ran out on before its call was made, answered as such
    124) fail "$label: no answer within 300 s" ;;
    *) fail "$label: the process ended with $rc: $(tail -c 300 "$TMP/err")" ;;
  esac
  for n in $(seq 1 "$calls"); do
    lines=$(grep -c "\"seq\":$n[,}]" "$TMP/out" || true)
    if [ "$lines" != 1 ]; then
      fail "$label: call $n ($(sed -n "${n}p" "$script" | jq -r .cmd)) answered $lines times"
      continue
    fi
    answer=$(grep "\"seq\":$n[,}]" "$TMP/out")
    if [ "$(jq -r 'has("ok")' <<<"$answer")" = true ]; then
      results=$((results + 1))
      continue
    fi
    error=$(jq -r .error <<<"$answer")
    if memory_error "$error"; then
      errors=$((errors + 1))
    else
      fail "$label: call $n ($(sed -n "${n}p" "$script" | jq -r .cmd)) answered $error"
    fi
  done
  [ -z "$(ls -A "$TMP/cores")" ] || fail "$label: a core was written: $(ls "$TMP/cores")"
  rm -f "$TMP/cores"/*
  ran_out=$((ran_out + errors))
  # Some calls answered and some ran out: memory ran out in the midst of the calls' work.
  [ "$results" -gt 0 ] && [ "$errors" -gt 0 ] && mixed=$((mixed + 1))
done
[ "$ran_out" -gt 0 ] || fail "no call ran out of memory under any cap: the sweep showed nothing"
[ "$mixed" -gt 0 ] || fail "no cap had calls answer and calls run out: memory never ran out in the midst of them"
# Under the last cap there is room for every call: each answered its result.
expect_eq "room to spare: answers" "$(grep -c '"ok":' "$TMP/out" || true)" "$calls"

# --- A listing whose project index runs out of memory while it is read -------------------------
# An index of 12 MB beside the sessions: the caps leave the listing room for everything but the
# tree of the index, or for that too. Memory that runs out in the midst of the read is the call's
# "Out of memory" (it is thrown through the folder's read-once guard, which must not need memory
# of its own to pass it on), and with room the listing answers its rows.
{
  printf '{"version":1,"originalPath":"/work/app","entries":['
  filler=$(printf 'x%.0s' $(seq 1 2000))
  for i in $(seq 1 6000); do printf '{"sessionId":"i%d","fullPath":"/x","summary":"%s"},' "$i" "$filler"; done
  printf '{"sessionId":"s1","fullPath":"%s/s1.jsonl","summary":"first"}]}' "$P"
} >"$P/sessions-index.json"
index_ran_out=0
for extra_mib in 24 40 56 72 88 104 1024; do
  label="index read under start-up + $extra_mib MiB"
  set +e
  { (ulimit -v $((start + extra_mib * 1024)) && exec timeout 300 "$INVOKE" get_sessions '{"projectPath":"/work/app"}') \
    >"$TMP/out" 2>"$TMP/err"; } 2>/dev/null
  rc=$?
  set -e
  case "$rc" in
    0) expect_eq "$label: rows" "$(jq length "$TMP/out")" 6 ;;
    1) if memory_error "$(tail -1 "$TMP/err")"; then index_ran_out=$((index_ran_out + 1)); else
      fail "$label: answered $(tail -1 "$TMP/err")"
    fi ;;
    *) fail "$label: the process ended with $rc: $(tail -c 300 "$TMP/err")" ;;
  esac
done
[ "$index_ran_out" -gt 0 ] || fail "the index read fitted under every cap: none showed memory running out"
expect_eq "index read with room to spare: answered" "$rc" 0

finish
