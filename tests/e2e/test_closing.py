"""Closing with an unsent draft, as a chat user does: Ctrl+W, the title-bar
close and Ctrl+Q ask the page first; a page that holds its draft gets the
program's leave-page question, the program stays when the user says so and
ends (through the whole exit sequence) when the user leaves. A termination
signal asks nothing. Every exit leaves the toolkit silent: no window is torn
down under a web view that still points into it."""
import signal
import subprocess

from test_menus import MenuCase
from test_webview_language import WebViewCase

QUESTION = "¿Quieres salir de esta página?"

DRAFT = """<!doctype html><html lang=es><head><meta charset=utf-8><title>Servicio</title></head>
<body><textarea id=borrador autofocus></textarea><script>
const report = (o) => fetch('/report', {method: 'POST', keepalive: true, body: JSON.stringify(o)});
const draft = document.getElementById('borrador');
draft.addEventListener('input', () => report({kind: 'typed', text: draft.value}));
addEventListener('beforeunload', (e) => {
  if (!draft.value) return;
  e.preventDefault();
  e.returnValue = '';
  report({kind: 'asked'});
});
addEventListener('load', () => report({kind: 'ready'}));
</script></body></html>"""


class CloseCase(MenuCase, WebViewCase):
    def start_with_draft(self):
        self.svc.route("/app/", body=DRAFT, content_type="text/html; charset=utf-8")
        since = len(self.svc.reports())
        app = self.app = self.bed.start_app(accessibility=True)
        self.wid = app.main_window()
        self.wait_report("ready", since=since)
        self.keys()
        subprocess.run(["xdotool", "type", "--delay", "30", "hola"], env=self.bed.env(), check=True, timeout=10)
        self.svc.wait_report(lambda r: isinstance(r, dict) and r.get("text") == "hola", timeout=15, since=since)
        return app

    def silent_toolkit(self, app) -> None:
        for complaint in ("invalid unclassed pointer", "CRITICAL", "assertion"):
            self.assertNotIn(complaint, app.stderr, app.describe())


class CloseAsksThePageTest(CloseCase):
    window_manager = True

    def test_each_way_of_closing_asks_and_ends_only_when_the_user_leaves(self):
        ways = {
            "ctrl+w": lambda: self.keys("ctrl+w"),
            "title-bar close": lambda: self.bed.x.close_via_wm(self.wid),
            "ctrl+q": lambda: self.keys("ctrl+q"),
        }
        for name, close in ways.items():
            with self.subTest(name):
                loads = len(self.svc.requests("/app/"))
                app = self.start_with_draft()
                since = len(self.svc.reports())
                close()
                win, labels, buttons = self.wait_dialog(QUESTION)
                self.assertEqual(win.get_name(), "VARNO")
                self.assertEqual(set(buttons), {"Salir", "Cancelar"})
                self.wait_report("asked", since=since)
                self.click(buttons["Cancelar"])
                self.wait_dialog_gone(QUESTION)
                # Asked again, the page asks again: the first answer kept it.
                since = len(self.svc.reports())
                close()
                win, labels, buttons = self.wait_dialog(QUESTION)
                self.wait_report("asked", since=since)
                self.assertTrue(app.running, "the user stayed: the program stays")
                self.assertEqual(len(self.svc.requests("/app/")) - loads, 1, "the page and its draft were kept")
                self.click(buttons["Salir"])
                self.ended_cleanly(app)
                self.silent_toolkit(app)

    def test_a_termination_signal_asks_nothing(self):
        app = self.start_with_draft()
        app.signal(signal.SIGTERM)
        self.ended_cleanly(app)
        self.assertIsNone(self.dialog_now())
        self.assertEqual([r for r in self.svc.reports() if r.get("kind") == "asked"], [])
        self.silent_toolkit(app)
