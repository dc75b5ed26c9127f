"""The private world of one test: a mount + network + pid namespace, whose
pid 1 only reaps, with its own loopback network, hosts file, trust store and /tmp."""
from __future__ import annotations

import ctypes
import os
import signal
import subprocess
import sys
import traceback
from pathlib import Path

from bed_config import HERE, PYTHON, Config
from bed_material import ensure_ca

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


def _pdeathsig():
    _libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG: our end is the namespace's end


def namespace_argv(*inner: str) -> list[str]:
    return ["unshare", "--mount", "--net", "--pid", "--fork", "--kill-child", "--mount-proc",
            "--propagation", "private", PYTHON, str(HERE / "bed.py"), *inner]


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
