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
