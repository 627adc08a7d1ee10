#!/usr/bin/env bash
# Calls in a process that can start no thread: every call answers at once with the reason, and
# the process ends as usual. A thread's stack is as large as the stack limit the process started
# with, so a stack limit beyond the address-space cap leaves room for no thread while the
# program itself runs.
source "$(dirname "$0")/lib.bash"

# marnel-invoke with those limits; its exit code, standard output and error in $TMP/rc,
# $TMP/out and $TMP/err. The timeout is a last-resort guard against a call that never answers.
threadless() {
  set +e
  (ulimit -s $((4096 * 1024)) && ulimit -v $((2048 * 1024)) && exec timeout -k 10 120 "$INVOKE" "$@") \
    <"${STDIN:-/dev/null}" >"$TMP/out" 2>"$TMP/err"
  echo $? >"$TMP/rc"
  set -e
}
reason="Failed to start a worker: Resource temporarily unavailable"

threadless get_config '{}'
expect_eq "one call: exit code" "$(cat "$TMP/rc")" 1
expect_eq "one call: its error" "$(tail -1 "$TMP/err")" "$reason"
expect_eq "one call: no answer" "$(wc -c <"$TMP/out")" 0

# A script of calls: each one answered once, with the reason, and the script ends.
printf '%s\n' '{"cmd":"get_config","args":{}}' '{"cmd":"pty_kill","args":{"id":"x"},"wait":false}' \
  '{"cmd":"get_model","args":{}}' >"$TMP/script"
STDIN="$TMP/script" threadless --script
expect_eq "script: exit code" "$(cat "$TMP/rc")" 0
expect_eq "script: answers" "$(jq -sc 'map(.seq)' "$TMP/out")" "[1,2,3]"
expect_eq "script: each the reason" "$(jq -r .error "$TMP/out" | sort -u)" "$reason"

# A remote client's command in a server that can start no more threads: every worker the
# process has is held in a git of the test's that waits for a release file (desktop calls, one
# more than there are threads), then the process is capped just above the memory it holds, so
# no new thread gets a stack. The command is answered with the reason and the session reads on:
# with the cap lifted and the gits released, the next command answers as usual.
mkdir -p "$TMP/held-git"
git init -q "$TMP/repo"
cat >"$TMP/held-git/git" <<SH
#!/bin/sh
echo started >>"$TMP/held-git/started"
while [ ! -e "$TMP/held-git/release" ]; do sleep 0.1; done
exec $(command -v git) "\$@"
SH
chmod +x "$TMP/held-git/git"
export TMP
PATH="$TMP/held-git:$PATH" PYTHONPATH="$MARNEL_SRC/tests/integration" /usr/bin/python3 - <<'PY' || fail "a remote command without a worker"
import asyncio, json, os, subprocess, time
from remote_client import *

tmp = os.environ["TMP"]
# The held gits mark their start beside themselves, which a confined git may not write.
srv = Server(tmp, flags=["--no-confinement"])
pid = srv.proc.pid
started_file = os.path.join(tmp, "held-git", "started")

def address_space():
    with open(f"/proc/{pid}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmSize:")) * 1024

def started():
    try:
        with open(started_file) as f:
            return len(f.readlines())
    except FileNotFoundError:
        return 0

held = 0
def hold_workers(n):
    # Desktop calls that each keep a worker in the held git; sent without waiting for answers.
    global held
    for _ in range(n):
        srv.send("get_git_branches", {"projectPath": os.path.join(tmp, "repo")})
    held += n
    end = time.monotonic() + 300
    while started() < held and time.monotonic() < end:
        time.sleep(0.05)
    if started() < held:
        raise TimeoutError("the held gits did not start")

def cap(limit):
    subprocess.run(["prlimit", f"--pid={pid}", f"--as={limit}:"], check=True)

async def main():
    ws = await admitted(srv, ping_interval=None)

    async def invoke(rid, timeout=300):
        await ws.send(json.dumps({"type": "Invoke", "request_id": rid, "command": "get_config", "args": {}}))
        return await next_message(ws, lambda m: m.get("type") == "InvokeResult" and m["request_id"] == rid, timeout)

    check("a command answers", "result" in await invoke("first"))
    hold_workers(srv.counts()[1] + 1)
    answer = None
    # A thread that ended left its stack to the next one: a command that got such a worker is
    # answered as usual, that worker is then held too, and the next command tries again.
    for attempt in range(20):
        cap(address_space() + (4 << 20))
        try:
            answer = await invoke(f"capped-{attempt}", 120)
        except asyncio.TimeoutError:
            answer = None
        finally:
            cap("unlimited")
        if answer is None or "error" in answer:
            break
        hold_workers(1)
    check("the command without a worker is answered", answer is not None)
    if answer is not None:
        check("with the reason", answer.get("error", "").startswith("Failed to start a worker: "), json.dumps(answer))
        open(os.path.join(tmp, "held-git", "release"), "w").close()
        check("the session reads on", "result" in await invoke("after"))
        print(f"remote command capped {attempt + 1} time(s), answered: {answer.get('error')}")
    await ws.close()

asyncio.run(main())
open(os.path.join(tmp, "held-git", "release"), "w").close()
srv.close()
sys.exit(1 if fails else 0)
PY
finish
