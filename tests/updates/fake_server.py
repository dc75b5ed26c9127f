"""A scripted HTTP(S) endpoint for the updater's tests.

Responses come from a JSON file read again for every request:
{"/path": [response, ...]}; each request to a path takes the next response and
the last one repeats. A response: status, body | body_file | json, headers,
no_length (no Content-Length; the connection closes after the body).
Every request is appended to the log as one JSON line. Prints its port first.
"""
import argparse
import json
import ssl
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--routes", required=True)
parser.add_argument("--log", required=True)
parser.add_argument("--cert")
parser.add_argument("--key")
opts = parser.parse_args()

lock = threading.Lock()
counters = {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with lock:
            with open(opts.log, "a") as log:
                log.write(json.dumps({"path": self.path,
                                      "headers": {k.lower(): v for k, v in self.headers.items()}}) + "\n")
            with open(opts.routes) as f:
                routes = json.load(f)
            path = self.path.split("?", 1)[0]
            script = routes.get(self.path) or routes.get(path)
            if not script:
                response = {"status": 404, "body": "no route"}
            else:
                n = counters.get(path, 0)
                counters[path] = n + 1
                response = script[min(n, len(script) - 1)]
        if "body_file" in response:
            with open(response["body_file"], "rb") as f:
                body = f.read()
        elif "json" in response:
            body = json.dumps(response["json"]).encode()
        else:
            body = response.get("body", "").encode("utf-8", "surrogateescape")
        status = response.get("status", 200)
        self.send_response(status)
        for k, v in response.get("headers", {}).items():
            self.send_header(k, v)
        if response.get("no_length"):
            self.send_header("Connection", "close")
            self.close_connection = True
        elif status != 204 and status >= 200:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204:
            chunk = 64 * 1024
            for i in range(0, len(body), chunk):
                self.wfile.write(body[i:i + chunk])


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if opts.cert:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(opts.cert, opts.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
