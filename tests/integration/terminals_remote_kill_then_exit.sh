#!/usr/bin/env bash
# Kills that no call waits for, followed at once by the end of the program: a remote client's
# PtyKill is answered only in the log, so the command-line invoker, whose script then ends, has
# nothing of its own to wait for. With 64 descriptors for the app, as many terminals as fit
# (at most 12) each run a line of 24 processes, each the parent of the next: short of
# descriptors a kill ends such a line from the bottom up, a few at each look, and the kills take
# turns, so they are still under way when the client has sent them all and the invoker's input
# ends. Once the invoker has exited, nothing of any terminal runs. Several rounds, each with an
# invoker of its own.
source "$MARNEL_SRC/tests/standins/terminals/harness.sh"

proj="$T/proj"; mkdir -p "$proj" "$T/lines"
ulimit -n 64

# line.sh N FILE: this process writes its id to FILE, starts the rest of the line below it, and
# goes on as a sleeper.
cat > "$T/line.sh" <<'SH'
echo $$ >> "$2"
echo $$ >> "$3"
if [ "$1" -gt 1 ]; then bash "$0" $(($1 - 1)) "$2" "$3" & fi
exec sleep 1000
SH

# The remote client: connects and signs in first (its socket is one of the 64), says "ready",
# then reads one line of terminal ids, sends a PtyKill for each and, behind them, a command whose
# answer shows that the server has handled every message before it; says "sent" and ends.
cat > "$T/client.py" <<'PY'
import asyncio, json, sys
import websockets

async def main(port, token):
    ws = await websockets.connect(f"ws://127.0.0.1:{port}/ws", origin=f"http://127.0.0.1:{port}",
                                  open_timeout=300, ping_interval=None)
    await ws.send(json.dumps({"type": "Auth", "token": token}))
    answer = json.loads(await asyncio.wait_for(ws.recv(), 300))
    assert answer == {"type": "AuthResult", "success": True}, answer
    print("ready", flush=True)
    ids = (await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)).split()
    for tid in ids:
        await ws.send(json.dumps({"type": "PtyKill", "id": tid}))
    await ws.send(json.dumps({"type": "Invoke", "request_id": "behind", "command": "get_remote_server_info", "args": None}))
    while True:
        m = json.loads(await asyncio.wait_for(ws.recv(), 300))
        if m.get("type") == "InvokeResult" and m.get("request_id") == "behind":
            break
    print("sent", flush=True)

asyncio.run(main(sys.argv[1], sys.argv[2]))
PY

client_line() {  # waits for the client's next line, which must be $1
  local line=
  read -r -t 300 line <&5 || true
  [ "$line" = "$1" ] || fail "the remote client did not get to '$1': $(cat "$T/client.err")"
}

kills=0
for round in $(seq 3); do
  SEQ=0
  rm -f "$T/in" "$T/client.in" "$T/client.out"
  start_invoke
  expect_ok start_remote_server '{}'
  port=$(jq -r .port <<<"${ANSWER#ok }")
  token=$(jq -r .token <<<"${ANSWER#ok }")
  mkfifo "$T/client.in" "$T/client.out"
  # Not a writer of the invoker's input: that ends when this script closes it.
  /usr/bin/python3 "$T/client.py" "$port" "$token" < "$T/client.in" > "$T/client.out" 2> "$T/client.err" 3>&- &
  client=$!
  exec 4> "$T/client.in" 5< "$T/client.out"
  client_line ready
  ids=()
  for i in $(seq 12); do
    id="r$round-$i"
    call pty_spawn "{\"id\":\"$id\",\"cols\":80,\"rows\":24,\"cwd\":\"$proj\",\"args\":[\"--shell-only\"]}"
    [ "$ANSWER" = "error Too many open files (os error 24)" ] && break
    [ "$ANSWER" = "ok null" ] || fail "pty_spawn $id answered: $ANSWER"
    ids+=("$id")
  done
  [ "${#ids[@]}" -ge 6 ] || fail "only ${#ids[@]} terminals started"
  for id in "${ids[@]}"; do
    expect_ok pty_write "{\"id\":\"$id\",\"data\":\"bash $T/line.sh 24 $T/lines/$id $LEFTOVERS &\\n\"}"
  done
  for id in "${ids[@]}"; do
    deadline=$((SECONDS + 300))
    until [ "$(wc -l < "$T/lines/$id" 2>/dev/null || echo 0)" -ge 24 ] || [ $SECONDS -ge $deadline ]; do sleep 0.1; done
    [ "$(wc -l < "$T/lines/$id")" -ge 24 ] || fail "$id: its line of processes did not start: $(term_text "$id")"
  done
  echo "${ids[*]}" >&4
  client_line sent
  # Every kill is under way: the invoker's input ends, and it exits as soon as it may.
  exec 3>&-
  wait "$INVOKE_PID" || fail "round $round: the invoker ended with $?"
  INVOKE_PID=
  exec 4>&- 5<&-
  wait "$client" || true
  rest=$(alive $(cat "$T"/lines/r$round-*))
  [ -z "${rest// /}" ] || fail "round $round: the invoker has exited, but $(wc -w <<<"$rest") of the terminals' processes still run: $rest"
  kills=$((kills + ${#ids[@]}))
done
echo "remote kills then exit: $kills kills, nothing left once the invoker exited"
echo PASS
