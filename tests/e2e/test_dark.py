"""A dark desktop: the settings portal's appearance preference reaches the
pages' prefers-color-scheme (the boot screen's colours, the service's page)
and the program's own dialogs, and a change while the program runs is followed.
The portal is a stand-in on the bed's session bus (fake_portal.py)."""
import bed
import dialogs
from bed import BedTestCase, poll

BOOT = "varno://localhost/"
PROBE = "/app/manifest.webmanifest"
IVORY, BLACK = (0xFA, 0xF8, 0xF3), (0x0B, 0x0B, 0x0B)
NO_PREFERENCE, DARK, LIGHT = 0, 1, 2


class FakePortal:
    def _object(self):
        import dbus
        return dbus.SessionBus().get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")

    def available(self) -> bool:
        try:
            self._object().Read("org.freedesktop.appearance", "color-scheme",
                                dbus_interface="org.freedesktop.portal.Settings")
            return True
        except Exception:
            return False

    def set(self, value: int) -> None:
        import dbus
        self._object().Set(dbus.UInt32(value), dbus_interface="org.freedesktop.DBus.Mock")


class DarkDesktopCase(BedTestCase):
    def setUp(self):
        super().setUp()
        self.svc = self.bed.service
        self.a11y = self.bed.a11y

    def start_portal(self, value: int) -> FakePortal:
        self.bed.spawn("portal", [bed.PYTHON, str(bed.HERE / "fake_portal.py"), str(value)])
        portal = FakePortal()
        poll(portal.available, 10, what="the settings portal on the session bus")
        return portal

    def scheme_script(self) -> str:
        """Every page reports whether it is dark, at start and at each change."""
        host = self.bed.cfg.service_host
        return ("(function () {\n"
                "  const q = matchMedia('(prefers-color-scheme: dark)');\n"
                "  const say = () => fetch('https://%s/report', {method: 'POST', mode: 'no-cors',\n"
                "    keepalive: true, body: JSON.stringify({kind: 'scheme', url: location.href, dark: q.matches})});\n"
                "  say(); q.addEventListener('change', say);\n"
                "})();" % host)

    def wait_scheme(self, url_prefix: str, dark: bool, since: int = 0) -> dict:
        return self.svc.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == "scheme"
                                    and r.get("url", "").startswith(url_prefix) and r.get("dark") is dark,
                                    timeout=15, since=since)

    def background(self, wid) -> tuple:
        g = self.bed.x.geometry(wid)
        # Near the bottom corner: the menu bar holds the window's top.
        return self.bed.x.pixels(g.x + 4, g.y + g.height - 4, 1, 1).at(0, 0)


class BootScreenTest(DarkDesktopCase):
    def test_boot_screen_follows_the_portal(self):
        portal = self.start_portal(DARK)
        self.svc.hang(PROBE)  # the boot screen stays
        app = self.bed.start_app(accessibility=True, env={"VARNO_E2E_USER_SCRIPT": self.scheme_script()})
        wid = app.main_window()
        self.a11y.wait_text("estado", "Conectando con VARNO…", url_prefix=BOOT)
        self.wait_scheme(BOOT, True)
        poll(lambda: self.background(wid) == BLACK, 10, what="the dark boot screen")

        # Changes while running: light, then "no preference" (the desktop's light
        # theme decides), then dark again.
        for value, dark, colour in ((LIGHT, False, IVORY), (NO_PREFERENCE, False, IVORY), (DARK, True, BLACK)):
            with self.subTest(value=value):
                since = len(self.svc.reports())
                portal.set(value)
                if value != NO_PREFERENCE:  # light to "no preference" changes nothing to report
                    self.wait_scheme(BOOT, dark, since=since)
                poll(lambda: self.background(wid) == colour, 10, what=f"boot screen colour {colour}")
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())


class ServicePageTest(DarkDesktopCase):
    # At each scheme it finds, the page opens an alert: the program's own dialog,
    # whose colours come from the theme's variant.
    PAGE = ("<!doctype html><meta charset='utf-8'><title>VARNO</title><p>Servicio</p><script>"
            "const q = matchMedia('(prefers-color-scheme: dark)');"
            "const ask = () => setTimeout(() => alert(q.matches ? 'Esquema oscuro' : 'Esquema claro'), 100);"
            "addEventListener('load', ask); q.addEventListener('change', ask);</script>")

    def dialog_colour(self, app, main, message: str):
        """The colour inside the alert saying `message`, once it is drawn; then answers it."""
        Atspi = self.a11y.Atspi

        def alert_now():
            for win in dialogs.windows_now(self.a11y):
                if win.get_role() == Atspi.Role.ALERT and dialogs.showing(self.a11y, win):
                    names = [n.get_name() for n in dialogs.walk(self.a11y, win)]
                    if message in names:
                        return win
            return None
        win = poll(alert_now, 15, what=f"the alert {message!r}", ignore=self.a11y._transient)
        dialog = poll(lambda: next((w for w in self.bed.x.search(pid=app.pid) if w != main), None), 10,
                      what="the alert's window")
        g = self.bed.x.geometry(dialog)
        colour = poll(lambda: (lambda c: c if c != (0, 0, 0) else None)(
            self.bed.x.pixels(g.x + 4, g.y + 4, 1, 1).at(0, 0)), 10, what="the alert drawn")
        button = next(n for n in dialogs.walk(self.a11y, win) if n.get_role() == Atspi.Role.PUSH_BUTTON)
        Atspi.Action.do_action(button, 0)
        return colour

    def test_service_page_and_dialogs_follow_the_portal(self):
        portal = self.start_portal(DARK)
        self.svc.route("/app/", body=self.PAGE, content_type="text/html; charset=utf-8")
        app = self.bed.start_app(accessibility=True, env={"VARNO_E2E_USER_SCRIPT": self.scheme_script()})
        main = app.main_window()
        service = f"https://{self.bed.cfg.service_host}/app/"
        self.wait_scheme(service, True)
        dark = self.dialog_colour(app, main, "Esquema oscuro")
        self.assertLess(max(dark), 0x60, dark)

        since = len(self.svc.reports())
        portal.set(LIGHT)
        self.wait_scheme(service, False, since=since)
        light = self.dialog_colour(app, main, "Esquema claro")
        self.assertGreater(min(light), 0xC0, light)

        since = len(self.svc.reports())
        portal.set(DARK)
        self.wait_scheme(service, True, since=since)
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())

    def test_no_portal_leaves_the_theme_to_decide(self):
        # No portal on the bus: the theme's dark variant is the desktop's choice.
        app = self.bed.start_app(env={"VARNO_E2E_USER_SCRIPT": self.scheme_script(), "GTK_THEME": "Adwaita:dark"})
        self.wait_scheme(f"https://{self.bed.cfg.service_host}/app/", True)
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())


class LatePortalTest(DarkDesktopCase):
    def test_a_portal_that_comes_after_the_program_is_followed(self):
        # Desktops start their portal on demand or late: its first change counts.
        app = self.bed.start_app(env={"VARNO_E2E_USER_SCRIPT": self.scheme_script()})
        service = f"https://{self.bed.cfg.service_host}/app/"
        self.wait_scheme(service, False)
        portal = self.start_portal(NO_PREFERENCE)
        since = len(self.svc.reports())
        portal.set(DARK)
        self.wait_scheme(service, True, since=since)
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())
