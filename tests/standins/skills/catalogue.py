#!/usr/bin/python3
# Stands in for the public skills catalogue on 127.0.0.1: the listing page in its RSC form at
# /?_rsc=1 and the search endpoint /api/search. Prints its base address as the first line, then
# appends each request's path to the log file given as the first argument. With --watch-stdin it
# ends when its standard input closes, so it never outlives the test that started it. With
# --hostile the listing page is 8 MiB of a skills array that is never closed.
import json
import os
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SKILLS = [
    {"source": "acme/agent-skills", "skillId": "pdf-tools", "name": "PDF Tools", "installs": 15300},
    {"source": "acme/agent-skills", "skillId": "web-design", "name": "Web Design", "installs": 2_400_000},
    {"source": "octo/reviewers", "skillId": "code-review", "name": "code-review", "installs": 950},
]
LOG = sys.argv[1]
HOSTILE = "--hostile" in sys.argv


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, ctype, body):
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with open(LOG, "a") as f:
            f.write(self.path + "\n")
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/" and url.query == "_rsc=1":
            array = json.dumps(SKILLS, separators=(",", ":"))
            if HOSTILE:
                one = json.dumps(SKILLS[0], separators=(",", ":"))
                array = "[" + ",".join([one] * ((8 << 20) // (len(one) + 1)))
            self.reply("text/x-component", '0:["$","div",null,{}]\n1:{"skills":' + array + "}\n")
        elif url.path == "/api/search":
            q = urllib.parse.parse_qs(url.query).get("q", [""])[0].lower()
            hits = [s for s in SKILLS if q in s["name"].lower() or q in s["skillId"]]
            self.reply("application/json", json.dumps({"skills": hits}))
        else:
            self.send_error(404)


def end_with_stdin():
    while sys.stdin.buffer.read(4096):
        pass
    os._exit(0)


if "--watch-stdin" in sys.argv:
    threading.Thread(target=end_with_stdin, daemon=True).start()
server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("http://127.0.0.1:%d" % server.server_address[1], flush=True)
server.serve_forever()
