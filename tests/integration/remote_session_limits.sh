#!/usr/bin/env bash
# How remote sessions end and what bounds them: a client that falls behind a flooding terminal
# gets lag lines at a bounded rate; a client may come back at once after a clean close; the frame
# limit holds after authentication; idle upgrades cannot hold the real client out; a stop ends
# a session whose client stopped reading with megabytes pending, and handles nothing it
# receives afterwards.
source "$(dirname "$0")/lib.bash"
export TMP
PYTHONPATH="$MARNEL_SRC/tests/integration" /usr/bin/python3 - <<'PY' || fail "remote session limit checks"
import asyncio, json, os, re, socket, sys, time
import websockets
from remote_client import *

FRAME_LIMIT = 16 << 20
srv = Server(os.environ["TMP"])

def tcp_entry(server_port, client_port):
    """(state, tx_queue, rx_queue) of the server's side of one loopback connection, or None."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            p = line.split()
            local, remote = p[1].split(":"), p[2].split(":")
            if int(local[1], 16) == server_port and int(remote[1], 16) == client_port:
                tx, rx = p[4].split(":")
                return p[3], int(tx, 16), int(rx, 16)
    return None

async def wait_until(pred, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        await asyncio.sleep(0.02)
    return pred()

def invoke_text(rid, pad=0):
    return json.dumps({"type": "Invoke", "request_id": rid, "command": "run_doctor", "args": None, "pad": "x" * pad})

async def answered(ws, rid):
    m = await next_message(ws, lambda m: m.get("type") == "InvokeResult" and m["request_id"] == rid, 120)
    return m.get("result") == {"issues": [], "status": "ok"}

async def main():
    ends = 0  # sessions ended so far, each logged once
    async def ended(ws):
        """Closes the client; true once the server has logged the session's end."""
        nonlocal ends
        await ws.close()
        ends += 1
        return srv.wait_log("[RemoteServer] Client disconnected", 120, ends)

    # --- A client that stops reading while a terminal floods, then reads on: what the broadcast
    # could not hold for it is reported lost, in lines at a bounded rate. The flood is more than
    # the broadcast, the socket buffers and the frames in hand hold together.
    lags_before = srv.log_text().count("Broadcast lagged")
    # Small buffers on the client's side, so little of the flood waits in the connection.
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
    sock.connect(("127.0.0.1", srv.port))
    ws = await admitted(srv, sock=sock, max_queue=1, read_limit=4096)
    started = time.monotonic()
    await ws.send(json.dumps({"type": "PtySpawn", "id": "flood", "cols": 80, "rows": 24, "args": ["--shell-only"]}))
    await ws.send(json.dumps({"type": "PtyWrite", "id": "flood", "data": "seq 1 6000000; exit\n"}))
    check("the flood ran", srv.wait(lambda: srv.desktop_exits.get("flood", 0) >= 1, 300))
    async def reader():
        while True:
            m = json.loads(await ws.recv())
            if m.get("type") == "PtyExit" and m["id"] == "flood":
                return
    await asyncio.wait_for(reader(), 300)
    elapsed = time.monotonic() - started
    check("flood client's end", await ended(ws))
    log = srv.log_text()
    lines = re.findall(r"\[RemoteServer\] Broadcast lagged, missed (\d+) messages", log)[lags_before:]
    print(f"flood: {len(lines)} lag lines in {elapsed:.1f} s, {sum(map(int, lines))} messages missed")
    check("the lag is reported", len(lines) >= 1 and all(int(n) > 0 for n in lines))
    check("at most one lag line a second", len(lines) <= elapsed + 2, f"{len(lines)} lines in {elapsed:.1f} s")

    # --- A clean close frees the place at once: the next client is admitted straight away.
    for i in range(1000):
        try:
            ws = await admitted(srv)
        except websockets.InvalidStatusCode as e:
            check("reconnect after a clean close", False, f"cycle {i}: HTTP {e.status_code}")
            break
        await ws.close()
        ends += 1
    check("every close logged", srv.wait_log("[RemoteServer] Client disconnected", 120, ends))

    # --- The frame limit holds after authentication; the message limit is larger.
    ws = await admitted(srv)
    base = len(invoke_text("edge"))
    await ws.send(invoke_text("edge", FRAME_LIMIT - base))
    check("a frame at the limit is taken", await answered(ws, "edge"))
    text = invoke_text("split", 20 << 20)
    await ws.send([text[: len(text) // 2], text[len(text) // 2:]])
    check("a larger message in frames within the limit is taken", await answered(ws, "split"))
    try:
        # The server may close while the frame is still being sent.
        await ws.send(invoke_text("over", FRAME_LIMIT - base + 1))
        await next_message(ws, lambda m: m.get("type") == "InvokeResult", 120)
        check("a frame over the limit closes the session", False, "answered")
    except websockets.ConnectionClosed as e:
        check("a frame over the limit closes the session", e.code == 1009, f"close code {e.code}")
    check("its end logged", await ended(ws))

    # --- Idle upgrades that never authenticate: the real client gets in long before their
    # authentication deadline closes them.
    idle = [await connect(srv) for _ in range(32)]
    attempts, ws = 0, None
    while ws is None and not any(s.closed for s in idle):
        attempts += 1
        try:
            ws = await admitted(srv)
        except websockets.InvalidStatusCode as e:
            check("idle upgrades answer 503", e.status_code == 503, f"HTTP {e.status_code}")
            await asyncio.sleep(0.05)
    check("admitted while the idle upgrades are still open", ws is not None and not any(s.closed for s in idle),
          f"after {attempts} attempts")
    print(f"real client admitted after {attempts} attempts")
    if ws:
        await ws.send(invoke_text("after-idle"))
        check("the real client is served", await answered(ws, "after-idle"))
    check("idle upgrades closed at their deadline", all([await closed_without_answer(s, 120) for s in idle]))
    if ws:
        check("real client's end", await ended(ws))

    # --- A client that stopped reading with megabytes pending: the stop ends its session.
    ws = await admitted(srv, max_queue=1)
    client_port = ws.local_address[1]
    await ws.send(json.dumps({"type": "PtySpawn", "id": "backlog", "cols": 80, "rows": 24, "args": ["--shell-only"]}))
    await ws.send(json.dumps({"type": "PtyWrite", "id": "backlog", "data": "seq 1 3000000; exit\n"}))
    check("the flood ran", srv.wait(lambda: srv.desktop_exits.get("backlog", 0) >= 1, 300))
    entry = tcp_entry(srv.port, client_port)
    check("output pending for the client", entry is not None and entry[1] >= 256 << 10, str(entry))
    stop = srv.call("stop_remote_server")
    stopped = time.monotonic()
    check("stop", stop.get("ok", 1) is None)
    # Sent after the stop: the server reads it off the socket or drops the socket; either
    # way no terminal comes of it.
    try:
        await ws.send(json.dumps({"type": "PtySpawn", "id": "after-stop", "cols": 80, "rows": 24, "args": ["--shell-only"]}))
    except websockets.ConnectionClosed:
        pass
    ends += 1
    check("the session ends after the stop",
          srv.wait_log("[RemoteServer] Client disconnected", 120, ends), f"{time.monotonic() - stopped:.1f} s")
    gone = await wait_until(lambda: (tcp_entry(srv.port, client_port) or ("07",))[0] != "01", 120)
    check("its socket is closed", gone, str(tcp_entry(srv.port, client_port)))
    print(f"session with a backlog ended {time.monotonic() - stopped:.1f} s after the stop")
    check("no terminal from a message after the stop",
          srv.call("pty_resize", {"id": "after-stop", "cols": 80, "rows": 24}).get("error") == "PTY not found")
    ws.transport.abort()

asyncio.run(main())
srv.close()
sys.exit(1 if fails else 0)
PY
finish
