#!/usr/bin/env bash
# The remote server holds its port on both loopback addresses: a browser given "localhost"
# tries ::1 first, so another local user who held the same port on ::1 would be shown the
# token typed into their page. A port whose ::1 is taken is refused; a system without IPv6 on
# loopback (where nobody can hold ::1) serves on 127.0.0.1 alone.
source "$(dirname "$0")/lib.bash"
export TMP
cat >"$TMP/loopback.py" <<'PY'
import asyncio, errno, json, os, socket, subprocess, sys
from remote_client import *

tmp = os.environ["TMP"]
case = sys.argv[1]


def ask(family, addr, port, host):
    """GET /health at one address with a Host header of our choosing: (status, body) or the error."""
    try:
        s = socket.socket(family, socket.SOCK_STREAM)
        s.settimeout(120)
        s.connect((addr, port))
        s.sendall(f"GET /health HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
        s.close()
        head, _, body = data.partition(b"\r\n\r\n")
        return int(head.split()[1]), body
    except OSError as e:
        return e.errno


def free_port():
    """A port free on both addresses at this moment."""
    while True:
        a = socket.socket(socket.AF_INET6)
        a.bind(("::1", 0))
        port = a.getsockname()[1]
        b = socket.socket(socket.AF_INET)
        try:
            b.bind(("127.0.0.1", port))
            return port
        except OSError:
            pass
        finally:
            a.close()
            b.close()


def squat(addr, port):
    """Another user's process listening on addr:port; returns once it holds the port."""
    code = ("import socket,sys,time\n"
            f"s=socket.socket(socket.AF_INET6 if ':' in {addr!r} else socket.AF_INET)\n"
            f"s.bind(({addr!r},{port}));s.listen();print('held',flush=True);sys.stdin.read()")
    who = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
    p = subprocess.Popen(who + ["/usr/bin/python3", "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    check(f"{case}: the other process holds {addr}", p.stdout.readline() == b"held\n")
    return p


async def token_works(srv, addr):
    """An authenticated session over addr: the server there knows this run's token."""
    url = f"ws://{'[::1]' if ':' in addr else addr}:{srv.port}/ws"
    ws = await websockets.connect(url, origin=f"http://{'[::1]' if ':' in addr else addr}:{srv.port}",
                                  open_timeout=120)
    await ws.send(json.dumps({"type": "Auth", "token": srv.token}))
    ok = json.loads(await asyncio.wait_for(ws.recv(), 120)) == {"type": "AuthResult", "success": True}
    await ws.close()
    return ok


os.makedirs(os.path.join(tmp, case), exist_ok=True)
# case: (port asked for, who holds what before the start, outcome)
if case in ("auto", "fixed"):
    port = None if case == "auto" else free_port()
    srv = Server(os.path.join(tmp, case), start_args={} if port is None else {"port": port})
    try:
        p = srv.port
        check(f"{case}: the asked port", port is None or p == port, p)
        check(f"{case}: 127.0.0.1 answers", ask(socket.AF_INET, "127.0.0.1", p, f"127.0.0.1:{p}") == (200, b"ok"))
        check(f"{case}: ::1 answers under its own name", ask(socket.AF_INET6, "::1", p, f"[::1]:{p}") == (200, b"ok"))
        check(f"{case}: localhost is a name of ours", ask(socket.AF_INET6, "::1", p, f"localhost:{p}") == (200, b"ok"))
        check(f"{case}: the server on ::1 is this run", asyncio.run(token_works(srv, "::1")))
        check(f"{case}: the url names 127.0.0.1", srv.info["url"] == f"http://127.0.0.1:{p}", srv.info)
        # The port is ours on both: nobody else can take either address now.
        for fam, addr in ((socket.AF_INET6, "::1"), (socket.AF_INET, "127.0.0.1")):
            s = socket.socket(fam)
            try:
                s.bind((addr, p))
                check(f"{case}: {addr} is held", False)
            except OSError as e:
                check(f"{case}: {addr} is held", e.errno == errno.EADDRINUSE, e)
            s.close()
    finally:
        srv.close()
elif case in ("v6-taken", "v4-taken"):
    port = free_port()
    addr = "::1" if case == "v6-taken" else "127.0.0.1"
    other = squat(addr, port)
    srv = Server(os.path.join(tmp, case))  # a first run, which the refused start stops
    try:
        r = srv.call("start_remote_server", {"port": port})
        want = f"Failed to bind: [::1]:{port}: Address already in use" if case == "v6-taken" \
            else "Failed to bind: Address already in use"
        check(f"{case}: refused", r.get("error") == want, r)
        check(f"{case}: no server afterwards", srv.call("get_remote_server_info")["ok"] is None)
        # Nothing of the refused start keeps the other address.
        free = "127.0.0.1" if case == "v6-taken" else "::1"
        s = socket.socket(socket.AF_INET6 if ":" in free else socket.AF_INET)
        try:
            s.bind((free, port))
        except OSError as e:
            check(f"{case}: {free} let go", False, e)
        s.close()
    finally:
        srv.close()
        other.stdin.close()
        other.wait()
elif case == "no-ipv6":
    srv = Server(os.path.join(tmp, case))
    try:
        p = srv.port
        check(f"{case}: started on 127.0.0.1", ask(socket.AF_INET, "127.0.0.1", p, f"127.0.0.1:{p}") == (200, b"ok"))
        check(f"{case}: said so", srv.wait_log("[RemoteServer] No IPv6 on loopback: listening on 127.0.0.1 only"))
        check(f"{case}: localhost still ours", ask(socket.AF_INET, "127.0.0.1", p, f"localhost:{p}") == (200, b"ok"))
        check(f"{case}: ::1 is no name of this run",
              ask(socket.AF_INET, "127.0.0.1", p, f"[::1]:{p}") == (403, b"Forbidden"))
    finally:
        srv.close()
sys.exit(1 if fails else 0)
PY
run_case() { PYTHONPATH="$MARNEL_SRC/tests/integration" /usr/bin/python3 "$TMP/loopback.py" "$1"; }

for c in auto fixed v6-taken v4-taken; do
  run_case "$c" || fail "loopback case $c"
done
# A network namespace of its own whose loopback has IPv6 turned off.
if unshare -n true 2>/dev/null; then
  unshare -n bash -c "ip link set lo up && sysctl -q -w net.ipv6.conf.lo.disable_ipv6=1 &&
    PYTHONPATH='$MARNEL_SRC/tests/integration' /usr/bin/python3 '$TMP/loopback.py' no-ipv6" ||
    fail "loopback case no-ipv6"
else
  echo "no network namespace to be had here: the case without IPv6 on loopback did not run" >&2
fi
finish
