#!/usr/bin/env bash
# The session store's commands through marnel-invoke against a temp HOME: listing, streamed
# search, last message, resume, delete, argument errors, and the WSL listing via the stand-in.
set -euo pipefail
INVOKE="$MARNEL_BIN/marnel-invoke"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
export HOME="$T/home"
P="$HOME/.claude/projects"
mkdir -p "$P/-work-app" "$P/-work-other"
fail() { echo "FAIL: $*" >&2; exit 1; }

line_user() { printf '{"type":"user","sessionId":"%s","message":{"role":"user","content":"%s"}}\n' "$1" "$2"; }
line_asst() { printf '{"type":"assistant","sessionId":"%s","message":{"role":"assistant","content":[{"type":"text","text":"%s"}]}}\n' "$1" "$2"; }
session() {  # folder id prompt reply mtime
  { line_user "$2" "$3"; line_asst "$2" "$4"; } >"$P/$1/$2.jsonl"
  touch -d "@$5" "$P/$1/$2.jsonl"
}
session -work-app old "first prompt of old" "Old reply" 1000
session -work-app new "Grüße, find the marker here" "New reply with MARKER" 3000
session -work-other x "other marker prompt" "x reply" 2000
cat >"$P/-work-app/sessions-index.json" <<'J'
{"version":1,"originalPath":"/work/app","entries":[{"sessionId":"old","fullPath":"/x","projectPath":"C:\\work\\app","summary":"Fix login","messageCount":4}]}
J

# Listing: newest first, titles from the index or the first prompt.
out=$("$INVOKE" get_sessions '{"projectPath":"/work/app"}')
[ "$(jq -r 'map(.id)|join(",")' <<<"$out")" = "new,old" ] || fail "listing order: $out"
[ "$(jq -r '.[1].title' <<<"$out")" = "Fix login" ] || fail "index title: $out"
[ "$(jq -r '.[1].messageCount' <<<"$out")" = 4 ] || fail "count: $out"
[ "$(jq -r '.[0].updatedAt' <<<"$out")" = "1970-01-01T00:50:00.000Z" ] || fail "time: $out"
[ "$(jq 'length' <<<"$("$INVOKE" get_sessions '{}')")" = 3 ] || fail "all projects"
err=$("$INVOKE" get_sessions '{"projectPath":5}' 2>&1 >/dev/null) && fail "a number was taken"
grep -q 'projectPath' <<<"$err" && grep -q 'get_sessions' <<<"$err" || fail "argument error: $err"

# Search: items on the channel, newest first, before the answer null.
out=$(printf '%s\n' '{"cmd":"search_sessions","args":{"query":"MARKER","limit":null,"onResult":"__CHANNEL__:7"}}' | "$INVOKE" --script)
[ "$(jq -r 'select(.channel==7)|.item.id' <<<"$out" | paste -sd,)" = "new,x" ] || fail "search items: $out"
[ "$(tail -1 <<<"$out" | jq -c '.ok')" = null ] || fail "search answer: $out"
[ "$(jq -r 'select(.channel==7)|.item.matches[0].text' <<<"$out" | head -1)" = "Grüße, find the marker here" ] || fail "snippet: $out"
out=$(printf '%s\n' '{"cmd":"search_sessions","args":{"query":"  ","limit":1,"onResult":"__CHANNEL__:8"}}' | "$INVOKE" --script)
[ "$(jq -r 'select(.channel==8)|.item.lastMessage' <<<"$out")" = "New reply with MARKER" ] || fail "listing mode: $out"
err=$("$INVOKE" search_sessions '{"query":"x","limit":-1,"onResult":"__CHANNEL__:1"}' 2>&1 >/dev/null) && fail "negative limit"
grep -q 'limit' <<<"$err" || fail "limit error: $err"

# Last message, resume, delete.
[ "$("$INVOKE" get_last_message '{"sessionId":"old"}')" = '"Old reply"' ] || fail "last message"
[ "$("$INVOKE" get_last_message '{"sessionId":"../-work-app/old"}')" = null ] || fail "path id"
[ "$("$INVOKE" resume_session '{"sessionId":"old"}')" = '{"sessionId":"old","projectPath":"C:/work/app","args":["--resume","old"]}' ] || fail "resume"
[ "$("$INVOKE" delete_session '{"sessionId":"old"}')" = null ] || fail "delete"
[ ! -e "$P/-work-app/old.jsonl" ] || fail "transcript still there"
[ "$(jq '.entries|length' "$P/-work-app/sessions-index.json")" = 0 ] || fail "index entry still there"
err=$("$INVOKE" delete_session '{"sessionId":"old"}' 2>&1 >/dev/null) && fail "deleted twice"
[ "$err" = "Session not found: old" ] || fail "not found: $err"

# WSL mode: the listing script runs inside the (stand-in) distribution.
mkdir -p "$HOME/.marnel" "$T/share/Deb/home/me/.claude/projects/-home-me-proj"
echo '{"defaultShell":"wsl","wslDistro":"Deb"}' >"$HOME/.marnel/shell.json"
line_user w1 "a prompt inside WSL" >"$T/share/Deb/home/me/.claude/projects/-home-me-proj/w1.jsonl"
export PATH="$MARNEL_SRC/tests/standins/sessions:$PATH" MARNEL_WSL_ROOT="$T/share" MARNEL_WSL_LOG="$T/wsl.log"
out=$("$INVOKE" --wsl-share-root "$T/share" get_sessions '{"projectPath":"/home/me/proj"}')
[ "$(jq -r '.[0].id + "|" + .[0].title + "|" + .[0].projectPath' <<<"$out")" = "w1|a prompt inside WSL|/home/me/proj" ] || fail "wsl listing: $out"
grep -q '^-d Deb -e sh -c' "$T/wsl.log" || fail "wsl.exe arguments: $(cat "$T/wsl.log")"
# Through the share when the script answers nothing.
out=$(MARNEL_WSL_FAIL=1 "$INVOKE" --wsl-share-root "$T/share" get_sessions '{"projectPath":"/home/me/proj"}')
[ "$out" = "[]" ] || fail "failed wsl: $out"
out=$(printf '%s\n' '{"cmd":"search_sessions","args":{"query":"inside","onResult":"__CHANNEL__:3"}}' | "$INVOKE" --wsl-share-root "$T/share" --script)
[ "$(jq -r 'select(.channel==3)|.item.id' <<<"$out")" = w1 ] || fail "wsl search through the share: $out"
echo "sessions: ok"
