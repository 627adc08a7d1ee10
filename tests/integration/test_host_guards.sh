#!/usr/bin/env bash
# marnel-test-host admits only its own page: Host and Origin checked, the bridge's first frame
# must carry the token, the control interface needs the token and refuses browser requests,
# and the token never shows in its log.
set -euo pipefail
T=$(mktemp -d)
export HOME="$T/home"; mkdir -p "$HOME"
"$MARNEL_BIN/marnel-test-host" </dev/null >"$T/out" 2>"$T/err" &
pid=$!
trap 'kill $pid 2>/dev/null; rm -rf "$T"' EXIT
deadline=$((SECONDS + 120))
until [ -s "$T/out" ] || ! kill -0 $pid 2>/dev/null || [ $SECONDS -ge $deadline ]; do sleep 0.05; done
url=$(head -1 "$T/out")
/usr/bin/python3 - "$url" <<'PY'
import asyncio, json, re, sys, urllib.parse, urllib.request, websockets

url = sys.argv[1]
u = urllib.parse.urlparse(url)
q = urllib.parse.parse_qs(u.query)
token, bridge, port = q["token"][0], q["bridge"][0], u.port
origin = f"http://127.0.0.1:{port}"
assert u.hostname == "127.0.0.1" and bridge == f"ws://127.0.0.1:{port}/bridge", url
fails = []

def http(path, headers=None, method="GET", data=None):
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", headers=headers or {}, method=method, data=data)
    try:
        with urllib.request.urlopen(req) as r:
            return r.status, r.read().decode(), r.headers
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode(), e.headers

def check(name, cond):
    if not cond:
        fails.append(name)

auth = {"Authorization": f"Bearer {token}"}
st, body, hdr = http("/?x=1")
check("page served", st == 200 and "Marnel" in body and re.search(r"connect-src [^;]*ws://127.0.0.1:%d" % port, hdr["Content-Security-Policy"]))
check("unknown path", http("/nope.js")[0] == 404)
check("foreign Host", http("/", {"Host": "evil.example"})[0] == 403)
check("control without token", http("/control/log")[0] == 403)
check("control with wrong token", http("/control/log", {"Authorization": "Bearer " + token[:-1] + "x"})[0] == 403)
check("control with short token", http("/control/log", {"Authorization": "Bearer " + token[:8]})[0] == 403)
check("control from a page", http("/control/log", {**auth, "Origin": origin})[0] == 403)
# Bound to 127.0.0.1 alone: another loopback address of this machine finds nothing.
import socket
try:
    socket.create_connection(("127.0.0.2", port), timeout=2).close()
    check("bound to 127.0.0.1 only", False)
except OSError:
    pass
check("control status", json.loads(http("/control/status", auth)[1]) == {"connected": False})

def raw(request):
    with socket.create_connection(("127.0.0.1", port), timeout=120) as s:
        s.sendall(request)
        return s.recv(200).decode(errors="replace")

host = f"127.0.0.1:{port}"
check("two Host headers", raw(f"GET / HTTP/1.1\r\nHost: {host}\r\nHost: {host}\r\n\r\n".encode()).startswith("HTTP/1.1 400"))

# Before the hello a frame is read only as far as a hello can be long: a frame announcing 32 MiB
# closes the connection at once, before its data is sent and held.
def big_frame_closes():
    import base64, os, struct
    with socket.create_connection(("127.0.0.1", port), timeout=120) as s:
        key = base64.b64encode(os.urandom(16)).decode()
        s.sendall((f"GET /bridge HTTP/1.1\r\nHost: {host}\r\nOrigin: {origin}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        reply = b""
        while b"\r\n\r\n" not in reply:
            chunk = s.recv(4096)
            if not chunk:
                return False
            reply += chunk
        if not reply.startswith(b"HTTP/1.1 101"):
            return False
        s.sendall(bytes([0x81, 0xFF]) + struct.pack(">Q", 32 << 20) + os.urandom(4) + b"x" * 8192)
        try:
            while s.recv(4096):
                pass  # a close frame, then the end
            return True
        except socket.timeout:
            return False

check("big frame before the hello", big_frame_closes())

async def ws_refused(**kw):
    try:
        async with websockets.connect(bridge, **kw):
            return False
    except Exception:
        return True

async def ws_refused_at(where):
    try:
        async with websockets.connect(where, origin=origin):
            return False
    except Exception:
        return True

async def session(hello, origin_hdr=origin):
    async with websockets.connect(bridge, origin=origin_hdr) as ws:
        if hello is not None:
            await ws.send(json.dumps(hello))
        await ws.send(json.dumps({"kind": "invoke", "id": 1, "cmd": "get_shell_config", "args": {}}))
        try:
            return json.loads(await asyncio.wait_for(ws.recv(), 120))
        except websockets.ConnectionClosed:
            return "closed"

async def main():
    check("bridge from a foreign origin", await ws_refused(origin="http://evil.example"))
    check("bridge without origin", await ws_refused())
    check("upgrade on another path", await ws_refused_at(f"ws://127.0.0.1:{port}/ws"))
    check("no hello", await session(None) == "closed")
    check("wrong token", await session({"kind": "hello", "token": token[::-1]}) == "closed")
    ok = await session({"kind": "hello", "token": token})
    check("right token", isinstance(ok, dict) and ok.get("ok") is True and ok.get("id") == 1)
    # After the hello a call may be long, but an argument nested far too deep is refused, and
    # the host goes on answering.
    async with websockets.connect(bridge, origin=origin, max_size=None) as ws:
        await ws.send(json.dumps({"kind": "hello", "token": token}))
        d = 30000
        await ws.send('{"kind":"invoke","id":2,"cmd":"get_config","args":{"shell":' + "[" * d + "]" * d + "}}")
        await ws.send(json.dumps({"kind": "invoke", "id": 3, "cmd": "get_shell_config", "args": {"pad": "x" * 100000}}))
        answers = [json.loads(await asyncio.wait_for(ws.recv(), 120)) for _ in range(2)]
        by_id = {a.get("id"): a for a in answers}
        check("deep argument refused", by_id.get(2, {}).get("error") ==
              "invalid args `shell` for command `get_config`: recursion limit exceeded")
        check("long call after the hello", by_id.get(3, {}).get("ok") is True)

asyncio.run(main())
log = json.loads(http("/control/log", auth)[1])
check("calls of refused connections never ran", [e["name"] for e in log if e["kind"] == "invoke"] == ["get_shell_config", "get_config", "get_shell_config"])
if fails:
    print("FAIL:", ", ".join(fails))
    sys.exit(1)
PY
token=${url##*token=}
if grep -qF "$token" "$T/err"; then echo "FAIL: the token shows in the log"; exit 1; fi
echo "test host guards hold"
