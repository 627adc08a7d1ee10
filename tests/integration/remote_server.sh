#!/usr/bin/env bash
# The remote access server end to end, driven from outside with a WebSocket client: routes and
# their guards, the static files of a fixture interface folder, authentication and the one
# client, terminals, commands, file watches, the authentication deadline, stop and restart,
# and a log that never holds the token.
source "$(dirname "$0")/lib.bash"
mkdir -p "$TMP/res" "$TMP/outside"
cp -r "$MARNEL_SRC/tests/fixtures/remote_ui" "$TMP/res/dist-remote"
echo "secret outside the folder" >"$TMP/outside/secret.txt"
ln -s "$TMP/outside/secret.txt" "$TMP/res/dist-remote/escape.txt"
mkfifo "$TMP/res/dist-remote/pipe.js"
export TMP
PYTHONPATH="$MARNEL_SRC/tests/integration" /usr/bin/python3 - <<'PY' || fail "remote server checks"
import asyncio, base64, json, os, socket, sys, time
import websockets
from remote_client import *

tmp = os.environ["TMP"]
home = os.environ["HOME"]
srv = Server(tmp, resource_dir=os.path.join(tmp, "res"))
port, token = srv.port, srv.token
check("start answers its port and url", port > 0 and srv.info["url"] == f"http://127.0.0.1:{port}")
check("token of 43 url-safe characters", len(token) == 43 and all(c.isalnum() or c in "-_" for c in token))

# A terminal the desktop starts before any remote client subscribes.
check("desktop spawn", "ok" in srv.call("pty_spawn", {"id": "desk", "cols": 80, "rows": 24, "args": ["--shell-only"]}))

# --- HTTP routes and their guards
st, body, hdr = http_get(port, "/health")
check("/health", (st, body) == (200, b"ok") and hdr["Content-Type"] == "text/plain; charset=utf-8")
check("cross-origin header", hdr["Access-Control-Allow-Origin"] == "*")
st, body, hdr = http_get(port, "/")
check("/ serves remote.html", st == 200 and b"remote fixture page" in body and hdr["Content-Type"].startswith("text/html"))
st, body, _ = http_get(port, "/ws")
check("/ws without upgrade", (st, body) == (400, b"Connection header did not include 'upgrade'"))
check("POST /health", http_get(port, "/health", method="POST")[0] == 405)
st, _, hdr = http_get(port, "/nowhere", method="OPTIONS")
check("preflight", st == 200 and hdr["Access-Control-Allow-Methods"] == "*")
st, _, hdr = http_get(port, "/assets")
check("folder redirect", st == 307 and hdr["Location"] == "/assets/")
st, _, hdr = http_get(port, "//assets")
check("no open redirect", st == 307 and hdr["Location"] == "/assets/")
check("folder index", http_get(port, "/assets/")[1] == b"asset folder index\n")
st, body, hdr = http_get(port, "/assets/app.js", {"Range": "bytes=0-6"})
size = os.path.getsize(os.path.join(tmp, "res", "dist-remote", "assets", "app.js"))
check("byte range", st == 206 and body == b"console" and hdr["Content-Range"] == f"bytes 0-6/{size}")
check("link out of the folder", http_get(port, "/escape.txt")[0] == 404)
check("dot dot", http_get(port, "/%2e%2e/outside/secret.txt")[0] == 404)
check("missing file", http_get(port, "/missing.js")[0] == 404)
st = http_get(port, "/pipe.js")[0]
check("a FIFO is not served, nor waited on", st == 404, st)
check("foreign Host", http_get(port, "/health", host="evil.example")[0] == 403)
check("foreign Host with our port", http_get(port, "/health", host=f"evil.example:{port}")[0] == 403)
check("localhost Host", http_get(port, "/health", host=f"localhost:{port}")[0] == 200)
check("foreign Origin", http_get(port, "/health", {"Origin": "http://evil.example"})[0] == 403)
check("huge headers", http_get(port, "/health", {"X-Pad": "a" * 9000})[0] == 431)

async def main():
    # A client that says nothing: closed after the deadline, without an answer.
    silent = await connect(srv)
    silent_started = time.monotonic()
    silent_task = asyncio.create_task(closed_without_answer(silent, 120))

    try:
        await connect(srv, origin="http://evil.example")
        check("forged Origin upgrade refused", False)
    except websockets.InvalidStatusCode as e:
        check("forged Origin upgrade refused", e.status_code == 403)
    upgrade = {"Connection": "Upgrade", "Upgrade": "websocket", "Sec-WebSocket-Version": "13",
               "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="}
    check("forged Host upgrade refused", http_get(port, "/ws", upgrade, host=f"evil.example:{port}")[0] == 403)

    ws = await connect(srv)
    await ws.send(json.dumps({"type": "Auth", "token": token[:-1] + ("A" if token[-1] != "A" else "B")}))
    check("wrong token answer", await ws.recv() == '{"type":"AuthResult","success":false,"error":"Invalid token"}')
    check("wrong token closes", await closed_without_answer(ws))

    ws = await connect(srv)
    await ws.ping()
    await ws.send(json.dumps({"type": "Auth", "token": token}))
    check("a ping before the Auth closes", await closed_without_answer(ws))

    ws = await connect(srv)
    await ws.send(json.dumps({"type": "Auth", "token": token, "pad": "x" * 70000}))
    check("a big frame before the Auth closes", await closed_without_answer(ws))

    ws = await connect(srv)
    await ws.send(json.dumps({"type": "Auth", "token": token}).encode())
    check("a binary frame before the Auth closes", await closed_without_answer(ws))

    ws = await connect(srv)
    await ws.send(json.dumps({"type": "PtyWrite", "id": "desk", "data": "echo NEVER\n"}))
    check("another message before the Auth closes", await closed_without_answer(ws))

    ws = await connect(srv)
    await ws.send(json.dumps({"type": "Auth", "token": token}))
    check("right token admitted", await ws.recv() == '{"type":"AuthResult","success":true}')
    try:
        await connect(srv)
        check("second client gets 409", False)
    except websockets.InvalidStatusCode as e:
        check("second client gets 409", e.status_code == 409)

    # After admission nothing the client sends ends the session but a close.
    await ws.send(b"\x00\x01binary")
    await ws.send("not json")
    await ws.send(json.dumps({"type": "Auth", "token": "wrong"}))
    await ws.send(json.dumps({"type": "Invoke", "request_id": "after", "command": "run_doctor", "args": None}))
    first = await next_message(ws, lambda m: m.get("type") != "PtyOutput")
    check("junk after admission is dropped unanswered", first.get("request_id") == "after")

    # The desktop's terminal, spawned before this client, reaches it.
    srv.call("pty_write", {"id": "desk", "data": "echo DESK_$((40+2))\n"})
    check("terminal spawned before the client", b"DESK_42" in await output_until(ws, "desk", "DESK_42", 120))
    with srv.cv:
        check("nothing written before the Auth", b"NEVER" not in srv.desktop.get("desk", b""))

    await ws.send(json.dumps({"type": "PtySpawn", "id": "t1", "cols": 80, "rows": 24, "args": ["--shell-only"]}))
    await ws.send(json.dumps({"type": "PtyWrite", "id": "t1", "data": "echo MARK_$((6*7))\n"}))
    check("spawned shell echoes", b"MARK_42" in await output_until(ws, "t1", "MARK_42", 120))

    async def invoke(command, args, rid):
        await ws.send(json.dumps({"type": "Invoke", "request_id": rid, "command": command, "args": args}))
        return await next_message(ws, lambda m: m.get("type") == "InvokeResult" and m["request_id"] == rid)

    # A terminal whose child reads nothing: its input waits in the terminal's own queue, the
    # queue refuses what is beyond its bound (logged), and the session goes on meanwhile.
    await ws.send(json.dumps({"type": "PtySpawn", "id": "stuck", "cols": 80, "rows": 24, "args": ["--shell-only"]}))
    await ws.send(json.dumps({"type": "PtyWrite", "id": "stuck", "data": "stty raw -echo; echo RAW_$((1+1)); exec sleep 100000\n"}))
    await output_until(ws, "stuck", "RAW_2", 120)
    for _ in range(2):
        await ws.send(json.dumps({"type": "PtyWrite", "id": "stuck", "data": "x" * (2 << 20)}))
    check("a child that reads nothing holds up no command", (await invoke("run_doctor", None, "stuck"))
          .get("result") == {"issues": [], "status": "ok"})
    check("the full input queue is logged", srv.wait_log("[RemoteServer] PtyWrite error: "))
    await ws.send(json.dumps({"type": "PtyKill", "id": "stuck"}))
    await next_message(ws, lambda m: m.get("type") == "PtyExit" and m["id"] == "stuck", 120)

    # An Invoke whose args are beyond what the reader of outside text takes is answered once,
    # with the reason, and the session goes on. 16 MiB of args come in frames within the limit.
    too_many = "holds too many values for its size"
    for name, args, why in [
        ("a million keys", "{" + ",".join(f'"k{i}":0' for i in range(1000000)) + "}", too_many),
        ("16 MiB of args", "[" + ",".join(["0"] * (8 << 20)) + "]", too_many),
        ("nesting beyond the limit", "[" * 200 + "]" * 200, "nests deeper than 127 levels"),
    ]:
        text = '{"type":"Invoke","request_id":' + json.dumps(name) + ',"command":"run_doctor","args":' + args + "}"
        await ws.send(text[i:i + (1 << 20)] for i in range(0, len(text), 1 << 20))
        await ws.send(json.dumps({"type": "Invoke", "request_id": "after " + name, "command": "run_doctor", "args": None}))
        first, second = [await next_message(ws, lambda m: m.get("type") == "InvokeResult") for _ in range(2)]
        check(name + ": answered with the reason", first.get("request_id") == name and "result" not in first
              and first.get("error", "").startswith("The command was not run: its message " + why), first)
        check(name + ": answered once, the session goes on", second.get("request_id") == "after " + name, second)

    check("run_doctor", await invoke("run_doctor", None, "d") ==
          {"type": "InvokeResult", "request_id": "d", "result": {"issues": [], "status": "ok"}})
    for name in ("pty_spawn", "get_status_data_path_cmd", "start_remote_server", "Get_sessions"):
        r = await invoke(name, {}, "u-" + name)
        check("unknown " + name, r.get("error") == "Unknown command: " + name and "result" not in r)
    r = await invoke("git_push", {"projectPath": None}, "gp")
    check("required text given null", r.get("error", "").startswith("Invalid argument projectPath: "))

    status_path = (await invoke("get_status_data_path", {}, "sp"))["result"]
    event_path = (await invoke("get_session_event_path", {}, "ep"))["result"]
    check("bridge paths", status_path == os.path.join(home, ".marnel", "status-data.json")
          and event_path == os.path.join(home, ".marnel", "session-event.json"))

    await ws.send(json.dumps({"type": "StartWatch", "watch_id": "st", "path": status_path}))
    await ws.send(json.dumps({"type": "StartWatch", "watch_id": "ev", "path": event_path}))
    other = os.path.join(tmp, "elsewhere", "session-event.json")
    os.makedirs(os.path.dirname(other))
    with open(other, "w") as f:
        f.write('{"hook_event_name":"Stop","session_id":"x"}\n')
    await ws.send(json.dumps({"type": "StartWatch", "watch_id": "other", "path": other}))
    # The watches are in place once a later message has been handled.
    await invoke("run_doctor", None, "sync")

    tmp_status = status_path + ".tmp"
    with open(tmp_status, "w") as f:
        json.dump({"model": {"id": "m1"}, "cost": 1}, f)
    os.rename(tmp_status, status_path)
    m = await next_message(ws, lambda m: m.get("type") == "FileChanged" and m["watch_id"] == "st" and "data" in m)
    check("status watch delivers its JSON", m["data"] == {"cost": 1, "model": {"id": "m1"}})

    with open(event_path, "a") as f:
        f.write('{"hook_event_name":"Stop","session_id":"a"}\n{"hook_event_name":"Notification","session_id":"b"}\n')
    m = await next_message(ws, lambda m: m.get("type") == "FileChanged" and m["watch_id"] == "ev" and "data" in m)
    check("event watch delivers both lines", [e["session_id"] for e in m["data"]] == ["a", "b"])
    check("event file left empty", os.path.getsize(event_path) == 0)

    with open(os.path.join(os.path.dirname(other), "touch"), "w") as f:
        f.write("x")
    m = await next_message(ws, lambda m: m.get("type") == "FileChanged" and m["watch_id"] == "other")
    check("another file gets a bare notice", m == {"type": "FileChanged", "watch_id": "other"})
    check("another file is not emptied", os.path.getsize(other) > 0)

    await ws.send(json.dumps({"type": "PtyKill", "id": "t1"}))
    m = await next_message(ws, lambda m: m.get("type") == "PtyExit" and m["id"] == "t1")
    check("kill gives PtyExit", m == {"type": "PtyExit", "id": "t1"})

    check("silent client closed without an answer", await silent_task)
    check("silent client closed after the deadline", time.monotonic() - silent_started >= 9.5)

    # Stopping closes the admitted session; the next start admits a client of its own.
    check("stop", srv.call("stop_remote_server")["ok"] is None)
    try:
        await asyncio.wait_for(ws.recv(), 120)
        while True:
            await asyncio.wait_for(ws.recv(), 120)
    except websockets.ConnectionClosed as e:
        check("stop closes the admitted session", e.code == 1001)
    check("info after stop", srv.call("get_remote_server_info")["ok"] is None)
    check("log after the session's end", srv.wait_log("[RemoteServer] Client disconnected"))

    first = srv.call("start_remote_server", {"port": port})["ok"]
    again = srv.call("start_remote_server", {"port": port})
    check("a restart on the same fixed port", "ok" in again and again["ok"]["port"] == port)
    check("new token", again["ok"]["token"] not in (token, first["token"]))
    srv.token = first["token"]
    ws = await connect(srv)
    await ws.send(json.dumps({"type": "Auth", "token": first["token"]}))
    check("the replaced run's token is refused", json.loads(await ws.recv()).get("error") == "Invalid token")
    srv.token = again["ok"]["token"]
    ws = await admitted(srv)
    await ws.close()

    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen()
    taken = srv.call("start_remote_server", {"port": holder.getsockname()[1]})
    check("a taken port", taken.get("error", "").startswith("Failed to bind: "))
    check("no server after a failed start", srv.call("get_remote_server_info")["ok"] is None)
    holder.close()
    zero = srv.call("start_remote_server", {"port": 0})
    check("port 0 lets the system choose", zero.get("ok", {}).get("port", 0) > 0)
    check("info after a start", srv.call("get_remote_server_info")["ok"] == zero.get("ok"))
    check("a port out of range", "port" in srv.call("start_remote_server", {"port": 70000}).get("error", ""))
    check("a bad port leaves the server", srv.call("get_remote_server_info")["ok"] == zero.get("ok"))

asyncio.run(main())
srv.close()
log = srv.log_text()
for t in [token] + [a["ok"]["token"] for a in srv.answers.values() if isinstance(a.get("ok"), dict) and "token" in a["ok"]]:
    check("token absent from the log", t not in log)
check("start logged", f"[RemoteServer] Started on http://127.0.0.1:{port}" in log)
check("folder logged", "[RemoteServer] Using static_dir: " in log and "(exists: true)" in log)
sys.exit(1 if fails else 0)
PY
finish
