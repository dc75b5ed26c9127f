"""The fake VARNO service: an HTTPS server on 127.0.0.1:443 for the end-to-end tests.

It runs in the test's own process (threads), so a test reads what the program asked
for and steers what it answers without any IPC:

    svc.requests("/app/manifest.webmanifest")    every request to that path
    svc.wait_request("/app/", timeout=10)         the first one, waiting for it
    svc.route("/descargas/x.json", body=b"{}", content_type="application/json")
    svc.answer("/app/", 503)                      any status for any path ("*" = all)
    svc.hang("*")                                 accept, read the request, never answer
    svc.stop(); svc.start()                       the service goes away and comes back
    svc.wait_report(lambda r: r["kind"] == "loaded")   what a page POSTed to /report
"""
from __future__ import annotations

import http.server
import json
import socket
import ssl
import threading
import time
from dataclasses import dataclass, field
from email.message import Message
from typing import Callable

from readers import PATIENCE

# The stand-in for the service's web application. It says who it is in its title
# and in a status paragraph (what the accessibility tree shows), and reports its
# load to /report so a test can tell it ran in the window, not just that it was fetched.
APP_TITLE = "VARNO (servicio de prueba)"
APP_TEXT = "Aplicación de prueba de VARNO"
APP_PAGE = f"""<!doctype html>
<html lang="es">
<head>
<meta charset="utf-8">
<title>{APP_TITLE}</title>
<link rel="manifest" href="/app/manifest.webmanifest">
</head>
<body>
<main><p id="e2e-app" role="status">{APP_TEXT}</p></main>
<script>
fetch("/report", {{method: "POST", headers: {{"Content-Type": "application/json"}},
  body: JSON.stringify({{kind: "loaded", url: location.href, title: document.title}})}});
</script>
</body>
</html>
""".encode()

APP_MANIFEST = json.dumps({
    "name": "VARNO",
    "short_name": "VARNO",
    "start_url": "/app/",
    "display": "standalone",
}).encode()


@dataclass
class Request:
    method: str
    path: str            # as sent, query included
    headers: Message     # case-insensitive: req.headers["cache-control"]
    body: bytes
    time: float          # time.monotonic() when the request line had been read
    client: tuple

    def json(self):
        return json.loads(self.body or b"null")

    def __str__(self):
        return f"{self.time:.3f} {self.method} {self.path}"


@dataclass
class Response:
    status: int = 200
    body: bytes = b""
    headers: dict = field(default_factory=dict)
    # A body broken off: the first `cut_at` bytes are sent (the length
    # announced is the whole body's), then, until `cut_when` is set, a little
    # more now and then (never the last byte), and then the connection is
    # dropped; at once without `cut_when`.
    cut_at: int | None = None
    cut_when: threading.Event | None = None


# A route is either a fixed Response or a function of the Request that returns one
# (or HANG, or DROP).
Route = Callable[[Request], Response] | Response
HANG = object()  # marker: read the request, then never answer
DROP = object()  # marker: read the request, then close the connection without an answer


class FakeService:
    def __init__(self, cert: str, key: str, address: str = "127.0.0.1", port: int = 443):
        self.address = address
        self.port = port
        self._tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._tls.load_cert_chain(cert, key)
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._requests: list[Request] = []
        self._reports: list = []
        self._routes: dict[str, Route] = {}
        self._overrides: dict[str, object] = {}   # path or "*" -> status int or HANG
        self._release = threading.Event()          # frees hung handlers on stop
        self._conns: set[socket.socket] = set()
        self._accepted: list[float] = []           # monotonic times of accepted connections
        self._server: http.server.ThreadingHTTPServer | None = None
        self._thread: threading.Thread | None = None
        self.route("/app/", body=APP_PAGE, content_type="text/html; charset=utf-8")
        self.route("/app/manifest.webmanifest", body=APP_MANIFEST,
                   content_type="application/manifest+json")
        self._routes["/report"] = self._report

    # ------------------------------------------------------------- steering

    def route(self, path: str, handler: Callable[[Request], Response] | None = None, *,
              body: bytes | str = b"", status: int = 200, content_type: str | None = None,
              headers: dict | None = None) -> None:
        """Serves `path` (exact, query ignored) with a fixed answer or a handler."""
        if handler is not None:
            self._routes[path] = handler
            return
        h = dict(headers or {})
        if content_type:
            h["Content-Type"] = content_type
        self._routes[path] = Response(status, body.encode() if isinstance(body, str) else body, h)

    def answer(self, path: str, status: int) -> None:
        """Makes `path` ("*" for every path) answer `status` with an empty body."""
        with self._lock:
            self._overrides[path] = status

    def hang(self, path: str = "*") -> None:
        """Makes `path` ("*" for every path) accept and never answer."""
        with self._lock:
            self._overrides[path] = HANG

    def reset(self) -> None:
        """Drops every answer() and hang(), releasing hung requests."""
        with self._lock:
            self._overrides.clear()
        self._release.set()
        self._release = threading.Event()

    # ------------------------------------------------------------- reading

    def requests(self, path: str | None = None, method: str | None = None) -> list[Request]:
        with self._lock:
            return [r for r in self._requests if _matches(r, path, method)]

    def wait_request(self, path: str | None = None, method: str | None = "GET",
                     timeout: float = PATIENCE, after: float | None = None) -> Request:
        """The first request to `path` (made after monotonic time `after`, if given)."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for r in self._requests:
                    if _matches(r, path, method) and (after is None or r.time >= after):
                        return r
                left = deadline - time.monotonic()
                if left <= 0:
                    seen = "\n  ".join(str(r) for r in self._requests) or "(none)"
                    raise TimeoutError(f"no {method or ''} {path} within {timeout} s; requests:\n  {seen}")
                self._changed.wait(left)

    def reports(self) -> list:
        with self._lock:
            return list(self._reports)

    def report_count(self) -> int:
        with self._lock:
            return len(self._reports)

    def wait_report(self, predicate: Callable[[object], bool] = lambda r: True,
                    timeout: float = PATIENCE, since: int = 0):
        """The first matching report, looking only at reports number `since` on."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for r in self._reports[since:]:
                    if predicate(r):
                        return r
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no matching report within {timeout} s; reports: {self._reports}")
                self._changed.wait(left)

    def accepted(self, after: float = 0.0) -> list[float]:
        """When connections were accepted (time.monotonic()), before their handshake."""
        with self._lock:
            return [t for t in self._accepted if t >= after]

    def log(self) -> str:
        with self._lock:
            return "".join(f"{r}\n" for r in self._requests)

    # ------------------------------------------------------------- life

    def start(self) -> None:
        if self._server:
            return
        service = self

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            block_on_close = False
            allow_reuse_address = True

            def get_request(self):
                conn, addr = self.socket.accept()
                with service._lock:
                    service._conns.add(conn)
                    service._accepted.append(time.monotonic())
                return conn, addr

            def shutdown_request(self, request):
                with service._lock:
                    service._conns.discard(request)
                super().shutdown_request(request)

        server = Server((self.address, self.port), _Handler)
        # The handshake runs in the connection's own thread: a client that connects
        # and never speaks must not stall the accept loop.
        server.socket = self._tls.wrap_socket(server.socket, server_side=True,
                                              do_handshake_on_connect=False)
        server.service = self
        self._server = server
        self._thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                                        name="fake-service", daemon=True)
        self._thread.start()

    def stop(self) -> None:
        """Stops listening and cuts every open connection, as a dead host would."""
        server, self._server = self._server, None
        if not server:
            return
        server.shutdown()
        server.server_close()
        self._release.set()
        self._release = threading.Event()
        with self._lock:
            conns, self._conns = list(self._conns), set()
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            c.close()
        self._thread.join(1)

    @property
    def running(self) -> bool:
        return self._server is not None

    # ------------------------------------------------------------- internals

    def _report(self, req: Request) -> Response:
        try:
            value = req.json()
        except ValueError:
            value = req.body.decode(errors="replace")
        with self._lock:
            self._reports.append(value)
            self._changed.notify_all()
        return Response(204)

    def _record(self, req: Request) -> None:
        with self._lock:
            self._requests.append(req)
            self._changed.notify_all()

    def _decide(self, req: Request):
        bare = req.path.split("?", 1)[0]
        with self._lock:
            override = self._overrides.get(bare, self._overrides.get("*"))
            release = self._release
        if override is HANG:
            return HANG, release
        if isinstance(override, int):
            return Response(override), None
        route = self._routes.get(bare)
        if route is None:
            return Response(404, b"not found", {"Content-Type": "text/plain"}), None
        if isinstance(route, Response):
            return route, None
        resp = route(req)
        # A handler may hang some requests and answer others (HANG, as hang() does).
        return (resp, release) if resp is HANG else (resp, None)


def _matches(r: Request, path: str | None, method: str | None) -> bool:
    return (path is None or r.path.split("?", 1)[0] == path or r.path == path) and \
           (method is None or r.method == method)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 30  # an idle keep-alive connection is dropped after this
    # Headers and body go out in separate writes: with Nagle's algorithm on, each
    # answer on a reused connection waits for the client's delayed ACK (~40 ms),
    # which no real server makes a client wait.
    disable_nagle_algorithm = True

    def _handle(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        req = Request(self.command, self.path, self.headers, body, time.monotonic(),
                      self.client_address)
        service: FakeService = self.server.service
        service._record(req)
        resp, release = service._decide(req)
        if resp is HANG:
            release.wait()
            self.close_connection = True
            return
        if resp is DROP:
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.send_response(resp.status)
        headers = {"Cache-Control": "no-store", **resp.headers}
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(resp.body)))
        self.end_headers()
        if self.command != "HEAD" and resp.cut_at is not None:
            sent = resp.cut_at
            self.wfile.write(resp.body[:sent])
            self.wfile.flush()
            deadline = time.monotonic() + 30
            while resp.cut_when is not None and not resp.cut_when.wait(0.02) and time.monotonic() < deadline:
                more = min(1024, len(resp.body) - 1 - sent)
                if more > 0:
                    self.wfile.write(resp.body[sent:sent + more])
                    self.wfile.flush()
                    sent += more
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if self.command != "HEAD":
            self.wfile.write(resp.body)

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_OPTIONS = do_PATCH = _handle

    def log_message(self, format, *args):  # the service keeps its own record
        pass

    def handle(self):
        try:
            super().handle()
        except (ssl.SSLError, ConnectionError, TimeoutError, OSError):
            pass  # clients that go away mid-handshake or mid-request are normal here
