#!/usr/bin/env bash
# The reliability attacks as figures, bounded in count and time:
#   1. 240 hook events of 64 bytes to 1 MiB (each size 16 times) from four hooks at once,
#      through the installed hook script, while the app reads: each event arrives exactly once
#      and whole (hookbridge_stress has 2,000 small ones);
#   2. two app instances setting up their hooks and status line at the same start, 50 times,
#      while another program adds 300 keys to the same settings.json: every key is there after;
#   3. a stuck terminal with 1,000 writes queued while get_config and another terminal answer.
source "$MARNEL_SRC/tests/integration/lib.bash"
PY=/usr/bin/python3
now_ms() { date +%s%3N; }

# --- 1. Hook events ---------------------------------------------------------------------------
events_section() {
  ok setup_session_hooks '{"projectPath":"/p"}' >/dev/null
  local cmd
  cmd=$(jq -r '.hooks.Stop[-1].hooks[0].command' "$HOME/.claude/settings.json")
  ok clear_session_event >/dev/null
  # Fifteen sizes from 64 bytes to 1 MiB, each twice the one before; event i of a hook takes
  # size (w * runs + i) mod 15. Each writer runs the registered command as the agent does,
  # one process per event, with the event on its standard input. The large events hold the
  # file open long enough that a reader which took it too early, or lost what a late hook
  # wrote, shows within a hundred events: 240 show it with room to spare.
  cat > "$TMP/hook_writer.py" <<'PY'
import subprocess, sys

cmd, w, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(1, runs + 1):
    k = (w * runs + i) % 15
    event = '{"hook_event_name":"Stop","session_id":"w%d-%d-%d","message":"%s"}' % (w, i, k, "x" * (64 << k))
    subprocess.run(["sh", "-c", cmd], input=event.encode(), check=True)
PY
  local workers=4 runs=60 started w
  started=$(now_ms)
  (
    for w in $(seq 1 $workers); do "$PY" "$TMP/hook_writer.py" "$cmd" "$w" "$runs" & done
    wait
    touch "$TMP/hooks-done"
  ) &
  local hooks_pid=$!
  # The reader polls as the page does, only faster, until the hooks are done, then once more.
  (
    while [ ! -f "$TMP/hooks-done" ]; do
      echo '{"cmd":"read_session_events"}'
      echo '{"sleep_ms":50}'
    done
    echo '{"cmd":"read_session_events"}'
  ) | "$INVOKE" --script > "$TMP/reads.jsonl" 2> "$TMP/reads.err"
  wait "$hooks_pid"
  local took=$(( $(now_ms) - started ))

  expect_eq "read errors" "$(jq -r 'select(.error != null) | .error' "$TMP/reads.jsonl" | head -3)" ""
  # Each answered event: its id and whether its text is whole for the size its id names.
  jq -r 'select(.ok != null) | .ok[] | "\(.session_id) \(.message | length)"' "$TMP/reads.jsonl" > "$TMP/got"
  local total distinct broken malformed reads bytes
  total=$(wc -l < "$TMP/got")
  distinct=$(cut -d' ' -f1 "$TMP/got" | sort -u | wc -l)
  broken=$(awk '{ split($1, p, "-"); if ($2 != 64 * 2 ^ p[3]) n++ } END { print n + 0 }' "$TMP/got")
  malformed=$(grep -c 'Skipping malformed event' "$TMP/reads.err" || true)
  reads=$(grep -c '"cmd":"read_session_events"' "$TMP/reads.jsonl")
  bytes=$(awk '{ s += $2 } END { print s + 0 }' "$TMP/got")
  expect_eq "events answered" "$total" "$((workers * runs))"
  expect_eq "distinct events" "$distinct" "$((workers * runs))"
  expect_eq "events cut or mixed" "$broken" "0"
  expect_eq "malformed events" "$malformed" "0"
  expect_eq "taken files left" "$(find "$HOME/.marnel" -name '.session-event.json.taken-*' | wc -l)" "0"
  echo "hook events: $total of $((workers * runs)) answered once ($distinct distinct, $broken cut, $malformed malformed)," \
       "$((bytes >> 20)) MiB in $reads reads, $took ms"
}

# --- 2. Settings written by two instances and another program ------------------------------
# The other program edits settings.json as a careful program does: it takes the lock the app
# takes (an flock of the folder) and replaces the file through a temporary file and a rename.
settings_section() {
  local settings="$HOME/.claude/settings.json"
  cat > "$TMP/other.py" <<'PY'
import fcntl, json, os, sys, time

folder, keys, pause = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
path = os.path.join(folder, "settings.json")


def edit(change):
    fd = os.open(folder, os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        change(data)
        tmp = path + ".other-tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(data, f, indent=2)
        os.replace(tmp, path)
    finally:
        os.close(fd)


if keys == 0:  # a new start: the app's keys are gone
    edit(lambda d: (d.pop("hooks", None), d.pop("statusLine", None)))
    sys.exit(0)
for k in range(keys):
    edit(lambda d: d.__setitem__("other-%03d" % k, 123456789012345678901234567890))
    time.sleep(pause)
PY
  mkdir -p "$HOME/.claude"
  printf '{"permissions": {"allow": []}}' > "$settings"
  local starts=50 other_keys=300 lost_runs=0 started
  started=$(now_ms)
  "$PY" "$TMP/other.py" "$HOME/.claude" "$other_keys" 0.01 &
  local other_pid=$!
  local run
  for run in $(seq 1 $starts); do
    "$PY" "$TMP/other.py" "$HOME/.claude" 0 0
    printf '%s\n' '{"cmd":"setup_session_hooks","args":{"projectPath":"/p"}}' '{"cmd":"setup_statusline"}' > "$TMP/start"
    "$INVOKE" --script < "$TMP/start" > "$TMP/a.out" 2>&1 &
    local a=$!
    "$INVOKE" --script < "$TMP/start" > "$TMP/b.out" 2>&1 &
    local b=$!
    wait "$a" "$b"
    if ! jq -e '(.statusLine.command | test("status-data.json")) and ([.hooks.SessionStart, .hooks.SessionEnd,
          .hooks.Stop, .hooks.Notification, .hooks.PermissionRequest, .hooks.UserPromptSubmit]
          | all(. != null and (map(.hooks[0].command) | any(test("session-hook")))))' "$settings" >/dev/null; then
      lost_runs=$((lost_runs + 1))
      echo "start $run lost a key of the app: $(head -c 300 "$settings")" >&2
    fi
    grep -q '"error"' "$TMP/a.out" "$TMP/b.out" && fail "start $run: $(cat "$TMP/a.out" "$TMP/b.out" | head -4)"
  done
  wait "$other_pid"
  local took=$(( $(now_ms) - started ))
  local present exact
  present=$(jq '[keys[] | select(startswith("other-"))] | length' "$settings")
  exact=$(grep -c '123456789012345678901234567890' "$settings" || true)
  expect_eq "starts that lost statusLine or hooks" "$lost_runs" "0"
  expect_eq "keys of the other program" "$present" "$other_keys"
  expect_eq "keys with their exact digits" "$exact" "$other_keys"
  expect_eq "permissions kept" "$(jq -c .permissions "$settings")" '{"allow":[]}'
  echo "settings.json: $starts double starts, $lost_runs lost a key of the app; the other program's" \
       "$present of $other_keys keys present ($exact with their exact digits), $took ms"
}

# --- 3. A stuck terminal ------------------------------------------------------------------------
# One terminal whose program stops reading its input (raw mode, never reads) gets 1,000 writes
# queued behind a full input; meanwhile get_config and a write to another terminal must keep
# answering: each round is answered while the writes still wait (a held worker would keep them
# from ever answering, which fails clearly). The times are figures, never bounds: a loaded
# machine makes them what it makes them. Ends by killing the stuck terminal, which answers and
# answers every queued write.
terminal_section() {
  printf "PS1='\$ '\n" > "$HOME/.bash_profile"
  SHELL=/bin/bash "$PY" - "$INVOKE" <<'PY' || fail "stuck terminal"
import json, os, statistics, subprocess, sys, threading, time

QUEUED = 1000          # writes that must wait behind the stuck terminal's full input
SENT = 1050            # writes sent for it: calls run as concurrent tasks, so a few may reach the
                       # terminal before the write that fills it, and are taken
ROUNDS = 30            # get_config and other-terminal rounds measured meanwhile
NEVER = 300.0          # seconds after which an answer counts as never coming

proc = subprocess.Popen([sys.argv[1], "--script"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, text=True, bufsize=1)
answers = {}           # seq -> (time, line)
output = {}            # terminal id -> text so far
cond = threading.Condition()

def reader():
    for line in proc.stdout:
        now = time.monotonic()
        m = json.loads(line)
        with cond:
            if "seq" in m:
                answers[m["seq"]] = (now, m)
            elif m.get("event", "").startswith("pty-output-") and isinstance(m.get("payload"), list):
                tid = m["event"][len("pty-output-"):]
                output[tid] = output.get(tid, "") + bytes(m["payload"]).decode("utf-8", "replace")
            cond.notify_all()

threading.Thread(target=reader, daemon=True).start()
seq = 0

def fail(why):
    print("FAIL:", why)
    proc.kill()
    sys.exit(1)

def send(cmd, args, wait=False):
    """Sends one call; answers its sequence number and when it was sent."""
    global seq
    seq += 1
    sent = time.monotonic()
    proc.stdin.write(json.dumps({"cmd": cmd, "args": args, "wait": wait}) + "\n")
    proc.stdin.flush()
    return seq, sent

def answer(n, what, limit=NEVER):
    with cond:
        if not cond.wait_for(lambda: n in answers, limit):
            fail(f"{what} never answered (waited {limit:.0f} s)")
        return answers[n]

def call(cmd, args):
    n, sent = send(cmd, args)
    at, m = answer(n, cmd)
    if "error" in m:
        fail(f"{cmd} {json.dumps(args)[:80]} answered {m['error']}")
    return at - sent, m

def wait_text(tid, text):
    with cond:
        if not cond.wait_for(lambda: text in output.get(tid, ""), NEVER):
            fail(f"terminal {tid} never printed {text!r}")

for tid in ("stuck", "other"):
    call("pty_spawn", {"id": tid, "cols": 80, "rows": 24, "cwd": os.environ["HOME"], "args": ["--shell-only"]})
# The stuck terminal: raw mode and a program that never reads. (The marker is split so that the
# shell's echo of the typed line does not already hold it.)
call("pty_write", {"id": "stuck", "data": "stty raw -echo; printf 'STU%sCK\\n' ''; exec sleep 1000\n"})
wait_text("stuck", "STUCK")

# Fill the input, then queue the writes behind it; none may hold the caller.
first, _ = send("pty_write", {"id": "stuck", "data": "f" * (128 * 1024)})
call("get_config", {})
queued = [first]
t0 = time.monotonic()
for i in range(SENT):
    queued.append(send("pty_write", {"id": "stuck", "data": ("%06d" % i) * 40})[0])
queue_seconds = time.monotonic() - t0

config, other, echo = [], [], []
for r in range(ROUNDS):
    config.append(call("get_config", {})[0])
    # The shell echoes the typed line; only its output holds the sum.
    other.append(call("pty_write", {"id": "other", "data": f"echo pong-$(({r}+1000))\n"})[0])
    t = time.monotonic()
    wait_text("other", f"pong-{r + 1000}")
    echo.append(time.monotonic() - t + other[-1])

with cond:
    early = [n for n in queued if n in answers]
    early_failed = sum(1 for n in early if "error" in answers[n][1])
waiting = len(queued) - len(early)

n, sent = send("pty_kill", {"id": "stuck"})
at, m = answer(n, "pty_kill")
kill = at - sent
if "error" in m:
    fail(f"pty_kill answered {m['error']}")
last = 0.0
for q in queued:
    t, m = answer(q, f"queued write {q}")
    last = max(last, t - sent)
with cond:
    failed = sum(1 for q in queued if "error" in answers[q][1])
call("pty_kill", {"id": "other"})
proc.stdin.close()
proc.wait(timeout=NEVER)

ms = lambda xs: f"median {statistics.median(xs) * 1000:.1f} ms, max {max(xs) * 1000:.1f} ms"
print(f"sent {len(queued)} writes to the stuck terminal in {queue_seconds * 1000:.0f} ms; "
      f"{waiting} waiting behind its full input while measured")
print(f"while stuck, get_config: {ms(config)}")
print(f"while stuck, pty_write to another terminal: {ms(other)}")
print(f"while stuck, another terminal's echo round trip: {ms(echo)}")
print(f"pty_kill of the stuck terminal: {kill * 1000:.1f} ms; every write answered within "
      f"{last * 1000:.1f} ms of it, the {failed} waiting ones with an error")

problems = []
if waiting < QUEUED: problems.append(f"only {waiting} writes waited (wanted {QUEUED})")
if early_failed: problems.append(f"{early_failed} writes the terminal took were answered with an error")
if failed != waiting: problems.append(f"{failed} writes failed at the kill, {waiting} were waiting")
if problems:
    fail("; ".join(problems))
print("stuck terminal stress passed")
PY
}

events_section
settings_section
terminal_section
finish
