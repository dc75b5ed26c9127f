"""What a user would see, read from outside the program.

X: window facts straight from the X server (xwininfo, xprop, xdotool), and the two
close requests a desktop sends (WM_DELETE_WINDOW to the window, _NET_CLOSE_WINDOW
through the window manager) made with libX11 itself, since no standard tool sends
a client message.

Accessibility: the page as a screen reader gets it, through AT-SPI.

FileEvents: what the program does to the files of a folder, as the kernel tells it.
"""
from __future__ import annotations

import ctypes
import os
import re
import select
import struct
import subprocess
import threading
import time
from dataclasses import dataclass


# How long the helpers wait for a milestone before the test fails: enough for a
# program that starts slowly on a loaded two-core machine. A milestone that is
# met ends the wait at once, so this costs nothing when all goes well.
PATIENCE = 30.0


def poll(fn, timeout: float, interval: float = 0.03, what: str = "condition",
         ignore: tuple = (subprocess.CalledProcessError, LookupError)):
    """Calls fn() until it returns something truthy; returns that, or raises TimeoutError.
    Exceptions of the `ignore` kinds count as "not yet"."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = fn()
            if value:
                return value
        except ignore as e:
            last_error = e
        if time.monotonic() >= deadline:
            raise TimeoutError(f"{what} not met within {timeout} s" +
                               (f" (last error: {last_error})" if last_error else ""))
        time.sleep(interval)


# ===================================================================== X server

@dataclass(frozen=True)
class Geometry:
    x: int          # absolute position of the window's inner area on the screen
    y: int
    width: int
    height: int
    mapped: bool

    @property
    def centre(self) -> tuple[float, float]:
        return (self.x + self.width / 2, self.y + self.height / 2)


@dataclass(frozen=True)
class SizeHints:
    min_size: tuple[int, int] | None
    max_size: tuple[int, int] | None
    user_position: bool
    program_position: bool


class X:
    """One X display; every call is a short-lived standard tool (or libX11 for sends)."""

    def __init__(self, display: str, env: dict):
        self.display = display
        self.env = env

    def _run(self, *args: str) -> str:
        return subprocess.run(args, env=self.env, check=True, capture_output=True,
                              text=True, timeout=10).stdout

    # --- finding windows

    def search(self, name: str | None = None, pid: int | None = None,
               visible: bool = True) -> list[int]:
        """Window ids whose title matches the regex `name` and/or whose _NET_WM_PID is `pid`."""
        args = ["xdotool", "search"]
        if visible:
            args.append("--onlyvisible")
        if pid is not None:
            args += ["--pid", str(pid)]
        if name is not None:
            args += ["--name", name]
        elif pid is None:
            args += ["--name", "."]
        r = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=10)
        return [int(w) for w in r.stdout.split()]  # exit 1 just means "none"

    def client_windows(self) -> list[int]:
        """Mapped top-level windows a user would count on screen: those a window manager
        manages (WM_STATE), or without one, mapped root children with a title. Hidden
        helper windows of the toolkit (unmapped, 1 x 1 or off screen) do not count, nor
        does a window destroyed while the tree is read (an ending program's)."""
        found = []
        for wid in self._children(self.root_id()):
            try:
                found += self._client_windows_at(wid)
            except subprocess.CalledProcessError:
                continue  # gone meanwhile
        return found

    def _client_windows_at(self, wid: int) -> list[int]:
        g = self.geometry(wid)
        if not g.mapped:
            return []
        if self._has(wid, "WM_STATE"):
            return [wid]
        managed = [c for c in self._children(wid) if self._has(c, "WM_STATE")]
        if managed:
            return managed  # a window manager's frame around its client
        if g.width > 1 and g.height > 1 and g.x + g.width > 0 and g.y + g.height > 0 and self.title(wid):
            return [wid]
        return []

    def root_id(self) -> int:
        return int(re.search(r"Window id: (0x[0-9a-f]+)", self._run("xwininfo", "-root")).group(1), 16)

    def _children(self, wid: int) -> list[int]:
        out = self._run("xwininfo", "-id", hex(wid), "-children")
        return [int(m, 16) for m in re.findall(r"^\s+(0x[0-9a-f]+)", out, re.M)]

    def _has(self, wid: int, prop: str) -> bool:
        return "not found" not in self._run("xprop", "-id", hex(wid), prop)

    # --- facts

    def geometry(self, wid: int) -> Geometry:
        out = self._run("xwininfo", "-id", hex(wid))
        def field(name):
            return int(re.search(rf"{name}:\s+(-?\d+)", out).group(1))
        return Geometry(field("Absolute upper-left X"), field("Absolute upper-left Y"),
                        field("Width"), field("Height"), "IsViewable" in out)

    def title(self, wid: int) -> str:
        out = self._run("xprop", "-id", hex(wid), "-notype", "_NET_WM_NAME", "WM_NAME")
        for line in out.splitlines():
            m = re.match(r'^(_NET_WM_NAME|WM_NAME) = "(.*)"$', line)
            if m:
                return m.group(2)
        return ""

    def size_hints(self, wid: int) -> SizeHints:
        out = self._run("xprop", "-id", hex(wid), "WM_NORMAL_HINTS")
        def size(label):
            m = re.search(rf"program specified {label} size: (\d+) by (\d+)", out)
            return (int(m.group(1)), int(m.group(2))) if m else None
        return SizeHints(size("minimum"), size("maximum"), "user specified location" in out,
                         "program specified location" in out)

    def pid(self, wid: int) -> int | None:
        out = self._run("xprop", "-id", hex(wid), "_NET_WM_PID")
        m = re.search(r"= (\d+)", out)
        return int(m.group(1)) if m else None

    def screen_size(self) -> tuple[int, int]:
        out = self._run("xwininfo", "-root")
        return (int(re.search(r"Width: (\d+)", out).group(1)),
                int(re.search(r"Height: (\d+)", out).group(1)))

    def active_window(self) -> int | None:
        """The window manager's active window (needs a WM), else the input focus."""
        for cmd in (("xdotool", "getactivewindow"), ("xdotool", "getwindowfocus", "-f")):
            r = subprocess.run(cmd, env=self.env, capture_output=True, text=True, timeout=10)
            if r.returncode == 0 and r.stdout.strip():
                return int(r.stdout.split()[0])
        return None

    # --- acting as the user or the desktop would

    def resize(self, wid: int, width: int, height: int) -> None:
        self._run("xdotool", "windowsize", str(wid), str(width), str(height))

    def close(self, wid: int) -> None:
        """WM_DELETE_WINDOW to the window: the close button, as any window manager sends it."""
        with _Xlib(self.display) as x:
            x.client_message(wid, wid, "WM_PROTOCOLS", [x.atom("WM_DELETE_WINDOW"), 0], mask=0)

    def close_via_wm(self, wid: int) -> None:
        """_NET_CLOSE_WINDOW to the root: asks the running window manager to close it."""
        with _Xlib(self.display) as x:
            x.client_message(x.root, wid, "_NET_CLOSE_WINDOW", [0, 2],
                             mask=(1 << 19) | (1 << 20))  # SubstructureNotify | SubstructureRedirect

    def client_message(self, wid: int, message_type: str, data: list, to_root: bool = True) -> None:
        """Sends a 32-bit client message about `wid`: to the root window (where a window
        manager listens for _NET_* requests) or to the window itself. Items of `data`
        may be atom names."""
        with _Xlib(self.display) as x:
            values = [x.atom(v) if isinstance(v, str) else v for v in data]
            if to_root:
                x.client_message(x.root, wid, message_type, values, mask=(1 << 19) | (1 << 20))
            else:
                x.client_message(wid, wid, message_type, values, mask=0)

    def settle(self, wid: int, timeout: float = 15.0) -> None:
        """Returns once the window manager, and after it the program owning `wid`,
        have handled everything asked of them before this call: what the window
        manager did to the window on the way (moves, sizes, states) has reached the
        program's own handlers, without giving it time to."""
        self.wm_round_trip(timeout)
        self.ping(wid, timeout)

    def wm_round_trip(self, timeout: float = 15.0) -> None:
        """Returns once the window manager has handled everything asked of it before
        this call: it is asked the frame extents of a window of our own that is never
        mapped, which it answers (setting _NET_FRAME_EXTENTS on it) after the requests
        ahead of it. What it sent windows on the way is then ahead, in their queues,
        of anything sent to them after (X delivers in order)."""
        with _Xlib(self.display) as x:
            lib = _Xlib._lib
            probe = lib.XCreateSimpleWindow(x.dpy, x.root, 0, 0, 1, 1, 0, 0, 0)
            try:
                lib.XSelectInput(x.dpy, probe, 1 << 22)  # PropertyChangeMask
                answer = x.atom("_NET_FRAME_EXTENTS")
                x.client_message(x.root, probe, "_NET_REQUEST_FRAME_EXTENTS", [0],
                                 mask=(1 << 19) | (1 << 20))
                x.wait_event(lambda ev: ev.type == 28 and ev.xproperty.window == probe
                             and ev.xproperty.atom == answer, timeout, "the window manager's answer")
            finally:
                lib.XDestroyWindow(x.dpy, probe)
                lib.XFlush(x.dpy)

    def ping(self, wid: int, timeout: float = 15.0) -> None:
        """_NET_WM_PING to the window, as a window manager checks that a program is
        alive; returns at its answer. The toolkit answers while it reads its queue,
        once it has handled the events ahead of the ping."""
        with _Xlib(self.display) as x:
            lib = _Xlib._lib
            lib.XSelectInput(x.dpy, x.root, 1 << 19)  # SubstructureNotifyMask: the answer
            lib.XFlush(x.dpy)
            protocols, ping = x.atom("WM_PROTOCOLS"), x.atom("_NET_WM_PING")
            stamp = int(time.monotonic() * 1000) & 0xFFFFFFFF
            x.client_message(wid, wid, "WM_PROTOCOLS", [ping, stamp, wid], mask=0)
            x.wait_event(lambda ev: ev.type == 33 and ev.xclient.message_type == protocols
                         and ev.xclient.data[0] == ping and ev.xclient.data[1] == stamp
                         and ev.xclient.data[2] == wid, timeout, f"an answer to a ping of {wid:#x}")

    def screenshot(self, path: str) -> bool:
        r = subprocess.run(["import", "-window", "root", path], env=self.env,
                           capture_output=True, timeout=15)
        return r.returncode == 0

    def pixels(self, x: int, y: int, width: int, height: int) -> "Pixels":
        """What the screen shows in that rectangle (screen coordinates), as RGB."""
        data = subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}",
                               "+repage", "-depth", "8", "rgb:-"], env=self.env, check=True,
                              capture_output=True, timeout=15).stdout
        if len(data) != width * height * 3:
            raise OSError(f"screen grab gave {len(data)} bytes for {width} x {height}")
        return Pixels(width, height, data)


@dataclass(frozen=True)
class Pixels:
    width: int
    height: int
    rgb: bytes

    def at(self, x: int, y: int) -> tuple[int, int, int]:
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def count(self, pred) -> int:
        """How many pixels satisfy pred((r, g, b))."""
        c = self.rgb
        return sum(1 for i in range(0, len(c), 3) if pred((c[i], c[i + 1], c[i + 2])))


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XMap(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong),
                ("window", ctypes.c_ulong), ("override_redirect", ctypes.c_int)]


class _XProperty(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("atom", ctypes.c_ulong), ("time", ctypes.c_ulong), ("state", ctypes.c_int)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", _XClientMessage), ("xmap", _XMap),
                ("xproperty", _XProperty), ("pad", ctypes.c_long * 24)]


class _Xlib:
    _lib = None

    def __init__(self, display: str):
        if _Xlib._lib is None:
            lib = ctypes.CDLL("libX11.so.6")
            lib.XOpenDisplay.restype = ctypes.c_void_p
            lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
            lib.XDefaultRootWindow.restype = ctypes.c_ulong
            lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
            lib.XInternAtom.restype = ctypes.c_ulong
            lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
            lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                       ctypes.c_long, ctypes.POINTER(_XEvent)]
            lib.XFlush.argtypes = lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
            lib.XPending.argtypes = lib.XConnectionNumber.argtypes = [ctypes.c_void_p]
            lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
            lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
            lib.XCreateSimpleWindow.restype = ctypes.c_ulong
            lib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                                ctypes.c_uint, ctypes.c_uint, ctypes.c_uint,
                                                ctypes.c_ulong, ctypes.c_ulong]
            lib.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
            _Xlib._lib = lib
        self.dpy = _Xlib._lib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise OSError(f"cannot open X display {display}")
        self.root = _Xlib._lib.XDefaultRootWindow(self.dpy)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        _Xlib._lib.XCloseDisplay(self.dpy)

    def atom(self, name: str) -> int:
        return _Xlib._lib.XInternAtom(self.dpy, name.encode(), 0)

    def wait_event(self, matches, timeout: float, what: str) -> None:
        """Reads this connection's events until one `matches`."""
        lib = _Xlib._lib
        fd = lib.XConnectionNumber(self.dpy)
        ev = _XEvent()
        deadline = time.monotonic() + timeout
        while True:
            while lib.XPending(self.dpy):
                lib.XNextEvent(self.dpy, ctypes.byref(ev))
                if matches(ev):
                    return
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"{what} not seen within {timeout} s")
            select.select([fd], [], [], left)

    def client_message(self, dest: int, window: int, message_type: str, data: list[int],
                       mask: int) -> None:
        ev = _XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.send_event = 1
        ev.xclient.window = window
        ev.xclient.message_type = self.atom(message_type)
        ev.xclient.format = 32
        for i, v in enumerate(data):
            ev.xclient.data[i] = v
        if not _Xlib._lib.XSendEvent(self.dpy, dest, 0, mask, ctypes.byref(ev)):
            raise OSError("XSendEvent failed")
        _Xlib._lib.XFlush(self.dpy)


class MapWatcher:
    """Notes the moment (time.monotonic()) each top-level window is mapped, from the X
    server's own MapNotify events: exact to the event, without polling tools.

        with MapWatcher(display) as maps:
            ...start the program...
            t = maps.wait(wid)
    """

    def __init__(self, display: str):
        self.display = display
        self.mapped: dict[int, float] = {}
        self._cond = threading.Condition()
        self._stop = False
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True, name="map-watcher")

    def __enter__(self):
        self._thread.start()
        if not self._ready.wait(5):
            raise OSError("map watcher did not start")
        return self

    def __exit__(self, *exc):
        self._stop = True
        self._thread.join(2)

    def _watch(self):
        with _Xlib(self.display) as x:
            lib = _Xlib._lib
            lib.XSelectInput(x.dpy, x.root, 1 << 19)  # SubstructureNotifyMask
            lib.XFlush(x.dpy)
            self._ready.set()
            fd = lib.XConnectionNumber(x.dpy)
            ev = _XEvent()
            while not self._stop:
                if not lib.XPending(x.dpy):
                    select.select([fd], [], [], 0.05)
                    continue
                lib.XNextEvent(x.dpy, ctypes.byref(ev))
                if ev.type == 19:  # MapNotify
                    with self._cond:
                        self.mapped.setdefault(ev.xmap.window, time.monotonic())
                        self._cond.notify_all()

    def wait(self, wid: int, timeout: float = PATIENCE) -> float:
        with self._cond:
            if not self._cond.wait_for(lambda: wid in self.mapped, timeout):
                raise TimeoutError(f"window {wid:#x} was not mapped within {timeout} s")
            return self.mapped[wid]


# ===================================================================== AT-SPI

class Accessibility:
    """The accessibility tree of one session, as a screen reader sees it.

    Needs the session's DISPLAY and DBUS_SESSION_BUS_ADDRESS in this process's
    environment before the first use (the bed sets them), and the program started
    with accessibility on (App(accessibility=True)).
    """

    _atspi = None

    def __init__(self):
        if Accessibility._atspi is None:
            import gi
            gi.require_version("Atspi", "2.0")
            from gi.repository import Atspi
            Atspi.init()
            Atspi.set_timeout(3000, 10000)  # a dead peer must not outlive the test's bound
            Accessibility._atspi = Atspi
        from gi.repository import GLib
        self.Atspi = Accessibility._atspi
        # A tree being built or torn down answers with D-Bus errors for a moment:
        # while polling, those mean "not yet".
        self._transient = (GLib.Error, LookupError)

    def application(self, name: str = "varno", timeout: float = PATIENCE):
        """The program's accessible application, found by its program name."""
        return poll(lambda: self._application_now(name), timeout,
                    what=f"accessible application {name!r}", ignore=self._transient)

    def document(self, timeout: float = PATIENCE, url_prefix: str | None = None, name: str = "varno"):
        """The web document shown in the program's window (the first one, depth first),
        optionally only once its address starts with `url_prefix`."""
        return poll(lambda: self._document_now(name, url_prefix), timeout,
                    what=f"web document {url_prefix or ''} in the accessibility tree",
                    ignore=self._transient)

    def _application_now(self, name: str):
        desktop = self.Atspi.get_desktop(0)
        desktop.clear_cache()
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == name:
                return app
        return None

    def _document_now(self, name: str, url_prefix: str | None):
        app = self._application_now(name)
        if app is None:
            return None
        app.clear_cache()
        doc = _first(app, lambda n: n.get_role() == self.Atspi.Role.DOCUMENT_WEB)
        if doc is None or (url_prefix and not self.document_url(doc).startswith(url_prefix)):
            return None
        return doc

    def document_url(self, doc) -> str:
        try:
            return self.Atspi.Document.get_document_attribute_value(doc, "URI") or ""
        except Exception:
            return ""

    def nodes(self, doc, role=None, attributes: dict | None = None) -> list:
        """Every node under `doc` with `role` (an Atspi.Role) and the given object
        attributes (for example {"id": "estado"}), in document order, via Collection."""
        Atspi = self.Atspi
        roles = [role] if role is not None else []
        rule = Atspi.MatchRule.new(Atspi.StateSet.new([]), Atspi.CollectionMatchType.ALL,
                                   attributes or {}, Atspi.CollectionMatchType.ALL,
                                   roles, Atspi.CollectionMatchType.ANY,
                                   [], Atspi.CollectionMatchType.ALL, False)
        return Atspi.Collection.get_matches(doc, rule, Atspi.CollectionSortOrder.CANONICAL, 0, True)

    def text(self, node) -> str:
        if "Text" in node.get_interfaces():
            return self.Atspi.Text.get_text(node, 0, -1) or ""
        return node.get_name() or ""

    def text_by_id(self, doc, element_id: str) -> str | None:
        found = self.nodes(doc, attributes={"id": element_id})
        return self.text(found[0]) if found else None

    def wait_text(self, element_id: str, expected, timeout: float = PATIENCE,
                  url_prefix: str | None = None) -> str:
        """Waits until the element with `element_id` shows `expected` (a text, a compiled
        regex or a predicate); returns the text shown."""
        if isinstance(expected, str):
            ok = lambda s: s == expected
        elif isinstance(expected, re.Pattern):
            ok = lambda s: bool(expected.search(s))
        else:
            ok = expected
        seen = []

        def check():
            doc = self._document_now("varno", url_prefix)
            if doc is None:
                return None
            value = self.text_by_id(doc, element_id)
            if value is not None and (not seen or seen[-1] != value):
                seen.append(value)
            return value if value is not None and ok(value) else None
        try:
            return poll(check, timeout, what=f"#{element_id} showing {expected!r}",
                        ignore=self._transient)
        except TimeoutError as e:
            raise TimeoutError(f"{e}; seen: {seen}") from None

    def title(self, doc) -> str:
        return doc.get_name() or ""

    def text_now(self, element_id: str, url_prefix: str | None = None) -> str | None:
        """What the element shows at this moment; None while it (or its document) is
        absent or the tree is being rebuilt. For loops that time a change themselves."""
        try:
            doc = self._document_now("varno", url_prefix)
            return self.text_by_id(doc, element_id) if doc is not None else None
        except self._transient:
            return None

    def node_now(self, element_id: str, role=None, url_prefix: str | None = None):
        """The element with that id (and role, an Atspi.Role) at this moment, or None;
        an element the page hides is absent from the tree."""
        try:
            doc = self._document_now("varno", url_prefix)
            found = self.nodes(doc, role, {"id": element_id}) if doc is not None else []
        except self._transient:
            return None
        return found[0] if found else None

    def press(self, node) -> None:
        """The node's "press" action: a trusted click, as a screen reader makes it."""
        Atspi = self.Atspi
        for i in range(Atspi.Action.get_n_actions(node)):
            if Atspi.Action.get_action_name(node, i) == "press":
                Atspi.Action.do_action(node, i)
                return
        raise LookupError(f"{node.get_role_name()} {node.get_name()!r} has no press action")

    def extents(self, node) -> tuple[int, int, int, int]:
        """Where the node is drawn on the screen: x, y, width, height."""
        r = self.Atspi.Component.get_extents(node, self.Atspi.CoordType.SCREEN)
        return r.x, r.y, r.width, r.height


def _first(node, pred, depth: int = 0):
    if node is None or depth > 40:
        return None
    try:
        if pred(node):
            return node
        for i in range(node.get_child_count()):
            hit = _first(node.get_child_at_index(i), pred, depth + 1)
            if hit is not None:
                return hit
    except Exception:
        return None
    return None


# ===================================================================== files

class FileEvents:
    """The kernel's reports (inotify) of what happens to the files of one folder,
    from the moment this is made: a test waits for the step it cares about rather
    than for a time."""

    CREATE, CLOSE_WRITE, MOVED_TO = 0x100, 0x8, 0x80
    _HEADER = struct.Struct("iIII")  # watch, mask, cookie, length of the name

    def __init__(self, folder, mask: int = CREATE | CLOSE_WRITE | MOVED_TO):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, os.fsencode(folder), mask) < 0:
            e = ctypes.get_errno()
            if self.fd >= 0:
                os.close(self.fd)
            raise OSError(e, f"inotify on {folder}: {os.strerror(e)}")
        self._seen: list[tuple[int, str]] = []

    def wait(self, kind: int, name_pred=lambda name: True, timeout: float = PATIENCE) -> str:
        """The name of the first file (since the last wait) that had `kind` done to it."""
        deadline = time.monotonic() + timeout
        while True:
            while self._seen:
                mask, name = self._seen.pop(0)
                if mask & kind and name_pred(name):
                    return name
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise TimeoutError(f"no file event {kind:#x} within {timeout} s")
            data = os.read(self.fd, 65536)
            at = 0
            while at < len(data):
                _, mask, _, length = self._HEADER.unpack_from(data, at)
                at += self._HEADER.size
                self._seen.append((mask, os.fsdecode(data[at:at + length].rstrip(b"\0"))))
                at += length

    def close(self) -> None:
        os.close(self.fd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
