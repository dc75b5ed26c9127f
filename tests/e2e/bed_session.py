"""Everything one test runs against (self.bed): the X server, the session bus,
the fake services, the program's runs and the helpers in the background."""
from __future__ import annotations

import json
import os
import select
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from bed_app import App, _child_setup, _end_group
from bed_config import PYTHON, SCREEN, Config
from bed_material import ensure_locale, ensure_server_cert
from bed_namespace import hosts_text
from fake_service import FakeService
from readers import X, Accessibility, poll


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
