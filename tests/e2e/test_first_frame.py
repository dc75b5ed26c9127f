"""The window's first frame: from the moment it is mapped the window shows the
boot screen's background and mark, drawn by the toolkit while the web engine is
still starting, and the boot screen then paints the same picture over it. Once the
service's page is shown the window is as opaque as any other.

The engine's web process is held (SIGSTOP) the moment it appears, so what the
window shows before the engine paints can be read at leisure."""
import os
import signal
from pathlib import Path

from bed import BedTestCase, poll

PROBE = "/app/manifest.webmanifest"
LIGHT, DARK = (0xFA, 0xF8, 0xF3), (0x0B, 0x0B, 0x0B)


def web_process(app) -> int | None:
    for pid in app.process_tree():
        try:
            if Path(f"/proc/{pid}/comm").read_text().startswith("WebKitWebProces"):
                return pid
        except OSError:
            pass
    return None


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
        for scheme, env, background, mark in cases:
            with self.subTest(scheme):
                self.bed.service.hang(PROBE)  # the boot screen stays
                app = self.bed.start_app(env=env)
                self.addCleanup(app.kill)
                held = poll(lambda: web_process(app), 10, interval=0.002, what="web process")
                os.kill(held, signal.SIGSTOP)
                try:
                    wid = app.main_window()
                    box = self.mark_box(wid)
                    native = poll(lambda: self.drawn(box, background, mark), 10,
                                  what=f"{scheme} first frame drawn")
                    # Nothing of the page yet: the status line is bare background.
                    line = self.bed.x.pixels(*self.status_line(wid))
                    self.assertEqual(line.count(lambda c: c != background), 0)
                finally:
                    os.kill(held, signal.SIGCONT)
                # The page's status text shows that the page has painted.
                poll(lambda: self.bed.x.pixels(*self.status_line(wid)).count(lambda c: c != background) > 50,
                     15, what=f"{scheme} boot screen painted")
                page = self.bed.x.pixels(*box)
                self.assertEqual(self.extent(page, background), self.extent(native, background),
                                 "the page's mark where the window drew it")
                # The same picture: edges may be smoothed a little differently,
                # but no pixel turns from mark to background or back.
                worst = max(max(abs(a - b) for a, b in zip(page.at(x, y), native.at(x, y)))
                            for y in range(page.height) for x in range(page.width))
                self.assertLess(worst, 128)
                app.kill()
                app.wait(10)
                self.bed.service.reset()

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
