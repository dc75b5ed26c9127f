"""The Wayland tier of the bed: a headless sway desktop, a keyboard that types into
it, and a launcher that starts programs the way a dock does.

    class SomeTest(WaylandTestCase):
        def test_x(self):
            app = self.start_app()                 # the program on the compositor
            win = self.sway.wait_window(app.pid)   # its node: app_id, rect, focused ...
            self.keyboard.press("ctrl+p")

sway stands in for the desktop because it says everything a test needs about its
windows (`swaymsg -t get_tree`: application id, process, geometry, focus, urgency,
full screen), starts in a tenth of a second and behaves the same run after run.
Its windows float here, so they keep the size they ask for, as on a stacking
desktop. It honours a valid activation token with the focus
(`focus_on_window_activation focus`), which is how a test sees that the program
came forward rightfully.
"""
from __future__ import annotations

import ctypes
import shutil
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from bed import PYTHON, BedTestCase, poll  # noqa: E402

NOBODY = 65534
SCREEN = (1920, 1080)


# ===================================================================== the compositor

class Sway:
    """One headless sway, run as an unprivileged user (it refuses root); its sockets
    stay reachable to us."""

    def __init__(self, session, name: str = "sway", extra_config: str = ""):
        self.session = session
        self.name = name
        self.runtime = Path(tempfile.mkdtemp(prefix="wayland-", dir="/tmp"))
        os.chown(self.runtime, NOBODY, NOBODY)
        config = self.runtime.parent / f"{self.runtime.name}.conf"
        config.write_text(
            f"output HEADLESS-1 resolution {SCREEN[0]}x{SCREEN[1]} position 0 0\n"
            "focus_on_window_activation focus\n"
            "for_window [app_id=\".*\"] floating enable\n"
            "default_border none\n"
            "default_floating_border none\n"
            + extra_config)
        self.proc = session.spawn(name, ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}",
                                         "--clear-groups", "sway", "--config", str(config)],
                                  env={"XDG_RUNTIME_DIR": str(self.runtime), "HOME": str(self.runtime),
                                       "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                                       "WLR_RENDERER": "pixman", "DISPLAY": ""})

        def sockets():
            if self.proc.poll() is not None:
                raise AssertionError(f"sway ended with {self.proc.returncode}")
            display = list(self.runtime.glob("wayland-[0-9]"))
            ipc = list(self.runtime.glob("sway-ipc.*.sock"))
            return (str(display[0]), str(ipc[0])) if display and ipc else None
        self.display, self.ipc = poll(sockets, 10, what="the compositor's sockets")

    @property
    def running(self) -> bool:
        return self.proc.poll() is None

    def env(self) -> dict:
        """What a program needs to come up on this compositor and nowhere else."""
        return {"GDK_BACKEND": "wayland", "WAYLAND_DISPLAY": self.display, "DISPLAY": None}

    def stop(self) -> None:
        """The compositor goes away, as when a desktop session crashes."""
        self.session.stop_helper(self.name)

    def msg(self, *args: str) -> str:
        r = subprocess.run(["swaymsg", "--socket", self.ipc, "--raw", *args],
                           capture_output=True, text=True, timeout=10)
        if r.returncode != 0:
            raise AssertionError(f"swaymsg {' '.join(args)}: {r.stdout}{r.stderr}")
        return r.stdout

    def windows(self) -> list[dict]:
        """Every application window: app_id, pid, name (title), focused, urgent,
        fullscreen_mode, rect (where its content is) and geometry (its own size)."""
        found, stack = [], [json.loads(self.msg("--type", "get_tree"))]
        while stack:
            node = stack.pop()
            if node.get("pid") and node.get("type") in ("con", "floating_con"):
                found.append(node)
            stack += node.get("nodes", []) + node.get("floating_nodes", [])
        return found

    def windows_of(self, pid: int) -> list[dict]:
        return [w for w in self.windows() if w["pid"] == pid]

    def wait_window(self, pid: int, title: str = "VARNO", timeout: float = 15.0) -> dict:
        def find():
            for w in self.windows_of(pid):
                if w.get("name") == title:
                    return w
            return None
        return poll(find, timeout, what=f"window {title!r} of {pid} on the compositor")

    def window(self, con_id: int) -> dict | None:
        for w in self.windows():
            if w["id"] == con_id:
                return w
        return None

    def focused(self) -> dict | None:
        for w in self.windows():
            if w.get("focused"):
                return w
        return None

    def screenshot(self, path: str) -> bool:
        r = subprocess.run(["grim", path], env=self._client_env(), capture_output=True, timeout=10)
        return r.returncode == 0

    def pixels(self, x: int, y: int, w: int, h: int):
        """What the output shows in that rectangle (as X.pixels does for the X screen)."""
        from readers import Pixels
        with tempfile.NamedTemporaryFile(suffix=".ppm", dir="/tmp") as f:
            r = subprocess.run(["grim", "-t", "ppm", "-g", f"{x},{y} {w}x{h}", f.name],
                               env=self._client_env(), capture_output=True, timeout=10)
            if r.returncode != 0:
                raise AssertionError(f"grim: {r.stderr.decode(errors='replace')}")
            data = Path(f.name).read_bytes()
        # Binary PPM: "P6", width, height, maximum value, one whitespace byte, RGB.
        fields, at = [], 0
        while len(fields) < 4:
            while data[at:at + 1].isspace():
                at += 1
            start = at
            while not data[at:at + 1].isspace():
                at += 1
            fields.append(data[start:at])
        width, height = int(fields[1]), int(fields[2])
        return Pixels(width, height, data[at + 1:at + 1 + width * height * 3])

    def _client_env(self) -> dict:
        return {"PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": str(self.runtime),
                "WAYLAND_DISPLAY": self.display}


# ===================================================================== a keyboard

_KEYCODES = {  # evdev codes
    "esc": 1, "escape": 1, "1": 2, "2": 3, "3": 4, "4": 5, "5": 6, "6": 7, "7": 8, "8": 9,
    "9": 10, "0": 11, "minus": 12, "equal": 13, "backspace": 14, "tab": 15,
    "q": 16, "w": 17, "e": 18, "r": 19, "t": 20, "y": 21, "u": 22, "i": 23, "o": 24, "p": 25,
    "return": 28, "enter": 28, "ctrl": 29, "a": 30, "s": 31, "d": 32, "f": 33, "g": 34,
    "h": 35, "j": 36, "k": 37, "l": 38, "shift": 42, "z": 44, "x": 45, "c": 46, "v": 47,
    "b": 48, "n": 49, "m": 50, "alt": 56, "space": 57,
    "f1": 59, "f2": 60, "f3": 61, "f4": 62, "f5": 63, "f6": 64, "f7": 65, "f8": 66,
    "f9": 67, "f10": 68, "f11": 87, "f12": 88, "up": 103, "left": 105, "right": 106, "down": 108,
    "super": 125,
}
_MODIFIER_MASKS = {"shift": 1, "ctrl": 4, "alt": 8, "super": 64}  # the us keymap's


def _full_keymap() -> bytes:
    """The whole default (us) keymap as text, compiled by libxkbcommon: clients get
    it once, as they would from a physical keyboard."""
    xkb = ctypes.CDLL("libxkbcommon.so.0")
    xkb.xkb_context_new.restype = ctypes.c_void_p
    xkb.xkb_keymap_new_from_names.restype = ctypes.c_void_p
    xkb.xkb_keymap_new_from_names.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
    xkb.xkb_keymap_get_as_string.restype = ctypes.c_void_p
    xkb.xkb_keymap_get_as_string.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xkb.xkb_keymap_unref.argtypes = [ctypes.c_void_p]
    xkb.xkb_context_unref.argtypes = [ctypes.c_void_p]
    ctx = xkb.xkb_context_new(0)
    keymap = xkb.xkb_keymap_new_from_names(ctx, None, 0)
    if not keymap:
        raise RuntimeError("libxkbcommon could not compile the default keymap")
    text = xkb.xkb_keymap_get_as_string(keymap, 1)
    data = ctypes.string_at(text) + b"\0"
    libc = ctypes.CDLL(None)
    libc.free.argtypes = [ctypes.c_void_p]
    libc.free(text)
    xkb.xkb_keymap_unref(keymap)
    xkb.xkb_context_unref(ctx)
    return data


class WaylandClient:
    """Just enough of the Wayland wire protocol to bind globals and send requests."""

    def __init__(self, display_path: str):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(display_path)
        self.next_id = 2  # 1 is wl_display
        self.globals: dict[str, tuple[int, int]] = {}
        self.buffer = b""
        self.registry = self.new_id()
        self.send(1, 1, struct.pack("<I", self.registry))  # wl_display.get_registry
        self.roundtrip()

    def new_id(self) -> int:
        self.next_id += 1
        return self.next_id - 1

    def send(self, obj: int, opcode: int, payload: bytes, fds: list[int] | None = None) -> None:
        msg = struct.pack("<II", obj, ((8 + len(payload)) << 16) | opcode) + payload
        anc = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, struct.pack(f"<{len(fds)}i", *fds))] if fds else []
        self.sock.sendmsg([msg], anc)

    @staticmethod
    def string(s: str) -> bytes:
        b = s.encode() + b"\0"
        return struct.pack("<I", len(b)) + b + b"\0" * (-len(b) % 4)

    def bind(self, interface: str, version: int) -> int:
        name, offered = self.globals[interface]
        new = self.new_id()
        self.send(self.registry, 0, struct.pack("<I", name) + self.string(interface) +
                  struct.pack("<II", min(version, offered), new))
        return new

    def roundtrip(self, timeout: float = 10.0) -> None:
        callback = self.new_id()
        self.send(1, 0, struct.pack("<I", callback))  # wl_display.sync
        deadline = time.monotonic() + timeout
        while True:
            while len(self.buffer) >= 8:
                obj, word = struct.unpack_from("<II", self.buffer)
                size, opcode = word >> 16, word & 0xFFFF
                if len(self.buffer) < size:
                    break
                body, self.buffer = self.buffer[8:size], self.buffer[size:]
                if obj == 1 and opcode == 0:
                    raise RuntimeError(f"Wayland protocol error: {body!r}")
                if obj == self.registry and opcode == 0:
                    name, length = struct.unpack_from("<II", body)
                    iface = body[8:8 + length - 1].decode()
                    version = struct.unpack_from("<I", body, 8 + length + (-length % 4))[0]
                    self.globals[iface] = (name, version)
                if obj == callback and opcode == 0:
                    return
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError("the compositor did not answer")
            self.sock.settimeout(left)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("the compositor closed the connection")
            self.buffer += chunk


class VirtualKeyboard:
    """One keyboard for the whole test, as a user's is: it uploads a full keymap once
    and then sends key presses. (A client that uploads a keymap per key press, as
    command-line typing tools do, leaves GTK unable to match accelerators.)"""

    def __init__(self, display_path: str):
        self.client = WaylandClient(display_path)
        c = self.client
        if "zwp_virtual_keyboard_manager_v1" not in c.globals:
            raise RuntimeError("the compositor offers no virtual keyboard")
        seat = c.bind("wl_seat", 1)
        manager = c.bind("zwp_virtual_keyboard_manager_v1", 1)
        self.kbd = c.new_id()
        c.send(manager, 0, struct.pack("<II", seat, self.kbd))  # create_virtual_keyboard
        keymap = _full_keymap()
        fd = os.memfd_create("keymap")
        os.write(fd, keymap)
        c.send(self.kbd, 0, struct.pack("<II", 1, len(keymap)), [fd])  # keymap(XKB_V1, fd, size)
        os.close(fd)
        c.roundtrip()
        self.started = time.monotonic()
        self.lock = threading.Lock()

    def _stamp(self) -> int:
        return int((time.monotonic() - self.started) * 1000) & 0xFFFFFFFF

    def _key(self, code: int, down: bool) -> None:
        self.client.send(self.kbd, 1, struct.pack("<III", self._stamp(), code, 1 if down else 0))

    def _modifiers(self, mask: int) -> None:
        self.client.send(self.kbd, 2, struct.pack("<IIII", mask, 0, 0, 0))

    def press(self, combo: str) -> None:
        """A key or a chord such as "ctrl+p", "shift+ctrl+s", "f11", "return"."""
        keys = [k.strip().lower() for k in combo.split("+")]
        mods = [k for k in keys[:-1]]
        with self.lock:
            mask = 0
            for m in mods:
                self._key(_KEYCODES[m], True)
                mask |= _MODIFIER_MASKS[m]
                self._modifiers(mask)
            self._key(_KEYCODES[keys[-1]], True)
            self._key(_KEYCODES[keys[-1]], False)
            for m in reversed(mods):
                self._key(_KEYCODES[m], False)
                mask &= ~_MODIFIER_MASKS[m]
                self._modifiers(mask)
            self.client.roundtrip()


# ===================================================================== a launcher

class Launcher:
    """A dock's launcher: a small window that, on a key press, starts a program
    through the toolkit's launch context, so the program gets a real activation
    token from the compositor (in DESKTOP_STARTUP_ID) for that key press."""

    def __init__(self, session, sway, argv: list[str], env: dict, name: str = "launcher"):
        # `sway`: the desktop it runs on (a Sway or a GnomeShell).
        self.sway = sway
        self.log = session.dir / f"{name}.log"
        full = {**session.env(), **{k: v for k, v in sway.env().items() if v is not None}}
        full.pop("DISPLAY", None)
        for k, v in env.items():
            if v is None:
                full.pop(k, None)
            else:
                full[k] = v
        self.spec = session.dir / f"{name}.json"
        self.spec.write_text(json.dumps({"argv": argv, "env": full}))
        self.proc = session.spawn(name, [PYTHON, str(HERE / "wl_launcher.py"), str(self.spec)],
                                  env={k: v for k, v in sway.env().items() if v is not None})
        self.window = sway.wait_window(self.proc.pid, title="Lanzador")

    def lines(self) -> list[str]:
        return self.log.read_text(errors="replace").splitlines() if self.log.exists() else []

    def wait_line(self, prefix: str, timeout: float = 20.0) -> str:
        def seen():
            for line in self.lines():
                if line.startswith(prefix):
                    return line
            if self.proc.poll() is not None:
                raise AssertionError(f"the launcher ended: {self.lines()}")
            return None
        return poll(seen, timeout, what=f"launcher line {prefix!r}")


# ===================================================================== tests

class WaylandTestCase(BedTestCase):
    """A test whose program runs on a headless Wayland desktop."""

    def setUp(self):
        super().setUp()
        self.sway = Sway(self.bed)
        self.keyboard = VirtualKeyboard(self.sway.display)

    def start_app(self, *args, env: dict | None = None, **kw):
        return self.bed.start_app(*args, env={**self.sway.env(), **(env or {})}, **kw)

    def launcher(self, argv: list[str] | None = None, env: dict | None = None) -> Launcher:
        """A launcher window for the program under test (focused once it is up)."""
        launcher = Launcher(self.bed, self.sway, argv or [self.bed.cfg.app],
                            {"VARNO_E2E_TRACE": str(self.bed.dir / "launched.trace"), **(env or {})})
        poll(lambda: (self.sway.focused() or {}).get("pid") == launcher.proc.pid, 10,
             what="the launcher focused")
        return launcher

    def tearDown(self):
        # What the desktop showed, for the artifacts (the X screen is empty here).
        try:
            if self.sway.running:
                self.sway.screenshot(str(self.bed.dir / "wayland-screen.log.png"))
        finally:
            super().tearDown()


# ===================================================================== GNOME Shell

class GnomeShell:
    """A headless GNOME Shell, for what sway cannot show: maximising, windows that
    draw their own frame (client-side decorations) and the shell's own answer to a
    refused activation. Facts come from its Eval (with --unsafe-mode)."""

    def __init__(self, session):
        import dbus
        self.session = session
        # Its login-manager stand-in is used only without systemd's runtime
        # folder, and it wants a system bus: the session's serves.
        from bed import _mount
        Path("/run/systemd").mkdir(exist_ok=True)
        _mount("tmpfs", "/run/systemd", "tmpfs", 0, "mode=0755")
        env = {"XDG_RUNTIME_DIR": str(session.runtime), "DBUS_SYSTEM_BUS_ADDRESS": session.bus,
               "XDG_SESSION_TYPE": "wayland", "DISPLAY": "", "GDK_BACKEND": "wayland",
               "WAYLAND_DISPLAY": "wayland-gnome"}
        self.proc = session.spawn("gnome-shell", ["gnome-shell", "--headless", "--wayland", "--no-x11",
                                                  "--unsafe-mode", "--wayland-display", "wayland-gnome",
                                                  "--virtual-monitor", f"{SCREEN[0]}x{SCREEN[1]}"], env=env)
        self.display = str(session.runtime / "wayland-gnome")
        self.bus = dbus.SessionBus()

        def up():
            if self.proc.poll() is not None:
                raise AssertionError(f"gnome-shell ended with {self.proc.returncode}")
            try:
                return self.eval("Main.layoutManager._startingUp === false")
            except Exception:
                return False
        poll(up, 30, what="GNOME Shell started")
        # The overview holds the keyboard at start.
        self.eval("Main.overview.hide(); true")
        poll(lambda: self.eval("!Main.overview.visible"), 10, what="the overview hidden")

    def env(self) -> dict:
        return {"GDK_BACKEND": "wayland", "WAYLAND_DISPLAY": self.display, "DISPLAY": None}

    def eval(self, js: str):
        import dbus
        shell = dbus.Interface(self.bus.get_object("org.gnome.Shell", "/org/gnome/Shell"), "org.gnome.Shell")
        ok, out = shell.Eval(js)
        if not ok:
            raise AssertionError(f"Eval({js!r}): {out}")
        return json.loads(out) if out else None

    def window_js(self, pid: int, title: str = "VARNO") -> str:
        return (f"global.get_window_actors().map(a => a.meta_window)"
                f".find(w => w.get_pid() === {pid} && w.get_title() === {json.dumps(title)})")

    def window(self, pid: int, title: str = "VARNO") -> dict | None:
        return self.eval(f"(w => w ? {{maximized: w.get_maximized() === 3, focused: w.has_focus(),"
                         f" frame: (r => [r.x, r.y, r.width, r.height])(w.get_frame_rect()),"
                         f" app_id: w.get_gtk_application_id() || w.get_wm_class(),"
                         f" csd: w.is_client_decorated()}} : null)({self.window_js(pid, title)})")

    def wait_window(self, pid: int, title: str = "VARNO", timeout: float = 15.0) -> dict:
        """The window once the shell has placed it."""
        def placed():
            w = self.window(pid, title)
            return w if w and w["frame"][2] > 0 else None
        return poll(placed, timeout, what=f"window {title!r} on GNOME Shell")


class GnomeTestCase(BedTestCase):
    """A test whose program runs on a headless GNOME Shell."""

    def setUp(self):
        super().setUp()
        if not shutil.which("gnome-shell"):
            self.skipTest("gnome-shell is not installed (scripts/install-deps gnome)")
        self.shell = GnomeShell(self.bed)
        self.shell.make_keyboard()

    def start_app(self, *args, env: dict | None = None, **kw):
        return self.bed.start_app(*args, env={**self.shell.env(), **(env or {})}, **kw)


def _gnome_pixels(shell: GnomeShell, x: int, y: int, w: int, h: int):
    """What GNOME Shell's screen shows in that rectangle."""
    import dbus
    from readers import Pixels
    path = tempfile.mktemp(suffix=".png", dir="/tmp")
    shot = dbus.Interface(shell.bus.get_object("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot"),
                          "org.gnome.Shell.Screenshot")
    ok, written = shot.Screenshot(False, False, path)
    if not ok:
        raise AssertionError("GNOME Shell took no screenshot")
    whole = subprocess.run(["convert", str(written), "-depth", "8", "rgb:-"], capture_output=True,
                           check=True, timeout=15).stdout
    os.unlink(str(written))
    rows = [whole[((y + r) * SCREEN[0] + x) * 3:((y + r) * SCREEN[0] + x + w) * 3] for r in range(h)]
    return Pixels(w, h, b"".join(rows))


GnomeShell.pixels = _gnome_pixels


def _gnome_keyboard(shell: GnomeShell) -> None:
    """One virtual keyboard of the shell's own, made before the first window."""
    shell.eval("const C = imports.gi.Clutter; global._varnoKeyboard = C.get_default_backend()"
               ".get_default_seat().create_virtual_device(C.InputDeviceType.KEYBOARD_DEVICE); true")


def _gnome_press(shell: GnomeShell, keyval_name: str = "Return") -> None:
    shell.eval("const C = imports.gi.Clutter; const k = global._varnoKeyboard;"
               f" const t = C.get_current_event_time() * 1000; const v = C.KEY_{keyval_name};"
               " k.notify_keyval(t, v, C.KeyState.PRESSED); k.notify_keyval(t + 1, v, C.KeyState.RELEASED); true")


GnomeShell.make_keyboard = _gnome_keyboard
GnomeShell.press = _gnome_press
