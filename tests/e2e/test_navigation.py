"""The window stays on the service: other sites, mail and telephone links go to
the user's own programs (here a captured default handler), frames of other sites
are not loaded, scripted windows never open in the program, and only the
service's pages get the device location."""
import json
import os
import signal
import stat
from pathlib import Path

import bed
from bed import BedTestCase, poll
from fake_service import Response

CAPTURE = """#!/bin/sh
printf '%s\\n' "$1" >> "{log}"
"""


def page(body: str, script: str = "") -> bytes:
    return (f"<!doctype html><html lang=es><head><meta charset=utf-8><title>Servicio</title></head>"
            f"<body>{body}<script>{script}</script></body></html>").encode()


class NavigationCase(BedTestCase):
    def setUp(self):
        super().setUp()
        self.svc = self.bed.service
        self.host = self.bed.cfg.service_host
        self.opened_log = self.bed.home / "opened.log"
        self.install_handler()

    def install_handler(self) -> None:
        """A default program for web, mail and telephone addresses that writes down
        each address it is given, as the user's browser would open it."""
        apps = self.bed.home / ".local/share/applications"
        apps.mkdir(parents=True, exist_ok=True)
        script = self.bed.home / "capture.sh"
        script.write_text(CAPTURE.format(log=self.opened_log))
        script.chmod(0o755)
        (apps / "captura.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Captura\n"
            f"Exec={script} %u\nNoDisplay=true\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
            "x-scheme-handler/tel;\n")
        config = self.bed.home / ".config"
        config.mkdir(parents=True, exist_ok=True)
        (config / "mimeapps.list").write_text(
            "[Default Applications]\n" + "".join(
                f"x-scheme-handler/{s}=captura.desktop\n" for s in ("http", "https", "mailto", "tel")))

    def opened(self) -> list[str]:
        return self.opened_log.read_text().splitlines() if self.opened_log.exists() else []

    def wait_opened(self, address: str, timeout: float = 10.0) -> None:
        poll(lambda: address in self.opened(), timeout, what=f"{address} handed to the default handler")

    def serve_app(self, body: str, script: str = "") -> None:
        self.svc.route("/app/", body=page(body, script), content_type="text/html; charset=utf-8")

    def start(self, script: str | None = None) -> bed.App:
        env = {}
        if script:
            env["VARNO_E2E_USER_SCRIPT"] = script
        app = self.bed.start_app(env=env)
        app.main_window()
        return app

    def loaded(self, path: str, app: bed.App) -> int:
        return len([r for r in self.svc.requests(path) if r.time >= app.started])

    def end(self, app: bed.App) -> None:
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait(15), 0, app.describe())


class PolicyTest(NavigationCase):
    def test_links_and_redirects_out_of_the_service_go_to_the_users_programs(self):
        self.svc.route("/fuera", lambda req: Response(302, b"", {"Location": "https://example.org/destino?a=1"}))
        self.serve_app(
            '<a id=m href="mailto:soporte@varno.test?subject=Hola">m</a>'
            '<a id=t href="tel:+34600000000">t</a>'
            '<a id=h href="http://' + self.host + '/app/claro">h</a>'
            '<a id=r href="/fuera">r</a>',
            "setTimeout(() => { for (const id of ['m', 't', 'h', 'r']) document.getElementById(id).click(); }, 100);"
            "setTimeout(() => fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'still', url: location.href})}), 1500);")
        app = self.start()
        for address in ("mailto:soporte@varno.test?subject=Hola", "tel:+34600000000",
                        f"http://{self.host}/app/claro", "https://example.org/destino?a=1"):
            self.wait_opened(address)
        still = self.svc.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == "still", timeout=10)
        self.assertEqual(still["url"], f"https://{self.host}/app/", "the window stays on its page")
        self.assertEqual(self.svc.requests("/app/claro"), [], "the service is never loaded in the clear")
        self.end(app)

    def test_frames_of_other_sites_are_not_loaded_and_local_frames_open_nothing(self):
        self.svc.route("/marco", body=page("<p>marco</p>"), content_type="text/html")
        self.serve_app(
            '<iframe src="https://example.org/incrustado"></iframe>'
            '<iframe src="about:blank"></iframe>'
            '<iframe src="data:text/html,hola"></iframe>'
            '<iframe src="file:///etc/hostname"></iframe>'
            '<iframe src="/marco"></iframe>',
            "setTimeout(() => fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'done'})}), 1500);")
        app = self.start()
        self.wait_opened("https://example.org/incrustado")
        self.svc.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == "done", timeout=10)
        self.assertEqual(self.loaded("/marco", app), 1, "a frame of the service itself loads")
        self.assertEqual(self.opened(), ["https://example.org/incrustado"], "nothing else is opened")
        self.end(app)

    def test_scripted_windows_open_nothing_in_the_program(self):
        self.bed.start_window_manager()
        self.svc.route("/otra", body=page("<p>otra</p>"), content_type="text/html")
        self.serve_app(
            '<button id=b style="position:fixed;inset:0;width:100%;height:100%">abrir</button>',
            "let n = 0; document.getElementById('b').onclick = () => { const k = n++;"
            "  window.open(k ? 'https://" + self.host + "/otra' : 'https://example.org/ventana');"
            "  fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'clicked', n: k})}); };"
            "fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'ready'})});")
        app = self.start()
        wid = app.main_window()
        self.svc.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == "ready", timeout=15)
        x = self.bed.x
        for n in (0, 1):
            g = x.geometry(wid)
            x._run("xdotool", "mousemove", "--window", str(wid), str(g.width // 2), str(g.height // 2),
                   "click", "1")
            self.svc.wait_report(lambda r, n=n: isinstance(r, dict) and r.get("kind") == "clicked" and r.get("n") == n,
                                 timeout=10)
        self.wait_opened("https://example.org/ventana")
        self.assertEqual(len(x.client_windows()), 1, "one window only")
        self.assertEqual(self.loaded("/otra", app), 0, "a window to the service host opens nothing")
        self.assertEqual(self.opened(), ["https://example.org/ventana"])
        self.end(app)


class LocationTest(NavigationCase):
    SCRIPT = ("(function () {"
              " if (!navigator.geolocation) return;"
              " navigator.geolocation.getCurrentPosition("
              "  () => report(0), e => report(e.code), {timeout: 3000});"
              " function report(code) {"
              "  fetch('https://%s/report', {method: 'POST', mode: 'no-cors', keepalive: true,"
              "   body: JSON.stringify({kind: 'location', url: location.href, code})}); }"
              "})();")

    def test_the_service_gets_the_location_without_a_prompt_and_the_boot_screen_does_not(self):
        app = self.start(self.SCRIPT % self.host)
        def report(prefix):
            return self.svc.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == "location"
                                        and r.get("url", "").startswith(prefix), timeout=15)
        boot = report("varno://")
        self.assertEqual(boot["code"], 1, "the boot screen is refused: PERMISSION_DENIED")
        service = report(f"https://{self.host}/")
        # Granted; without a location service on this machine the position itself
        # may still be unavailable (2) or late (3), but never refused (1).
        self.assertNotEqual(service["code"], 1, service)
        self.end(app)


class LinkTest(NavigationCase):
    """The link script: links meant for another window go to the user's programs
    through the bridge, whatever element inside them is clicked."""

    def test_a_real_click_on_a_blank_link_opens_that_address_and_the_window_stays(self):
        self.bed.start_window_manager()
        self.serve_app(
            '<a id=l target=_blank href="https://example.org/ruta?q=1#f" '
            'style="position:fixed;inset:0;display:block;width:100%;height:100%">enlace</a>',
            "fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'ready'})});"
            "setInterval(() => fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'here', url: location.href})}), 500);")
        app = self.start()
        wid = app.main_window()
        self.svc.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == "ready", timeout=15)
        g = self.bed.x.geometry(wid)
        self.bed.x._run("xdotool", "mousemove", "--window", str(wid), str(g.width // 2), str(g.height // 2),
                        "click", "1")
        self.wait_opened("https://example.org/ruta?q=1#f")
        since = len(self.svc.reports())
        here = self.svc.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == "here", timeout=10, since=since)
        self.assertEqual(here["url"], f"https://{self.host}/app/", "the window stays on its page")
        self.assertEqual(len(self.bed.x.client_windows()), 1)
        self.end(app)

    def test_what_the_script_takes_and_what_it_leaves(self):
        # Clicks as the page's own script makes them (the listener is the same).
        click = ("function click(el, opts) { el.dispatchEvent(new MouseEvent('click', Object.assign("
                 "{bubbles: true, composed: true, cancelable: true, button: 0}, opts || {}))); }")
        self.serve_app(
            '<a id=img target=_blank href="https://example.org/imagen"><img id=i alt=i src="data:,"></a>'
            '<a id=sh target=_blank href="https://example.org/sombra"><span id=host></span></a>'
            '<a id=svc target=_blank href="/otra">servicio</a>'
            '<a id=ctrl href="https://example.org/control">c</a>'
            '<a id=prevented target=_blank href="https://example.org/prevenido">p</a>'
            '<a id=meta target=_blank href="https://example.org/meta">m</a>'
            '<a id=middle target=_blank href="https://example.org/medio">m</a>'
            '<a id=blob target=_blank href="blob:https://' + self.host + '/0f2a">b</a>'
            '<a id=mail target=_blank href="mailto:ana@example.org">m</a>',
            click +
            "const host = document.getElementById('host').attachShadow({mode: 'open'});"
            "host.innerHTML = '<b id=inner>dentro</b>';"
            "document.getElementById('prevented').addEventListener('click', e => e.preventDefault());"
            "const b = window.__VARNO_PUENTE__;"
            "function call(name, args) { return b.invoke('plugin:opener|open_url', args).then("
            "  () => fetch('/report', {method: 'POST', body: JSON.stringify({kind: name, ok: true})}),"
            "  e => fetch('/report', {method: 'POST', body: JSON.stringify({kind: name, error: String(e)})})); }"
            "window.addEventListener('load', () => {"
            "  click(document.getElementById('prevented'));"
            "  click(document.getElementById('meta'), {metaKey: true});"
            "  click(document.getElementById('middle'), {button: 1});"
            "  click(document.getElementById('blob'));"
            "  click(document.getElementById('i'));"
            "  click(host.getElementById('inner'));"
            "  click(document.getElementById('svc'));"
            "  click(document.getElementById('ctrl'), {ctrlKey: true});"
            "  click(document.getElementById('mail'));"
            "  call('file', {url: 'file:///etc/passwd'});"
            "  call('with', {url: 'https://example.org/con', with: 'firefox.desktop'});"
            "  call('none', {});"
            "});")
        app = self.start()
        for address in ("https://example.org/imagen", "https://example.org/sombra", f"https://{self.host}/otra",
                        "https://example.org/control", "mailto:ana@example.org"):
            self.wait_opened(address)
        def report(kind):
            return self.svc.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == kind, timeout=10)
        self.assertEqual(report("file")["error"], "Not allowed to open url file:///etc/passwd")
        self.assertEqual(report("with")["error"], "Not allowed to open url https://example.org/con with firefox.desktop")
        self.assertEqual(report("none")["error"], "command open_url missing required key url")
        opened = self.opened()
        for left in ("https://example.org/prevenido", "https://example.org/blob"):
            self.assertNotIn(left, opened)
        self.assertEqual(self.loaded("/otra", app), 0, "the service link opens outside, not here")
        # Command-click and the middle button are the web view's own: what they
        # do (a new window refused, or opened by the policy) is not the script's.
        self.end(app)


class NewWindowActionTest(NavigationCase):
    def test_a_form_aimed_at_a_new_window_goes_through_the_policy(self):
        # The link script only takes links: a form with target "_blank" reaches
        # the web view's new-window decision, where the policy opens it outside.
        self.serve_app(
            '<form target=_blank action="https://example.org/buscar"><input name=q value=hola>'
            '<button id=enviar>enviar</button></form>',
            "fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'ready'})});"
            "setInterval(() => fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'here', url: location.href})}), 500);")
        app = self.bed.start_app(accessibility=True)
        app.main_window()
        self.svc.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == "ready", timeout=15)
        a = self.bed.a11y
        button = poll(lambda: a.node_now("enviar", a.Atspi.Role.PUSH_BUTTON, f"https://{self.host}/"), 15,
                      what="the form's button")
        a.press(button)
        self.wait_opened("https://example.org/buscar?q=hola")
        since = len(self.svc.reports())
        here = self.svc.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == "here", timeout=10, since=since)
        self.assertEqual(here["url"], f"https://{self.host}/app/", "the window stays on its page")
        self.assertEqual(len(self.bed.x.client_windows()), 1)
        self.end(app)


class StandardAddressTest(NavigationCase):
    """Addresses as the engine writes them (raw "|", "[", "]", "^" in queries and
    paths) are the service's own or the world's like any other."""

    def test_the_engines_address_forms_load_open_and_keep_their_trust(self):
        def report(kind):
            # keepalive: the page moves on at once, and the report must outlive it
            return ("fetch('/report', {method: 'POST', keepalive: true,"
                    " body: JSON.stringify({kind: '%s', url: location.href})});" % kind)
        # /app/ moves on to /app/?q=a|b, which moves on to /app/otra?f[x]=1.
        self.serve_app("<p>app</p>",
                       "if (!location.search) location.assign('/app/?q=a|b');"
                       "else { " + report("q") + " location.assign('/app/otra?f[x]=1'); }")
        self.svc.route("/app/otra", body=page(
            '<a id=blank target=_blank href="https://example.org/?q=a|b">b</a>'
            '<a id=plain href="https://example.org/p[1]^x">p</a>',
            report("otra") +
            "const b = window.__VARNO_PUENTE__;"
            "b.invoke('plugin:opener|open_url', {url: 'https://example.org/r?s=a|b&t[0]=^'}).then("
            "  () => fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'open_url', ok: true})}),"
            "  e => fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'open_url', error: String(e)})}));"
            "b.invoke('plugin:opener|open_url', {url: ' HTTPS://Example.ORG/a b'});"
            "navigator.geolocation.getCurrentPosition(() => done(0), e => done(e.code), {timeout: 3000});"
            "function done(code) {"
            "  fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'location', code})});"
            "  document.getElementById('blank').click();"
            "  document.getElementById('plain').click(); }"), content_type="text/html; charset=utf-8")
        app = self.start()
        def wait(kind):
            return self.svc.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == kind, timeout=15)
        self.assertEqual(wait("q")["url"], f"https://{self.host}/app/?q=a|b")
        self.assertEqual(wait("otra")["url"], f"https://{self.host}/app/otra?f[x]=1")
        self.assertEqual(wait("open_url"), {"kind": "open_url", "ok": True})
        # Granted without a prompt; the position itself may be missing here (2)
        # or late (3), but the page is never refused (1).
        self.assertNotEqual(wait("location")["code"], 1)
        self.wait_opened("https://example.org/r?s=a|b&t[0]=^")
        # What leaves is what the permission patterns judged: the parser's form.
        self.wait_opened("https://example.org/a%20b")
        self.wait_opened("https://example.org/?q=a|b")
        poll(lambda: any(a in self.opened() for a in ("https://example.org/p[1]^x", "https://example.org/p[1]%5Ex")),
             10, what="the plain link handed to the default handler")
        self.assertEqual(len(self.svc.requests("/app/otra")), 1, "the window stays on its page")
        self.end(app)
