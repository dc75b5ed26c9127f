"""Starting the program while it runs brings the running window forward."""
import socket
import subprocess
import time

from bed import BedTestCase, poll


class SecondLaunchTest(BedTestCase):
    window_manager = True  # minimise, activation and stacking as on a desktop

    def wm_state(self, wid) -> str:
        return subprocess.run(["xprop", "-id", hex(wid), "_NET_WM_STATE"], env=self.bed.env(),
                              capture_output=True, text=True, timeout=10).stdout

    def minimise(self, wid) -> None:
        # Once the window manager has handled what the program asked of it on the
        # way up (showing and activating its window), or it would undo this.
        self.bed.x.wm_round_trip()
        subprocess.run(["xdotool", "windowminimize", "--sync", str(wid)], env=self.bed.env(),
                       check=True, timeout=10)

    def test_second_launch_ends_at_once_and_the_first_window_comes_forward(self):
        first = self.bed.start_app()
        wid = first.main_window()
        first.wait_trace("setup-done")
        self.minimise(wid)
        poll(lambda: "_NET_WM_STATE_HIDDEN" in self.wm_state(wid), 5, what="minimised")

        began = time.monotonic()
        second = self.bed.start_app("--uno", "dos")
        self.assertEqual(second.wait(10), 0, second.describe())
        took = time.monotonic() - began
        # It ended before any window, menu or tray icon of its own existed.
        self.assertFalse([l for l in second.trace() if l.startswith(("ready", "window-shown"))],
                         second.trace())
        self.assertEqual(self.bed.x.search(pid=second.pid, visible=False), [])

        poll(lambda: "_NET_WM_STATE_HIDDEN" not in self.wm_state(wid), 5, what="un-minimised")
        poll(lambda: self.bed.x.geometry(wid).mapped, 5, what="shown again")
        poll(lambda: self.bed.x.active_window() == wid, 5, what="focused")
        self.assertTrue(first.running)
        self.assertEqual(self.bed.x.client_windows(), [wid], "still exactly one window")
        self.assertLess(took, 5, "the second launch hands over at once")

    def test_a_client_that_never_sends_holds_no_launch_up(self):
        first = self.bed.start_app()
        wid = first.main_window()
        first.wait_trace("setup-done")
        # The socket is the user's own, in their runtime directory.
        path = self.bed.runtime / "app_varno_escritorio_si.sock"
        self.assertEqual(path.stat().st_mode & 0o777, 0o600)
        self.minimise(wid)
        poll(lambda: "_NET_WM_STATE_HIDDEN" in self.wm_state(wid), 5, what="minimised")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as idle:
            idle.connect(str(path))  # and says nothing, for as long as it likes
            second = self.bed.start_app("--tres")
            self.assertEqual(second.wait(10), 0, second.describe())
            poll(lambda: "_NET_WM_STATE_HIDDEN" not in self.wm_state(wid), 5,
                 what="un-minimised while the idle client is still connected")
            idle.setblocking(False)
            with self.assertRaises(BlockingIOError):  # still open: nobody waited for it to go
                idle.recv(1)
        self.assertEqual(self.bed.x.client_windows(), [wid], "still exactly one window")
