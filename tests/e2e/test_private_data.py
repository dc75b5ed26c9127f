"""The user's session stays theirs: the folders the program keeps the web view's
data, caches and its window state in are private to the user, whatever the umask,
and an earlier version's wider folders are tightened; nothing else changes mode."""
import os
import stat
from pathlib import Path

from bed import poll
from fake_service import APP_PAGE
from test_updates import NEWER, UpdateCase, make_package, manifest, sign


def mode(p: Path) -> int:
    return stat.S_IMODE(p.stat().st_mode)


class PrivateDataTest(UpdateCase):
    def setUp(self):
        super().setUp()
        self.old_umask = os.umask(0o022)
        self.addCleanup(os.umask, self.old_umask)
        home = self.bed.home
        self.share, self.cache, self.config = home / ".local/share", home / ".cache", home / ".config"
        for d in (self.share, self.cache, self.config):
            d.mkdir(parents=True, exist_ok=True)
            d.chmod(0o755)
        # The signed-in session: a cookie the service sets with its page.
        self.svc.route("/app/", body=APP_PAGE, content_type="text/html; charset=utf-8",
                       headers={"Set-Cookie": "sesion=secreta; Max-Age=86400; Secure; HttpOnly"})

    def ours(self, base: Path) -> Path:
        found = [p for p in base.iterdir() if p.is_dir() and p.name.count(".") >= 2]
        self.assertEqual(len(found), 1, f"one folder of the program's in {base}: {found}")
        return found[0]

    def run_once(self) -> None:
        app = self.launch()
        self.svc.wait_request("/app/", after=app.started, timeout=15)
        poll(lambda: (self.share.exists() and any(self.share.glob("*/cookies.sqlite"))), 10,
             what="the cookie store")
        self.wait_update_task(app)
        self.quit(app)

    def assert_private(self) -> None:
        for base in (self.share, self.cache, self.config):
            d = self.ours(base)
            self.assertEqual(mode(d) & 0o077, 0, f"{d} is {oct(mode(d))}")
        state = next(self.config.glob("*/.window-state.json"))
        self.assertEqual(mode(state), 0o600, f"{state} is {oct(mode(state))}")
        for d in (self.share, self.cache, self.config):
            self.assertEqual(mode(d), 0o755, f"the user's own {d} keeps its mode")

    def test_a_run_with_an_open_umask_keeps_the_session_private_and_an_update_still_starts(self):
        package, _ = make_package(self.bundle, self.work, NEWER)
        path, url = self.serve(package)
        self.publish(manifest(NEWER, url, sign(package, self.key, NEWER)))
        self.run_once()
        self.assert_private()
        # The update installed at that quit keeps its archive's modes: it starts.
        self.assertTrue(os.access(self.bundle / "varno", os.X_OK))
        app = self.launch()
        self.quit(app)

    def test_folders_an_earlier_version_left_open_are_tightened(self):
        self.publish(204)
        self.run_once()
        for base in (self.share, self.cache, self.config):
            self.ours(base).chmod(0o755)
        self.run_once()
        self.assert_private()
