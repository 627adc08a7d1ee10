#!/usr/bin/env bash
# The layer check refuses includes the compiler would find beside the including file: through
# "..", or a name beside it, either of which reaches past the include roots.
source "$(dirname "$0")/lib.bash"

tree="$TMP/tree"
mkdir -p "$tree/src/support" "$tree/src/pty" "$tree/src/commands/base" "$tree/ui/src"
: >"$tree/src/support/a.hpp"
: >"$tree/src/pty/b.hpp"
: >"$tree/src/commands/base/call.hpp"
check() { /usr/bin/python3 "$MARNEL_SRC/scripts/layers" "$tree/src" 2>&1; }

printf '#include "support/a.hpp"\n#include "pty/b.hpp"\n' >"$tree/src/pty/ok.cpp"
out=$(check) || fail "a tree of includes from src/ was refused: $out"

printf '#include "../commands/base/call.hpp"\n' >"$tree/src/pty/up.cpp"
out=$(check) && fail "an include up a floor through .. passed"
expect_contains "up through .." "$out" 'src/pty/up.cpp:1: includes "../commands/base/call.hpp": an include names its file from src/, without "." or ".."'
rm "$tree/src/pty/up.cpp"

printf '#include "../support/a.hpp"\n' >"$tree/src/pty/down.cpp"
out=$(check) && fail "an include down a floor through .. passed"
expect_contains "down through .." "$out" 'src/pty/down.cpp:1: includes "../support/a.hpp"'
rm "$tree/src/pty/down.cpp"

printf '#include "b.hpp"\n' >"$tree/src/pty/beside.cpp"
out=$(check) && fail "an include of a name beside the file passed"
expect_contains "beside" "$out" 'src/pty/beside.cpp:1: includes "b.hpp": an include names its file from src/, not from its own folder'

finish
