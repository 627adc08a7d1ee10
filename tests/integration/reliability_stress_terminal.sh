#!/usr/bin/env bash
# Stress, terminals: one terminal whose program stops reading its input (raw mode, never reads)
# gets 1,000 writes queued behind a full input; meanwhile get_config and a write to another
# terminal must keep answering. Prints the latencies it measured; asserts only generous bounds
# (a loaded machine must not fail it) and fails clearly when an answer never comes. Ends by
# killing the stuck terminal, which answers at once and answers every queued write.
set -euo pipefail
: "${MARNEL_BIN:?}"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
export HOME="$T/home"
mkdir -p "$HOME"
export SHELL=/bin/bash
printf "PS1='\$ '\n" > "$HOME/.bash_profile"

/usr/bin/python3 - "$MARNEL_BIN/marnel-invoke" <<'PY'
import json, os, statistics, subprocess, sys, threading, time

QUEUED = 1000          # writes that must wait behind the stuck terminal's full input
SENT = 1050            # writes sent for it: calls run as concurrent tasks, so a few may reach the
                       # terminal before the write that fills it, and are taken
ROUNDS = 30            # get_config and other-terminal rounds measured meanwhile
NEVER = 30.0           # seconds after which an answer counts as never coming
BOUND = 5.0            # the generous bound on one answer while the terminal is stuck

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
if max(config) > BOUND: problems.append("get_config slower than %.0f s" % BOUND)
if max(other) > BOUND: problems.append("another terminal's write slower than %.0f s" % BOUND)
if kill > BOUND: problems.append("pty_kill slower than %.0f s" % BOUND)
if waiting < QUEUED: problems.append(f"only {waiting} writes waited (wanted {QUEUED})")
if early_failed: problems.append(f"{early_failed} writes the terminal took were answered with an error")
if failed != waiting: problems.append(f"{failed} writes failed at the kill, {waiting} were waiting")
if problems:
    fail("; ".join(problems))
print("stuck terminal stress passed")
PY
