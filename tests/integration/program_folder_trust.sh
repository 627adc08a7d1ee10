#!/usr/bin/env bash
# The files beside the program are its own only when no other user could have put them there:
# a copy of the program in a folder that others may write, or that another user owns, must not
# run the terminal keeper found there for every terminal, nor serve the remote page found there
# with the token. Each layout is a copy of marnel-invoke with a keeper and a `dist-remote`
# beside it, run as root and, where whose files they are matters, as an ordinary user.
source "$(dirname "$0")/lib.bash"
chmod 755 "$TMP" # the ordinary user reaches the copies through it
export TMP
PYTHONPATH="$MARNEL_SRC/tests/integration" /usr/bin/python3 - <<'PY' || fail "program folder checks"
import http.client, json, os, shutil, subprocess, sys
from remote_client import check, fails

tmp = os.environ["TMP"]
build = os.environ["MARNEL_BIN"]
NOBODY, OTHER = 65534, 4242

# A keeper that leaves a mark when it runs, then runs the terminal's program as the real one does.
PLANTED_KEEPER = '#!/bin/sh\necho ran >"$(dirname "$0")/keeper-ran"\nexec 3>&-\nshift\nexec "$@"\n'


def layout(name, owner=0, bin_mode=0o755, parent_mode=0o755, keeper="real", page="plain", asset_mode=0o644):
    """<case>/up/bin holding the program, a keeper and dist-remote; answers the bin folder."""
    up = os.path.join(tmp, name, "up")
    b = os.path.join(up, "bin")
    os.makedirs(b)
    shutil.copy(os.path.join(build, "marnel-invoke"), b)
    k = os.path.join(b, "marnel-pty-keeper")
    if keeper == "real":
        shutil.copy(os.path.join(build, "marnel-pty-keeper"), k)
    elif keeper == "planted":
        with open(k, "w") as f:
            f.write(PLANTED_KEEPER)
        os.chmod(k, 0o755)
    elif keeper == "link-to-open":
        # The keeper is a link to one in a folder that others may write.
        opened = os.path.join(tmp, name, "open")
        os.makedirs(opened)
        os.chmod(opened, 0o777)
        with open(os.path.join(opened, "keeper"), "w") as f:
            f.write(PLANTED_KEEPER)
        os.chmod(os.path.join(opened, "keeper"), 0o755)
        os.symlink(os.path.join(opened, "keeper"), k)
    ui = os.path.join(b, "dist-remote")
    if page == "link-to-open":
        opened = os.path.join(tmp, name, "open-ui")
        os.makedirs(os.path.join(opened, "ui"))
        os.chmod(opened, 0o777)
        os.symlink(os.path.join(opened, "ui"), ui)
    else:
        os.makedirs(ui)
    os.makedirs(os.path.join(ui, "assets"), exist_ok=True)
    with open(os.path.join(ui, "remote.html"), "w") as f:
        f.write("<p>the page beside the program</p>")
    with open(os.path.join(ui, "assets", "app.js"), "w") as f:
        f.write("app();")
    with open(os.path.join(ui, "assets", "lib.js"), "w") as f:
        f.write("lib();")
    os.chmod(os.path.join(ui, "assets", "app.js"), asset_mode)
    if page == "open-folder":
        os.chmod(ui, 0o777)
    elif page == "open-page":
        os.chmod(os.path.join(ui, "remote.html"), 0o666)
    for root, dirs, files in os.walk(os.path.join(tmp, name)):
        for n in dirs + files:
            os.lchown(os.path.join(root, n), owner, owner)
    os.chown(os.path.join(tmp, name), 0, 0)
    os.chmod(b, bin_mode)
    os.chmod(up, parent_mode)
    return b


def run(b, user, lines):
    """Runs the copy with --script as `user` (a uid); answers each line's answer."""
    home = os.path.join(os.path.dirname(os.path.dirname(b)), "home")
    os.makedirs(home, exist_ok=True)
    os.chown(home, user, user)
    who = [] if user == 0 else ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"]
    env = dict(os.environ, HOME=home, SHELL="/bin/sh")
    p = subprocess.Popen(who + [os.path.join(b, "marnel-invoke"), "--script"], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=home)
    answers = []
    for seq, (cmd, args) in enumerate(lines, 1):
        p.stdin.write((json.dumps({"cmd": cmd, "args": args}) + "\n").encode())
        p.stdin.flush()
        while True:
            m = json.loads(p.stdout.readline())
            if m.get("seq") == seq:
                answers.append(m)
                break
            if "event" in m:
                continue
        if cmd == "start_remote_server" and "ok" in m:
            answers.append(get(m["ok"]["port"]))
    p.stdin.close()
    p.wait(120)
    return answers


def get(port):
    """What / and the two assets answer."""
    out = {}
    for path in ("/", "/assets/app.js", "/assets/lib.js"):
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        c.request("GET", path, headers={"Host": f"127.0.0.1:{port}"})
        r = c.getresponse()
        out[path] = (r.status, r.read())
        c.close()
    return out


SPAWN = ("pty_spawn", {"id": "t", "cols": 80, "rows": 24, "args": ["--shell-only"]})
KILL = ("pty_kill", {"id": "t"})
START = ("start_remote_server", {})

# (case, runner, layout, terminal refusal naming (None: runs), page refusal naming (None: served))
cases = [
    ("root's folder", 0, {}, None, None),
    ("the folder writable by others", 0, {"bin_mode": 0o777, "keeper": "planted"}, "up/bin is writable by others",
     "up/bin is writable by others"),
    ("the folder writable by its group", 0, {"bin_mode": 0o775, "keeper": "planted"}, "up/bin is writable by others",
     "up/bin is writable by others"),
    ("the folder owned by another user", 0, {"owner": NOBODY, "keeper": "planted"},
     f"up/bin/marnel-pty-keeper is owned by another user (uid {NOBODY})",
     f"up/bin/dist-remote is owned by another user (uid {NOBODY})"),
    ("a parent writable by others", 0, {"parent_mode": 0o777, "keeper": "planted"}, "up is writable by others",
     "up is writable by others"),
    ("the keeper a link into a folder others may write", 0, {"keeper": "link-to-open"}, "open is writable by others",
     None),
    ("the page folder a link into a folder others may write", 0, {"page": "link-to-open"}, None,
     "open-ui is writable by others"),
    ("the page folder writable by others", 0, {"page": "open-folder"}, None,
     "up/bin/dist-remote is writable by others"),
    ("the page writable by others", 0, {"page": "open-page"}, None,
     "up/bin/dist-remote/remote.html is writable by others"),
    # As an ordinary user: root's files and its own are trusted, another user's are not.
    ("an ordinary user, root's folder", NOBODY, {}, None, None),
    ("an ordinary user, its own folder", NOBODY, {"owner": NOBODY}, None, None),
    ("an ordinary user, another user's folder", NOBODY, {"owner": OTHER, "keeper": "planted"},
     f"up/bin/marnel-pty-keeper is owned by another user (uid {OTHER})",
     f"up/bin/dist-remote is owned by another user (uid {OTHER})"),
]

for name, user, shape, spawn_refused, page_refused in cases:
    b = layout(name, **shape)
    base = os.path.join(tmp, name)
    spawned = run(b, user, [SPAWN, KILL])[0]
    if spawn_refused is None:
        check(f"{name}: the terminal runs", "ok" in spawned, spawned)
    else:
        keeper = os.path.join(b, "marnel-pty-keeper")
        want = f"Not running the terminal keeper {keeper}: {os.path.join(base, spawn_refused)}"
        check(f"{name}: the terminal is refused", spawned.get("error") == want, spawned)
    check(f"{name}: a planted keeper never ran", not os.path.exists(os.path.join(b, "keeper-ran"))
          and not os.path.exists(os.path.join(base, "open", "keeper-ran")))
    answers = run(b, user, [START])
    if page_refused is None:
        pages = answers[1] if len(answers) > 1 else {}
        check(f"{name}: the page is served", pages.get("/") == (200, b"<p>the page beside the program</p>"), answers)
    else:
        want = f"Not serving the remote page from {os.path.join(b, 'dist-remote')}: {os.path.join(base, page_refused)}"
        check(f"{name}: the server is refused", answers[0].get("error") == want, answers)

# A file in the folder that others may write is not served; the rest of the folder is.
b = layout("an asset writable by others", asset_mode=0o666)
pages = run(b, 0, [START])[1]
check("an asset writable by others is not served", pages["/assets/app.js"][0] == 404, pages)
check("the other assets are", pages["/assets/lib.js"] == (200, b"lib();"), pages)
sys.exit(1 if fails else 0)
PY
finish
