"""`cmake --install` of the build tree, as a user or a packager runs it: the
layout under the prefix, the menu entry and the software-centre metadata as the
desktop's own validators judge them, and a launcher that finds its bundle.

Run by CTest with VARNO_BUILD_DIR and VARNO_SOURCE_DIR set."""
import os
import re
import shlex
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

BUILD = Path(os.environ["VARNO_BUILD_DIR"])
SOURCE = Path(os.environ["VARNO_SOURCE_DIR"])
SIDES = (16, 24, 32, 48, 64, 128, 256, 512)
SVG = "{http://www.w3.org/2000/svg}"


def cmake_setting(name: str) -> str:
    return re.search(rf"^{name}:[A-Z]*=(.*)$", (BUILD / "CMakeCache.txt").read_text(), re.M).group(1)


ID = cmake_setting("VARNO_IDENTIFIER")
VERSION = cmake_setting("CMAKE_PROJECT_VERSION")


def install(prefix: str, destdir: str | None = None) -> subprocess.CompletedProcess:
    env = {k: v for k, v in os.environ.items() if k != "DESTDIR"}
    if destdir is not None:
        env["DESTDIR"] = destdir
    return subprocess.run(["cmake", "--install", str(BUILD), "--prefix", prefix], env=env,
                          capture_output=True, text=True, timeout=120)


def desktop_entry(path: Path) -> dict[str, str]:
    entry = {}
    for line in path.read_text().splitlines():
        if "=" in line and not line.startswith(("#", "[")):
            key, value = line.split("=", 1)
            entry[key] = value
    return entry


def png_size(path: Path) -> tuple[int, int]:
    head = path.read_bytes()[:24]
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def validate(tool: list[str], path: Path) -> subprocess.CompletedProcess:
    return subprocess.run([*tool, str(path)], capture_output=True, text=True, timeout=60)


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="varno-install-")
        self.addCleanup(self.tmp.cleanup)
        self.dir = Path(self.tmp.name)

    def test_layout_under_destdir_validates(self):
        stage = self.dir / "stage"
        done = install("/opt/varno", destdir=str(stage))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        root = stage / "opt" / "varno"

        launcher = root / "bin" / "varno"
        self.assertTrue(launcher.is_symlink())
        self.assertFalse(os.readlink(launcher).startswith("/"), "the link must survive a move of the prefix")
        self.assertEqual(launcher.resolve(), (root / "lib" / "varno" / "varno").resolve())
        bundle = sorted(p.name for p in (BUILD / "bundle").iterdir())
        self.assertEqual(sorted(p.name for p in (root / "lib" / "varno").iterdir()), bundle)
        self.assertIn("libvarno-gtk.so", bundle)

        icons = root / "share" / "icons" / "hicolor"
        for side in SIDES:
            self.assertEqual(png_size(icons / f"{side}x{side}" / "apps" / f"{ID}.png"), (side, side))
        self.assertEqual((icons / "symbolic" / "apps" / f"{ID}-symbolic.svg").read_bytes(),
                         (SOURCE / "icons" / "varno-symbolic.svg").read_bytes())

        entry_path = root / "share" / "applications" / f"{ID}.desktop"
        checked = validate(["desktop-file-validate"], entry_path)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
        entry = desktop_entry(entry_path)
        # The menu entry names the prefix the program runs from, not the staging folder.
        self.assertEqual(entry["Exec"], "/opt/varno/bin/varno")
        self.assertEqual(entry["TryExec"], "/opt/varno/bin/varno")
        self.assertEqual((entry["Icon"], entry["StartupWMClass"]), (ID, ID))

        meta_path = root / "share" / "metainfo" / f"{ID}.metainfo.xml"
        checked = validate(["appstreamcli", "validate", "--no-net", "--pedantic"], meta_path)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        meta = ET.parse(meta_path).getroot()
        self.assertEqual(meta.findtext("id"), ID)
        self.assertEqual(meta.findtext("launchable"), entry_path.name)
        self.assertEqual(meta.find("releases/release").get("version"), VERSION)

        # Only the package manager's own install stops the self-update; this one keeps it.
        self.assertFalse((root / "lib" / "varno" / "installed-by-package-manager").exists())

    def test_launcher_from_the_entry_finds_its_bundle_in_any_prefix(self):
        prefix = self.dir / "my apps"  # Exec has to quote it
        done = install(str(prefix))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        entry_path = prefix / "share" / "applications" / f"{ID}.desktop"
        checked = validate(["desktop-file-validate"], entry_path)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
        argv = shlex.split(desktop_entry(entry_path)["Exec"])
        self.assertEqual(argv, [str(prefix / "bin" / "varno")])

        # Without a display the program stops once its toolkit module is loaded:
        # the link led it to the bundle's modules, from another working folder.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["XDG_RUNTIME_DIR"] = str(self.dir)
        env["HOME"] = str(self.dir / "home")
        ran = subprocess.run(argv, env=env, cwd="/", capture_output=True, text=True, timeout=60)
        self.assertNotEqual(ran.returncode, 0)
        self.assertIn("cannot open the display", ran.stderr)
        self.assertNotIn("cannot load", ran.stderr)

    def test_a_prefix_the_entry_cannot_name_is_refused(self):
        for bad in ('quote"d', "dollar$HOME", "back`tick"):
            with self.subTest(bad):
                done = install(str(self.dir / bad))
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("the menu entry cannot start a launcher", done.stderr)
                self.assertFalse((self.dir / bad).exists(), "refused, yet partly installed")


class SymbolicIconTest(unittest.TestCase):
    def test_is_the_mark_in_one_flat_colour(self):
        icon = ET.parse(SOURCE / "icons" / "varno-symbolic.svg").getroot()
        mark = ET.parse(SOURCE / "icons" / "aguila.svg").getroot()
        self.assertEqual((icon.get("width"), icon.get("height")), ("44", "44"))
        shapes = [e for e in icon.iter() if e is not icon]
        self.assertEqual([e.tag for e in shapes], [SVG + "path"], "one path and nothing else")
        self.assertFalse(any(e.get("style") or e.get("stroke") or e.get("opacity") for e in shapes))
        self.assertEqual(shapes[0].get("fill"), "#000000")
        self.assertEqual(shapes[0].get("d"), mark.find(SVG + "path").get("d"))
        x, y, w, h = map(float, icon.get("viewBox").split())
        self.assertEqual(w, h, "square frame")


if __name__ == "__main__":
    unittest.main()
