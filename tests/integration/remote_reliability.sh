#!/usr/bin/env bash
# The remote access server under load, in bounded loops: silent sockets cut while a client is
# admitted, a slow client behind a flooding terminal (lag reports, the desktop's events whole),
# connect/authenticate/close cycles and a burst of parallel clients with exactly one admitted;
# afterwards the process's descriptors, threads and memory are back where they started.
source "$(dirname "$0")/lib.bash"
export TMP
PYTHONPATH="$MARNEL_SRC/tests/integration" /usr/bin/python3 - <<'PY' || fail "remote reliability checks"
import asyncio, json, os, socket, sys, time
import websockets
from remote_client import *

CYCLES, BURST, SILENT, LINES = 500, 50, 100, 3000000
# No interface folder anywhere: /ws and /health are served, and / says the page is not installed.
srv = Server(os.environ["TMP"])
check("no folder logged", srv.wait_log("[RemoteServer] The remote page is not installed"))
check("no folder, no page", http_get(srv.port, "/")[0] == 404 and http_get(srv.port, "/health")[1] == b"ok")

def wait_counts(fds, threads, timeout=120):
    """The process's descriptors and threads back to (at most) these; the last counts seen."""
    end = time.monotonic() + timeout
    while True:
        now = srv.counts()
        if (now[0] <= fds and now[1] <= threads) or time.monotonic() > end:
            return now
        time.sleep(0.1)

async def invoke(ws, rid):
    await ws.send(json.dumps({"type": "Invoke", "request_id": rid, "command": "run_doctor", "args": None}))
    m = await next_message(ws, lambda m: m.get("type") == "InvokeResult" and m["request_id"] == rid, 120)
    return m.get("result") == {"issues": [], "status": "ok"}

async def cycle(n_done):
    ws = await admitted(srv)
    await ws.close()
    # The next client is admitted once this session has ended.
    return srv.wait_log("[RemoteServer] Client disconnected", 120, n_done + 1)

async def burst_client():
    try:
        ws = await connect(srv)
    except websockets.InvalidStatusCode as e:
        return "http %d" % e.status_code
    await ws.send(json.dumps({"type": "Auth", "token": srv.token}))
    try:
        m = json.loads(await asyncio.wait_for(ws.recv(), 120))
    except websockets.ConnectionClosed:
        return "closed"
    if m.get("success"):
        return ws
    return m.get("error")

async def main():
    # Warm-up, so the I/O threads and as many of the runtime's workers as a session keeps busy
    # (two forwarders and the message being handled) exist before the counts are taken.
    ws = await admitted(srv)
    assert await invoke(ws, "warm-up")
    await ws.close()
    assert srv.wait_log("[RemoteServer] Client disconnected")
    base_fds, base_threads, _ = srv.counts()

    # --- A client is admitted; silent sockets come and go; its terminal floods.
    slow = await admitted(srv, max_queue=1)
    silent = []
    for i in range(SILENT):
        s = socket.create_connection(("127.0.0.1", srv.port))
        if i % 2:
            s.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % srv.port)  # never finished
        silent.append(s)
    opened = time.monotonic()

    await slow.send(json.dumps({"type": "PtySpawn", "id": "flood", "cols": 80, "rows": 24, "args": ["--shell-only"]}))
    await slow.send(json.dumps({"type": "PtyWrite", "id": "flood", "data": f"seq 1 {LINES}; exit\n"}))
    # The slow client reads nothing until the desktop has every line: the terminal does not
    # wait for it, and the desktop's events lose nothing.
    whole = "".join(f"{i}\r\n" for i in range(1, LINES + 1)).encode()
    check("desktop got the flood", srv.wait(lambda: srv.desktop_exits.get("flood", 0) >= 1, 120))
    with srv.cv:
        check("desktop got every line", bytes(srv.desktop.get("flood", b"")).find(whole) >= 0)
    print(f"flood on the desktop after {time.monotonic() - opened:.1f} s")
    # Now the slow client catches up: what the broadcast still held, up to the end; its
    # forwarder reports what it lost.
    got = await output_until(slow, "flood", f"{LINES}\r\n", 120)
    check("lag reported", srv.wait_log("[RemoteServer] Broadcast lagged, missed "))
    print(f"slow client caught up after {time.monotonic() - opened:.1f} s")
    check("slow client lost the oldest items", len(got) < len(whole))
    check("slow client still served", await invoke(slow, "after-flood"))
    await slow.send(json.dumps({"type": "PtyKill", "id": "flood"}))

    # The silent sockets are cut by the server (the stalled-read limit, 30 s after they were
    # opened), the client stays.
    for s in silent:
        s.settimeout(max(30, 180 - (time.monotonic() - opened)))
    cut = 0
    for s in silent:
        try:
            if s.recv(1) == b"":
                cut += 1
        except (ConnectionResetError, socket.timeout):
            pass
        s.close()
    check("silent sockets cut", cut == SILENT, f"{cut} of {SILENT}")
    check("client served after the silent sockets", await invoke(slow, "after-silent"))
    await slow.close()
    check("slow client's end", srv.wait_log("[RemoteServer] Client disconnected", 120, 2))
    fds, threads, base_rss = wait_counts(base_fds, base_threads)
    check("descriptors back after the flood", fds <= base_fds, f"{fds} > {base_fds}")
    check("threads back after the flood", threads <= base_threads, f"{threads} > {base_threads}")

    print(f"silent sockets cut after {time.monotonic() - opened:.1f} s")
    # --- Connect, authenticate, close, again and again.
    started = time.monotonic()
    for i in range(CYCLES):
        if not await cycle(2 + i):
            check("cycle %d" % i, False)
            break

    print(f"{CYCLES} cycles in {time.monotonic() - started:.1f} s")
    # --- A burst of parallel clients: exactly one admitted, the others refused.
    results = await asyncio.gather(*(burst_client() for _ in range(BURST)))
    admitted_ws = [r for r in results if not isinstance(r, str)]
    refusals = {r for r in results if isinstance(r, str)}
    check("exactly one admitted", len(admitted_ws) == 1, f"{len(admitted_ws)}")
    check("the others refused", refusals <= {"http 409", "http 503", "Another client is already connected"}, str(refusals))
    for ws in admitted_ws:
        check("the admitted one served", await invoke(ws, "burst"))
        await ws.close()
    check("burst's end", srv.wait_log("[RemoteServer] Client disconnected", 120, 2 + CYCLES + len(admitted_ws)))

    fds, threads, rss = wait_counts(base_fds, base_threads)
    check("descriptors back", fds <= base_fds, f"{fds} > {base_fds}")
    check("threads back", threads <= base_threads, f"{threads} > {base_threads}")
    # Freed memory need not go back to the system; a leak of a few kilobytes per connection
    # would show as megabytes here.
    check("memory back", rss <= base_rss + 8192, f"{rss} KiB after, {base_rss} KiB before")
    print(f"fds {base_fds}->{fds} threads {base_threads}->{threads} rss {base_rss}->{rss} KiB")

asyncio.run(main())
srv.close()
sys.exit(1 if fails else 0)
PY
finish
