#!/usr/bin/env bash
# Skills through marnel-invoke against a temp HOME: the listing of global and project skills,
# removal (refused through "../", at the skills folder itself; a linked skill loses only its
# link), the catalogue through a loopback stand-in, and installs through a stand-in npx first on
# PATH whose stand-in installer records its arguments and folder.
source "$(dirname "$0")/lib.bash"
STANDINS="$MARNEL_SRC/tests/standins/skills"

skill() { mkdir -p "$1"; printf '%s' "$2" >"$1/SKILL.md"; }
PROJ="$TMP/proj"
US="$HOME/.claude/skills"
skill "$US/review" $'---\nname: "Review"\ndescription: Checks code\n---\n'
skill "$TMP/shared/linked-target" $'---\nname: linked\n---\n'
ln -s "$TMP/shared/linked-target" "$US/linked"
skill "$PROJ/.claude/skills/deploy" $'---\ndescription: Ships it\n---\n'
mkdir -p "$TMP/outside" "$PROJ/.claude/skills/deploy/sub"

names() { jq -r '[.[] | "\(.scope):\(.name):\(.description)"] | sort | join(",")'; }

# --- listing -----------------------------------------------------------------------------
expect_eq "global only" "$(ok get_skills '{}' | names)" "global:Review:Checks code,global:linked:"
expect_eq "global and project" "$(ok get_skills "{\"projectPath\":\"$PROJ\"}" | names)" \
  "global:Review:Checks code,global:linked:,project:deploy:Ships it"
expect_eq "project path" "$(ok get_skills "{\"projectPath\":\"$PROJ\"}" | jq -r '.[] | select(.scope=="project") | .path')" \
  "$PROJ/.claude/skills/deploy"
expect_eq "null keys" "$(ok get_skills '{}' | jq -c '[.[0] | keys_unsorted[], .repository, .rating, .downloads, .installed]')" \
  '["name","description","scope","path","installed","repository","rating","downloads",null,null,null,true]'
expect_contains "number project path" "$(bad get_skills '{"projectPath":5}')" "projectPath"
expect_eq "suggestion" "$(ok get_available_skills '{}' | jq -c '.[0] | [.name, .installed, .path, .rating]')" \
  '["code-review",false,"",4.8]'

# --- removal -----------------------------------------------------------------------------
SEC="Security error: Cannot delete path outside of skills directories: "
for p in "$US/review/../../../../outside" "$US" "$US/" "$PROJ/.claude/skills" "$PROJ/.claude/skills/deploy/../.."; do
  expect_eq "refused $p" "$(bad uninstall_skill_by_path "{\"path\":\"$p\"}")" "$SEC$p"
done
[ -d "$TMP/outside" ] && [ -d "$US/review" ] && [ -d "$PROJ/.claude/skills/deploy" ] || fail "a refused removal deleted something"
expect_eq "a file" "$(bad uninstall_skill_by_path "{\"path\":\"$US/review/SKILL.md\"}")" \
  "Path is not a directory (refusing to delete): $US/review/SKILL.md"
expect_contains "nothing there" "$(bad uninstall_skill_by_path "{\"path\":\"$US/gone\"}")" "Invalid path '$US/gone': "
expect_eq "linked skill" "$(ok uninstall_skill_by_path "{\"path\":\"$US/linked\"}")" null
[ -L "$US/linked" ] && fail "the link is still there"
[ -f "$TMP/shared/linked-target/SKILL.md" ] || fail "the linked skill's target was deleted"
expect_eq "project skill" "$(ok uninstall_skill_by_path "{\"path\":\"$PROJ/.claude/skills/deploy/sub/..\"}")" null
[ -e "$PROJ/.claude/skills/deploy" ] && fail "the project skill is still there"
[ -d "$PROJ/.claude/skills" ] || fail "the project's skills folder went too"

# --- catalogue through a loopback stand-in -------------------------------------------------
/usr/bin/python3 "$STANDINS/catalogue.py" "$TMP/catalogue.log" >"$TMP/catalogue.addr" &
CAT_PID=$!
trap 'kill $CAT_PID 2>/dev/null; rm -rf "$TMP"' EXIT
for _ in $(seq 1200); do [ -s "$TMP/catalogue.addr" ] && break; sleep 0.05; done
BASE=$(head -1 "$TMP/catalogue.addr")
out=$(printf '%s\n' '{"cmd":"fetch_quorvel","args":{"tab":"all"}}' '{"cmd":"fetch_quorvel","args":{"tab":"all"}}' \
  '{"cmd":"search_quorvel","args":{"query":"a&b é"}}' '{"cmd":"search_quorvel","args":{"query":"p"}}' \
  | "$INVOKE" --catalogue-base "$BASE" --script)
expect_eq "listing twice" "$(jq -c 'select(.cmd=="fetch_quorvel") | [.ok[].skillId]' <<<"$out" | sort -u)" \
  '["pdf-tools","web-design","code-review"]'
expect_eq "short query" "$(jq -r 'select(.seq==4) | .error' <<<"$out")" "Query must be at least 2 characters"
expect_eq "requests" "$(cat "$TMP/catalogue.log")" $'/?_rsc=1\n/api/search?q=a%26b%20%C3%A9&limit=100'
expect_contains "entry form" "$("$INVOKE" --catalogue-base "$BASE" fetch_quorvel '{"tab":"all"}')" \
  '[{"source":"acme/agent-skills","skillId":"pdf-tools","name":"PDF Tools","installs":15300,"installsYesterday":0,"change":0.0},'

# The listing page of 8 MiB whose skills array never closes: no match, and the answer comes.
/usr/bin/python3 "$STANDINS/catalogue.py" "$TMP/hostile.log" --hostile >"$TMP/hostile.addr" &
HOSTILE_PID=$!
trap 'kill $CAT_PID $HOSTILE_PID 2>/dev/null; rm -rf "$TMP"' EXIT
for _ in $(seq 1200); do [ -s "$TMP/hostile.addr" ] && break; sleep 0.05; done
expect_eq "hostile listing" "$(bad --catalogue-base "$(head -1 "$TMP/hostile.addr")" fetch_quorvel '{"tab":"all"}')" \
  "Could not find skills data in RSC response"

# --- installs through a stand-in npx ---------------------------------------------------------
# $TMP/bin holds only npx; the stand-in installer finds its bash on PATH, in /bin.
mkdir -p "$TMP/bin"
ln -s "$STANDINS/npx" "$TMP/bin/npx"
export NPX_LOG="$TMP/npx.log" NPX_CALLS="$TMP/npx-calls.log"
install() { (cd "$TMP" && PATH="${IPATH:-$TMP/bin:/bin}" "$INVOKE" install_skill_from_quorvel "$1" 2>"$TMP/err"); }
PROJECT_ARGS="{\"source\":\"acme/agent-skills\",\"skillId\":\"acme/agent-skills/pdf-tools\",\"scope\":\"project\",\"projectPath\":\"$PROJ\"}"
PROJECT_ARGV="{\"cwd\":\"$PROJ\",\"args\":[\"skills\",\"add\",\"https://github.com/acme/agent-skills\",\"--skill\",\"pdf-tools\",\"-a\",\"claude-code\",\"-y\"]}"

: >"$NPX_LOG"; : >"$NPX_CALLS"
expect_eq "project install" "$(install "$PROJECT_ARGS")" null
expect_eq "project argv" "$(jq -c . "$NPX_LOG")" "$PROJECT_ARGV"
# npm looks for packages from where npx starts: never from the project.
expect_eq "npx folder" "$(jq -r .cwd "$NPX_CALLS")" /

# The npx found is the npx started, and the installer finds its programs the same way: no empty
# or relative PATH entry counts, so none of the npx, bash or rel/npx that the app's own folder
# and the project hold runs.
mkdir -p "$TMP/app"
for d in "$TMP/app" "$TMP/app/rel" "$PROJ" "$PROJ/rel"; do
  mkdir -p "$d"
  for p in npx bash; do printf '#!/bin/sh\necho "%s/%s" >>"%s"\n' "$d" "$p" "$TMP/hijack" >"$d/$p"; chmod +x "$d/$p"; done
done
for path in ":$TMP/bin:/bin" ".:$TMP/bin:/bin" "rel:$TMP/bin:/bin" "./rel:$TMP/bin:/bin" "$TMP/bin::/bin" "$TMP/bin:rel:/bin"; do
  : >"$NPX_LOG"
  got=$(cd "$TMP/app" && PATH="$path" "$INVOKE" install_skill_from_quorvel "$PROJECT_ARGS" 2>"$TMP/err") || true
  expect_eq "PATH $path" "$got$(cat "$TMP/err")" null
  expect_eq "PATH $path: installer" "$(jq -c . "$NPX_LOG")" "$PROJECT_ARGV"
done
[ -e "$TMP/hijack" ] && fail "a program of the app's folder or of the project ran: $(sort -u "$TMP/hijack")"
rm -rf "$TMP/app" "$PROJ/rel" "$PROJ/npx" "$PROJ/bash"

: >"$NPX_LOG"
expect_eq "global install" "$(install '{"source":"https://git.example.org/x/y","skillId":"web-design","scope":"global","projectPath":null}')" null
expect_eq "global argv" "$(jq -c . "$NPX_LOG")" \
  "{\"cwd\":\"$TMP\",\"args\":[\"skills\",\"add\",\"https://git.example.org/x/y\",\"--skill\",\"web-design\",\"-a\",\"claude-code\",\"-y\",\"-g\"]}"

: >"$NPX_LOG"
NPX_EXIT=1 NPX_STDERR=$'npm ERR! 404\n' NPX_STDOUT='resolving' install '{"source":"a/b","skillId":"s","scope":"global"}' >/dev/null \
  && fail "a failing install succeeded"
expect_eq "failed install" "$(cat "$TMP/err")" $'Installation failed: npm ERR! 404\n\nresolving'
NPX_EXIT=1 NPX_STDOUT='only out' install '{"source":"a/b","skillId":"s","scope":"global"}' >/dev/null || true
expect_eq "stdout only" "$(cat "$TMP/err")" $'Installation failed: \nonly out'

: >"$NPX_LOG"
for args in '{"source":"a/b; touch pwned","skillId":"s","scope":"global"}' \
            '{"source":"$(touch pwned)/x","skillId":"s","scope":"global"}' \
            '{"source":"a/b","skillId":"a/--help","scope":"global"}' \
            '{"source":"https://h/x?a=1&touch","skillId":"s","scope":"global"}'; do
  install "$args" >/dev/null && fail "hostile $args succeeded"
  expect_contains "hostile $args" "$(cat "$TMP/err")" "Failed to execute npx: "
done
[ -s "$NPX_LOG" ] && fail "npx ran for a hostile input: $(cat "$NPX_LOG")"
[ -e "$TMP/pwned" ] && fail "a hostile source ran a command"

: >"$NPX_LOG"
install "{\"source\":\"a/b\",\"skillId\":\"s\",\"scope\":\"project\",\"projectPath\":\"$TMP/none\"}" >/dev/null \
  && fail "an install into a missing folder succeeded"
expect_eq "missing folder" "$(cat "$TMP/err")" "Failed to execute npx: No such file or directory (os error 2)"
[ -s "$NPX_LOG" ] && fail "the installer ran for a missing folder"

rm "$TMP/bin/npx"
IPATH="$TMP/bin" install '{"source":"a/b","skillId":"s","scope":"global"}' >/dev/null && fail "install without npx succeeded"
expect_eq "no npx" "$(cat "$TMP/err")" "Failed to execute npx: No such file or directory (os error 2)"

expect_eq "placeholder install" "$(ok install_skill '{"name":"code-review","scope":"global"}')" null
expect_contains "placeholder without name" "$(bad install_skill '{}')" "name"
finish
