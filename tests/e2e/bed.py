#!/usr/bin/python3
"""The end-to-end test bed: runs VARNO desktop for real, in a private little world.

Each test runs as pid 1 of its own mount + network + pid namespace. Inside it has a
loopback-only network, a hosts file that sends the service host (and its www. form)
to 127.0.0.1, a CA bundle that trusts the bed's own test CA, a private /tmp, an X
server, a D-Bus session, the fake service on 127.0.0.1:443 and, on request, a window
manager, a notification server and other helpers. When the test ends, everything
that was started inside dies with the namespace, whatever state it was left in.

    bed.py run [--app PATH] [-j N] [--keep] TEST...   TEST: file, module or test id
    bed.py list FILE...                               the test ids, one per line
    bed.py shell [--app PATH] [-- CMD...]             a shell (or CMD) inside a bed session

Tests subclass BedTestCase and reach the session as self.bed (see README.md).
"""
from __future__ import annotations

import argparse
import ctypes
import fcntl
import hashlib
import json
import os
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from fake_service import FakeService, Request, Response  # noqa: E402  (re-exported for tests)
from readers import PATIENCE, X, Accessibility, Geometry, SizeHints, poll  # noqa: E402

__all__ = ["BedTestCase", "Session", "App", "FakeService", "Request", "Response", "X",
           "Accessibility", "Geometry", "SizeHints", "poll", "config"]

PYTHON = "/usr/bin/python3"
SCREEN = (1920, 1080)


# ===================================================================== configuration

class Config:
    """What the bed was told; the same inside and outside the namespace."""

    def __init__(self, **kw):
        build = Path(kw.get("build") or os.environ.get("VARNO_E2E_BUILD") or (HERE.parents[1] / "build-test"))
        # The build tree says where its program under test, keys and caches are.
        described = build / "e2e-bed.json"
        if described.exists():
            kw = {**json.loads(described.read_text()), **{k: v for k, v in kw.items() if v}}
        absolute = lambda p: str(Path(p).absolute())
        self.app = absolute(kw.get("app") or build / "e2e-app" / "bundle" / "varno")
        self.artifacts = absolute(kw.get("artifacts") or build / "e2e-artifacts")
        self.work = absolute(kw.get("work") or build / "e2e-work")      # cached CA, keys, locales
        self.keys = absolute(kw.get("keys") or Path(self.work) / "keys")  # minisign test.pub / test.key
        self.service_host = kw.get("service_host") or "varno.test"
        self.test_timeout = float(kw.get("test_timeout") or 60)
        self.app_timeout = float(kw.get("app_timeout") or 30)
        self.keep = bool(kw.get("keep"))

    def to_json(self) -> str:
        return json.dumps(self.__dict__)

    @classmethod
    def from_json(cls, text: str) -> "Config":
        return cls(**json.loads(text))


config: Config | None = None  # set inside the namespace; tests may read it


# ===================================================================== cached material

def _locked(work: Path, name: str):
    work.mkdir(parents=True, exist_ok=True)
    f = open(work / f".{name}.lock", "w")
    fcntl.flock(f, fcntl.LOCK_EX)
    return f


def _openssl(*args: str, cwd: Path) -> None:
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=30)


def ensure_ca(work: Path) -> Path:
    """The test CA, made once and reused for a week; parallel tests wait for the first."""
    pki = work / "pki"
    with _locked(work, "pki"):
        crt = pki / "ca.crt"
        if crt.exists() and time.time() - crt.stat().st_mtime < 7 * 86400:
            return pki
        shutil.rmtree(pki, ignore_errors=True)
        pki.mkdir(parents=True)
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", "ca.key", "-out", "ca.crt.tmp", "-days", "30",
                 "-subj", "/CN=VARNO e2e test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=pki)
        os.replace(pki / "ca.crt.tmp", crt)
        return pki


def ensure_server_cert(work: Path, names: list[str]) -> tuple[str, str]:
    """A certificate for `names` signed by the test CA: (cert path, key path)."""
    pki = ensure_ca(work)
    tag = hashlib.sha1(",".join(sorted(names)).encode()).hexdigest()[:12]
    crt, key = pki / f"server-{tag}.crt", pki / f"server-{tag}.key"
    with _locked(work, "pki"):
        if not crt.exists():
            ext = pki / f"server-{tag}.ext"
            ext.write_text("basicConstraints=CA:FALSE\n"
                           "keyUsage=critical,digitalSignature\n"
                           "extendedKeyUsage=serverAuth\n"
                           f"subjectAltName={','.join('DNS:' + n for n in names)}\n")
            _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", key.name, "-out", f"server-{tag}.csr", "-subj", f"/CN={names[0]}",
                     cwd=pki)
            _openssl("x509", "-req", "-in", f"server-{tag}.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                     "-CAcreateserial", "-days", "29", "-extfile", ext.name,
                     "-out", f"server-{tag}.crt.tmp", cwd=pki)
            os.replace(pki / f"server-{tag}.crt.tmp", crt)
    return str(crt), str(key)


def ensure_locale(work: Path, name: str) -> str:
    """A compiled locale such as "es_ES.UTF-8" (only C locales are installed); returns LOCPATH."""
    locpath = work / "locales"
    with _locked(work, "locales"):
        if not (locpath / name).exists():
            lang, _, charmap = name.partition(".")
            locpath.mkdir(parents=True, exist_ok=True)
            # Compiled aside and moved in whole: a run killed half-way leaves no
            # locale that later runs would trust.
            partial = locpath / f".{name}.partial"
            shutil.rmtree(partial, ignore_errors=True)
            subprocess.run(["localedef", "-i", lang, "-f", charmap or "UTF-8", str(partial)],
                           check=True, capture_output=True, timeout=60)
            os.replace(partial, locpath / name)
    return str(locpath)


# ===================================================================== namespace

_libc = ctypes.CDLL(None, use_errno=True)
_MS_BIND = 4096


def _mount(source: str, target: str, fstype: str | None, flags: int, data: str | None = None):
    if _libc.mount(source.encode(), target.encode(), fstype.encode() if fstype else None,
                   ctypes.c_ulong(flags), data.encode() if data else None) != 0:
        e = ctypes.get_errno()
        raise OSError(e, f"mount {source} on {target}: {os.strerror(e)}")


def enter_world(cfg: Config, private: Path) -> None:
    """Network, /tmp, hosts and trust for this namespace. Runs as its pid 1."""
    subprocess.run(["ip", "-batch", "-"], check=True, timeout=10, input=(
        "link set lo up\n"
        # Without a second address getaddrinfo(AI_ADDRCONFIG) finds no usable address
        # and the web engine cannot resolve names; without a default route the page
        # starts with navigator.onLine false.
        "addr add 127.0.0.2/8 dev lo\n"
        "route add default dev lo\n").encode())
    ca = (Path(ensure_ca(Path(cfg.work))) / "ca.crt").read_bytes()
    system_bundle = Path("/etc/ssl/certs/ca-certificates.crt").read_bytes()
    # The bed's own files (the checkout, the build tree) may live under /tmp, as a
    # fresh clone for CI can; they stay reachable at their paths inside the new one.
    outer = []
    for p in (HERE, cfg.app, cfg.work, cfg.artifacts):
        r = Path(p).resolve()
        if r.is_relative_to("/tmp") and r != Path("/tmp"):
            top = Path("/tmp") / r.relative_to("/tmp").parts[0]
            if top not in outer:
                outer.append(top)
    if outer:
        _mount("tmpfs", "/mnt", "tmpfs", 0, "mode=0700")
        os.mkdir("/mnt/outer-tmp")
        _mount("/tmp", "/mnt/outer-tmp", None, _MS_BIND)
    _mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777")
    for top in outer:
        top.mkdir()
        _mount(str(Path("/mnt/outer-tmp") / top.relative_to("/tmp")), str(top), None, _MS_BIND)
    etc = private / "etc"
    etc.mkdir(parents=True)
    (etc / "hosts").write_text(hosts_text(cfg, []))
    (etc / "ca-certificates.crt").write_bytes(system_bundle + b"\n" + ca)
    _mount(str(etc / "hosts"), "/etc/hosts", None, _MS_BIND)
    _mount(str(etc / "ca-certificates.crt"), "/etc/ssl/certs/ca-certificates.crt", None, _MS_BIND)
    # The X server compiles its keymap to /var/lib/xkb/server-<display>.xkm; every
    # namespace uses display :0, so side-by-side tests would overwrite each other's.
    xkb = private / "xkb"
    xkb.mkdir()
    if Path("/var/lib/xkb").is_dir():
        _mount(str(xkb), "/var/lib/xkb", None, _MS_BIND)


def hosts_text(cfg: Config, extra: list[tuple[str, str]]) -> str:
    lines = ["127.0.0.1 localhost", "::1 localhost",
             f"127.0.0.1 {cfg.service_host} www.{cfg.service_host}"]
    lines += [f"{addr} {name}" for name, addr in extra]
    return "\n".join(lines) + "\n"


# ===================================================================== processes

def _child_setup():
    # Its own session and group, so a bound can end it with everything it spawned;
    # no core files from the deliberate aborts.
    os.setsid()
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def _end_group(proc: subprocess.Popen, grace: float) -> None:
    """SIGTERM to the process group, SIGKILL after `grace` seconds."""
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 2.0)):
        if proc.poll() is not None:
            break
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            break
        try:
            proc.wait(wait)
        except subprocess.TimeoutExpired:
            pass
    # Whatever is left in the group (web engine processes) goes too.
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


class AppTimeout(AssertionError):
    pass


class App:
    """One run of the program under test. Made by Session.start_app()."""

    def __init__(self, session: "Session", index: int, argv: list[str], env: dict, timeout: float):
        self.session = session
        self.index = index
        self.timeout = timeout
        self.timed_out = False
        base = session.dir / f"app-{index}"
        self.trace_path = base.with_suffix(".trace")
        self.stdout_path = base.with_suffix(".stdout")
        self.stderr_path = base.with_suffix(".stderr")
        self.timeline_path = base.with_suffix(".timeline")
        # A caller's own timeline file (the start-up benchmark's) wins.
        env = {"VARNO_TIMELINE": str(self.timeline_path), **env, "VARNO_E2E_TRACE": str(self.trace_path)}
        self.env = env
        self.argv = argv
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.started = time.monotonic()
            self.proc = subprocess.Popen(self.argv, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=err, cwd=session.home, preexec_fn=_child_setup)
        self.pid = self.proc.pid
        self._watchdog = threading.Timer(timeout, self._bound)
        self._watchdog.daemon = True
        self._watchdog.start()

    def _bound(self):
        if self.proc.poll() is None:
            self.timed_out = True
            self._record_stacks()
            _end_group(self.proc, 3.0)

    def _record_stacks(self) -> None:
        """Where a program that would not end was waiting, beside its other
        artifacts (app-N.stacks), when a debugger is at hand."""
        gdb = shutil.which("gdb")
        if gdb is None or self.proc.poll() is not None:
            return
        try:
            with open(self.stdout_path.with_suffix(".stacks"), "wb") as out:
                subprocess.run([gdb, "-batch", "-nx", "-p", str(self.pid), "-ex", "thread apply all bt"],
                               stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            pass

    # --- life

    @property
    def running(self) -> bool:
        return self.proc.poll() is None

    def wait(self, timeout: float = 15.0) -> int:
        """The exit status (negative: the signal that ended it). A program still running
        after `timeout` is ended (SIGTERM, SIGKILL 3 s later) and the test fails."""
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self._record_stacks()
            _end_group(self.proc, 3.0)
            raise AppTimeout(f"the program did not end within {timeout} s\n{self.describe()}") from None
        if self.timed_out:
            raise AppTimeout(f"the program ran past its {self.timeout} s bound\n{self.describe()}")
        return code

    def signal(self, sig: int = signal.SIGTERM) -> None:
        """Sends `sig` to the program's own process (as `kill` or a session logout would)."""
        if self.proc.poll() is None:
            os.kill(self.pid, sig)

    def kill(self) -> None:
        self._watchdog.cancel()
        if self.proc.poll() is None:
            _end_group(self.proc, 0.0)
        else:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass

    # --- what it said

    @property
    def stderr(self) -> str:
        return self.stderr_path.read_text(errors="replace") if self.stderr_path.exists() else ""

    @property
    def stdout(self) -> str:
        return self.stdout_path.read_text(errors="replace") if self.stdout_path.exists() else ""

    def trace(self) -> list[str]:
        """Milestones written by the program's test hooks, in order."""
        if not self.trace_path.exists():
            return []
        return [l for l in self.trace_path.read_text(errors="replace").splitlines() if l]

    def main_trace(self) -> list[str]:
        """The trace without the update task's lines, which its thread of its own
        writes whenever it ends: before, during or after the exit sequence."""
        return [l for l in self.trace() if not l.startswith("update-")]

    def wait_trace(self, line: str, timeout: float = PATIENCE) -> list[str]:
        def seen():
            if line in self.trace():
                return True
            if not self.running:
                raise AssertionError(f"program ended before {line!r}\n{self.describe()}")
            return False
        poll(seen, timeout, what=f"trace line {line!r}")
        return self.trace()

    def marks(self) -> list[str]:
        """The program's timeline marks (VARNO_TIMELINE), in order, without their clock."""
        path = Path(self.env["VARNO_TIMELINE"])
        if not path.exists():
            return []
        return [l.split(" ", 1)[1] for l in path.read_text(errors="replace").splitlines() if " " in l]

    def wait_mark(self, prefix: str, timeout: float = PATIENCE) -> str:
        """The first timeline mark starting with `prefix`, once it is written."""
        def seen():
            found = next((m for m in self.marks() if m.startswith(prefix)), None)
            if found is None and not self.running:
                raise AssertionError(f"program ended before the mark {prefix!r}\n{self.describe()}")
            return found
        return poll(seen, timeout, what=f"timeline mark {prefix!r}")

    def describe(self) -> str:
        tail = self.stderr[-3000:]
        return (f"  status: {self.proc.poll()}\n  trace: {self.trace()}\n"
                f"  stderr: {tail if tail else '(empty)'}")

    # --- its windows and processes

    def main_window(self, timeout: float = PATIENCE, title: str = "VARNO") -> int:
        """The mapped window with exactly that title belonging to this process."""
        def find():
            if not self.running:
                raise AssertionError(f"program ended before showing its window\n{self.describe()}")
            wins = self.session.x.search(name=f"^{title}$", pid=self.pid)
            return wins[0] if wins else None
        return poll(find, timeout, what=f"window {title!r} mapped")

    def process_tree(self) -> list[int]:
        """The program and every process below it (the web engine's, for a start)."""
        children: dict[int, list[int]] = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    stat = Path(f"/proc/{entry}/stat").read_text()
                except OSError:
                    continue
                ppid = int(stat.rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
        tree, todo = [], [self.pid]
        while todo:
            p = todo.pop()
            tree.append(p)
            todo += children.get(p, [])
        return tree

    def threads(self) -> dict[int, str]:
        """The program's own threads (not its child processes'): id -> name as /proc
        shows it. A thread started without a name carries its creator's, the
        executable's name for threads of the program's own code."""
        found = {}
        try:
            tids = os.listdir(f"/proc/{self.pid}/task")
        except OSError:
            return found
        for tid in tids:
            try:
                found[int(tid)] = Path(f"/proc/{self.pid}/task/{tid}/comm").read_text().strip()
            except OSError:
                continue  # ended meanwhile
        return found


class Session:
    """Everything one test runs against. Tests get it as self.bed."""

    def __init__(self, cfg: Config, root: Path):
        self.cfg = cfg
        self.dir = root
        self.home = root / "home"
        self.runtime = root / "run"
        self.apps: list[App] = []
        self.helpers: dict[str, tuple[subprocess.Popen, Path]] = {}
        self.extra_hosts: list[tuple[str, str]] = []
        self.services: list[FakeService] = []
        self._a11y = None
        self.display = None
        self.bus = None

    # --- life

    def start(self) -> None:
        for d in (self.home / ".config", self.home / ".local" / "share", self.home / ".cache"):
            d.mkdir(parents=True)
        self.runtime.mkdir(mode=0o700)

        # The X server, the bus and the service start side by side.
        rfd, wfd = os.pipe()
        xlog = open(self.dir / "xvfb.log", "wb")
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(wfd), "-nolisten", "tcp", "-noreset",
             "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24"],
            pass_fds=[wfd], stdin=subprocess.DEVNULL, stdout=xlog, stderr=xlog,
            preexec_fn=_child_setup, env={"PATH": "/usr/bin:/bin", "HOME": str(self.home)})
        os.close(wfd)
        self._dbus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile",
             f"--address=unix:path={self.runtime}/bus", "--print-address=1"],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, stderr=open(self.dir / "dbus.log", "wb"),
            preexec_fn=_child_setup, env=self._base_env())
        self.service = self.add_service([self.cfg.service_host, f"www.{self.cfg.service_host}"])

        try:
            self.display = ":" + _read_line(rfd, 10, "Xvfb did not report its display")
            self.bus = _read_line(self._dbus.stdout.fileno(), 10, "dbus-daemon did not start")
        except RuntimeError as e:
            logs = "".join(f"\n--- {f.name}\n{f.read_text(errors='replace')[-2000:]}"
                           for f in (self.dir / "xvfb.log", self.dir / "dbus.log") if f.exists())
            raise RuntimeError(f"{e}{logs}") from None
        os.close(rfd)
        # Tools the test itself runs (and AT-SPI in this process) talk to this session.
        os.environ.update(self.env(accessibility=True))
        self.x = X(self.display, self.env())

    def stop(self) -> None:
        for app in self.apps:
            app.kill()
        for name in list(self.helpers):
            self.stop_helper(name)
        for svc in self.services:
            svc.stop()
        for p in (getattr(self, "_dbus", None), getattr(self, "_xvfb", None)):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(1)
                except subprocess.TimeoutExpired:
                    p.kill()

    # --- environment

    def _base_env(self) -> dict:
        return {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_HOME": str(self.home / ".local" / "share"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "TMPDIR": "/tmp",
            "LANG": "C.UTF-8",
        }

    def env(self, accessibility: bool = False, locale: str | None = None) -> dict:
        """The environment a program of this session gets."""
        env = self._base_env()
        env.update({
            "DISPLAY": self.display or "",
            "DBUS_SESSION_BUS_ADDRESS": self.bus or "",
            "GDK_BACKEND": "x11",
            "GTK_USE_PORTAL": "0",
        })
        if not accessibility:
            env["NO_AT_BRIDGE"] = "1"  # fewer processes when nobody reads the tree
        if locale:
            env["LOCPATH"] = ensure_locale(Path(self.cfg.work), locale)
            env["LANG"] = env["LC_ALL"] = locale
        return env

    # --- the program

    def start_app(self, *args: str, env: dict | None = None, accessibility: bool = False,
                  locale: str | None = None, timeout: float | None = None,
                  program: str | None = None) -> App:
        """Starts the program under test (or `program`) with `args`. `env` adds to (or,
        with None values, removes from) the session's environment; the trace hook is
        always set. The run is bounded by `timeout` (default: the bed's app bound)."""
        full = self.env(accessibility=accessibility, locale=locale)
        for k, v in (env or {}).items():
            if v is None:
                full.pop(k, None)
            else:
                full[k] = v
        app = App(self, len(self.apps), [program or self.cfg.app, *args], full,
                  timeout or self.cfg.app_timeout)
        self.apps.append(app)
        return app

    def copy_bundle(self) -> Path:
        """A private copy of the program's bundle directory (the program and everything
        beside it) in a new directory under /tmp, for a test that lets the program
        replace its own files: the build tree's bundle stays as it was built. Start it
        with start_app(program=str(copy / "varno")); /tmp is the bundle's file system."""
        built = Path(self.cfg.app).parent
        copy = Path(tempfile.mkdtemp(prefix="bundle-", dir="/tmp")) / built.name
        shutil.copytree(built, copy, symlinks=True)
        return copy

    # --- services and names

    def add_service(self, names: list[str], address: str = "127.0.0.1", port: int = 443) -> FakeService:
        """Another fake HTTPS server with a trusted certificate for `names` (the first
        one is made on the bed's service host at start). Names other than the service
        host's are added to the hosts file at `address`."""
        cert, key = ensure_server_cert(Path(self.cfg.work), names)
        for n in names:
            if n not in (self.cfg.service_host, f"www.{self.cfg.service_host}"):
                self.add_host(n, address)
        svc = FakeService(cert, key, address, port)
        svc.start()
        self.services.append(svc)
        return svc

    def add_host(self, name: str, address: str = "127.0.0.1") -> None:
        """Resolves `name` to `address` from now on."""
        self.extra_hosts.append((name, address))
        # Rewritten in place: /etc/hosts is a bind mount of this very inode.
        with open(self.dir / "etc" / "hosts", "r+") as f:
            f.write(hosts_text(self.cfg, self.extra_hosts))
            f.truncate()

    def default_route(self, present: bool) -> None:
        """Removes or restores the namespace's default route: what a desktop sees when
        the network goes away or comes back. Loopback itself keeps working (the fake
        service stays reachable), but the web engine reports offline, and online again,
        about 2-3 s after the change."""
        subprocess.run(["ip", "route", "add" if present else "del", "default", "dev", "lo"],
                       check=True, capture_output=True, timeout=10)

    # --- helpers: window manager, notification server, anything else in the background

    def spawn(self, name: str, argv: list[str], env: dict | None = None) -> subprocess.Popen:
        """Starts a background helper with the session's environment; the bed ends it
        at teardown and keeps its output with the artifacts."""
        log = self.dir / f"{name}.log"
        proc = subprocess.Popen(argv, env={**self.env(), **(env or {})}, stdin=subprocess.DEVNULL,
                                stdout=open(log, "wb"), stderr=subprocess.STDOUT,
                                cwd=self.home, preexec_fn=_child_setup)
        self.helpers[name] = (proc, log)
        return proc

    def stop_helper(self, name: str) -> None:
        proc, _ = self.helpers.pop(name)
        _end_group(proc, 0.5)

    def start_window_manager(self) -> None:
        """openbox, for tests that need a desktop's placement, focus, minimise and maximise."""
        self.spawn("openbox", ["openbox", "--sm-disable"])
        poll(lambda: "window id #" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env(),
            capture_output=True, text=True).stdout, 10, what="openbox running")

    def start_notification_server(self) -> "NotificationServer":
        """A mock org.freedesktop.Notifications that records every call."""
        self.spawn("notifications", [PYTHON, "-m", "dbusmock", "--session", "--template",
                                     "notification_daemon"])
        server = NotificationServer()
        poll(server.available, 10, what="notification server on the session bus")
        return server

    # --- readers

    @property
    def a11y(self) -> Accessibility:
        if self._a11y is None:
            self._a11y = Accessibility()
        return self._a11y

    # --- artifacts

    def save_artifacts(self, dest: Path, failure: str | None) -> None:
        dest.mkdir(parents=True, exist_ok=True)
        if failure:
            (dest / "failure.txt").write_text(failure)
        if self.display and self.bus:
            self.x.screenshot(str(dest / "screen.png"))
        for f in self.dir.iterdir():
            if f.is_file() and f.suffix in (".trace", ".timeline", ".stdout", ".stderr", ".stacks", ".log"):
                shutil.copy(f, dest / f.name)
        for i, svc in enumerate(self.services):
            (dest / f"requests-{i}.log").write_text(svc.log())
            (dest / f"reports-{i}.json").write_text(json.dumps(svc.reports(), indent=1, default=str))


class NotificationServer:
    """The test's view of the mock notification server (python-dbusmock)."""

    def _mock(self):
        import dbus
        bus = dbus.SessionBus()
        return dbus.Interface(bus.get_object("org.freedesktop.Notifications",
                                             "/org/freedesktop/Notifications"),
                              "org.freedesktop.DBus.Mock")

    def available(self) -> bool:
        try:
            self._mock().GetCalls()
            return True
        except Exception:
            return False

    def calls(self, method: str = "Notify") -> list:
        """Every call of `method`: a list of argument lists."""
        return [list(args) for _, args in self._mock().GetMethodCalls(method)]

    def emit(self, signal_name: str, signature: str, args: list) -> None:
        self._mock().EmitSignal("org.freedesktop.Notifications", signal_name, signature, args)


def _read_line(fd: int, timeout: float, what: str) -> str:
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise RuntimeError(what)
        chunk = os.read(fd, 256)
        if not chunk:
            raise RuntimeError(what)
        data += chunk
    return data.decode().strip()


# ===================================================================== tests

_session: Session | None = None


class BedTestCase(unittest.TestCase):
    """Base of every end-to-end test: self.bed is the running session."""

    window_manager = False  # True: openbox runs before the test starts

    def setUp(self):
        if _session is None:
            raise RuntimeError("end-to-end tests run through bed.py (see tests/e2e/README.md)")
        self.bed = _session
        if self.window_manager:
            self.bed.start_window_manager()


class TestBoundExceeded(BaseException):  # not caught by the readers' catch-alls
    pass


def _raise_bound(signum, frame):
    raise TestBoundExceeded(f"the test ran past its bound (signal {signum})")


def run_inside(cfg: Config, test_id: str) -> int:
    """Inside the namespace: set up the world, run one test, keep its artifacts."""
    global _session, config
    config = cfg
    signal.signal(signal.SIGTERM, _raise_bound)
    signal.signal(signal.SIGALRM, _raise_bound)
    began = time.monotonic()
    root = Path("/tmp/bed")
    enter_world(cfg, root)
    _session = Session(cfg, root)
    dest = Path(cfg.artifacts) / test_id
    shutil.rmtree(dest, ignore_errors=True)
    failure = None
    signal.alarm(int(cfg.test_timeout))
    try:
        _session.start()
        suite = unittest.defaultTestLoader.loadTestsFromName(test_id)
        runner = unittest.TextTestRunner(stream=sys.stderr, verbosity=2)
        result = runner.run(suite)
        if result.failures or result.errors:
            failure = "\n".join(text for _, text in result.failures + result.errors)
        elif not result.testsRun:
            failure = f"no test ran for {test_id}"
    except BaseException:
        failure = traceback.format_exc()
        sys.stderr.write(failure)
    finally:
        signal.alarm(0)
    try:
        if failure or cfg.keep:
            _session.save_artifacts(dest, failure)
            sys.stderr.write(f"artifacts: {dest}\n")
    finally:
        _session.stop()
    sys.stderr.write(f"bed: {test_id} {'FAILED' if failure else 'ok'} "
                     f"in {time.monotonic() - began:.2f} s\n")
    return 1 if failure else 0


def _open_session(cfg: Config) -> "Session":
    """Inside the namespace: the world and a started session, for a tool to use."""
    global _session, config
    config = cfg
    root = Path("/tmp/bed")
    enter_world(cfg, root)
    _session = Session(cfg, root)
    _session.start()
    return _session


def run_shell(cfg: Config, command: list[str]) -> int:
    _open_session(cfg)
    try:
        return subprocess.call(command or ["bash"], env={**os.environ, **_session.env(True)})
    finally:
        _session.stop()


def processes_in_group(pgid: int) -> list[int]:
    """Live (not zombie) processes of process group `pgid`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                fields = Path(f"/proc/{entry}/stat").read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == pgid and fields[0] != "Z":
                found.append(int(entry))
    return found


def discover(targets: list[str]) -> list[str]:
    """Test ids for files, module names or ids."""
    ids = []
    for t in targets:
        name = Path(t).stem if t.endswith(".py") else t
        suite = unittest.defaultTestLoader.loadTestsFromName(name)
        ids += [test.id() for test in _flatten(suite)]
    return ids


def _flatten(suite):
    for t in suite:
        if isinstance(t, unittest.TestSuite):
            yield from _flatten(t)
        else:
            yield t


def _pdeathsig():
    _libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG: our end is the namespace's end


def namespace_argv(*inner: str) -> list[str]:
    return ["unshare", "--mount", "--net", "--pid", "--fork", "--kill-child", "--mount-proc",
            "--propagation", "private", PYTHON, str(HERE / "bed.py"), *inner]


def run_outer(cfg: Config, ids: list[str], jobs: int) -> int:
    if not os.access(cfg.app, os.X_OK):
        sys.exit(f"bed: no program at {cfg.app} (build the e2e tree first)")
    if os.geteuid() != 0:
        sys.exit("bed: the namespaces need root")
    ensure_ca(Path(cfg.work))
    env = {**os.environ, "VARNO_BED": cfg.to_json()}
    failed, running, todo = [], {}, list(ids)
    hard = cfg.test_timeout + 15  # the namespace goes even if its pid 1 is stuck
    # Side by side, each test's output is held back and printed whole when it ends.
    buffered = jobs > 1 and len(ids) > 1
    while todo or running:
        while todo and len(running) < jobs:
            tid = todo.pop(0)
            out = tempfile.TemporaryFile() if buffered else None
            p = subprocess.Popen(namespace_argv("_inside", tid), env=env, preexec_fn=_pdeathsig,
                                 stdout=out, stderr=subprocess.STDOUT if out else None)
            running[p] = (tid, time.monotonic(), out)
        time.sleep(0.02)
        for p, (tid, t0, out) in list(running.items()):
            if p.poll() is None and time.monotonic() - t0 > hard:
                p.kill()
                p.wait()
                print(f"bed: {tid} killed after {hard:.0f} s", file=sys.stderr)
            if p.poll() is not None:
                del running[p]
                if out:
                    out.seek(0)
                    sys.stderr.buffer.write(out.read())
                    sys.stderr.flush()
                    out.close()
                if p.returncode != 0:
                    failed.append(tid)
    if len(ids) > 1:
        print(f"bed: {len(ids) - len(failed)}/{len(ids)} passed" +
              "".join(f"\n  FAILED {t}" for t in failed), file=sys.stderr)
    return 1 if failed else 0


def as_init(work) -> int:
    """pid 1 of the namespace does nothing but reap: processes orphaned by the program
    (its web engine helpers, once it is gone) are collected here, so /proc shows
    what still runs and the test process's own children keep their exit statuses."""
    sys.stdout.flush()
    sys.stderr.flush()
    child = os.fork()
    if child == 0:
        code = 1
        try:
            code = work()
        except BaseException:
            traceback.print_exc()
        finally:
            sys.stdout.flush()
            sys.stderr.flush()
            os._exit(code)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda signum, frame: os.kill(child, signum))
    while True:
        try:
            pid, status = os.wait()
        except ChildProcessError:
            return 1
        if pid == child:
            return os.waitstatus_to_exitcode(status)


def run_script(script: str, function: str, argv: list[str]) -> int:
    """For scripts outside the tests (benchmarks): runs `function(session, args)` of
    the module at `script` inside a bed session, with the bed's usual options
    (--build, --app, ...) taken from `argv` and the rest passed on as `args`."""
    ap = argparse.ArgumentParser(prog=Path(script).name)
    _common_options(ap)
    known, rest = ap.parse_known_args(argv)
    cfg = Config(**vars(known))
    env = {**os.environ, "VARNO_BED": cfg.to_json()}
    return subprocess.call(namespace_argv("_call", str(Path(script).resolve()), function, *rest),
                           env=env, preexec_fn=_pdeathsig)


def call_inside(cfg: Config, script: str, function: str, args: list[str]) -> int:
    import importlib.util
    _open_session(cfg)
    try:
        spec = importlib.util.spec_from_file_location(Path(script).stem, script)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        return int(getattr(module, function)(_session, args) or 0)
    finally:
        _session.stop()


def _common_options(p: argparse.ArgumentParser) -> None:
    p.add_argument("--build", help="main build tree (default: build-test/ beside the sources)")
    p.add_argument("--app", help="the program under test")
    p.add_argument("--artifacts", help="where failing tests leave screenshots and logs")
    p.add_argument("--work", help="cache of the test CA, keys and locales")
    p.add_argument("--keys", help="directory with the minisign test.pub and test.key")
    p.add_argument("--service-host")
    p.add_argument("--test-timeout", type=float)
    p.add_argument("--app-timeout", type=float)
    p.add_argument("--keep", action="store_true", help="keep artifacts of passing tests too")


def main(argv: list[str]) -> int:
    if argv[:1] == ["_call"]:
        return as_init(lambda: call_inside(Config.from_json(os.environ["VARNO_BED"]), argv[1],
                                           argv[2], argv[3:]))
    if argv[:1] == ["_inside"]:
        return as_init(lambda: run_inside(Config.from_json(os.environ["VARNO_BED"]), argv[1]))
    if argv[:1] == ["_shell"]:
        return as_init(lambda: run_shell(Config.from_json(os.environ["VARNO_BED"]), argv[1:]))

    ap = argparse.ArgumentParser(prog="bed.py", description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    for name in ("run", "shell"):
        _common_options(sub.add_parser(name))
    sub.choices["run"].add_argument("-j", "--jobs", type=int, default=1)
    sub.choices["run"].add_argument("tests", nargs="+")
    sub.choices["shell"].add_argument("command", nargs=argparse.REMAINDER)
    p = sub.add_parser("list")
    p.add_argument("files", nargs="+")
    args = ap.parse_args(argv)

    if args.cmd == "list":
        print("\n".join(discover(args.files)))
        return 0
    cfg = Config(**{k: v for k, v in vars(args).items() if k not in ("cmd", "tests", "jobs", "command")})
    if args.cmd == "shell":
        cmd = [c for c in args.command if c != "--"]
        env = {**os.environ, "VARNO_BED": cfg.to_json()}
        return subprocess.call(namespace_argv("_shell", *cmd), env=env, preexec_fn=_pdeathsig)
    return run_outer(cfg, discover(args.tests), max(1, args.jobs))


if __name__ == "__main__":
    # Tests import this module as "bed": make that the running one, not a second copy.
    sys.modules.setdefault("bed", sys.modules["__main__"])
    sys.exit(main(sys.argv[1:]))
