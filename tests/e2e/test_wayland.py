"""The program on a Wayland desktop (headless sway): it starts and paints, every
window of it is attributed to the program, a second launch brings it forward with
the launcher's token, its saved place survives a Wayland session, and it ends
cleanly, also when the compositor goes away."""
import json
from pathlib import Path

from bed import poll
from test_package import cmake_setting
from wayland import WaylandTestCase


def identifier(bed) -> str:
    return cmake_setting(Path(bed.cfg.app).parents[1], "VARNO_IDENTIFIER")


def state_file(bed) -> Path:
    return bed.home / ".config" / identifier(bed) / ".window-state.json"


class StartTest(WaylandTestCase):
    def test_starts_paints_and_every_window_carries_the_identifier(self):
        # The page's print dialog, once the service's page is up.
        script = "if (location.protocol === 'https:') window.addEventListener('load', () => window.print());"
        app = self.start_app(env={"VARNO_E2E_USER_SCRIPT": script})
        main = self.sway.wait_window(app.pid)
        ident = identifier(self.bed)
        self.assertEqual(main["app_id"], ident)
        # What the window shows is a page, not an empty surface.
        rect = main["rect"]
        def painted():
            px = self.sway.pixels(rect["x"], rect["y"], rect["width"], rect["height"])
            return len({px.rgb[i:i + 3] for i in range(0, len(px.rgb), 3 * 7)}) > 1
        poll(painted, 15, what="the window painted")
        dialog = poll(lambda: next((w for w in self.sway.windows_of(app.pid) if w["id"] != main["id"]), None),
                      15, what="the print dialog")
        self.assertEqual(dialog["app_id"], ident, dialog.get("name"))
        self.sway.msg(f"[con_id={dialog['id']}]", "kill")
        poll(lambda: len(self.sway.windows_of(app.pid)) == 1, 10, what="the print dialog closed")

        # The About panel, from the menu bar by keyboard as a user without a mouse opens it.
        self.sway.msg(f"[con_id={main['id']}]", "focus")
        poll(lambda: (self.sway.focused() or {}).get("id") == main["id"], 10, what="the window focused")
        for key in ("f10", "down", "return"):
            self.keyboard.press(key)
        about = poll(lambda: next((w for w in self.sway.windows_of(app.pid)
                                   if w.get("name") == "Acerca de VARNO"), None), 10, what="the About panel")
        self.assertEqual(about["app_id"], ident)

        self.sway.msg(f"[con_id={main['id']}]", "kill")
        self.assertEqual(app.wait(15), 0, app.describe())
        self.assertEqual(app.trace()[-1], "exit-sequence-end 0")
        self.assertNotIn("CRITICAL", app.stderr)


class SecondLaunchTest(WaylandTestCase):
    def test_a_launch_from_the_dock_brings_the_running_window_forward(self):
        app = self.start_app()
        app.wait_trace("window-shown principal")
        main = self.sway.wait_window(app.pid)
        launcher = self.launcher()  # now in front, with the keyboard
        self.keyboard.press("return")
        token = launcher.wait_line("launched")[len("launched "):]
        self.assertTrue(token, "the launcher got no token from the compositor")
        self.assertEqual(launcher.wait_line("ended "), "ended 0")
        poll(lambda: (self.sway.focused() or {}).get("id") == main["id"], 10,
             what="the running window focused by the second launch")
        self.assertEqual([w["id"] for w in self.sway.windows_of(app.pid)], [main["id"]])
        self.sway.msg(f"[con_id={main['id']}]", "kill")
        self.assertEqual(app.wait(15), 0, app.describe())


class StateAcrossDesktopsTest(WaylandTestCase):
    def size_on_x(self, wid):
        g = self.bed.x.geometry(wid)
        return g.width, g.height

    def test_a_wayland_session_keeps_the_place_saved_on_x11(self):
        # X11: the program places itself; that place is saved at exit.
        first = self.bed.start_app()
        wid = first.main_window()
        first.wait_trace("window-shown principal")
        self.bed.x.resize(wid, 1000, 640)
        poll(lambda: self.size_on_x(wid) == (1000, 640), 10, what="the resize")
        self.bed.x.close(wid)
        self.assertEqual(first.wait(15), 0, first.describe())
        saved = json.loads(state_file(self.bed).read_text())["principal"]

        # Wayland: the size comes back; the place, which Wayland keeps to itself, is left as it was.
        app = self.start_app()
        main = self.sway.wait_window(app.pid)
        self.assertEqual((main["rect"]["width"], main["rect"]["height"]), (1000, 640), main["rect"])
        self.sway.msg(f"[con_id={main['id']}]", "kill")
        self.assertEqual(app.wait(15), 0, app.describe())
        after = json.loads(state_file(self.bed).read_text())["principal"]
        self.assertEqual({k: after[k] for k in ("x", "y", "prev_x", "prev_y", "width", "height")},
                         {k: saved[k] for k in ("x", "y", "prev_x", "prev_y", "width", "height")})

        # X11 again: where it was.
        again = self.bed.start_app()
        wid = again.main_window()
        again.wait_trace("window-shown principal")
        poll(lambda: self.size_on_x(wid) == (1000, 640), 10, what="the saved size on X11")
        g = self.bed.x.geometry(wid)
        self.assertGreater(saved["x"] + saved["y"], 0, saved)  # a place a 0,0 overwrite would lose
        self.bed.x.close(wid)
        self.assertEqual(again.wait(15), 0, again.describe())
        final = json.loads(state_file(self.bed).read_text())["principal"]
        self.assertEqual((final["x"], final["y"]), (saved["x"], saved["y"]), g)
class DisplayLossTest(WaylandTestCase):
    def test_the_compositor_going_away_runs_the_exit_sequence(self):
        # A member of no version's making, which a save drops: the file is
        # written again only if the exit sequence ran.
        record = {"width": 900, "height": 600, "x": 300, "y": 200, "prev_x": 300, "prev_y": 200,
                  "maximized": False, "visible": True, "decorated": True, "fullscreen": False, "nota": 1}
        state_file(self.bed).parent.mkdir(parents=True)
        state_file(self.bed).write_text(json.dumps({"principal": record}))
        app = self.start_app()
        app.wait_trace("window-shown principal")
        main = self.sway.wait_window(app.pid)
        self.assertEqual((main["rect"]["width"], main["rect"]["height"]), (900, 600), main["rect"])
        self.sway.stop()
        code = app.wait(15)
        self.assertIn("exit-sequence-begin", app.trace(), app.describe())
        self.assertEqual(app.trace()[-1], f"exit-sequence-end {code}", app.describe())
        saved = json.loads(state_file(self.bed).read_text())["principal"]
        del record["nota"]
        self.assertEqual(saved.pop("scale", 1), 1, "the window's own scale, when saved")
        self.assertEqual(saved, record)


class NotificationClickTest(WaylandTestCase):
    def test_a_click_brings_the_window_forward_with_the_servers_token(self):
        server = self.bed.start_notification_server()
        host = self.bed.cfg.service_host
        script = ("if (location.protocol === 'https:') window.addEventListener('load', () => {"
                  " new Notification('Hola', {body: 'Mundo'}); });")
        app = self.start_app(env={"VARNO_E2E_USER_SCRIPT": script})
        main = self.sway.wait_window(app.pid)
        poll(lambda: server.calls("Notify"), 20, what="the notification shown")
        # A real token, made by the compositor for a key press in another
        # window, as a notification server makes one for the click in its bubble.
        tokens = self.bed.dir / "tokens"
        launcher = self.launcher(["/bin/sh", "-c", f'echo "$DESKTOP_STARTUP_ID" >> {tokens}'])
        self.keyboard.press("return")
        self.assertEqual(launcher.wait_line("ended"), "ended 0")
        token = tokens.read_text().strip()
        self.assertTrue(token)
        self.assertEqual((self.sway.focused() or {}).get("pid"), launcher.proc.pid)
        server.emit("ActivationToken", "us", [1, token])
        server.emit("ActionInvoked", "us", [1, "default"])
        poll(lambda: (self.sway.focused() or {}).get("id") == main["id"], 10,
             what="the window focused by the click")
        self.sway.msg(f"[con_id={main['id']}]", "kill")
        self.assertEqual(app.wait(15), 0, app.describe())


class TrayTest(WaylandTestCase):
    ITEM = "org.kde.StatusNotifierItem"

    def item_and_menu(self, bus):
        """The registered item, and its menu's id for a label."""
        import dbus
        watcher = bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
        items = poll(lambda: list(watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                                              dbus_interface=dbus.PROPERTIES_IFACE)), 10, what="the item registered")
        name, path = items[0].split("/", 1)
        item = bus.get_object(name, "/" + path)
        menu = bus.get_object(name, item.Get(self.ITEM, "Menu", dbus_interface=dbus.PROPERTIES_IFACE))
        _, layout = menu.GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu")
        ids = {str(c[1].get("label", "")): int(c[0]) for c in layout[2]}
        return item, menu, ids

    def real_token(self, log: Path, launcher) -> str:
        """A token the compositor made for a key press, as a panel has one for its click."""
        self.sway.msg(f"[con_id={launcher.window['id']}]", "focus")
        poll(lambda: (self.sway.focused() or {}).get("pid") == launcher.proc.pid, 10, what="the launcher focused")
        before = len(launcher.lines())
        self.keyboard.press("return")
        poll(lambda: any(l.startswith("ended") for l in launcher.lines()[before:]), 10, what="a token made")
        return log.read_text().splitlines()[-1]

    def test_the_icon_and_its_open_item_bring_the_window_forward_with_the_hosts_token(self):
        import dbus
        import bed
        self.bed.spawn("tray", [bed.PYTHON, str(bed.HERE / "tray_watcher.py")])
        bus = dbus.SessionBus()
        poll(lambda: bus.name_has_owner("org.kde.StatusNotifierWatcher"), 10, what="the tray watcher")
        app = self.start_app()
        main = self.sway.wait_window(app.pid)
        item, menu, ids = self.item_and_menu(bus)
        tokens = self.bed.dir / "tokens"
        launcher = self.launcher(["/bin/sh", "-c", f'echo "$DESKTOP_STARTUP_ID" >> {tokens}'])

        # A click on the icon, as a panel's host sends it: the token first.
        item.ProvideXdgActivationToken(self.real_token(tokens, launcher), dbus_interface=self.ITEM)
        item.Activate(0, 0, dbus_interface=self.ITEM)
        poll(lambda: (self.sway.focused() or {}).get("id") == main["id"], 10, what="focused by the icon's click")

        # "Abrir VARNO" from its menu, with the token the host gave before it.
        item.ProvideXdgActivationToken(self.real_token(tokens, launcher), dbus_interface=self.ITEM)
        menu.Event(ids["Abrir VARNO"], "clicked", dbus.String("", variant_level=1), dbus.UInt32(0),
                   dbus_interface="com.canonical.dbusmenu")
        poll(lambda: (self.sway.focused() or {}).get("id") == main["id"], 10, what="focused by the open item")

        self.sway.msg(f"[con_id={main['id']}]", "kill")
        self.assertEqual(app.wait(15), 0, app.describe())
        self.assertNotIn("CRITICAL", app.stderr)
