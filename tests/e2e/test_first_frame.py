"""The window's first frame: from the moment it is mapped the window shows the
boot screen's background and mark, drawn by the toolkit while the web engine is
still starting, and the boot screen then paints the same picture over it. Once the
service's page is shown the window is as opaque as any other.

The program holds the engine's first web process (stops it) as soon as the
engine has started it, before it has been given anything to do, so what the
window shows before the engine paints can be read at leisure. Let go, the boot
screen says when it has painted, and its picture is read once it stands still."""
import os
import signal

from bed import BedTestCase, poll

PROBE = "/app/manifest.webmanifest"
LIGHT, DARK = (0xFA, 0xF8, 0xF3), (0x0B, 0x0B, 0x0B)

# Reported from the boot screen once a frame with its image and texts has been
# painted: the frame after the one that follows the load.
PAINTED = """
if (location.protocol === "varno:") addEventListener("load", function () {
  requestAnimationFrame(function () { requestAnimationFrame(function () {
    fetch("https://%s/report", {method: "POST", mode: "no-cors", keepalive: true,
          body: JSON.stringify({kind: "painted", url: location.href})});
  }); });
});
"""


class FirstFrameTest(BedTestCase):
    def mark_box(self, wid):
        """The screen rectangle around the boot screen's mark (its box and a margin)."""
        g = self.bed.x.geometry(wid)
        cx, cy = g.x + g.width // 2, g.y + g.height // 2
        return cx - 60, cy - 80, 120, 120

    def status_line(self, wid):
        g = self.bed.x.geometry(wid)
        return g.x + g.width // 2 - 150, g.y + g.height // 2 + 40, 300, 30

    def test_the_window_shows_the_boot_screen_before_the_engine_has_painted(self):
        # (scheme, environment, background, what a pixel of the mark looks like)
        cases = [
            ("light", {}, LIGHT, lambda c: max(c) < 0x40),
            ("dark", {"GTK_THEME": "Adwaita:dark"}, DARK, lambda c: min(c) > 0xE0),
        ]
        svc = self.bed.service
        for scheme, env, background, mark in cases:
            with self.subTest(scheme):
                svc.hang(PROBE)  # the boot screen stays
                since = svc.report_count()
                app = self.bed.start_app(env={**env, "VARNO_E2E_HOLD_WEB_PROCESS": "1",
                                              "VARNO_E2E_USER_SCRIPT": PAINTED % self.bed.cfg.service_host})
                self.addCleanup(app.kill)
                started = app.wait_mark("web-process-started")
                self.assertTrue(started.endswith(" held"), started)
                held = int(started.split()[1])
                try:
                    wid = app.main_window()
                    box = self.mark_box(wid)
                    native = poll(lambda: self.drawn(box, background, mark), 15,
                                  what=f"{scheme} first frame drawn")
                    # Nothing of the page yet: the status line is bare background.
                    line = self.bed.x.pixels(*self.status_line(wid))
                    self.assertEqual(line.count(lambda c: c != background), 0)
                finally:
                    os.kill(held, signal.SIGCONT)
                svc.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == "painted",
                                timeout=30, since=since)
                page, line = self.still(box, self.status_line(wid))
                # The page's status text shows that this is the page's picture.
                self.assertGreater(line.count(lambda c: c != background), 50)
                self.assertEqual(self.extent(page, background), self.extent(native, background),
                                 "the page's mark where the window drew it")
                # The same picture: edges may be smoothed a little differently,
                # but no pixel turns from mark to background or back.
                worst = max(max(abs(a - b) for a, b in zip(page.at(x, y), native.at(x, y)))
                            for y in range(page.height) for x in range(page.width))
                self.assertLess(worst, 128)
                app.kill()
                app.wait(10)
                svc.reset()

    def still(self, *areas):
        """What the screen shows in `areas` once two reads in a row agree."""
        last = None

        def settled():
            nonlocal last
            now = [self.bed.x.pixels(*a) for a in areas]
            same = now == last
            last = now
            return now if same else None
        return poll(settled, 15, interval=0.1, what="a picture that stands still")

    def drawn(self, box, background, mark):
        px = self.bed.x.pixels(*box)
        if px.at(0, 0) != background or px.count(mark) < 1000:
            return None
        return px

    @staticmethod
    def extent(px, background):
        """(left, top, right, bottom) of what is not background."""
        xs, ys = [], []
        for y in range(px.height):
            for x in range(px.width):
                if px.at(x, y) != background:
                    xs.append(x)
                    ys.append(y)
        return (min(xs), min(ys), max(xs), max(ys)) if xs else None

    def test_the_service_page_shows_on_the_usual_white(self):
        # The service's test page has no background of its own: after the
        # hand-over it must stand on white, not on the boot screen's colour.
        app = self.bed.start_app()
        wid = app.main_window()
        self.bed.service.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == "loaded", timeout=20)
        g = self.bed.x.geometry(wid)
        area = (g.x + 20, g.y + g.height // 2, g.width - 40, 40)
        white = lambda c: c == (255, 255, 255)
        poll(lambda: self.bed.x.pixels(*area).count(white) > (g.width - 40) * 40 * 9 // 10, 10,
             what="the service page on white")
        self.assertEqual(self.bed.x.pixels(*area).count(lambda c: c == LIGHT), 0)
        app.kill()
