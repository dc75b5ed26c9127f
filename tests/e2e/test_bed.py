"""The bed itself: every later test trusts these to behave as stated."""
import http.client
import json
import ssl
import subprocess
import time

from bed import BedTestCase, AppTimeout, poll, processes_in_group


class ServiceTest(BedTestCase):
    def curl(self, url, *extra, timeout=5):
        """(exit code, HTTP status) of a request made through libcurl's system trust."""
        r = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                            "--max-time", str(timeout), *extra, url],
                           capture_output=True, text=True, timeout=timeout + 5)
        return r.returncode, int(r.stdout or 0)

    def test_names_resolve_and_the_certificate_is_trusted(self):
        host = self.bed.cfg.service_host
        for url in (f"https://{host}/app/", f"https://www.{host}/app/manifest.webmanifest"):
            with self.subTest(url=url):
                self.assertEqual(self.curl(url), (0, 200))
        other = self.bed.add_service(["otro.test"], address="127.0.0.3")
        self.assertEqual(self.curl("https://otro.test/nada"), (0, 404))
        self.assertEqual([r.path for r in other.requests()], ["/nada"])

    def test_requests_are_recorded_and_reports_collected(self):
        svc = self.bed.service
        before = time.monotonic()
        url = f"https://{self.bed.cfg.service_host}"
        self.curl(url + "/app/manifest.webmanifest?x=1", "-H", "Cache-Control: no-cache")
        self.curl(url + "/report", "-H", "Content-Type: application/json",
                  "--data", json.dumps({"kind": "probe", "n": 1}))
        got = svc.wait_request("/app/manifest.webmanifest")
        self.assertEqual(got.path, "/app/manifest.webmanifest?x=1")
        self.assertEqual(got.headers["cache-control"], "no-cache")
        self.assertGreaterEqual(got.time, before)
        self.assertEqual(svc.wait_report(lambda r: r["kind"] == "probe"), {"kind": "probe", "n": 1})
        self.assertEqual(svc.requests("/report")[0].method, "POST")

    def test_steering_answers(self):
        svc = self.bed.service
        url = f"https://{self.bed.cfg.service_host}/app/"
        svc.answer("/app/", 503)
        self.assertEqual(self.curl(url), (0, 503))
        svc.answer("*", 418)
        self.assertEqual(self.curl(url + "x"), (0, 418))
        self.assertEqual(self.curl(url), (0, 503), "a path's own answer beats the wildcard")
        svc.hang("/app/")
        self.assertEqual(self.curl(url, timeout=1)[0], 28, "accepted, never answered")
        self.assertEqual(len(svc.requests("/app/")), 3, "a hung request is still recorded")
        svc.reset()
        self.assertEqual(self.curl(url), (0, 200))

    def test_stop_cuts_open_connections_and_start_brings_it_back(self):
        svc = self.bed.service
        host = self.bed.cfg.service_host
        ctx = ssl.create_default_context()
        conn = http.client.HTTPSConnection(host, 443, context=ctx, timeout=5)
        conn.request("GET", "/app/")
        self.assertEqual(conn.getresponse().read()[:15], b"<!doctype html>")
        svc.stop()
        with self.assertRaises((OSError, http.client.HTTPException)):
            conn.request("GET", "/app/")  # the same keep-alive connection
            conn.getresponse()
        self.assertEqual(self.curl(f"https://{host}/app/")[0], 7, "connection refused")
        svc.start()
        self.assertEqual(self.curl(f"https://{host}/app/"), (0, 200))


class HelpersTest(BedTestCase):
    def test_notification_server_records_calls(self):
        server = self.bed.start_notification_server()
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                        "--object-path", "/org/freedesktop/Notifications", "--method",
                        "org.freedesktop.Notifications.Notify", "varno", "0", "", "Título",
                        "Cuerpo", "[]", "{}", "5000"], check=True, capture_output=True, timeout=10)
        (call,) = server.calls("Notify")
        self.assertEqual([str(a) for a in call[:5]], ["varno", "0", "", "Título", "Cuerpo"])


class BoundsTest(BedTestCase):
    def test_a_program_that_ignores_sigterm_is_killed_3_s_after_its_bound(self):
        app = self.bed.start_app("-c", "trap '' TERM; sleep 60 & sleep 60", program="/bin/sh",
                                 timeout=1)
        began = time.monotonic()
        with self.assertRaises(AppTimeout):
            app.wait(20)
        self.assertLess(time.monotonic() - began, 6)
        self.assertEqual(app.proc.returncode, -9)
        # Killed, they are gone once the kernel has ended them.
        poll(lambda: not processes_in_group(app.pid), 10, what="its children gone with it")
