"""The window comes back with the size, place and state it had when the user quit."""
import json
import os
import signal
import subprocess

from bed import BedTestCase, poll
from readers import FileEvents, _Xlib

STATE_MEMBERS = ["width", "height", "x", "y", "prev_x", "prev_y",
                 "maximized", "visible", "decorated", "fullscreen"]
_NET_WM_STATE_REMOVE, _NET_WM_STATE_ADD = 0, 1
_SUBSTRUCTURE = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect


class WindowStateCase(BedTestCase):
    window_manager = True  # placement, maximise and minimise as on a desktop

    # --- the program

    def start(self):
        app = self.bed.start_app()
        wid = app.main_window()
        app.wait_trace("window-shown principal")
        return app, wid

    def quit(self, app, wid):
        self.bed.x.close(wid)
        self.assertEqual(app.wait(15), 0, app.describe())

    def state_files(self):
        return sorted((self.bed.home / ".config").glob("*/.window-state.json"))

    def saved(self) -> dict:
        files = self.state_files()
        self.assertEqual(len(files), 1, files)
        return json.loads(files[0].read_text())["principal"]

    # --- the desktop

    def geometry_becomes(self, wid, pred, what, timeout=5):
        return poll(lambda: (lambda g: g if pred(g) else None)(self.bed.x.geometry(wid)),
                    timeout, what=what)

    def set_maximized(self, wid, on: bool):
        with _Xlib(self.bed.display) as x:
            x.client_message(x.root, wid, "_NET_WM_STATE",
                             [_NET_WM_STATE_ADD if on else _NET_WM_STATE_REMOVE,
                              x.atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                              x.atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 1, 0],
                             mask=_SUBSTRUCTURE)

    def is_maximized(self, wid) -> bool:
        out = subprocess.run(["xprop", "-id", hex(wid), "_NET_WM_STATE"], env=self.bed.env(),
                             capture_output=True, text=True, timeout=10).stdout
        return "_NET_WM_STATE_MAXIMIZED_VERT" in out and "_NET_WM_STATE_MAXIMIZED_HORZ" in out

    def xrandr(self, *args):
        subprocess.run(["xrandr", *args], env=self.bed.env(), check=True, capture_output=True,
                       timeout=10)

    def move(self, wid, x, y):
        subprocess.run(["xdotool", "windowmove", str(wid), str(x), str(y)], env=self.bed.env(),
                       check=True, timeout=10)


class RestartTest(WindowStateCase):
    def test_moved_and_resized_window_comes_back_the_same(self):
        app, wid = self.start()
        self.bed.x.resize(wid, 900, 640)
        self.move(wid, 210, 150)
        before = self.geometry_becomes(
            wid, lambda g: (g.width, g.height) == (900, 640) and abs(g.x - 210) < 40, "moved and resized")
        self.bed.x.settle(wid)  # the program has seen the last of its moves
        before = self.bed.x.geometry(wid)
        self.quit(app, wid)
        record = self.saved()
        self.assertEqual((record["width"], record["height"]), (900, 640), record)

        app, wid = self.start()
        after = self.geometry_becomes(wid, lambda g: g == before, f"geometry {before}")
        self.assertEqual(after, before)
        self.quit(app, wid)

    def test_maximised_comes_back_maximised_with_its_normal_size(self):
        app, wid = self.start()
        self.bed.x.resize(wid, 880, 620)
        self.move(wid, 300, 200)
        normal = self.geometry_becomes(wid, lambda g: (g.width, g.height) == (880, 620), "normal size")
        self.bed.x.settle(wid)
        normal = self.bed.x.geometry(wid)
        self.set_maximized(wid, True)
        poll(lambda: self.is_maximized(wid), 5, what="maximised")
        self.geometry_becomes(wid, lambda g: g.width > 1800, "maximised size")
        self.bed.x.settle(wid)
        self.quit(app, wid)
        record = self.saved()
        self.assertTrue(record["maximized"], record)
        self.assertEqual((record["width"], record["height"]), (880, 620), record)

        app, wid = self.start()
        poll(lambda: self.is_maximized(wid), 5, what="maximised again after the restart")
        self.set_maximized(wid, False)
        back = self.geometry_becomes(wid, lambda g: (g.width, g.height) == (880, 620),
                                     "the normal size after un-maximising")
        self.assertEqual((back.x, back.y), (normal.x, normal.y), record)
        self.quit(app, wid)

    def test_place_on_a_monitor_that_is_gone_is_left_to_the_system(self):
        # Two monitors side by side; the window is put on the right one.
        self.xrandr("--setmonitor", "IZQ", "960/254x1080/286+0+0", "screen")
        self.xrandr("--setmonitor", "DER", "960/254x1080/286+960+0", "none")
        app, wid = self.start()
        self.bed.x.resize(wid, 700, 600)
        self.move(wid, 1150, 200)
        self.geometry_becomes(wid, lambda g: g.x > 1100 and (g.width, g.height) == (700, 600),
                              "on the right monitor")
        self.bed.x.settle(wid)
        self.quit(app, wid)
        self.assertGreater(self.saved()["x"], 960)

        # The right monitor is unplugged: the size comes back, the place does not.
        self.xrandr("--delmonitor", "DER")
        app, wid = self.start()
        self.geometry_becomes(wid, lambda g: (g.width, g.height) == (700, 600), "the saved size")
        self.bed.x.settle(wid)  # and placed it
        g = self.bed.x.geometry(wid)
        self.assertLess(g.x, 960, f"placed on the monitor that is left: {g}")
        self.quit(app, wid)

    def test_killed_while_saving_never_leaves_an_unreadable_file(self):
        # A save to replace: the folder and a readable file are there.
        app, wid = self.start()
        self.quit(app, wid)
        (path,) = self.state_files()
        temp = lambda name: name.startswith(path.name + ".") and name.endswith(".tmp")
        # The kill lands as each step of the save is seen: before it starts, while
        # the new text is written, once it is whole, once it has taken the name.
        steps = [None, (FileEvents.CREATE, temp), (FileEvents.CLOSE_WRITE, temp),
                 (FileEvents.MOVED_TO, lambda name: name == path.name)]
        for round_, step in enumerate(steps * 2):
            with self.subTest(round=round_), FileEvents(path.parent) as events:
                app, wid = self.start()
                self.move(wid, 100 + 20 * round_, 100)
                self.bed.x.settle(wid)
                self.bed.x.close(wid)  # the exit sequence writes the file...
                if step:
                    events.wait(*step)
                app.signal(signal.SIGKILL)  # ...and this comes in the middle
                app.wait(15)
                app.kill()  # the web engine's helpers too
                (left,) = self.state_files()
                record = json.loads(left.read_text())["principal"]
                self.assertIn(list(record), (STATE_MEMBERS, STATE_MEMBERS + ["scale"]))


def record(width, height, x, y, prev_x, prev_y, maximized=False):
    return {"width": width, "height": height, "x": x, "y": y, "prev_x": prev_x, "prev_y": prev_y,
            "maximized": maximized, "visible": True, "decorated": True, "fullscreen": False}


def as_read_before(saved: dict) -> dict:
    """The record as a version before the scale was saved reads it: the scale
    it gains is the window's own, 1 in the bed."""
    assert saved.get("scale", 1) == 1, saved
    return {k: v for k, v in saved.items() if k != "scale"}


class UntouchedTest(WindowStateCase):
    def state_file(self):
        return self.bed.home / ".config" / "app.varno.escritorio" / ".window-state.json"

    def write_state(self, records: dict):
        f = self.state_file()
        f.parent.mkdir(parents=True, exist_ok=True)
        f.write_text(json.dumps(records, indent=2))

    def test_start_and_quit_without_moving_leave_the_record_as_it_was(self):
        # The placement a restore makes comes back from the desktop later, as moves
        # and resizes of the window: none of them is the user's.
        cases = {
            "normal": record(900, 640, 300, 200, 11, 22),
            "maximised": record(880, 620, 0, 0, 300, 200, maximized=True),
        }
        for what, saved in cases.items():
            with self.subTest(what):
                self.write_state({"principal": saved})
                app, wid = self.start()
                if saved["maximized"]:
                    poll(lambda: self.is_maximized(wid), 5, what="maximised")
                else:
                    self.geometry_becomes(wid, lambda g: (g.width, g.height) == (900, 640),
                                          "the saved size")
                # The close request reaches the program after every configure event
                # of the placement seen above: X delivers them in order.
                self.quit(app, wid)
                self.assertEqual(as_read_before(self.saved()), saved)

    def test_many_records_are_written_back_at_quit(self):
        # Records of windows long gone stay in the file; however many there are,
        # writing them back must not hold up the quit.
        others = {f"ventana-{i}": record(640, 480, i % 1000, i % 700, 0, 0) for i in range(200_000)}
        mine = record(900, 640, 300, 200, 11, 22)
        self.write_state({**others, "principal": mine})
        app, wid = self.start()
        self.geometry_becomes(wid, lambda g: (g.width, g.height) == (900, 640), "the saved size")
        self.quit(app, wid)
        saved = json.loads(self.state_file().read_text())
        self.assertEqual(as_read_before(saved.pop("principal")), mine)
        self.assertEqual(saved, others)

    def test_state_folder_and_file_are_the_users_alone(self):
        # An earlier version left the folder open to all; the user's umask opens
        # what they make to others, as is common.
        config = self.bed.home / ".config"
        folder = config / "app.varno.escritorio"
        folder.mkdir(parents=True, exist_ok=True)
        os.chmod(config, 0o755)
        os.chmod(folder, 0o755)
        old = os.umask(0o022)
        try:
            app, wid = self.start()
        finally:
            os.umask(old)
        mode = lambda p: os.stat(p).st_mode & 0o7777
        self.assertEqual(mode(folder), 0o700, "closed at start")
        self.quit(app, wid)
        self.assertEqual(mode(folder), 0o700)
        self.assertEqual(mode(self.state_file()), 0o600)
        self.assertEqual(mode(config), 0o755, "the user's own folder keeps its mode")



class ScaleTest(WindowStateCase):
    # No window manager to tidy up after the program: where and how large the
    # window comes back is the program's own doing.
    window_manager = False

    def test_window_saved_at_scale_2_comes_back_inside_the_screen_at_scale_1(self):
        screen = self.bed.x.screen_size()
        # Saved at scale 2 on a larger screen: larger than this one at scale 1.
        saved = dict(zip(STATE_MEMBERS, [2360, 1640, 0, 0, 0, 0, False, True, True, False]))
        folder = self.bed.home / ".config" / "app.varno.escritorio"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / ".window-state.json").write_text(json.dumps({"principal": saved}))
        self.assertTrue(saved["width"] > screen[0] or saved["height"] > screen[1], saved)

        app, wid = self.start_at(1)
        g = self.geometry_becomes(wid, lambda g: g.mapped and g.width <= screen[0], "restored")
        self.assertTrue(0 <= g.x and 0 <= g.y and g.x + g.width <= screen[0]
                        and g.y + g.height <= screen[1], f"{g} on {screen}")
        self.quit(app, wid)

    def test_a_size_saved_at_one_scale_comes_back_at_the_same_logical_size_at_another(self):
        # Widths tell: the screen at scale 2 is too short for the window's
        # least height, so heights are the screen's own doing there.
        app, wid = self.start_at(1)
        self.bed.x.resize(wid, 800, 600)
        self.geometry_becomes(wid, lambda g: (g.width, g.height) == (800, 600), "resized at scale 1")
        self.quit(app, wid)
        self.assertEqual((self.saved()["width"], self.saved()["scale"]), (800, 1), self.saved())

        app, wid = self.start_at(2)
        g = self.geometry_becomes(wid, lambda g: g.mapped and g.width == 1600, "800 logical pixels wide at scale 2")
        self.assertLessEqual(g.height, self.bed.x.screen_size()[1], g)
        self.quit(app, wid)
        self.assertEqual((self.saved()["width"], self.saved()["scale"]), (1600, 2), self.saved())

        app, wid = self.start_at(1)
        self.geometry_becomes(wid, lambda g: g.mapped and g.width == 800, "800 wide again at scale 1")
        self.quit(app, wid)

    def start_at(self, scale):
        app = self.bed.start_app(env={"GDK_SCALE": str(scale)})
        wid = app.main_window()
        app.wait_trace("window-shown principal")
        return app, wid


class SmallScreenTest(WindowStateCase):
    """The first window on a screen smaller than its default size: all of it,
    frame included, is on the screen, as large as fits and centred."""

    # Each test says whether a window manager frames and places the window.
    window_manager = False

    def frame_extents(self, wid):
        out = subprocess.run(["xprop", "-id", hex(wid), "_NET_FRAME_EXTENTS"], env=self.bed.env(),
                             capture_output=True, text=True, timeout=10).stdout
        return [int(v) for v in out.split("=")[1].split(",")] if "=" in out else [0, 0, 0, 0]

    def fits(self, framed: bool):
        self.xrandr("--setmonitor", "PEQ", "1280/338x720/190+0+0", "screen")
        app, wid = self.start()
        left, right, top, bottom = (poll(lambda: (lambda e: e if any(e) else None)(self.frame_extents(wid)), 5,
                                         what="the window manager's frame") if framed else (0, 0, 0, 0))

        def fitted(g):
            return (g.x - left >= 0 and g.y - top >= 0 and g.x + g.width + right <= 1280
                    and g.y + g.height + bottom <= 720)
        g = self.geometry_becomes(wid, fitted, "the whole window on the 1280 x 720 screen")
        # As wide as asked, as tall as the screen lets it be, centred across.
        self.assertEqual(g.width, 1180, g)
        self.assertEqual(g.height, 720 - top - bottom, g)
        self.assertLessEqual(abs((g.x - left) - (1280 - (1180 + left + right)) // 2), 2, g)
        # Never smaller than its minimum, which still fits here.
        self.assertEqual(self.bed.x.size_hints(wid).min_size, (420, 560))
        self.quit(app, wid)

    def test_the_first_window_places_itself_on_a_1280_x_720_screen(self):
        self.fits(framed=False)

    def test_framed_by_a_window_manager_the_first_window_fits_a_1280_x_720_screen(self):
        self.bed.start_window_manager()
        self.fits(framed=True)
