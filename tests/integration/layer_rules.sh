#!/usr/bin/env bash
# The layer check refuses includes the compiler would find past the include roots: through "..",
# a name beside the including file, or a path from the root of the file system; and it judges an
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

# refused FILE TEXT WHAT EXPECTED: the check refuses the tree with FILE (under src/) holding
# TEXT, and says EXPECTED of it.
refused() {
  printf '%b' "$2" >"$tree/src/$1"
  out=$(check) && fail "$3 passed"
  expect_contains "$3" "$out" "$4"
  rm "$tree/src/$1"
}
refused pty/up.cpp '#include "../commands/base/call.hpp"\n' "an include up a floor through .." \
  'src/pty/up.cpp:1: includes "../commands/base/call.hpp": an include names its file from src/, without "." or ".."'
refused pty/down.cpp '#include "../support/a.hpp"\n' "an include down a floor through .." \
  'src/pty/down.cpp:1: includes "../support/a.hpp"'
refused pty/beside.cpp '#include "b.hpp"\n' "an include of a name beside the file" \
  'src/pty/beside.cpp:1: includes "b.hpp": an include names its file from src/, not from its own folder'
# An angle include is searched for in the include roots only, but "<../commands/...>" steps out of
# pty's root (build/layers/pty/) into the one beside it, and the commands/ root shows every area.
refused pty/angle_up.cpp '#include <string>\n#include <../commands/commands/base/call.hpp>\n' \
  "an angle include up a floor through .." \
  'src/pty/angle_up.cpp:2: includes <../commands/commands/base/call.hpp>: an include names its file from src/, without "." or ".."'
refused pty/angle_floor.cpp '#include <commands/base/call.hpp>\n' "an angle include of a file of ours up a floor" \
  'src/pty/angle_floor.cpp:1: includes <commands/base/call.hpp>: pty/ may include only'
refused commands/git/status.cpp '#include <commands/settings/config.hpp>\n' "an angle include of a higher area" \
  'src/commands/git/status.cpp:1: includes <commands/settings/config.hpp>: commands/git/ may include only areas of commands/ on a lower step'

# A path from the root is opened as it is, past every include root, in either form.
refused pty/absolute_up.cpp "#include \"$tree/src/commands/base/call.hpp\"\n" "an absolute include up a floor" \
  "src/pty/absolute_up.cpp:1: includes \"$tree/src/commands/base/call.hpp\": an include names its file from src/, not from the root of the file system"
refused pty/absolute_angle.cpp "#include <$tree/src/support/a.hpp>\n" "an absolute angle include" \
  "src/pty/absolute_angle.cpp:1: includes <$tree/src/support/a.hpp>: an include names its file from src/, not from the root"

# The page's modules likewise: an import by a path from the root reaches any floor.
mkdir -p "$tree/ui/src/bridge" "$tree/ui/src/store"
: >"$tree/ui/src/store/s.ts"
printf "import { s } from '%s';\n" "$tree/ui/src/store/s" >"$tree/ui/src/bridge/up.ts"
out=$(check) && fail "an absolute import up a floor of the page passed"
expect_contains "an absolute import of the page" "$out" \
  "ui/src/bridge/up.ts:1: imports $tree/ui/src/store/s: a module of the page is imported by a path from its own folder"
rm "$tree/ui/src/bridge/up.ts"

printf '#include <support/a.hpp>\n#include <vector>\n' >"$tree/src/pty/angle_ok.cpp"
out=$(check) || fail "an angle include of a file of ours down a floor was refused: $out"

finish
