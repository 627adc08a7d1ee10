#!/usr/bin/env bash
# Runs one fuzz target for a bounded time from its seed corpus: run.sh TARGET SEEDS [SECONDS [CORPUS]]
# New inputs go to CORPUS (a fresh temporary folder when none is named), never into the seeds.
# Any crash, leak, sanitizer report, input slower than --timeout or over the memory limit fails.
set -euo pipefail
target=$1 seeds=$2 seconds=${3:-20} corpus=${4:-}
[ -x "$target" ] || { echo "no fuzz target $target (is the fuzz build on?)" >&2; exit 1; }
# The run goes on in a folder of its own: every path it is given counts from where it was started.
target=$(realpath "$target") seeds=$(realpath "$seeds")
if [ -n "$corpus" ]; then mkdir -p "$corpus" && corpus=$(realpath "$corpus"); fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$corpus" ]; then corpus=$work/corpus; fi
mkdir -p "$corpus"
cd "$work"  # crash-*, timeout-* and oom-* files land here and are printed below
set +e
# One worker: the suite runs the targets side by side with everything else. The limits are far
# above what a reader needs for inputs of at most 64 KiB, even instrumented and on a busy machine:
# ten seconds an input, and 1 GiB in one allocation or 2 GiB in all.
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
  -max_len=65536 -print_final_stats=1 "$corpus" "$seeds" 2>&1 | tail -n 40
rc=${PIPESTATUS[0]}
set -e
for f in crash-* timeout-* oom-* leak-*; do
  [ -e "$f" ] || continue
  echo "== $f (base64):"
  base64 -w 0 "$f"
  echo
done
exit "$rc"
