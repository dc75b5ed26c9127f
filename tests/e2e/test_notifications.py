"""Notifications from the service's page: the page's Notification shows desktop
notifications through the desktop's notification service (a recording mock),
permission is always granted without a dialog, and a click on a notification
brings the window forward."""
import subprocess

import bed
from bed import BedTestCase, poll

# What both pages start with: a way to tell the test, on the service's pages only.
PAGE_START = """(function () {
  function report(kind, fields) {
    fetch('https://%(host)s/report', {method: 'POST', mode: 'no-cors', keepalive: true,
      body: JSON.stringify(Object.assign({kind: kind}, fields || {}))});
  }
  if (location.protocol !== 'https:') return;
"""

SCRIPT = PAGE_START + """  window.addEventListener('load', () => {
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
    """The print dialog over the window, from the page's window.print() (which
    waits for it) and from the bridge's print command (which does not); a
    termination signal while the page waits on it still ends the program."""

    def test_print_dialog_from_the_page_and_the_bridge_and_a_signal_while_up(self):
        host = self.bed.cfg.service_host
        script = ("if (location.protocol === 'https:') window.addEventListener('load', () => {"
                  " const report = (kind) => fetch(`https://" + host + "/report`,"
                  "   {method: 'POST', mode: 'no-cors', body: JSON.stringify({kind})});"
                  " window.print(); report('printed');"
                  " window.__VARNO_PUENTE__.invoke('plugin:webview|print', {}).then(() => report('asked'),"
                  "   (e) => report('refused ' + e));"
                  # Once the test says so, the page prints again.
                  " const later = () => fetch('/otra-vez').then((r) => r.ok ? window.print() : setTimeout(later, 100));"
                  " later();"
                  "});")
        app = self.bed.start_app(env={"VARNO_E2E_USER_SCRIPT": script})
        main = app.main_window()
        x = self.bed.x
        svc = self.bed.service

        def dialog_up(what):
            return poll(lambda: next((w for w in x.search(pid=app.pid) if w != main), None), 15, what=what)
        for kind in ("printed", "asked"):
            with self.subTest(kind):
                dialog = dialog_up(f"the print dialog before {kind!r}")
                self.assertRegex(x.title(dialog), "(?i)print|imprimir")
                if kind == "asked":
                    # The bridge's call is answered with the dialog still up.
                    svc.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == kind, timeout=15)
                x.close(dialog)  # as its close button does
                poll(lambda: dialog not in x.search(pid=app.pid), 10, what="the dialog closed")
                if kind == "printed":
                    svc.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == kind, timeout=15)
        svc.route("/otra-vez", body="sí")
        dialog_up("the page's second print dialog")
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())
        self.assertEqual(app.trace()[-1], "exit-sequence-end 0")


EVENTS_SCRIPT = PAGE_START + """  window.addEventListener('load', () => {
    const a = new Notification('Clic', {body: 'b', tag: 't', data: {chat: 7}});
    a.onshow = () => report('shown', {title: a.title});
    a.onclick = () => report('clicked', {focused: document.hasFocus(), data: a.data});
    a.addEventListener('close', () => report('closed', {title: a.title}));
    const b = new Notification('Cerrar');
    b.onshow = () => b.close();
    b.onclose = () => report('closed', {title: b.title});
    // Hostile images: a redirect, a picture that is a program, one that trickles.
    new Notification('Redirigido', {icon: 'https://%(host)s/redir.png'});
    new Notification('SVG', {icon: 'https://%(host)s/grande.svg'});
    new Notification('Lenta', {icon: 'https://%(host)s/lento.png'});
    setTimeout(() => {
      new Notification('Rapida', {icon: 'https://%(host)s/icono.png'});
      // A burst far beyond what anyone reads, with texts far too long, while
      // the deliveries wait for the trickling image.
      const long = 'x'.repeat(10000);
      for (let i = 0; i < 300; i++)
        new Notification('Rafaga ' + i + long, {body: long, icon: 'https://%(host)s/lento.png'});
      report('burst');
    }, 200);
  });
})();
"""


class HostileNotificationTest(BedTestCase):
    """Events of the page's Notification object, and what a hostile page or
    image cannot do: redirect the icon fetch, get an SVG decoded, stall the
    other notifications, or grow memory with a burst."""

    def report(self, pred, timeout=20):
        return self.bed.service.wait_report(lambda r: isinstance(r, dict) and pred(r), timeout=timeout)

    def test_events_reach_the_page_and_hostile_icons_and_bursts_are_contained(self):
        import threading
        import time
        from fake_service import Response
        server = self.bed.start_notification_server()
        host = self.bed.cfg.service_host
        svc = self.bed.service
        icon = (bed.HERE.parents[1] / "icons" / "32x32.png").read_bytes()
        svc.route("/icono.png", body=icon, content_type="image/png")
        svc.route("/destino.png", body=icon, content_type="image/png")
        svc.route("/redir.png", status=302, headers={"Location": f"https://{host}/destino.png"})
        svc.route("/grande.svg", content_type="image/svg+xml",
                  body='<svg xmlns="http://www.w3.org/2000/svg" width="30000" height="30000">'
                       '<rect width="100%" height="100%"/></svg>')
        never = threading.Event()
        slow = Response(200, icon + b"\0" * 400000, {"Content-Type": "image/png"}, cut_at=100, cut_when=never)
        svc.route("/lento.png", lambda req: slow)
        app = self.bed.start_app(env={"VARNO_E2E_USER_SCRIPT": EVENTS_SCRIPT % {"host": host}})
        wid = app.main_window()
        self.assertEqual(self.report(lambda r: r["kind"] == "shown")["title"], "Clic")
        self.assertEqual(self.report(lambda r: r["kind"] == "closed")["title"], "Cerrar",
                         "close() closed it on the desktop and the server's report came back")
        self.report(lambda r: r["kind"] == "burst")

        by_title = lambda: {str(c[3]).split("x")[0]: (i + 1, c) for i, c in enumerate(server.calls("Notify"))}
        # The quick one is not held behind the one that trickles.
        started = time.monotonic()
        poll(lambda: "Rapida" in by_title(), 3, what="a later notification shown while an icon trickles")
        self.assertTrue("image-data" in by_title()["Rapida"][1][6])
        # The trickling one ends at its deadline, without its image.
        poll(lambda: "Lenta" in by_title(), 8, what="the trickling icon given up")
        self.assertLess(time.monotonic() - started, 8)
        calls = by_title()
        self.assertFalse("image-data" in calls["Lenta"][1][6])
        self.assertFalse("image-data" in calls["Redirigido"][1][6], "a redirect is not followed")
        self.assertEqual(svc.requests("/destino.png"), [])
        self.assertFalse("image-data" in calls["SVG"][1][6], "no SVG is decoded")

        # The burst: bounded, said once, texts capped, the latest kept.
        poll(lambda: "Rafaga 299" in by_title(), 15, what="the burst's last notification")
        burst = [c for c in server.calls("Notify") if str(c[3]).startswith("Rafaga")]
        self.assertLess(len(burst), 100, "the oldest waiting ones were dropped")
        self.assertTrue(all(len(str(c[3]).encode()) <= 256 and len(str(c[4]).encode()) <= 4096 for c in burst))
        self.assertEqual(app.stderr.count("too many notifications at once"), 1, app.stderr[-2000:])

        # A click: the window comes forward, then the page hears of it.
        subprocess.run(["xdotool", "windowminimize", "--sync", str(wid)], env=self.bed.env(), check=True, timeout=10)
        clic = calls["Clic"][0]
        server.emit("ActionInvoked", "us", [clic, "default"])
        clicked = self.report(lambda r: r["kind"] == "clicked")
        self.assertEqual(clicked["data"], {"chat": 7})
        server.emit("NotificationClosed", "uu", [clic, 2])
        self.assertEqual(self.report(lambda r: r["kind"] == "closed" and r["title"] == "Clic")["title"], "Clic")
        never.set()
        self.bed.x.close(wid)
        self.assertEqual(app.wait(15), 0, app.describe())


def _png(width: int, height: int, pixel: bytes = b"\0\0\0") -> bytes:
    """A PNG of one colour, compressed row by row (a large one stays small)."""
    import struct
    import zlib

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    z = zlib.compressobj(9)
    row = b"\0" + pixel * width
    data = b"".join(z.compress(row) for _ in range(height)) + z.flush()
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", data) + chunk(b"IEND", b"")


MEMORY_SCRIPT = PAGE_START + """  window.addEventListener('load', async () => {
    new Notification('Primera', {icon: 'https://%(host)s/icono.png'});
    // Until the test has taken its measure.
    while ((await fetch('https://%(host)s/go', {cache: 'no-store'})).status !== 200)
      await new Promise(resolve => setTimeout(resolve, 50));
    new Notification('Bomba', {icon: 'https://%(host)s/bomba.png'});
    new Notification('Despues', {icon: 'https://%(host)s/icono.png?otra'});
  });
})();
"""


class IconMemoryTest(BedTestCase):
    """A small file that declares a huge picture is never decoded: the
    program's memory stays near where it was."""

    def test_an_image_bomb_is_refused_from_its_header(self):
        server = self.bed.start_notification_server()
        host = self.bed.cfg.service_host
        svc = self.bed.service
        svc.route("/icono.png", body=(bed.HERE.parents[1] / "icons" / "32x32.png").read_bytes(),
                  content_type="image/png")
        svc.route("/bomba.png", body=_png(10000, 10000), content_type="image/png")  # 300 MB of pixels
        app = self.bed.start_app(env={"VARNO_E2E_USER_SCRIPT": MEMORY_SCRIPT % {"host": host}})
        app.main_window()
        shown = lambda title: poll(lambda: next((c for c in server.calls("Notify") if str(c[3]) == title), None),
                                   30, what=f"the notification {title!r}")
        shown("Primera")

        def mib(field: str) -> float:
            for line in open(f"/proc/{app.pid}/status"):
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024
            raise AssertionError(field)

        before = mib("VmRSS")
        svc.route("/go", body=b"")
        bomb, after = shown("Bomba"), shown("Despues")
        grown, peak = mib("VmRSS") - before, mib("VmHWM") - before
        self.assertFalse("image-data" in bomb[6], "refused from its header")
        self.assertTrue("image-data" in after[6])
        # A picture of 300 MB of pixels in a file of 300 kB: never decoded.
        self.assertLess(peak, 60, f"peak {peak:.0f} MiB above the start")
        self.assertLess(grown, 30, f"grew by {grown:.0f} MiB")
        self.bed.x.close(app.main_window())
        self.assertEqual(app.wait(15), 0, app.describe())
