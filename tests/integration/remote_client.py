# Shared by the remote server scripts: starts marnel-invoke with the server running against a
# temp HOME, follows its output (answers, the desktop's terminal events) and its log, and speaks
# the remote protocol over WebSockets (Debian's python3-websockets, run with /usr/bin/python3).
import asyncio, base64, http.client, json, os, subprocess, sys, threading, time

import websockets

BIN = os.environ["MARNEL_BIN"]

# The checks that failed so far; a script ends with sys.exit(1 if fails else 0).
#
# The waits below are for states (an answer, a line in the log, a message); their limits only
# stop a script that would wait for ever, so they are far beyond what a loaded machine takes.
fails = []


def check(name, cond, detail=""):
    if not cond:
        fails.append(name)
        print("FAIL:", name, detail, file=sys.stderr)


class Server:
    """marnel-invoke --script with the remote server started (its answer holds port and token)."""

    def __init__(self, tmp, resource_dir=None, start_args=None, cwd=None, flags=()):
        self.tmp = tmp
        self.log_path = os.path.join(tmp, "server.log")
        args = [os.path.join(BIN, "marnel-invoke"), *flags, "--script"]
        if resource_dir:
            args[1:1] = ["--resource-dir", resource_dir]
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
                                     env=dict(os.environ), cwd=cwd or tmp)
        self.cv = threading.Condition()
        self.answers = {}
        self.desktop = {}  # terminal id -> bytes the desktop's "pty-output-<id>" events carried
        self.desktop_exits = {}
        self.seq = 0
        threading.Thread(target=self._follow, daemon=True).start()
        self.info = self.call("start_remote_server", start_args or {})["ok"]
        self.port, self.token = self.info["port"], self.info["token"]
        self.ws_url = f"ws://127.0.0.1:{self.port}/ws"
        self.origin = f"http://127.0.0.1:{self.port}"

    def _follow(self):
        for line in self.proc.stdout:
            m = json.loads(line)
            with self.cv:
                if "seq" in m:
                    self.answers[m["seq"]] = m
                elif "event" in m:
                    ev = m["event"]
                    if ev.startswith("pty-output-"):
                        tid = ev[len("pty-output-"):]
                        self.desktop.setdefault(tid, bytearray()).extend(bytes(m["payload"]))
                    elif ev.startswith("pty-exit-"):
                        tid = ev[len("pty-exit-"):]
                        self.desktop_exits[tid] = self.desktop_exits.get(tid, 0) + 1
                self.cv.notify_all()

    def send(self, cmd, args=None):
        """Sends a command to the desktop dispatcher of the same process; its seq."""
        self.seq += 1
        self.proc.stdin.write((json.dumps({"cmd": cmd, "args": args or {}, "wait": False}) + "\n").encode())
        self.proc.stdin.flush()
        return self.seq

    def call(self, cmd, args=None, timeout=300):
        """A command through the desktop dispatcher of the same process, and its answer."""
        seq = self.send(cmd, args)
        with self.cv:
            if not self.cv.wait_for(lambda: seq in self.answers, timeout):
                raise TimeoutError(f"{cmd} did not answer")
            return self.answers[seq]

    def wait(self, pred, timeout=120):
        with self.cv:
            return self.cv.wait_for(pred, timeout)

    def log_text(self):
        if not self.log.closed:
            self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_log(self, text, timeout=120, count=1):
        """Waits until the log holds the text `count` times."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.log_text().count(text) >= count:
                return True
            time.sleep(0.02)
        return False

    def counts(self):
        """Open descriptors, threads and resident memory (KiB) of the server process."""
        pid = self.proc.pid
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        threads = len(os.listdir(f"/proc/{pid}/task"))
        rss = 0
        with open(f"/proc/{pid}/status") as f:
            for l in f:
                if l.startswith("VmRSS:"):
                    rss = int(l.split()[1])
        return fds, threads, rss

    def close(self):
        try:
            self.proc.stdin.close()
        except Exception:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.log.close()


def http_get(port, path, headers=None, method="GET", host=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    c.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
    c.putheader("Host", host if host is not None else f"127.0.0.1:{port}")
    for k, v in (headers or {}).items():
        c.putheader(k, v)
    c.endheaders()
    r = c.getresponse()
    body = r.read()
    c.close()
    return r.status, body, r.headers


async def connect(srv, **kw):
    kw.setdefault("origin", srv.origin)
    kw.setdefault("open_timeout", 120)
    kw.setdefault("close_timeout", 10)
    return await websockets.connect(srv.ws_url, **kw)


async def admitted(srv, **kw):
    ws = await connect(srv, **kw)
    await ws.send(json.dumps({"type": "Auth", "token": srv.token}))
    answer = json.loads(await asyncio.wait_for(ws.recv(), 120))
    assert answer == {"type": "AuthResult", "success": True}, answer
    return ws


async def next_message(ws, pred, timeout=120):
    """The next message that satisfies pred; others are passed over."""
    async def loop():
        while True:
            m = json.loads(await ws.recv())
            if pred(m):
                return m
    return await asyncio.wait_for(loop(), timeout)


async def output_until(ws, tid, text, timeout=120):
    """Decoded PtyOutput of the terminal until it holds text."""
    seen = bytearray()
    want = text.encode()
    async def loop():
        while True:
            m = json.loads(await ws.recv())
            if m.get("type") == "PtyOutput" and m["id"] == tid:
                start = max(0, len(seen) - len(want))
                seen.extend(base64.b64decode(m["data"]))
                if seen.find(want, start) >= 0:
                    return bytes(seen)
    return await asyncio.wait_for(loop(), timeout)


async def closed_without_answer(ws, timeout=120):
    """True when the server closes the connection without sending a message first."""
    try:
        await asyncio.wait_for(ws.recv(), timeout)
        return False
    except websockets.ConnectionClosed:
        return True
