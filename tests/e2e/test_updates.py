"""The self-update as a user meets it: a newer, signed package on the service is
fetched while the program runs and takes the place of the program's own bundle
directory when the user quits; every other answer leaves the bundle as it was.

Each test runs a private copy of the bundle (Session.copy_bundle), never the build
tree's. The program under test traces "update-parked" when a verified package is in
the slot and "update-task-end" when the task is over, whatever its outcome."""
import base64
import hashlib
import json
import os
import platform
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import time
from pathlib import Path

import bed
from bed import BedTestCase, poll
from fake_service import Response

LATEST = "/descargas/escritorio/latest.json"
DOWNLOADS = "/descargas/escritorio/"
MARKER = "paquete-nuevo.txt"  # only the new package has it
RELEASE_SCRIPT = bed.HERE.parents[1] / "scripts" / "release"


def _project_version() -> tuple[int, int, int]:
    # The program's version comes from the top-level project() line.
    text = (bed.HERE.parents[1] / "CMakeLists.txt").read_text()
    found = re.search(r"^project\(varno VERSION (\d+)\.(\d+)\.(\d+)", text, re.M)
    return tuple(int(n) for n in found.groups())


_MAJOR, _MINOR, _PATCH = _project_version()
RUNNING = f"{_MAJOR}.{_MINOR}.{_PATCH}"
NEWER = f"{_MAJOR}.{_MINOR}.{_PATCH + 1}"
OLDER = (f"{_MAJOR}.{_MINOR}.{_PATCH - 1}" if _PATCH else
         f"{_MAJOR}.{_MINOR - 1}.0" if _MINOR else f"{_MAJOR - 1}.0.0")
_ARCH = {"amd64": "x86_64", "arm64": "aarch64"}.get(platform.machine(), platform.machine())
PLATFORM = f"linux-{_ARCH}-dir"


# ===================================================================== packages

def listing(root: Path) -> dict[str, tuple]:
    """What a directory holds, deep: kind, permission bits and content of every entry."""
    found = {}
    for p in sorted(root.rglob("*")):
        st = p.lstat()
        if stat.S_ISLNK(st.st_mode):
            what = os.readlink(p)
        elif stat.S_ISREG(st.st_mode):
            what = hashlib.sha256(p.read_bytes()).hexdigest()
        else:
            what = None
        found[str(p.relative_to(root))] = (stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode), what)
    return found


def make_package(bundle: Path, work: Path, version: str) -> tuple[Path, dict]:
    """A package as a maker packs one: the bundle plus a marker file, under one
    top-level directory, gzip-compressed by tar. Returns it and its content."""
    stage = Path(tempfile.mkdtemp(prefix="stage-", dir=work))
    top = stage / "varno"
    shutil.copytree(bundle, top, symlinks=True)
    (top / MARKER).write_text(f"{version}\n")
    package = work / f"varno-{version}-{PLATFORM}.tar.gz"
    subprocess.run(["tar", "-czf", str(package), "-C", str(stage), "varno"], check=True, timeout=60)
    return package, listing(top)


def sign(package: Path, key: Path, signed_version: str) -> str:
    """The manifest's signature text: the .minisig the minisign tool writes, base64."""
    sig = package.with_name(package.name + ".minisig")
    sig.unlink(missing_ok=True)
    comment = f"timestamp:{int(time.time())}\tfile:{package.name}\tversion:{signed_version}"
    subprocess.run(["minisign", "-S", "-s", str(key), "-m", str(package), "-x", str(sig), "-t", comment],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=30)
    return base64.b64encode(sig.read_bytes()).decode()


def new_key(work: Path) -> Path:
    """Another minisign key pair (no password); returns the secret key."""
    d = Path(tempfile.mkdtemp(prefix="key-", dir=work))
    subprocess.run(["minisign", "-G", "-W", "-p", str(d / "other.pub"), "-s", str(d / "other.key")],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=30)
    return d / "other.key"


def manifest(version: str, url: str, signature: str) -> dict:
    return {"version": version, "notes": "Novedades de prueba", "pub_date": "2026-05-01T10:00:00Z",
            "platforms": {PLATFORM: {"url": url, "signature": signature}}}


# ===================================================================== the case

class UpdateCase(BedTestCase):
    def setUp(self):
        super().setUp()
        self.svc = self.bed.service
        self.key = Path(self.bed.cfg.keys) / "test.key"
        self.work = Path(tempfile.mkdtemp(prefix="update-work-", dir="/tmp"))
        self.new_bundle()

    def new_bundle(self) -> None:
        """A fresh copy of the program to run, and what it and /tmp hold now."""
        self.bundle = self.bed.copy_bundle()
        self.original = listing(self.bundle)
        self.inode = self.bundle.stat().st_ino
        self.tmp_before = set(Path("/tmp").iterdir())

    # --- the service

    def publish(self, answer: dict | int) -> None:
        """What latest.json answers: a manifest, or a bare status."""
        def latest(req):
            if isinstance(answer, int):
                return Response(answer)
            return Response(200, json.dumps(answer).encode(), {"Content-Type": "application/json"})
        self.svc.route(LATEST, latest)

    def serve(self, package: Path, data: bytes | None = None) -> tuple[str, str]:
        """Serves the package (or `data` in its place); returns its path and URL."""
        path = DOWNLOADS + package.name
        self.svc.route(path, body=package.read_bytes() if data is None else data,
                       content_type="application/gzip")
        return path, f"https://{self.bed.cfg.service_host}{path}"

    # --- the program

    def launch(self) -> bed.App:
        app = self.bed.start_app(program=str(self.bundle / "varno"))
        app.main_window()
        app.wait_trace("window-shown principal")
        return app

    def wait_update_task(self, app: bed.App) -> None:
        """Until the update task of `app` has ended (parked its package or given up)."""
        self.svc.wait_request(LATEST, after=app.started, timeout=15)
        app.wait_trace("update-task-end", timeout=20)

    def quit(self, app: bed.App, by_signal: bool = False) -> None:
        """Closes the main window, as a user quits (or sends SIGTERM, as a session
        logout does), and expects a clean end."""
        if by_signal:
            app.signal(signal.SIGTERM)
        else:
            self.bed.x.close(app.main_window())
        self.assertEqual(app.wait(15), 0, app.describe())
        self.assertEqual(app.main_trace()[-1], "exit-sequence-end 0", app.trace())

    def package_requests(self, path: str, app: bed.App) -> list:
        return [r for r in self.svc.requests(path) if r.time >= app.started]

    # --- the bundle

    def leftovers(self) -> list[Path]:
        """What an install left behind: anything new in /tmp (the staging place) or
        beside the bundle, and a previous-version copy in the home directory."""
        # The instance socket of a running program is no part of an install.
        new = {p for p in set(Path("/tmp").iterdir()) - self.tmp_before if not p.is_socket()}
        new |= {p for p in self.bundle.parent.iterdir() if p != self.bundle}
        new |= {p for p in self.bed.home.iterdir() if "previous version" in p.name}
        return sorted(new)

    def assert_untouched(self, why: str) -> None:
        self.assertEqual(self.bundle.stat().st_ino, self.inode, f"{why}: the bundle directory stays")
        self.assertEqual(listing(self.bundle), self.original, f"{why}: the bundle's content stays")
        self.assertEqual(self.leftovers(), [], why)

    def check_install_at_quit(self, package_path: str, content: dict, by_signal: bool = False) -> None:
        """The whole path of a good package: fetched while the program runs, nothing
        changed until the quit, the bundle replaced by the package's content at the
        quit, and the next launch from the same path running it."""
        app = self.launch()
        self.wait_update_task(app)
        self.assertIn("update-parked", app.trace(), "the verified package waits for the quit")
        asked = self.svc.wait_request(LATEST, after=app.started)
        self.svc.wait_request(package_path, after=asked.time, timeout=1)
        self.assert_untouched("while the program runs")

        self.quit(app, by_signal)
        self.assertEqual(listing(self.bundle), content, "the bundle now holds the package")
        self.assertEqual(self.leftovers(), [], "neither the old bundle nor the staging stays")

        self.publish(204)
        again = self.launch()
        self.quit(again)
        self.assertEqual(listing(self.bundle), content)


# ===================================================================== tests

class InstallAtQuitTest(UpdateCase):
    def test_newer_signed_package_replaces_the_bundle_at_quit(self):
        package, content = make_package(self.bundle, self.work, NEWER)
        path, url = self.serve(package)
        self.publish(manifest(NEWER, url, sign(package, self.key, NEWER)))
        self.check_install_at_quit(path, content)

    def test_quit_while_the_download_stalls_installs_nothing(self):
        package = self.work / f"varno-{NEWER}-{PLATFORM}.tar.gz"
        package.write_bytes(b"never sent")
        path, url = self.serve(package)
        self.svc.hang(path)
        self.publish(manifest(NEWER, url, sign(package, self.key, NEWER)))
        app = self.launch()
        self.svc.wait_request(path, after=app.started, timeout=15)
        self.quit(app)
        self.assert_untouched("a download cut short by the quit")


class NothingInstalledTest(UpdateCase):
    def test_no_newer_version_means_no_download(self):
        package, _ = make_package(self.bundle, self.work, NEWER)
        for answer in [RUNNING, OLDER, f"{RUNNING}-rc.1", 204]:
            with self.subTest(answer=answer):
                self.new_bundle()
                if isinstance(answer, int):
                    self.publish(answer)
                    path = DOWNLOADS + package.name
                else:
                    # A genuine package for that version, there to be fetched by mistake.
                    path, url = self.serve(package)
                    self.publish(manifest(answer, url, sign(package, self.key, answer)))
                app = self.launch()
                self.wait_update_task(app)
                self.quit(app)
                self.assertEqual(self.package_requests(path, app), [], "no package is asked for")
                self.assert_untouched(f"latest.json answering {answer}")

    def test_package_without_a_good_signature_is_not_installed(self):
        package, _ = make_package(self.bundle, self.work, NEWER)
        data = package.read_bytes()
        changed = bytearray(data)
        changed[len(changed) // 2] ^= 0x01
        cases = {
            "signed with another key": (data, lambda: sign(package, new_key(self.work), NEWER)),
            "changed after signing": (bytes(changed), lambda: sign(package, self.key, NEWER)),
            # A genuine package of the running release passed off as the new one.
            "signed for another version": (data, lambda: sign(package, self.key, RUNNING)),
        }
        for name, (served, signature) in cases.items():
            with self.subTest(name):
                self.new_bundle()
                path, url = self.serve(package, served)
                self.publish(manifest(NEWER, url, signature()))
                app = self.launch()
                self.wait_update_task(app)
                self.assertEqual(len(self.package_requests(path, app)), 1, "the package was fetched")
                self.assertNotIn("update-parked", app.trace(), "nothing unverified is parked")
                self.quit(app)
                self.assert_untouched(name)


class ReleaseToolingTest(UpdateCase):
    def test_release_script_output_is_installed_by_the_program(self):
        # A checkout whose version is the next one, with the bundle already built:
        # the script's build step is stood in for (a release build takes minutes),
        # its packing, signing and latest.json are the real ones.
        root = self.work / "checkout"
        (root / "scripts").mkdir(parents=True)
        (root / "scripts" / "release").symlink_to(RELEASE_SCRIPT)
        (root / "CMakeLists.txt").write_text(f"project(varno VERSION {NEWER} LANGUAGES C CXX)\n")
        built = root / "build-release" / "bundle"
        shutil.copytree(self.bundle, built, symlinks=True)
        (built / MARKER).write_text(f"{NEWER}\n")
        tools = self.work / "bin"
        tools.mkdir()
        (tools / "cmake").write_text("#!/bin/sh\nexit 0\n")
        (tools / "cmake").chmod(0o755)

        keys = Path(self.bed.cfg.keys)
        run = subprocess.run(
            [str(root / "scripts" / "release"), "--key", str(keys / "test.key"),
             "--pubkey", str(keys / "test.pub"), "--notes", "Novedades",
             "--base-url", f"https://{self.bed.cfg.service_host}{DOWNLOADS}"],
            env={**self.bed.env(), "PATH": f"{tools}:{self.bed.env()['PATH']}"},
            capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

        dist = root / "dist"
        published = json.loads((dist / "latest.json").read_text())
        self.assertEqual(published["version"], NEWER)
        url = published["platforms"][PLATFORM]["url"]
        package = dist / url.rsplit("/", 1)[1]
        path, served_url = self.serve(package)
        self.assertEqual(url, served_url)
        self.publish(published)
        # Ended as a logout ends it: the parked package goes in all the same.
        self.check_install_at_quit(path, listing(built), by_signal=True)
