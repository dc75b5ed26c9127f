"""Behind a proxy that only the desktop's own network settings name (no proxy
variable set), the update check still reaches the service: through that proxy,
as the web view's pages do."""
import json
import sys
from pathlib import Path

import bed
from bed import poll
from test_updates import LATEST, UpdateCase

PROXY = bed.HERE.parents[1] / "tests" / "updates" / "fake_proxy.py"


class DesktopProxyTest(UpdateCase):
    def test_the_update_check_goes_through_the_proxy_the_desktop_names(self):
        log = self.bed.home / "proxy.jsonl"
        self.bed.spawn("proxy", [sys.executable, str(PROXY), "--log", str(log)])
        out = self.bed.dir / "proxy.log"
        port = int(poll(lambda: out.read_text().split("\n", 1)[0].strip() if out.exists() and
                        "\n" in out.read_text() else None, 10, what="proxy port"))
        # The desktop's settings as GNOME keeps them, in the settings file of the
        # keyfile backend (its groups are the keys' paths below /org/gnome/).
        settings = self.bed.home / ".config" / "glib-2.0" / "settings"
        settings.mkdir(parents=True, exist_ok=True)
        (settings / "keyfile").write_text(
            "[system/proxy]\nmode='manual'\n"
            f"[system/proxy/https]\nhost='127.0.0.1'\nport={port}\n")
        self.publish(204)
        env = {"XDG_CURRENT_DESKTOP": "GNOME", "GSETTINGS_BACKEND": "keyfile",
               "http_proxy": None, "https_proxy": None, "HTTP_PROXY": None, "HTTPS_PROXY": None,
               "all_proxy": None, "ALL_PROXY": None, "no_proxy": None, "NO_PROXY": None}
        app = self.bed.start_app(program=str(self.bundle / "varno"), env=env)
        app.main_window()
        self.wait_update_task(app)
        tunnels = [json.loads(line) for line in log.read_text().splitlines()] if log.exists() else []
        # The web view's pages take the same proxy; the updater's tunnel is the one
        # that names the updater.
        ours = [t for t in tunnels if t["method"] == "CONNECT" and t["agent"].startswith("varno-updater/")]
        self.assertEqual([t["target"] for t in ours], [f"{self.bed.cfg.service_host}:443"], tunnels)
        self.quit(app)
