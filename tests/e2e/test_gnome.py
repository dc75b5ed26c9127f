"""The program on GNOME Shell (headless, Wayland), for what sway cannot show: a
maximised window's state survives a restart, the first frame of a window that
draws its own frame, and a second launch that restores a minimised window
rather than have the shell say the program "is ready"."""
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
        # The boot screen stays while its probe goes unanswered, and with it the
        # toolkit's first frame under the page; outside the page only the
        # toolkit paints.
        self.bed.service.hang("/app/manifest.webmanifest")
        app = self.start_app()
        self.shell.wait_window(app.pid)

        def shown():
            # Read again each time: the shell may still place or animate the window.
            w = self.shell.window(app.pid)
            x, y, _, height = w["frame"]
            return w if self.shell.pixels(x + 10, y + height // 2, 1, 1).at(0, 0) == self.LIGHT else None
        w = poll(shown, 15, what="the boot screen shown")
        self.assertTrue(w["csd"], w)
        x, y, width, height = w["frame"]
        # The band around the frame, where the window draws its shadow over the
        # shell's dark blue: painted over, it turns to the boot screen's near-white.
        for bx, by, bw, bh in ((x - 20, y, 20, height), (x, y + height, width, 20)):
            band = self.shell.pixels(bx, by, bw, bh)
            self.assertEqual(band.count(lambda c: min(c) > 160), 0, (bx, by, bw, bh))
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())


class SecondLaunchTest(GnomeTestCase):
    def test_a_launch_from_the_dock_restores_and_focuses_the_minimised_window(self):
        from wayland import Launcher
        app = self.start_app()
        app.wait_trace("window-shown principal")
        self.shell.wait_window(app.pid)
        self.shell.eval(f"{self.shell.window_js(app.pid)}.minimize(); true")
        poll(lambda: self.shell.eval(f"{self.shell.window_js(app.pid)}.minimized"), 10, what="minimised")
        launcher = Launcher(self.bed, self.shell, [self.bed.cfg.app],
                            {"VARNO_E2E_TRACE": str(self.bed.dir / "launched.trace")})
        poll(lambda: (self.shell.window(launcher.proc.pid, "Lanzador") or {}).get("focused"), 10,
             what="the launcher focused")
        self.shell.press("Return")
        self.assertTrue(launcher.wait_line("launched")[len("launched "):], "no token from the shell")
        self.assertEqual(launcher.wait_line("ended"), "ended 0")
        poll(lambda: (lambda w: w["focused"] and not self.shell.eval(
            f"{self.shell.window_js(app.pid)}.minimized"))(self.shell.window(app.pid)), 10,
             what="the window restored and focused")
        # Refused, the shell would have said the program "is ready" instead.
        titles = self.shell.eval("Main.messageTray.getSources().map(s => s.title)")
        self.assertNotIn("VARNO", titles)
        self.shell.eval(f"{self.shell.window_js(app.pid)}.delete(global.get_current_time()); true")
        self.assertEqual(app.wait(15), 0, app.describe())
