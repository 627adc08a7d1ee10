#!/usr/bin/env bash
# Builds the page into $1: installs the locked npm packages first when they are missing or
# older than the lockfile (as scripts/deps does), so a plain cmake build works too.
set -euo pipefail
out=$1
cd "$(dirname "$0")/../ui"
stamp=node_modules/.deps-stamp
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  touch "$stamp"
fi
log="$out.log"
if ! MARNEL_UI_OUT="$out" npm run --silent build >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
