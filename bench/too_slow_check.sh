#!/usr/bin/env bash
# too_slow_check.sh COMMAND...: the suite's small run of a benchmark on a machine too slow for its
# budget (here none at all) passes and says that it was too slow to measure, rather than failing
# the suite because the machine is busy.
set -uo pipefail
out=$(MARNEL_BENCH_SMALL=1 MARNEL_BENCH_BUDGET_S=0 "$@" 2>&1)
rc=$?
printf '%s\n' "$out"
[ "$rc" -eq 0 ] || { echo "FAIL: the run ended with $rc" >&2; exit 1; }
grep -q 'too slow to measure' <<<"$out" || { echo "FAIL: the run did not say it was too slow to measure" >&2; exit 1; }
