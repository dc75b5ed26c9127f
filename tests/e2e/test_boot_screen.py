"""The boot screen in the real window: the hand-over to the service's application,
the offline state and its retries, its texts per desktop language, the page's
policy as the web engine enforces it, and the logo per colour scheme.

What the page shows is read from the accessibility tree and the screen. Where a
test needs to know what happened inside the page (its history, a network event,
a refused script) a page script added through the test hook reports it to the
fake service's /report."""
import json
import os
import signal
import time

import bed
from bed import BedTestCase, poll
from fake_service import APP_MANIFEST, APP_PAGE, APP_TEXT, DROP, HANG, Response

BOOT = "varno://localhost/"
PROBE = "/app/manifest.webmanifest"

TEXTS = {
    "es": {"conectando": "Conectando con VARNO…",
           "sinRed": "Sin conexión. VARNO se abre en cuanto tu equipo vuelva a tener internet.",
           "reintentar": "Reintentar"},
    "en": {"conectando": "Connecting to VARNO…",
           "sinRed": "No connection. VARNO will open as soon as your computer is back online.",
           "reintentar": "Try again"},
}
ES = TEXTS["es"]

# The boot screen's own time limit for a silent service.
TIMER = 8.0


class BootScreenCase(BedTestCase):
    """Starting the program and reading its boot screen."""

    def setUp(self):
        super().setUp()
        self.svc = self.bed.service
        self.a11y = self.bed.a11y
        self.app_url = f"https://{self.bed.cfg.service_host}/app/"

    def page_script(self, body: str) -> str:
        """A page script for every top-level page with `report(kind, fields)`, which
        POSTs to the fake service. no-cors: the boot screen's origin is a custom
        scheme the service sends no cross-origin permissions to; keepalive: a report
        made just before the page goes away still arrives."""
        return ("(function () {\n"
                "  function report(kind, fields) {\n"
                "    var o = Object.assign({kind: kind, url: location.href}, fields || {});\n"
                f"    fetch('https://{self.bed.cfg.service_host}/report', {{method: 'POST',\n"
                "          mode: 'no-cors', keepalive: true, body: JSON.stringify(o)});\n"
                "  }\n"
                f"{body}\n"
                "})();\n")

    def start(self, env: dict | None = None, script: str | None = None, **kw) -> bed.App:
        env = dict(env or {})
        if script:
            env["VARNO_E2E_USER_SCRIPT"] = self.page_script(script)
        return self.bed.start_app(env=env, accessibility=True, **kw)

    def end(self, app: bed.App) -> None:
        """Ends a run and waits until its web engine is gone too, so the next run is
        a first launch again (and not a second copy handing over to this one)."""
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait(15), 0, app.describe())
        poll(lambda: not bed.processes_in_group(app.pid), 10, what="previous run gone")

    def probes(self, after: float | None = None) -> list:
        return [r for r in self.svc.requests(PROBE) if after is None or r.time >= after]

    def reports(self, kind: str) -> list:
        return [r for r in self.svc.reports() if isinstance(r, dict) and r.get("kind") == kind]

    def wait_report(self, kind: str, timeout: float = 10.0, since: int = 0) -> dict:
        return self.svc.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == kind,
                                    timeout=timeout, since=since)

    def boot_document(self, timeout: float = 15.0):
        return self.a11y.document(timeout=timeout, url_prefix=BOOT)

    def retry_button(self):
        """The retry button as the tree shows it, or None while it is hidden."""
        return self.a11y.node_now("reintentar", self.a11y.Atspi.Role.PUSH_BUTTON, BOOT)

    def wait_status(self, text: str, timeout: float = 15.0) -> str:
        return self.a11y.wait_text("estado", text, timeout=timeout, url_prefix=BOOT)

    def wait_offline(self, texts: dict = ES, timeout: float = 15.0):
        """The offline state: its sentence and a retry button with its label."""
        self.wait_status(texts["sinRed"], timeout)
        button = poll(self.retry_button, 5, what="retry button shown")
        self.assertEqual(self.a11y.text(button), texts["reintentar"])
        return button

    def assert_probing(self, texts: dict = ES) -> None:
        self.wait_status(texts["conectando"], 5)
        self.assertIsNone(self.retry_button(), "the retry button is hidden while a probe runs")

    def wait_service_app(self) -> None:
        """The window shows the service's application (not just that it was fetched)."""
        self.a11y.wait_text("e2e-app", APP_TEXT, url_prefix=self.app_url)


class HandOverTest(BootScreenCase):
    def test_boot_screen_is_not_in_the_back_history(self):
        # On the service's page: its history length, then one step back; a page that
        # is still there a second later was not navigated away from.
        app = self.start(script="""
  if (location.protocol === 'varno:') { report('boot'); return; }
  if (sessionStorage.getItem('back-tried')) { report('app-again'); return; }
  sessionStorage.setItem('back-tried', '1');
  report('history', {length: history.length});
  history.back();
  setTimeout(function () { report('stayed'); }, 1000);""")
        probe = self.svc.wait_request(PROBE)
        self.svc.wait_request("/app/", after=probe.time)
        self.wait_service_app()
        self.assertEqual(self.wait_report("history")["length"], 1)
        self.wait_report("stayed")
        self.assertEqual(len(self.reports("boot")), 1, self.svc.reports())
        self.assertEqual(self.reports("app-again"), [], "going back reloaded the service's page")
        self.assertEqual(len(self.probes()), 1, self.svc.log())
        doc = self.a11y.document(url_prefix=self.app_url)
        self.assertEqual(self.a11y.document_url(doc), self.app_url)
        self.assertTrue(app.running)

    def test_error_answers_count_as_the_service_being_up(self):
        for status in (404, 500, 503):
            with self.subTest(status=status):
                self.svc.answer(PROBE, status)
                t0 = time.monotonic()
                app = self.start()
                probe = self.svc.wait_request(PROBE, after=t0)
                self.svc.wait_request("/app/", after=probe.time)
                self.wait_service_app()
                self.end(app)
                self.svc.reset()


class OfflineTest(BootScreenCase):
    def test_service_down_shows_offline_without_waiting_for_the_timer(self):
        self.svc.stop()
        self.start()
        self.boot_document()
        seen = time.monotonic()
        # A refused connection fails within milliseconds; half the timer is far
        # more than a failed request needs and far less than the timer itself.
        self.wait_offline(timeout=TIMER / 2)
        self.assertLess(time.monotonic() - seen, TIMER / 2)

    def test_silent_service_gives_up_after_8_s(self):
        self.svc.hang(PROBE)
        self.start()
        probe = self.svc.wait_request(PROBE)
        # The status read over and over: the last moment still probing and the first
        # moment offline bracket the switch (each read is timed on its safe side).
        last_probing = None

        def offline_since():
            nonlocal last_probing
            asked = time.monotonic()
            text = self.a11y.text_now("estado", BOOT)
            if text == ES["conectando"]:
                last_probing = asked
            return time.monotonic() if text == ES["sinRed"] else None
        first_offline = poll(offline_since, probe.time + TIMER + 4 - time.monotonic(), interval=0.02,
                             what="the offline text")
        self.assertIsNotNone(last_probing)
        # The probe reaches the service after the page started its timer, by what
        # a new TLS connection takes (half a second when the other tests load the
        # machine); reading the tree lags a little behind the page. Giving up on
        # anything but the 8 s timer would come far earlier than this bound.
        self.assertGreater(last_probing - probe.time, TIMER - 0.8, "gave up before the timer")
        self.assertLess(first_offline - probe.time, TIMER + 1.5, "gave up late")
        self.wait_offline(timeout=2)


class RetryTest(BootScreenCase):
    def test_retry_button_probes_again(self):
        self.svc.stop()
        self.start()
        button = self.wait_offline()
        self.svc.start()
        self.svc.hang(PROBE)
        pressed = time.monotonic()
        self.a11y.press(button)
        probe = self.svc.wait_request(PROBE, after=pressed, timeout=5)
        self.assert_probing()

        # The service goes away mid-probe, comes back, and the next click hands over.
        self.svc.stop()
        button = self.wait_offline()
        self.svc.reset()
        self.svc.start()
        pressed = time.monotonic()
        self.a11y.press(button)
        probe = self.svc.wait_request(PROBE, after=pressed, timeout=5)
        self.svc.wait_request("/app/", after=probe.time)
        self.wait_service_app()
        self.assertEqual(len(self.probes()), 2, self.svc.log())

    def test_network_back_probes_again_unless_a_probe_runs(self):
        # Each probe the page makes is reported with whether the network coming
        # back made it (the page's own listener runs within the event's dispatch),
        # and the count of probes once every handler of "online" has run.
        network_events = """
  if (location.protocol !== 'varno:') return;
  var inOnline = false, probes = 0;
  addEventListener('online', function () {
    inOnline = true;
    setTimeout(function () { inOnline = false; report('online', {probes: probes}); }, 0);
  });
  addEventListener('offline', function () { report('offline'); });
  var plain = window.fetch;
  window.fetch = function (url) {
    if (String(url).endsWith('manifest.webmanifest')) {
      probes++;
      report('probe', {online: inOnline});
    }
    return plain.apply(this, arguments);
  };"""
        # Started without a default route, so the network comes back while the
        # first probe hangs, well inside its timer.
        self.bed.default_route(False)
        self.svc.hang(PROBE)
        self.start(script=network_events)
        self.svc.wait_request(PROBE)
        self.bed.default_route(True)
        self.assertEqual(self.wait_report("online")["probes"], 1, "a second probe while one ran")
        self.assertEqual(len(self.probes()), 1, self.svc.log())
        self.assert_probing()

        # Offline now (the probe's connection is dropped, so the page's own
        # retries fail too); the network drops and comes back, and that probes.
        self.svc.route(PROBE, lambda req: DROP)
        self.svc.reset()
        self.wait_offline()
        seen = self.svc.report_count()
        self.bed.default_route(False)
        self.wait_report("offline", since=seen)
        seen = self.svc.report_count()
        self.bed.default_route(True)
        self.wait_report("online", since=seen)
        self.svc.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == "probe" and r.get("online"),
                             since=seen)
        # The service answers again: the next probe hands over (the engine may
        # still be retrying the dropped one, so the button may be gone already).
        self.svc.route(PROBE, body=APP_MANIFEST, content_type="application/manifest+json")
        button = self.retry_button()
        if button is not None:
            try:
                self.a11y.press(button)
            except Exception:  # noqa: BLE001  (the page left under the press)
                pass
        self.wait_service_app()


class ByItselfTest(BootScreenCase):
    def test_offline_it_opens_the_service_by_itself_once_the_service_is_back(self):
        self.svc.stop()
        self.start()
        self.wait_offline()
        back = time.monotonic()
        self.svc.start()
        # Its pauses grow to a minute at most; the first is far shorter.
        probe = self.svc.wait_request(PROBE, after=back, timeout=40)
        self.svc.wait_request("/app/", after=probe.time)
        self.wait_service_app()

    def test_a_service_page_that_fails_to_load_is_retried_with_growing_pauses(self):
        # The manifest answers, the page's body is cut short: each hand-over fails.
        cut = Response(200, APP_PAGE, {"Content-Type": "text/html; charset=utf-8"}, cut_at=40)
        self.svc.route("/app/", cut)
        self.start(timeout=55)
        loads = [self.svc.wait_request("/app/", timeout=15)]
        # Between its hand-overs the boot screen says it is offline, with its retry.
        self.wait_offline()
        # It keeps trying, each pause longer than the one before (2, 4, 8 s: the
        # fourth load comes some 14 s after the first).
        while len(loads) < 4:
            loads.append(self.svc.wait_request("/app/", after=loads[-1].time + 0.001, timeout=30))
        pauses = [b.time - a.time for a, b in zip(loads, loads[1:])]
        for shorter, longer in zip(pauses, pauses[1:]):
            self.assertGreater(longer, shorter, f"growing pauses: {pauses}\n{self.svc.log()}")
        # The page is whole again; the retry does not wait for the pause.
        self.svc.route("/app/", body=APP_PAGE, content_type="text/html; charset=utf-8")
        button = self.wait_offline()
        pressed = time.monotonic()
        self.a11y.press(button)
        self.svc.wait_request("/app/", after=pressed, timeout=5)
        self.wait_service_app()


class FreshProbeTest(BootScreenCase):
    def test_a_cached_answer_never_stands_in_for_the_service(self):
        # The service lets its manifest be kept for a day. The page's own fetch of it
        # fills the engine's cache (its second fetch is answered from there), while
        # the probe hangs; the retry's probe must still reach the service, unconditionally.
        cacheable = Response(200, APP_MANIFEST, {
            "Content-Type": "application/manifest+json", "Cache-Control": "public, max-age=86400",
            "ETag": '"v1"', "Last-Modified": "Mon, 02 Jan 2023 10:00:00 GMT"})
        self.svc.route(PROBE, lambda req: HANG if req.headers["Cache-Control"] else cacheable)
        self.start(script=f"""
  if (location.protocol !== 'varno:') return;
  var url = '{self.app_url}manifest.webmanifest';
  // The engine stores the first answer a moment after handing it to the page.
  fetch(url, {{mode: 'no-cors'}})
    .then(function () {{ return new Promise(function (done) {{ setTimeout(done, 300); }}); }})
    .then(function () {{ return fetch(url, {{mode: 'no-cors'}}); }})
    .then(function () {{ report('cached'); }});""")
        self.wait_report("cached")
        plain = [r for r in self.probes() if not r.headers["Cache-Control"]]
        self.assertEqual(len(plain), 1, f"the engine's cache is in use:\n{self.svc.log()}")

        self.svc.stop()
        button = self.wait_offline()
        self.svc.route(PROBE, cacheable)
        self.svc.start()
        pressed = time.monotonic()
        self.a11y.press(button)
        probe = self.svc.wait_request(PROBE, after=pressed, timeout=5)
        self.svc.wait_request("/app/", after=probe.time)
        probes = [r for r in self.probes() if r not in plain]
        self.assertEqual(len(probes), 2, self.svc.log())
        for p in probes:
            self.assertEqual(p.headers["Cache-Control"], "no-cache")
            self.assertIsNone(p.headers["If-None-Match"])
            self.assertIsNone(p.headers["If-Modified-Since"])


class LanguageTest(BootScreenCase):
    def test_texts_follow_the_desktop_language(self):
        # The web view's language comes from the desktop's locale settings; the
        # program maps them itself, so a locale without installed data still counts.
        cases = [
            ("en_US without locale data", {"LANG": "en_US.UTF-8"}, None, "en"),
            ("LANGUAGE list first", {"LANG": "es_ES.UTF-8", "LANGUAGE": "en_GB:es"}, None, "en"),
            ("es_ES with locale data", {}, "es_ES.UTF-8", "es"),
            ("es_ES without locale data", {"LANG": "es_ES.UTF-8"}, None, "es"),
            ("fr_FR", {"LANG": "fr_FR.UTF-8"}, None, "es"),
            ("C.UTF-8", {"LANG": "C.UTF-8"}, None, "es"),
            # No desktop language at all: the product's own, not the engine's en-US.
            ("nothing set", {"LANG": None}, None, "es"),
        ]
        for name, env, locale, lang in cases:
            with self.subTest(name):
                texts = TEXTS[lang]
                self.svc.hang(PROBE)
                t0 = time.monotonic()
                app = self.start(env=env, locale=locale)
                self.svc.wait_request(PROBE, after=t0)
                self.assert_probing(texts)
                self.svc.stop()  # cuts the hung probe: offline at once
                self.wait_offline(texts)
                self.end(app)
                self.svc.reset()
                self.svc.start()


class PolicyTest(BootScreenCase):
    def test_an_inline_script_inserted_into_the_boot_screen_does_not_run(self):
        # The inserted script would report through a connection the policy allows
        # (the probe's origin); the page script's own report shows the path works.
        self.svc.hang(PROBE)
        self.start(script="""
  if (location.protocol !== 'varno:') return;
  addEventListener('securitypolicyviolation', function (e) {
    report('violation', {directive: e.violatedDirective});
  });
  document.addEventListener('DOMContentLoaded', function () {
    var s = document.createElement('script');
    s.textContent = "document.documentElement.dataset.inline = 'ran'; " +
                    "fetch('https://%s/report', {method: 'POST', mode: 'no-cors', " +
                    "body: JSON.stringify({kind: 'inline'})});";
    document.body.appendChild(s);
    // An inserted script that may run has run by the time it is in the document.
    report('control', {inline: document.documentElement.dataset.inline || null});
  });""" % self.bed.cfg.service_host)
        # The page's own script file runs (it makes the probe), and reaches the service.
        self.svc.wait_request(PROBE)
        self.assertIsNone(self.wait_report("control")["inline"], "the inserted script ran")
        # The script's refusal (the bridge's first fetch of its scheme is refused
        # by connect-src too, before it takes the posted channel).
        violation = self.svc.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == "violation"
                                         and r.get("directive", "").startswith("script-src"), timeout=10)
        self.assertTrue(violation["directive"].startswith("script-src"), violation)
        self.assertEqual(self.reports("inline"), [], json.dumps(self.svc.reports()))


class LogoTest(BootScreenCase):
    def test_logo_follows_the_colour_scheme(self):
        # (scheme, environment, page background, what a logo pixel looks like)
        dark_mark = lambda c: max(c) < 0x40
        light_mark = lambda c: min(c) > 0xE0
        cases = [
            ("light", {}, (0xFA, 0xF8, 0xF3), dark_mark),
            ("dark", {"GTK_THEME": "Adwaita:dark"}, (0x0B, 0x0B, 0x0B), light_mark),
        ]
        for scheme, env, background, mark in cases:
            with self.subTest(scheme):
                self.svc.hang(PROBE)
                t0 = time.monotonic()
                app = self.start(env=env)
                self.svc.wait_request(PROBE, after=t0)
                wid = app.main_window()
                doc = self.boot_document()
                img = self.a11y.nodes(doc, self.a11y.Atspi.Role.IMAGE)[0]
                self.assertEqual(self.a11y.text(img), "VARNO")
                x, y, w, h = self.a11y.extents(img)
                self.assertEqual((w // 2, h // 2), (48, 48), "drawn in a 96 x 96 box")
                # The mark covers a good part of its box once the image has been drawn.
                poll(lambda: self.bed.x.pixels(x, y, w, h).count(mark) > w * h // 10, 5,
                     what=f"{scheme} logo drawn")
                g = self.bed.x.geometry(wid)
                # Near the bottom corner: the menu bar holds the window's top.
                self.assertEqual(self.bed.x.pixels(g.x + 4, g.y + g.height - 4, 1, 1).at(0, 0), background)
                self.end(app)
                self.svc.reset()


class BackToBootScreenTest(BootScreenCase):
    """When the service cannot be shown after the hand-over, the window goes back
    to the boot screen, which says it is offline and waits, instead of showing
    the engine's error page."""

    def test_the_page_failing_to_load_or_its_process_ending_brings_the_boot_screen_back(self):
        # The service page reloads itself once the service stops answering, as a
        # user who presses reload while offline does.
        app = self.start(script=(
            "if (location.protocol === 'https:') {"
            " report('service');"
            " const t = setInterval(() => fetch('/app/manifest.webmanifest', {cache: 'no-store'})"
            "   .catch(() => { clearInterval(t); location.reload(); }), 300); }"))
        self.wait_report("service", timeout=15)
        self.svc.stop()
        self.wait_offline()
        # Back up: the boot screen's retry hands over again.
        self.svc.start()
        self.a11y.press(poll(self.retry_button, 5, what="retry button"))
        since = len(self.svc.reports())
        self.wait_report("service", timeout=15, since=since)
        # The page's process ends: the boot screen again, which hands over after its pause.
        web = [p for p in bed.processes_in_group(app.pid) if "WebKitWebProcess" in _cmdline(p)]
        self.assertTrue(web, "a web process runs")
        loads = len(self.svc.requests("/app/"))
        for p in web:
            os.kill(p, signal.SIGKILL)
        poll(lambda: len(self.svc.requests("/app/")) > loads, 15, what="the service page shown again")
        self.end(app)


def _cmdline(pid: int) -> str:
    try:
        return open(f"/proc/{pid}/cmdline", "rb").read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""
