"""The program on GNOME Shell (headless, Wayland), for what a tiling compositor
cannot show: a maximised window's state survives a restart."""
import json

from bed import poll
from test_wayland import state_file
from wayland import GnomeTestCase


class MaximisedTest(GnomeTestCase):
    def test_a_window_maximised_at_quit_keeps_its_normal_size(self):
        record = {"width": 1100, "height": 700, "x": 300, "y": 200, "prev_x": 300, "prev_y": 200,
                  "maximized": False, "visible": True, "decorated": True, "fullscreen": False}
        state_file(self.bed).parent.mkdir(parents=True)
        state_file(self.bed).write_text(json.dumps({"principal": record}))
        app = self.start_app()
        app.wait_trace("window-shown principal")
        w = self.shell.wait_window(app.pid)
        self.shell.eval(f"{self.shell.window_js(app.pid)}.maximize(3); true")
        poll(lambda: self.shell.window(app.pid)["maximized"], 10, what="maximised")
        self.shell.eval(f"{self.shell.window_js(app.pid)}.delete(global.get_current_time()); true")
        self.assertEqual(app.wait(15), 0, app.describe())
        saved = json.loads(state_file(self.bed).read_text())["principal"]
        self.assertTrue(saved["maximized"], saved)
        self.assertEqual((saved["width"], saved["height"]), (1100, 700), (saved, w))


class FirstFrameTest(GnomeTestCase):
    LIGHT = (0xFA, 0xF8, 0xF3)  # the boot screen's light background

    def test_the_first_frame_keeps_off_the_windows_own_shadow(self):
        import os
        import signal
        from test_first_frame import web_process
        app = self.start_app()
        pid = poll(lambda: web_process(app), 15, what="the web process")
        os.kill(pid, signal.SIGSTOP)  # what shows now is the toolkit's first frame
        try:
            w = self.shell.wait_window(app.pid)
            self.assertTrue(w["csd"], w)
            x, y, width, height = w["frame"]
            inside = poll(lambda: (lambda p: p if p.at(0, 0) == self.LIGHT else None)(
                self.shell.pixels(x + 10, y + height // 2, 1, 1)), 10, what="the first frame")
            self.assertEqual(inside.at(0, 0), self.LIGHT)
            # The band around the frame, where the window draws its shadow over the
            # shell's dark blue: painted over, it turns to the boot screen's near-white.
            for bx, by, bw, bh in ((x - 20, y, 20, height), (x, y + height, width, 20)):
                band = self.shell.pixels(bx, by, bw, bh)
                self.assertEqual(band.count(lambda c: min(c) > 160), 0, (bx, by, bw, bh))
        finally:
            os.kill(pid, signal.SIGCONT)
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())
