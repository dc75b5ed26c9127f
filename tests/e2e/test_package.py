"""The program as the desktop meets an installed copy: its windows name the menu
entry and carry the mark at every size, and the Debian package installs into a
root of its own, starts from its menu entry, leaves updating to the package
manager and goes again without a trace.

The root is this namespace's own: /usr, /var, /etc and /opt become overlays on
the machine's, so the package's dependencies are the machine's installed
packages, dpkg works on a private copy of its database, and whatever the package
or its removal writes lands in the overlays' upper layers, where the test reads
it (and the machine never sees it)."""
import json
import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import bed
from bed import BedTestCase, poll

PACKAGE_SCRIPT = bed.HERE.parents[1] / "scripts" / "package"
PACKAGE = "varno-desktop"
LATEST = "/descargas/escritorio/latest.json"
OVERLAID = ("usr", "var", "etc", "opt")
# What the bed put over the machine's /etc; an overlay on /etc would hide it.
BED_ETC = ("/etc/hosts", "/etc/ssl/certs/ca-certificates.crt")
DPKG_ENV = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "DEBIAN_FRONTEND": "noninteractive"}


def cmake_setting(build: Path, name: str) -> str:
    found = re.search(rf"^{name}:[A-Z]*=(.*)$", (build / "CMakeCache.txt").read_text(), re.M)
    return found.group(1)


def desktop_entry(path: Path) -> dict[str, str]:
    """The [Desktop Entry] group's keys."""
    entry, group = {}, None
    for line in path.read_text().splitlines():
        if line.startswith("["):
            group = line
        elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            entry[key.strip()] = value.strip()
    return entry


def exec_argv(exec_line: str) -> list[str]:
    """The Exec key as a launcher runs it: words, without the field codes."""
    return [w for w in exec_line.split() if not re.fullmatch(r"%[a-zA-Z]", w)]


def wm_class(bed_session, wid: int) -> list[str]:
    out = subprocess.run(["xprop", "-id", hex(wid), "WM_CLASS"], env=bed_session.env(),
                         capture_output=True, text=True, timeout=10, check=True).stdout
    return re.findall(r'"([^"]*)"', out)


def icon_sides(bed_session, wid: int) -> list[tuple[int, int]]:
    out = subprocess.run(["xprop", "-len", "16777216", "-id", hex(wid), "_NET_WM_ICON"], env=bed_session.env(),
                         capture_output=True, text=True, timeout=20, check=True).stdout
    return [(int(w), int(h)) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", out)]


def files_under(root: Path) -> dict[str, bytes | str]:
    """Every non-directory entry below root: a file's bytes, a link's target."""
    found = {}
    for p in root.rglob("*"):
        if p.is_symlink():
            found[str(p.relative_to(root))] = os.readlink(p)
        elif p.is_file():
            found[str(p.relative_to(root))] = p.read_bytes()
    return found


class WindowIdentityTest(BedTestCase):
    def test_window_names_the_menu_entry_and_carries_every_size(self):
        build = Path(self.bed.cfg.app).parents[1]
        identifier = cmake_setting(build, "VARNO_IDENTIFIER")
        app = self.bed.start_app()
        wid = app.main_window()
        app.wait_trace("window-shown principal")
        # Docks match the class against the entry's name and its StartupWMClass.
        self.assertEqual(wm_class(self.bed, wid)[1:], [identifier])
        sides = icon_sides(self.bed, wid)
        self.assertEqual(sorted(sides), [(s, s) for s in (16, 24, 32, 48, 64, 128, 256)], sides)
        self.bed.x.close(wid)
        self.assertEqual(app.wait(10), 0, app.describe())


class WaylandIdentityTest(BedTestCase):
    """Debian's default desktop session is Wayland, where the window's application
    id, not its X11 class, names the menu entry. A headless compositor that
    reports the ids of its windows stands in for the desktop."""

    def start_compositor(self) -> tuple[str, str]:
        # It refuses to run as root; its sockets stay reachable to us.
        runtime = Path(tempfile.mkdtemp(prefix="wayland-", dir="/tmp"))
        os.chown(runtime, 65534, 65534)
        config = runtime.parent / f"{runtime.name}.conf"
        config.write_text("output HEADLESS-1 resolution 1280x800\n")
        self.bed.spawn("compositor", ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                      "sway", "--config", str(config)],
                       env={"XDG_RUNTIME_DIR": str(runtime), "HOME": str(runtime), "WLR_BACKENDS": "headless",
                            "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman", "DISPLAY": ""})
        def sockets():
            display, ipc = list(runtime.glob("wayland-[0-9]")), list(runtime.glob("sway-ipc.*.sock"))
            return (str(display[0]), str(ipc[0])) if display and ipc else None
        return poll(sockets, 10, what="the compositor's sockets")

    def test_window_carries_the_identifier_as_its_application_id(self):
        build = Path(self.bed.cfg.app).parents[1]
        identifier = cmake_setting(build, "VARNO_IDENTIFIER")
        display, ipc = self.start_compositor()

        def app_ids():
            tree = subprocess.run(["swaymsg", "--socket", ipc, "--raw", "--type", "get_tree"],
                                  capture_output=True, text=True, timeout=10)
            if tree.returncode != 0:
                return None
            found, stack = [], [json.loads(tree.stdout)]
            while stack:
                node = stack.pop()
                if node.get("name") == "VARNO" and node.get("app_id"):
                    found.append(node["app_id"])
                stack += node.get("nodes", []) + node.get("floating_nodes", [])
            return found

        app = self.bed.start_app(env={"GDK_BACKEND": "wayland", "WAYLAND_DISPLAY": display, "DISPLAY": None})
        app.wait_trace("window-shown principal")
        self.assertEqual(poll(app_ids, 15, what="the window on the compositor"), [identifier])
        app.signal()
        app.wait(10)


class DebianPackageTest(BedTestCase):
    def setUp(self):
        super().setUp()
        self.build = Path(self.bed.cfg.app).parents[1]
        self.identifier = cmake_setting(self.build, "VARNO_IDENTIFIER")
        self.layers = Path("/tmp/package-root")
        self.deb = self._make_package()
        self._private_root()

    def _make_package(self) -> Path:
        out = self.layers / "dist"
        made = subprocess.run([str(PACKAGE_SCRIPT), "--prebuilt", "--build-dir", str(self.build),
                               "--out", str(out)], capture_output=True, text=True, timeout=40)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        debs = list(out.glob(f"{PACKAGE}_*.deb"))
        self.assertEqual(len(debs), 1, debs)
        return debs[0]

    def _private_root(self) -> None:
        kept = {}
        for f in BED_ETC:
            kept[f] = self.layers / "bed-etc" / Path(f).name
            kept[f].parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(f, kept[f])
        for d in OVERLAID:
            if not Path("/", d).is_dir():
                continue
            upper, work = self.layers / "upper" / d, self.layers / "work" / d
            upper.mkdir(parents=True)
            work.mkdir(parents=True)
            bed._mount("overlay", f"/{d}", "overlay", 0, f"lowerdir=/{d},upperdir={upper},workdir={work}")
        for f, copy in kept.items():
            bed._mount(str(copy), f, None, bed._MS_BIND)

    def dpkg(self, *args: str) -> subprocess.CompletedProcess:
        done = subprocess.run(["dpkg", *args], env=DPKG_ENV, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, f"dpkg {' '.join(args)}:\n{done.stdout}{done.stderr}")
        self.assertNotIn("warning", done.stderr.lower(), done.stderr)
        return done

    def test_installs_starts_without_self_update_and_removes_cleanly(self):
        self.assertFalse(Path("/usr/lib/varno").exists(), "the machine has a copy installed already")
        self.dpkg("--install", str(self.deb))
        status = self.dpkg("--status", PACKAGE).stdout
        self.assertIn("install ok installed", status)
        # The engine loads its media plugins at run time: no library link names them.
        fields = dict(line.split(": ", 1) for line in status.splitlines() if ": " in line and line[0] != " ")
        self.assertIn("gstreamer1.0-plugins-good", fields["Depends"])
        for plugins in ("gstreamer1.0-libav", "gstreamer1.0-plugins-bad", "gstreamer1.0-plugins-ugly"):
            self.assertIn(plugins, fields["Recommends"])

        entry_path = Path("/usr/share/applications") / f"{self.identifier}.desktop"
        entry = desktop_entry(entry_path)
        self.assertEqual(entry["Icon"], self.identifier)
        self.assertEqual(entry["StartupWMClass"], self.identifier)
        for side in (16, 48, 256, 512):
            self.assertTrue(Path(f"/usr/share/icons/hicolor/{side}x{side}/apps/{self.identifier}.png").is_file())
        self.assertTrue(Path(f"/usr/share/icons/hicolor/symbolic/apps/{self.identifier}-symbolic.svg").is_file())

        # From the menu entry, as a launcher starts it: the link in /usr/bin finds
        # the bundle in /usr/lib/varno, modules and all.
        argv = exec_argv(entry["Exec"])
        app = self.bed.start_app(*argv[1:], program=argv[0])
        wid = app.main_window()
        self.bed.service.wait_report(lambda r: r["kind"] == "loaded")
        # The task's start is decided once the service's page has shown.
        app.wait_trace("update-task-off package-manager")
        self.assertEqual(wm_class(self.bed, wid)[1:], [self.identifier])
        self.bed.x.close(wid)
        self.assertEqual(app.wait(10), 0, app.describe())
        self.assertEqual(self.bed.service.requests(LATEST), [], "the packaged program looked for an update")

        # The same build outside the package asks for updates, so the silence
        # above is the package's doing.
        control = self.bed.start_app()
        self.bed.service.wait_request(LATEST)
        self.bed.x.close(control.main_window())
        self.assertEqual(control.wait(10), 0, control.describe())
        # The engine's processes may still be writing their storage as the
        # program ends; the snapshot is of what they left.
        for run in (app, control):
            poll(lambda: not bed.processes_in_group(run.pid), 10, what="the engine's processes gone")

        home = files_under(self.bed.home)
        self.assertTrue(any(self.identifier in p for p in home), "the program kept nothing of the user's")
        self.dpkg("--purge", PACKAGE)
        self.assertEqual(files_under(self.bed.home), home, "the removal touched the user's own data")

        # The upper layers now hold what the install and the removal left: only
        # dpkg's database, its backups and log, and the menu and icon caches that
        # the desktop's triggers rebuilt without the package.
        left = {}
        for d in OVERLAID:
            for p, data in files_under(self.layers / "upper" / d).items():
                left[f"{d}/{p}"] = data
        allowed = re.compile(r"var/lib/dpkg/.*|var/log/.*|usr/share/applications/mimeinfo\.cache"
                             r"|usr/share/icons/hicolor/icon-theme\.cache")
        strays = [p for p in left if not allowed.fullmatch(p) or "varno" in p]
        self.assertEqual(strays, [], "files left behind")
        records = [p for p, data in left.items()
                   if not p.startswith("var/log/") and not p.endswith("-old")
                   and isinstance(data, bytes) and (PACKAGE.encode() in data or self.identifier.encode() in data)]
        self.assertEqual(records, [], "the package is still named there")
        self.assertFalse(Path("/usr/lib/varno").exists())
        self.assertFalse(Path("/usr/bin/varno").exists() or Path("/usr/bin/varno").is_symlink())
