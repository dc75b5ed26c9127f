"""Notifications from the service's page: the page's Notification shows desktop
notifications through the desktop's notification service (a recording mock),
permission is always granted without a dialog, and a click on a notification
brings the window forward."""
import subprocess

import bed
from bed import BedTestCase, poll

SCRIPT = """(function () {
  function report(kind, fields) {
    fetch('https://%(host)s/report', {method: 'POST', mode: 'no-cors', keepalive: true,
      body: JSON.stringify(Object.assign({kind: kind}, fields || {}))});
  }
  if (location.protocol !== 'https:') return;
  window.addEventListener('load', () => {
    new Notification('Hola', {body: 'Mundo', icon: 'https://%(host)s/icono.png'});
    new Notification('Solo', {icon: 'https://example.org/ajeno.png'});
    new Notification('Otra vez', {icon: 'https://%(host)s/icono.png'});
    window.__VARNO_PUENTE__.invoke('plugin:notification|notify', {options: {body: 'Sin titulo'}});
    let threw = '';
    try { Notification.permission = 'denied'; } catch (e) { threw = e.message; }
    Notification.requestPermission().then(answer => report('permission', {
      answer: answer, permission: Notification.permission, threw: threw}));
    window.__VARNO_PUENTE__.invoke('plugin:notification|cancel', {}).catch(e => report('cancel', {error: String(e)}));
  });
})();
"""


class NotificationTest(BedTestCase):
    window_manager = True

    def report(self, kind):
        return self.bed.service.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == kind, timeout=20)

    def test_the_service_page_shows_notifications_and_a_click_brings_the_window_forward(self):
        server = self.bed.start_notification_server()
        host = self.bed.cfg.service_host
        icon = (bed.HERE.parents[1] / "icons" / "32x32.png").read_bytes()
        self.bed.service.route("/icono.png", body=icon, content_type="image/png")
        app = self.bed.start_app(env={"VARNO_E2E_USER_SCRIPT": SCRIPT % {"host": host}})
        wid = app.main_window()
        permission = self.report("permission")
        self.assertEqual(permission, {"kind": "permission", "answer": "granted", "permission": "granted",
                                      "threw": "Readonly property"})
        self.assertIn("not found", self.report("cancel")["error"])
        calls = poll(lambda: (lambda c: c if len(c) >= 4 else None)(server.calls("Notify")), 10,
                     what="four notifications")
        shown = sorted((str(c[3]), str(c[4])) for c in calls)
        self.assertEqual(shown, [("Hola", "Mundo"), ("Otra vez", ""), ("Solo", ""), ("VARNO", "Sin titulo")])
        for c in calls:
            self.assertEqual(str(c[6]["desktop-entry"]), "app.varno.escritorio")
            self.assertIn("default", [str(a) for a in c[5]])
            # The service's image as image data; another site's is never fetched.
            with_image = str(c[3]) in ("Hola", "Otra vez")
            self.assertEqual("image-data" in c[6], with_image, str(c[3]))
            if with_image:
                self.assertEqual((int(c[6]["image-data"][0]), int(c[6]["image-data"][1])), (32, 32))
        self.assertEqual(len(self.bed.service.requests("/icono.png")), 1, "fetched once")

        # Minimised, then the user clicks the first notification.
        subprocess.run(["xdotool", "windowminimize", "--sync", str(wid)], env=self.bed.env(),
                       check=True, timeout=10)
        state = lambda: subprocess.run(["xprop", "-id", str(wid), "_NET_WM_STATE"], env=self.bed.env(),
                                       capture_output=True, text=True).stdout
        poll(lambda: "_NET_WM_STATE_HIDDEN" in state(), 5, what="minimised")
        # The server tells every program of every click: another's changes nothing.
        server.emit("ActionInvoked", "us", [4242, "default"])
        server.emit("ActionInvoked", "us", [1, "boton"])
        for _ in range(10):
            self.assertIn("_NET_WM_STATE_HIDDEN", state(), "a click on another program's notification")
        server.emit("ActionInvoked", "us", [1, "default"])
        poll(lambda: "_NET_WM_STATE_HIDDEN" not in state(), 10, what="brought forward by the click")
        self.bed.x.close(wid)
        self.assertEqual(app.wait(15), 0, app.describe())


class PrintTest(BedTestCase):
    """window.print() on the service's page goes through the bridge to the web
    view's print operation: the system's print dialog opens over the window."""

    def test_window_print_opens_the_print_dialog(self):
        host = self.bed.cfg.service_host
        script = ("if (location.protocol === 'https:') window.addEventListener('load', () => {"
                  " window.print();"
                  f" fetch('https://{host}/report', {{method: 'POST', mode: 'no-cors', body: '{{\"kind\": \"printed\"}}'}});"
                  "});")
        app = self.bed.start_app(env={"VARNO_E2E_USER_SCRIPT": script})
        main = app.main_window()
        self.bed.service.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == "printed", timeout=20)
        x = self.bed.x
        dialog = poll(lambda: next((w for w in x.search(pid=app.pid) if w != main), None), 15,
                      what="a print dialog of the program's")
        self.assertRegex(x.title(dialog), "(?i)print|imprimir")
        x.close(dialog)  # as its close button does
        poll(lambda: dialog not in x.search(pid=app.pid), 10, what="the dialog closed")
        x.close(main)
        self.assertEqual(app.wait(15), 0, app.describe())
