"""What the X server shows, read every few milliseconds (GetImage on the root
window), and which processes appear below a program, read from /proc: the two
outside views of a start-up that the program's own marks cannot give."""
from __future__ import annotations

import ctypes
import os
import threading
import time
from pathlib import Path

_ZPIXMAP = 2


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def _x11():
    lib = ctypes.CDLL("libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XGetImage.restype = ctypes.POINTER(_XImage)
    lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    lib.XFree.argtypes = [ctypes.c_void_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return lib


class Colour:
    """Pixels within `tol` of one colour on every channel, counted at C speed: each
    channel through a 0/1 table, the three bit strings ANDed."""

    def __init__(self, rgb: tuple[int, int, int], tol: int):
        self.tables = [bytes(1 if abs(v - c) <= tol else 0 for v in range(256)) for c in rgb]

    def count(self, channels: tuple[bytes, bytes, bytes]) -> int:
        acc = -1
        for data, table in zip(channels, self.tables):
            acc &= int.from_bytes(data.translate(table), "little")
        return acc.bit_count()


class Dark(Colour):
    def __init__(self, below: int):
        self.tables = [bytes(1 if v < below else 0 for v in range(256))] * 3


class NotBlank(Colour):
    """Neither the empty screen's black nor a blank window's white."""

    def count(self, channels):
        black = white = -1
        for c in channels:
            black &= int.from_bytes(c.translate(_ZERO), "little")
            white &= int.from_bytes(c.translate(_FULL), "little")
        return len(channels[0]) - black.bit_count() - white.bit_count()


_ZERO = bytes(1 if v == 0 else 0 for v in range(256))
_FULL = bytes(1 if v == 255 else 0 for v in range(256))


class ScreenWatch:
    """Grabs `regions` ((x, y, w, h) each) of the root window every `interval` s and
    notes, for each named test, the first time.monotonic() at which it held:
    tests are {name: (region index, Colour, at least how many pixels)}, and every
    test listed under `all_of` names must hold in the same grab."""

    def __init__(self, display: str, regions, tests: dict, combined: dict | None = None,
                 interval: float = 0.003):
        self.display = display
        self.regions = regions
        self.tests = tests
        self.combined = combined or {}
        self.interval = interval
        self.first: dict[str, float] = {}
        self.grabs = 0
        self._stop = threading.Event()
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True, name="screen-watch")

    def __enter__(self):
        self._thread.start()
        if not self._ready.wait(5):
            raise OSError("screen watch did not start")
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self._stop.set()
        self._thread.join(2)

    def done(self) -> bool:
        return all(k in self.first for k in list(self.tests) + list(self.combined))

    def _run(self):
        lib = _x11()
        dpy = lib.XOpenDisplay(self.display.encode())
        if not dpy:
            raise OSError(f"cannot open {self.display}")
        root = lib.XDefaultRootWindow(dpy)
        self._ready.set()
        try:
            while not self._stop.is_set():
                t = time.monotonic()
                grabs = []
                for (x, y, w, h) in self.regions:
                    img = lib.XGetImage(dpy, root, x, y, w, h, ~0 & 0xFFFFFFFF, _ZPIXMAP)
                    if not img:
                        raise OSError("XGetImage failed")
                    im = img.contents
                    raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
                    lib.XFree(im.data)
                    lib.XFree(img)
                    # 24-bit TrueColor, 32 bits a pixel, little-endian: B G R X.
                    grabs.append((raw[2::4], raw[1::4], raw[0::4]))
                self.grabs += 1
                held = {name: colour.count(grabs[i]) >= least
                        for name, (i, colour, least) in self.tests.items()}
                for name, ok in held.items():
                    if ok:
                        self.first.setdefault(name, t)
                for name, parts in self.combined.items():
                    if all(held[p] for p in parts):
                        self.first.setdefault(name, t)
                left = self.interval - (time.monotonic() - t)
                if left > 0:
                    self._stop.wait(left)
        finally:
            lib.XCloseDisplay(dpy)


class ProcessWatch:
    """Polls /proc for processes below `pid` and notes when each kind first appears;
    `kind(pid)` names a process (or None for one that does not count)."""

    def __init__(self, pid: int, kind, interval: float = 0.002):
        self.pid = pid
        self.kind = kind
        self.interval = interval
        self.first: dict[str, float] = {}
        self._seen: dict[int, str | None] = {}
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True, name="process-watch")

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(2)

    def _run(self):
        while not self._stop.is_set():
            t = time.monotonic()
            parents = {}
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                p = int(entry)
                try:
                    stat = Path(f"/proc/{p}/stat").read_text()
                except OSError:
                    continue
                parents[p] = int(stat.rsplit(")", 1)[1].split()[1])
            for p in parents:
                if p == self.pid or self._seen.get(p):
                    continue
                q = p
                while q in parents and q != self.pid:
                    q = parents[q]
                if q != self.pid:
                    continue
                try:
                    name = self.kind(p)
                except OSError:
                    continue
                self._seen[p] = name
                if name:
                    self.first.setdefault(name, t)
            self._stop.wait(self.interval)


def webkit_kind(pid: int) -> str | None:
    comm = Path(f"/proc/{pid}/comm").read_text().strip()
    if comm.startswith("WebKitWebProces"):
        return "web process"
    if comm.startswith("WebKitNetworkPr"):
        return "network process"
    return None


def chromium_kind(pid: int) -> str | None:
    # The browser rewrites its helpers' titles: the arguments may come as one string.
    argv = Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").split()
    for a in argv:
        if a.startswith(b"--type="):
            kind = a[len(b"--type="):].decode()
            if kind == "utility":
                for b in argv:
                    if b.startswith(b"--utility-sub-type="):
                        return "utility " + b.split(b"=", 1)[1].decode().rsplit(".", 1)[-1]
            return kind
    return None


class Watchers:
    """The screen and process watches in a process of their own, so that their work
    never holds back the fake service (which runs in the bench's process: a shared
    interpreter lock would add its waits to every request of both programs)."""

    def __init__(self, display: str, regions, tests: dict, combined: dict, kind):
        import multiprocessing
        ctx = multiprocessing.get_context("fork")
        self._conn, child = ctx.Pipe()
        self._proc = ctx.Process(target=self._child, args=(child, display, regions, tests, combined, kind),
                                 daemon=True)
        self.screen_first: dict[str, float] = {}
        self.process_first: dict[str, float] = {}
        self.grabs = 0

    def __enter__(self):
        self._proc.start()
        if not self._conn.poll(10) or self._conn.recv() != "ready":
            raise OSError("watchers did not start")
        return self

    def __exit__(self, *exc):
        self.stop()

    def watch(self, pid: int) -> None:
        self._conn.send(("pid", pid))

    def seen(self, name: str) -> bool:
        self._conn.send(("seen", name))
        return self._conn.recv()

    def stop(self) -> None:
        if not self._proc.is_alive():
            return
        self._conn.send(("stop",))
        self.screen_first, self.grabs, self.process_first = self._conn.recv()
        self._proc.join(5)

    @staticmethod
    def _child(conn, display, regions, tests, combined, kind):
        procs = None
        with ScreenWatch(display, regions, tests, combined) as screen:
            conn.send("ready")
            while True:
                msg = conn.recv()
                if msg[0] == "pid":
                    procs = ProcessWatch(msg[1], kind).__enter__()
                elif msg[0] == "seen":
                    conn.send(msg[1] in screen.first)
                else:
                    break
            screen.stop()
        if procs:
            procs.__exit__(None, None, None)
        conn.send((screen.first, screen.grabs, procs.first if procs else {}))
