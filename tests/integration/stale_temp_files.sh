#!/usr/bin/env bash
# Temporary files a killed writer left in the app's folders are cleared when a program of the
# app starts; those of a writer still running, fresh ones and files that only look alike stay.
source "$MARNEL_SRC/tests/integration/lib.bash"

true & gone=$!
wait "$gone"
mkdir -p "$HOME/.marnel/sessions" "$HOME/.claude"
stale=("$HOME/.marnel/.config.powershell.json.marnel-tmp-$gone-0" "$HOME/.marnel/sessions/.s.json.marnel-tmp-$gone-4"
       "$HOME/.claude/.settings.json.marnel-tmp-$gone-1" "$HOME/.claude/.settings.json.tmp-$gone-2")
kept=("$HOME/.claude/.settings.json.marnel-tmp-$$-0" "$HOME/.claude/.notes.tmp-draft" "$HOME/.claude.json.tmp"
      "$HOME/.marnel/shell.json")
for f in "${stale[@]}" "${kept[@]}"; do head -c 1000000 /dev/zero > "$f"; touch -d '5 minutes ago' "$f"; done
head -c 10 /dev/zero > "$HOME/.marnel/.fresh.json.marnel-tmp-$gone-9"

ok get_shell_config >/dev/null
for f in "${stale[@]}"; do [ ! -e "$f" ] || fail "stale $f is still there"; done
for f in "${kept[@]}" "$HOME/.marnel/.fresh.json.marnel-tmp-$gone-9"; do [ -e "$f" ] || fail "$f was removed"; done
finish
