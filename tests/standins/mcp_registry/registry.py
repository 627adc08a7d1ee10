#!/usr/bin/python3
# A stand-in for the public MCP server registry on 127.0.0.1. It answers /v0.1/servers from a
# fixture answer, narrowed to the servers whose name or description holds the search text, and
# appends each request's line and headers to a log (a blank line after each). The search text
# "stall" gets the headers and half a body, then nothing more.
#
#   registry.py --servers ANSWER.json --log FILE [--watch-stdin]
#
# Prints its base address as the first line on standard output. --watch-stdin: end when
# standard input closes.
import argparse
import json
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ap = argparse.ArgumentParser()
ap.add_argument('--servers', required=True)
ap.add_argument('--log', required=True)
ap.add_argument('--watch-stdin', action='store_true')
opts = ap.parse_args()
log_lock = threading.Lock()
never = threading.Event()


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *_):
        pass

    def send(self, status, body, length=None):
        self.send_response(status)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        with log_lock, open(opts.log, 'a', encoding='utf-8') as f:
            f.write(self.requestline + '\n')
            for k, v in self.headers.items():
                f.write(f'{k}: {v}\n')
            f.write('\n')
        url = urllib.parse.urlsplit(self.path)
        if url.path != '/v0.1/servers':
            return self.send(404, b'{"error":"not found"}')
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        with open(opts.servers, encoding='utf-8') as f:
            answer = json.load(f)
        term = query.get('search', [None])[0]
        if term == 'stall':
            body = json.dumps(answer).encode()
            self.send(200, body[: len(body) // 2], length=len(body))
            never.wait()
            return
        if term is not None:
            def matches(w):
                s = w.get('server', {})
                return term.lower() in f"{s.get('name') or ''} {s.get('description') or ''}".lower()
            answer['servers'] = [w for w in answer['servers'] if matches(w)]
        self.send(200, json.dumps(answer).encode())


server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
print(f'http://127.0.0.1:{server.server_address[1]}', flush=True)
if opts.watch_stdin:
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
else:
    server.serve_forever()
