#!/usr/bin/env bash
# The real window under Xvfb: 20 MB of random terminal output crosses from the back end into the
# page as bytes whose SHA-256 is the child's own, every payload a Uint8Array, both exit reports
# after the last byte (tests/fixtures/terminal_hash_check.js runs in the page).
set -euo pipefail
bin=${MARNEL_BIN:?}
src=${MARNEL_SRC:?}
source "$(dirname "$0")/xvfb.bash"
desktop_test_start

home=$work/home
standin=$src/tests/standins/bytes
size=$((20 * 1024 * 1024))
mkdir -p "$home"
printf 'export PATH="%s:$PATH"\n' "$standin" >"$home/.bash_profile"

HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_DATA_HOME=$home/.local/share \
  SHELL=/bin/bash PATH="$standin:$PATH" MARNEL_BYTES_SIZE=$size MARNEL_CHECK_SCRIPT=$src/tests/fixtures/terminal_hash_check.js \
  "$bin/marnel-carrier-check" >"$work/result" 2>"$work/stderr" || fail "the check did not answer"

r=$(tail -1 "$work/result")
child=$(cat "$home/child.sha256")
[ "$(jq -r .notBytes <<<"$r")" = 0 ] || fail "payloads that are not bytes: $r"
[ "$(jq -r .bytes <<<"$r")" = "$size" ] || fail "byte count: $r"
[ "$(jq -r .hash <<<"$r")" = "$child" ] || fail "hash $(jq -r .hash <<<"$r") is not the child's $child"
[ "$(jq -r .exits <<<"$r")" = 2 ] || fail "exit reports: $r"
[ "$(jq -r .afterExit <<<"$r")" = 0 ] || fail "output after an exit report: $r"
echo "ok: $(jq -c . <<<"$r")"
