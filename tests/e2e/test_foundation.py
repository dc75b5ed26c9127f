"""First start, the main window, how the process ends, and a failed setup."""
import signal

from bed import BedTestCase, poll
from fake_service import APP_TEXT, APP_TITLE

WIDTH, HEIGHT = 1180, 820
MIN_WIDTH, MIN_HEIGHT = 420, 560
EXIT_SEQUENCE = ["exit-sequence-begin", "exit-sequence-end 0"]


class FirstStartTest(BedTestCase):
    def check_one_centred_window(self, decoration_allowance: int):
        app = self.bed.start_app()
        wid = app.main_window()
        x = self.bed.x

        def placed():
            g = x.geometry(wid)
            return g if (g.width, g.height) == (WIDTH, HEIGHT) else None
        geo = poll(placed, 5, what=f"inner size {WIDTH} x {HEIGHT}")
        self.assertEqual(x.client_windows(), [wid], "exactly one window on screen")
        self.assertEqual(x.title(wid), "VARNO")

        sw, sh = x.screen_size()
        cx, cy = geo.centre
        self.assertLessEqual(abs(cx - sw / 2), 1, f"horizontally centred: {geo}")
        # A window manager's title bar may push the inner area down by its height.
        self.assertLessEqual(cy - sh / 2, decoration_allowance, f"vertically centred: {geo}")
        self.assertGreaterEqual(cy - sh / 2, -1, f"vertically centred: {geo}")

    def test_without_window_manager_the_program_places_it(self):
        self.check_one_centred_window(decoration_allowance=1)

    def test_with_openbox(self):
        self.bed.start_window_manager()
        self.check_one_centred_window(decoration_allowance=40)


class MinimumSizeTest(BedTestCase):
    window_manager = True  # only a window manager enforces the size hints

    def test_cannot_be_made_smaller_than_420_by_560(self):
        app = self.bed.start_app()
        wid = app.main_window()
        x = self.bed.x
        hints = x.size_hints(wid)
        self.assertEqual(hints.min_size, (MIN_WIDTH, MIN_HEIGHT))

        def becomes(w, h):
            return poll(lambda: (lambda g: (g.width, g.height) == (w, h) and g)(x.geometry(wid)),
                        5, what=f"size {w} x {h}")

        # A resize above the minimum goes through, so the refusal below is the minimum at work.
        x.resize(wid, 700, 650)
        becomes(700, 650)
        x.resize(wid, 200, 100)
        becomes(MIN_WIDTH, MIN_HEIGHT)
        x.resize(wid, 300, 900)
        becomes(MIN_WIDTH, 900)


class EndingTest(BedTestCase):
    def assert_clean_exit(self, app, code):
        self.assertEqual(code, 0, app.describe())
        trace = app.main_trace()
        self.assertEqual(trace[-2:], EXIT_SEQUENCE, f"exit sequence ran last: {trace}")
        self.assertEqual(trace.count("exit-sequence-begin"), 1, trace)

    def test_closing_the_window_ends_with_status_0(self):
        app = self.bed.start_app()
        wid = app.main_window()
        app.wait_trace("window-shown principal")
        self.bed.x.close(wid)
        self.assert_clean_exit(app, app.wait(10))

    def test_closing_through_the_window_manager_ends_with_status_0(self):
        self.bed.start_window_manager()
        app = self.bed.start_app()
        wid = app.main_window()
        app.wait_trace("window-shown principal")
        self.bed.x.close_via_wm(wid)
        self.assert_clean_exit(app, app.wait(10))

    def test_termination_signals_run_the_exit_sequence(self):
        # SIGTERM: kill and session logout's second step; SIGHUP: the session ended;
        # SIGINT: Ctrl+C in a terminal.
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                app = self.bed.start_app()
                app.main_window()
                app.wait_trace("window-shown principal")
                app.signal(sig)
                self.assert_clean_exit(app, app.wait(10))


class SetupFailureTest(BedTestCase):
    def test_report_and_abort(self):
        reason = "a window labelled «principal» already exists"
        app = self.bed.start_app(env={"VARNO_E2E_FAIL_SETUP": reason})
        code = app.wait(15)
        self.assertEqual(code, -signal.SIGABRT, app.describe())
        self.assertIn("Failed to setup app: error encountered during setup hook: " + reason,
                      app.stderr)
        trace = app.trace()
        self.assertIn("ready", trace)
        for line in ["window-shown principal", "setup-done", *EXIT_SEQUENCE]:
            self.assertNotIn(line, trace)


class BootScreenTest(BedTestCase):
    def test_boot_screen_reads_connecting_while_the_service_is_silent(self):
        svc = self.bed.service
        svc.hang("/app/manifest.webmanifest")
        self.bed.start_app(accessibility=True, locale="es_ES.UTF-8")
        svc.wait_request("/app/manifest.webmanifest")
        text = self.bed.a11y.wait_text("estado", "Conectando con VARNO…",
                                       url_prefix="varno://localhost/")
        self.assertEqual(text, "Conectando con VARNO…")

    def test_hands_over_to_the_service_app(self):
        svc = self.bed.service
        self.bed.start_app(accessibility=True)
        probe = svc.wait_request("/app/manifest.webmanifest")
        page = svc.wait_request("/app/", after=probe.time)
        self.assertEqual(page.headers["Host"], self.bed.cfg.service_host)
        loaded = svc.wait_report(lambda r: r.get("kind") == "loaded")
        self.assertEqual(loaded["url"], f"https://{self.bed.cfg.service_host}/app/")

        a11y = self.bed.a11y
        app_url = f"https://{self.bed.cfg.service_host}/app/"
        self.assertEqual(a11y.wait_text("e2e-app", APP_TEXT, url_prefix=app_url), APP_TEXT)
        doc = a11y.document(url_prefix=app_url)
        self.assertEqual(a11y.title(doc), APP_TITLE)
