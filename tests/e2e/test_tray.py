"""The icon in the desktop's status area: how it registers with the desktop's
watcher, what its menu holds, and what each item does."""
import stat
import subprocess
from pathlib import Path

import dbus

import bed
from bed import BedTestCase, poll
from test_menus import REPORTING

ITEM = "org.kde.StatusNotifierItem"
SOURCE_ICON = Path(__file__).resolve().parents[2] / "icons" / "varno-symbolic.svg"


class TrayTest(BedTestCase):
    window_manager = True

    def setUp(self):
        super().setUp()
        self.watcher = self.bed.spawn("tray", [bed.PYTHON, str(bed.HERE / "tray_watcher.py")])
        self.bus = dbus.SessionBus()
        poll(lambda: self.bus.name_has_owner("org.kde.StatusNotifierWatcher"), 10, what="the tray watcher")
        self.host = self.bed.cfg.service_host

    def start(self) -> bed.App:
        app = self.bed.start_app(env={"VARNO_E2E_USER_SCRIPT": REPORTING.format(host=self.host)})
        self.wid = app.main_window()
        app.wait_trace("setup-done")
        return app

    def item(self):
        """The registered item's bus name and object path."""
        def registered():
            watcher = self.bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
            items = watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                                dbus_interface=dbus.PROPERTIES_IFACE)
            return list(items)
        items = poll(registered, 10, what="an item registered with the watcher")
        self.assertEqual(len(items), 1, items)
        name, path = items[0].split("/", 1)
        return self.bus.get_object(name, "/" + path)

    def menu(self, item):
        props = item.GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE)
        menu = self.bus.get_object(item.bus_name, props["Menu"])
        return props, menu

    def entries(self, menu) -> list[tuple[int, str]]:
        """The top level of the menu: (id, label), a separator as "-"."""
        _, layout = menu.GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu")
        out = []
        for child in layout[2]:
            cid, props = int(child[0]), child[1]
            visible = bool(props.get("visible", True))
            if not visible:
                continue
            out.append((cid, "-" if props.get("type") == "separator" else str(props.get("label", ""))))
        return out

    def click(self, menu, label: str, ends_program: bool = False) -> None:
        ids = [cid for cid, l in self.entries(menu) if l == label]
        self.assertEqual(len(ids), 1, self.entries(menu))
        try:
            menu.Event(ids[0], "clicked", dbus.String("", variant_level=1), dbus.UInt32(0),
                       dbus_interface="com.canonical.dbusmenu")
        except dbus.exceptions.DBusException as e:
            # A click that ends the program may end it before the menu's reply
            # is out; the test then judges how it ended.
            if not ends_program or e.get_dbus_name() != "org.freedesktop.DBus.Error.NoReply":
                raise

    def reports(self, kind: str) -> list[dict]:
        return [r for r in self.bed.service.reports() if isinstance(r, dict) and r.get("kind") == kind]

    def wm_state(self) -> str:
        return subprocess.run(["xprop", "-id", hex(self.wid), "_NET_WM_STATE"], env=self.bed.env(),
                              capture_output=True, text=True, timeout=10).stdout

    def minimise(self) -> None:
        subprocess.run(["xdotool", "windowminimize", "--sync", str(self.wid)], env=self.bed.env(),
                       check=True, timeout=10)
        poll(lambda: "_NET_WM_STATE_HIDDEN" in self.wm_state(), 5, what="minimised")

    def came_forward(self) -> None:
        poll(lambda: "_NET_WM_STATE_HIDDEN" not in self.wm_state(), 5, what="un-minimised")
        poll(lambda: self.bed.x.active_window() == self.wid, 5, what="focused")

    def test_the_item_registers_with_its_name_title_symbolic_icon_and_menu(self):
        app = self.start()
        props, menu = self.menu(self.item())
        self.assertIn("libayatana-appindicator3", Path(f"/proc/{app.pid}/maps").read_text())
        self.assertEqual(props["Id"], "varno")
        self.assertEqual(props["Title"], "VARNO")
        self.assertEqual(props["IconName"], "varno-symbolic")
        self.assertEqual([l for _, l in self.entries(menu)],
                         ["Abrir VARNO", "Nueva conversación", "-", "Salir de VARNO"])
        # The icon comes from a folder of the program's own, private to the user,
        # holding the mark it was built with.
        folder = Path(str(props["IconThemePath"]))
        self.assertTrue(folder.is_relative_to(self.bed.runtime), folder)
        self.assertEqual(stat.S_IMODE(folder.stat().st_mode), 0o700)
        self.assertEqual((folder / "varno-symbolic.svg").read_bytes(), SOURCE_ICON.read_bytes())
        self.click(menu, "Salir de VARNO", ends_program=True)
        self.assertEqual(app.wait(15), 0, app.describe())
        self.assertEqual(app.main_trace()[-1], "exit-sequence-end 0", app.trace())

    def test_open_and_new_conversation_bring_the_window_forward(self):
        self.bed.service.route("/app/", body=b"<!doctype html><title>s</title><p>servicio</p>",
                               content_type="text/html")
        app = self.start()
        poll(lambda: len(self.reports("page")) >= 2, 15, what="the service's page")
        _, menu = self.menu(self.item())

        self.minimise()
        self.click(menu, "Abrir VARNO")
        self.came_forward()
        self.assertEqual(self.reports("hash"), [], "opening the window changes nothing in it")

        self.minimise()
        self.click(menu, "Nueva conversación")
        self.came_forward()
        poll(lambda: self.reports("hash"), 10, what="the new conversation")
        self.assertEqual(self.reports("hash")[0]["url"], f"https://{self.host}/app/#/chat/nueva")
        self.assertEqual(len(self.bed.service.requests("/app/")), 1, "no reload")
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())

    def test_a_right_click_opens_the_same_menu_as_a_left_click(self):
        self.bed.service.route("/app/", body=b"<!doctype html><title>s</title><p>servicio</p>",
                               content_type="text/html")
        app = self.start()
        poll(lambda: len(self.reports("page")) >= 2, 15, what="the service's page")
        item = self.item()
        props, menu = self.menu(item)
        # A host asks the item for its context menu on a right click, and shows the
        # item's exported menu when the item draws none of its own; a left click
        # (Activate) comes to the same menu.
        for method in ("ContextMenu", "Activate"):
            with self.subTest(method=method):
                try:
                    getattr(item, method)(dbus.Int32(10), dbus.Int32(10), dbus_interface=ITEM)
                except dbus.exceptions.DBusException as e:
                    self.assertIn("UnknownMethod", e.get_dbus_name(), e)
                self.assertEqual(item.Get(ITEM, "Menu", dbus_interface=dbus.PROPERTIES_IFACE), props["Menu"])
        menu.AboutToShow(dbus.Int32(0), dbus_interface="com.canonical.dbusmenu")
        menu.Event(dbus.Int32(0), "opened", dbus.String("", variant_level=1), dbus.UInt32(0),
                   dbus_interface="com.canonical.dbusmenu")
        self.assertEqual([l for _, l in self.entries(menu)],
                         ["Abrir VARNO", "Nueva conversación", "-", "Salir de VARNO"])
        self.minimise()
        self.click(menu, "Nueva conversación")
        menu.Event(dbus.Int32(0), "closed", dbus.String("", variant_level=1), dbus.UInt32(0),
                   dbus_interface="com.canonical.dbusmenu")
        self.came_forward()
        poll(lambda: self.reports("hash"), 10, what="the new conversation")
        self.assertEqual(self.reports("hash")[0]["url"], f"https://{self.host}/app/#/chat/nueva")
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())

    def test_without_the_indicator_library_the_program_runs_without_an_icon(self):
        # The test's own mount namespace: the machine keeps its library.
        lib = Path("/usr/lib/x86_64-linux-gnu/libayatana-appindicator3.so.1")
        subprocess.run(["mount", "--bind", "/dev/null", str(lib.resolve())], check=True, timeout=10)
        self.addCleanup(subprocess.run, ["umount", str(lib.resolve())], timeout=10)
        app = self.start()
        poll(lambda: self.reports("page"), 15, what="the boot screen")
        self.assertTrue(app.running, app.describe())
        maps = Path(f"/proc/{app.pid}/maps").read_text()
        self.assertNotIn("libayatana-appindicator3", maps)
        self.assertIn("libgtk-3", maps)
        watcher = self.bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
        items = watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                            dbus_interface=dbus.PROPERTIES_IFACE)
        self.assertEqual(list(items), [])
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())
