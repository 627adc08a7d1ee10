#!/usr/bin/python3
# Stands in for the npm registry on 127.0.0.1 with one package, `skills` 1.0.0, whose program
# (run by node, looked up on PATH) appends {"cwd":..,"args":[..]} as one JSON line to
# $REGISTRY_SKILLS_LOG and writes the skill named after --skill into ./.claude/skills (or
# ~/.claude/skills with -g). Builds the package's tarball itself, prints its base address as the
# first line and serves until its standard input closes, so it never outlives its test.
import base64
import hashlib
import io
import json
import sys
import tarfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CLI = r"""#!/usr/bin/env node
const fs = require('fs'), os = require('os'), path = require('path');
const args = process.argv.slice(2);
fs.appendFileSync(process.env.REGISTRY_SKILLS_LOG, JSON.stringify({ cwd: process.cwd(), args }) + '\n');
const name = args[args.indexOf('--skill') + 1];
const dir = path.join(args.includes('-g') ? os.homedir() : process.cwd(), '.claude', 'skills', name);
fs.mkdirSync(dir, { recursive: true });
fs.writeFileSync(path.join(dir, 'SKILL.md'), `---\nname: ${name}\ndescription: from the registry\n---\n`);
"""
MANIFEST = {"name": "skills", "version": "1.0.0", "bin": {"skills": "cli.js"}}


def tarball():
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz") as tar:
        for name, text, mode in (("package.json", json.dumps(MANIFEST), 0o644), ("cli.js", CLI, 0o755)):
            data = text.encode()
            info = tarfile.TarInfo("package/" + name)
            info.size, info.mode = len(data), mode
            tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


TGZ = tarball()
INTEGRITY = "sha512-" + base64.b64encode(hashlib.sha512(TGZ).digest()).decode()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, code, ctype, data):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        base = "http://%s:%d" % self.server.server_address
        if self.path == "/skills":
            version = dict(MANIFEST, dist={"tarball": base + "/skills/-/skills-1.0.0.tgz", "integrity": INTEGRITY})
            doc = {"name": "skills", "dist-tags": {"latest": "1.0.0"}, "versions": {"1.0.0": version}}
            self.reply(200, "application/json", json.dumps(doc).encode())
        elif self.path == "/skills/-/skills-1.0.0.tgz":
            self.reply(200, "application/octet-stream", TGZ)
        else:
            self.reply(404, "application/json", b'{"error":"not found"}')

    def do_POST(self):
        self.reply(404, "application/json", b'{"error":"not found"}')


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
print("http://127.0.0.1:%d/" % server.server_address[1], flush=True)
sys.stdin.read()
