"""A forward proxy for the updater's tests: CONNECT tunnels and absolute-URI
GETs, each logged as one JSON line {"method", "target", "agent"} (the request's
User-Agent, "" when it has none). Prints its port first."""
import argparse
import json
import select
import socket
import socketserver
import threading
from urllib.parse import urlsplit

parser = argparse.ArgumentParser()
parser.add_argument("--log", required=True)
opts = parser.parse_args()
lock = threading.Lock()


def pump(a, b):
    socks = [a, b]
    while True:
        ready, _, _ = select.select(socks, [], [], 10)
        if not ready:
            return
        for s in ready:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head:
            data = self.request.recv(65536)
            if not data:
                return
            head += data
        header, rest = head.split(b"\r\n\r\n", 1)
        lines = header.decode("latin-1").split("\r\n")
        method, target, version = lines[0].split(" ", 2)
        agent = next((l.split(":", 1)[1].strip() for l in lines[1:] if l.lower().startswith("user-agent:")), "")
        with lock:
            with open(opts.log, "a") as log:
                log.write(json.dumps({"method": method, "target": target, "agent": agent}) + "\n")
        if method == "CONNECT":
            host, port = target.rsplit(":", 1)
            upstream = socket.create_connection((host, int(port)))
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                upstream.sendall(rest)
        else:
            url = urlsplit(target)
            upstream = socket.create_connection((url.hostname, url.port or 80))
            path = url.path + ("?" + url.query if url.query else "")
            kept = [l for l in lines[1:] if not l.lower().startswith("proxy-")]
            upstream.sendall(("%s %s %s\r\n" % (method, path, version)).encode("latin-1")
                             + "\r\n".join(kept).encode("latin-1") + b"\r\n\r\n" + rest)
        pump(self.request, upstream)
        upstream.close()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
