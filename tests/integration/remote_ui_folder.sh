#!/usr/bin/env bash
# The remote page comes only from the program's own resource folder: a `dist-remote` planted in
# the working folder (a repository the app is started in) or in its parent (a shared temporary
# folder any local user can write) is never served, and `/` then says the page is not installed.
source "$(dirname "$0")/lib.bash"
export TMP
PYTHONPATH="$MARNEL_SRC/tests/integration" /usr/bin/python3 - <<'PY' || fail "remote interface folder checks"
import os
from remote_client import *

tmp = os.environ["TMP"]
res = os.path.join(tmp, "res")  # the program's resource folder, holding no dist-remote
os.makedirs(res)

def plant(folder):
    ui = os.path.join(folder, "dist-remote")
    os.makedirs(ui)
    with open(os.path.join(ui, "remote.html"), "w") as f:
        f.write("<p>planted page</p>")
    with open(os.path.join(ui, "planted.js"), "w") as f:
        f.write("planted();")

# Where the plant lies, relative to the working folder the program is started in.
for case, plant_in in [("working folder", "."), ("its parent", "..")]:
    base = os.path.join(tmp, case.replace(" ", "-"))
    work = os.path.join(base, "project")
    os.makedirs(work)
    plant(os.path.normpath(os.path.join(work, plant_in)))
    srv = Server(base, resource_dir=res, cwd=work)
    try:
        st, body, hdr = http_get(srv.port, "/")
        check(case + ": / says not installed",
              st == 404 and b"not installed" in body and hdr["Content-Type"].startswith("text/html"), (st, body))
        for path in ["/remote.html", "/planted.js", "/dist-remote/planted.js"]:
            st, body, _ = http_get(srv.port, path)
            check(case + ": " + path + " not served", st == 404 and b"planted" not in body, (st, body))
        check(case + ": logged", srv.wait_log("[RemoteServer] The remote page is not installed"))
        check(case + ": /health still", http_get(srv.port, "/health")[:2] == (200, b"ok"))
    finally:
        srv.close()
sys.exit(1 if fails else 0)
PY
finish
