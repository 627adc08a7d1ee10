#!/usr/bin/env bash
# The layer check refuses includes the compiler would find beside the including file: through
# "..", or a name beside it, either of which reaches past the include roots; and it judges an
# include in angle brackets that steps with ".." or names a file of ours as it judges a quoted one.
source "$(dirname "$0")/lib.bash"

tree="$TMP/tree"
mkdir -p "$tree/src/support" "$tree/src/pty" "$tree/src/commands/base" "$tree/src/commands/git" \
  "$tree/src/commands/settings" "$tree/ui/src"
: >"$tree/src/support/a.hpp"
: >"$tree/src/pty/b.hpp"
: >"$tree/src/commands/base/call.hpp"
: >"$tree/src/commands/settings/config.hpp"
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

rm "$tree/src/pty/beside.cpp"

# An angle include is searched for in the include roots only, but "<../commands/...>" steps out of
# pty's root (build/layers/pty/) into the one beside it, and the commands/ root shows every area.
printf '#include <string>\n#include <../commands/commands/base/call.hpp>\n' >"$tree/src/pty/angle_up.cpp"
out=$(check) && fail "an angle include up a floor through .. passed"
expect_contains "angle up through .." "$out" 'src/pty/angle_up.cpp:2: includes <../commands/commands/base/call.hpp>: an include names its file from src/, without "." or ".."'
rm "$tree/src/pty/angle_up.cpp"

printf '#include <commands/base/call.hpp>\n' >"$tree/src/pty/angle_floor.cpp"
out=$(check) && fail "an angle include of a file of ours up a floor passed"
expect_contains "angle up a floor" "$out" 'src/pty/angle_floor.cpp:1: includes <commands/base/call.hpp>: pty/ may include only'
rm "$tree/src/pty/angle_floor.cpp"

printf '#include <commands/settings/config.hpp>\n' >"$tree/src/commands/git/status.cpp"
out=$(check) && fail "an angle include of a higher area passed"
expect_contains "angle area order" "$out" 'src/commands/git/status.cpp:1: includes <commands/settings/config.hpp>: commands/git/ may include only areas of commands/ on a lower step'
rm "$tree/src/commands/git/status.cpp"

printf '#include <support/a.hpp>\n#include <vector>\n' >"$tree/src/pty/angle_ok.cpp"
out=$(check) || fail "an angle include of a file of ours down a floor was refused: $out"

finish
