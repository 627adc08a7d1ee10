#!/usr/bin/env bash
# copy_image_to_clipboard of a 16-bit PNG without alpha puts an 8-bit RGBA image on the X
# clipboard: a second client reads it back as PNG with the expected pixels and opaque alpha.
set -euo pipefail
CHECK="$MARNEL_BIN/marnel-clipboard-check"
IMG="$MARNEL_SRC/tests/fixtures/images/rgb16.png"
T=$(mktemp -d)
xvfb_pid=
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$T"' EXIT
export HOME="$T"

source "$(dirname "$0")/xvfb.bash"
start_xvfb "$T/xvfb.log"
[ -n "$xvfb_pid" ] || { echo "no Xvfb display"; exit 1; }

"$CHECK" put "$IMG" >"$T/put.out" 2>"$T/put.err" &
pid=$!
deadline=$((SECONDS + 120))
until grep -q ready "$T/put.out" 2>/dev/null || ! kill -0 $pid 2>/dev/null || [ $SECONDS -ge $deadline ]; do sleep 0.05; done
if ! grep -q "ready null" "$T/put.out"; then cat "$T/put.err"; kill $pid 2>/dev/null || true; exit 1; fi
"$CHECK" get >"$T/get.json" || { cat "$T/get.json"; kill $pid; exit 1; }
kill $pid

jq -e '.targets | index("image/png")' "$T/get.json" >/dev/null || { echo "no image/png target: $(cat "$T/get.json")"; exit 1; }
want='{"width":2,"height":2,"channels":4,"pixels":[18,52,86,255,171,205,239,255,0,255,0,255,128,64,32,255]}'
got=$(jq -c '{width,height,channels,pixels}' "$T/get.json")
[ "$got" = "$want" ] || { echo "clipboard image $got, want $want"; exit 1; }
echo "clipboard holds the RGBA image"
