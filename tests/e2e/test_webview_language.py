"""The web view's own menus and dialogs in the window's language: a page's alert,
confirm and prompt as the program's dialogs, the context menu as the table
leaves it, and spell checking of the page's text fields in Spanish.

Dialogs and menus are read from the accessibility tree, as a screen reader
meets them, and answered through their buttons' actions; what the page got
back it reports to the fake service. A context menu is opened with a real
right click on the element the tree places on the screen."""
import json
import subprocess
import time

import bed
import dialogs
from bed import BedTestCase, poll

BOOT = "varno://localhost/"


def page(body: str, script: str = "") -> str:
    return ("<!doctype html><html lang='es'><head><meta charset='utf-8'><title>VARNO</title></head>"
            f"<body style='margin:0'>{body}<script>\n"
            "function report(kind, fields) {\n"
            "  return fetch('/report', {method: 'POST', keepalive: true,\n"
            "    body: JSON.stringify(Object.assign({kind: kind}, fields || {}))});\n"
            "}\n"
            f"{script}\n</script></body></html>")


class WebViewCase(BedTestCase):
    def setUp(self):
        super().setUp()
        self.svc = self.bed.service
        self.a11y = self.bed.a11y
        self.Atspi = self.a11y.Atspi

    def serve(self, html: str, path: str = "/app/") -> None:
        self.svc.route(path, body=html, content_type="text/html; charset=utf-8")

    def wait_report(self, kind: str, since: int = 0) -> dict:
        return self.svc.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == kind,
                                    timeout=15, since=since)

    # --- the accessibility tree beyond the page

    def _walk(self, node):
        return dialogs.walk(self.a11y, node)

    def showing(self, node) -> bool:
        return dialogs.showing(self.a11y, node)

    def dialog_now(self):
        """The program's page dialog on screen: (its window node, its texts, its buttons)."""
        for win in dialogs.windows_now(self.a11y):
            if win.get_role() not in (self.Atspi.Role.ALERT, self.Atspi.Role.DIALOG):
                continue
            if not self.showing(win):
                continue
            labels = [n.get_name() for n in self._walk(win) if n.get_role() == self.Atspi.Role.LABEL]
            buttons = {n.get_name(): n for n in self._walk(win)
                       if n.get_role() == self.Atspi.Role.PUSH_BUTTON and self.showing(n)}
            return win, labels, buttons
        return None

    def wait_dialog(self, message: str):
        def found():
            d = self.dialog_now()
            return d if d and message in d[1] else None
        return poll(found, 15, what=f"a dialog saying {message!r}", ignore=self.a11y._transient)

    def click(self, node) -> None:
        """The button's own action, as a screen reader clicks it."""
        self.Atspi.Action.do_action(node, 0)

    def wait_dialog_gone(self, message: str) -> None:
        """Until no dialog says `message` (the page's next one may already be up)."""
        def gone():
            d = self.dialog_now()
            return d is None or message not in d[1]
        poll(gone, 10, what="the dialog closed", ignore=self.a11y._transient)


class ScriptDialogTest(WebViewCase):
    """alert, confirm and prompt: titled with the program's name, buttons in the
    window's language, and the page gets the answer the user gave."""

    SCRIPT = """
window.addEventListener('load', () => setTimeout(() => {
  alert('Hola desde la página');
  report('alert');
  report('confirm', {value: confirm('¿Primera pregunta?')});
  report('confirm', {value: confirm('¿Segunda pregunta?')});
  report('prompt', {value: prompt('¿Tu nombre?', 'Ana')});
  report('prompt', {value: prompt('¿Otra vez?', 'Luis')});
}, 50));
"""

    def answer(self, message: str, button: str, expect_buttons: set, title: str = "VARNO", text=None):
        win, labels, buttons = self.wait_dialog(message)
        self.assertEqual(win.get_name(), title)
        # The title bar says the same: no window of the program's says otherwise.
        windows = poll(lambda: (lambda w: w if len(w) >= 2 else None)(self.bed.x.search(pid=self.app.pid)), 10,
                       what="the dialog's own window")
        self.assertEqual({self.bed.x.title(w) for w in windows}, {"VARNO"})
        self.assertEqual(set(buttons), expect_buttons)
        if text is not None:
            entry = next(n for n in self._walk(win) if n.get_role() == self.Atspi.Role.TEXT)
            self.assertTrue(self.Atspi.EditableText.set_text_contents(entry, text))
        self.click(buttons[button])
        self.wait_dialog_gone(message)

    def test_spanish_dialogs_answer_the_page(self):
        self.serve(page("<p>Diálogos</p>", self.SCRIPT))
        app = self.app = self.bed.start_app(accessibility=True)
        self.answer("Hola desde la página", "Aceptar", {"Aceptar"})
        self.wait_report("alert")
        self.answer("¿Primera pregunta?", "Aceptar", {"Aceptar", "Cancelar"})
        self.answer("¿Segunda pregunta?", "Cancelar", {"Aceptar", "Cancelar"})
        self.answer("¿Tu nombre?", "Aceptar", {"Aceptar", "Cancelar"}, text="Beatriz")
        self.answer("¿Otra vez?", "Cancelar", {"Aceptar", "Cancelar"})
        self.wait_report("prompt", since=0)
        poll(lambda: len([r for r in self.svc.reports() if r.get("kind") == "prompt"]) == 2, 10,
             what="both prompts answered")
        answers = [(r["kind"], r.get("value")) for r in self.svc.reports()
                   if isinstance(r, dict) and r.get("kind") in ("confirm", "prompt")]
        self.assertEqual(answers, [("confirm", True), ("confirm", False),
                                   ("prompt", "Beatriz"), ("prompt", None)])
        # The dialog is a window of the program's own, titled as it.
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())

    def test_english_desktop_gets_english_buttons(self):
        self.serve(page("<p>Dialogs</p>", "window.addEventListener('load', () => setTimeout(() => {"
                        " report('confirm', {value: confirm('Sure?')}); }, 50));"))
        app = self.app = self.bed.start_app(accessibility=True, locale="en_US.UTF-8")
        self.answer("Sure?", "OK", {"OK", "Cancel"})
        self.assertTrue(self.wait_report("confirm")["value"])
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())


class ContextMenuCase(WebViewCase):
    def right_click(self, node) -> None:
        x, y, w, h = self.a11y.extents(node)
        subprocess.run(["xdotool", "mousemove", str(x + min(12, w // 2)), str(y + h // 2), "click", "3"],
                       check=True, env=self.bed.env(), timeout=10)

    def menu_now(self, enabled: bool = False):
        """The labels of the context menu on screen, in order (with `enabled`, a
        label -> whether it can be chosen map); None while none is."""
        for win in dialogs.windows_now(self.a11y):
            if not self.showing(win):
                continue
            items = [n for n in self._walk(win) if n.get_role() in (
                self.Atspi.Role.MENU_ITEM, self.Atspi.Role.CHECK_MENU_ITEM)]
            if items and win.get_role() != self.Atspi.Role.FRAME:
                shown = [n for n in items if self.showing(n)]
                if enabled:
                    return {n.get_name(): n.get_state_set().contains(self.Atspi.StateType.SENSITIVE)
                            for n in shown}
                return [n.get_name() for n in shown]
        return None

    def open_menu(self, node, enabled: bool = False):
        self.right_click(node)
        labels = poll(lambda: self.menu_now(enabled), 10, what="a context menu", ignore=self.a11y._transient)
        subprocess.run(["xdotool", "key", "Escape"], check=True, env=self.bed.env(), timeout=10)
        poll(lambda: self.menu_now() is None, 10, what="the menu closed", ignore=self.a11y._transient)
        return labels

    def node(self, doc, element_id: str):
        return poll(lambda: (self.a11y.nodes(doc, attributes={"id": element_id}) or [None])[0], 10,
                    what=f"#{element_id} in the tree", ignore=self.a11y._transient)


# A misspelt Spanish word, one spelt right that no English dictionary knows, and
# the fix the Spanish dictionary offers for the first.
MISSPELT, CORRECT, SUGGESTION = "ventanna", "ventana", "ventana"
SPELLING_ITEMS = {"Ignorar ortografía", "Aprender ortografía"}


class ContextMenuTest(ContextMenuCase):
    """What the menu offers on the service's page and on the boot screen."""

    FIELDS = ("<p id='texto' style='font:32px sans-serif'>Texto de la página</p>"
              f"<input id='mal' spellcheck='true' value='{MISSPELT}' style='font:32px sans-serif;width:500px'><br>"
              f"<input id='bien' spellcheck='true' value='{CORRECT}' style='font:32px sans-serif;width:500px'><br>"
              "<a id='enlace' href='/app/otra' style='font:32px sans-serif'>Un enlace</a><br>"
              "<img id='imagen' src='/imagen.svg' width='120' height='120' alt='Una imagen'>")

    def test_service_page_menus(self):
        self.svc.route("/imagen.svg", body="<svg xmlns='http://www.w3.org/2000/svg' width='120' height='120'>"
                       "<rect width='120' height='120' fill='#a8843e'/></svg>", content_type="image/svg+xml")
        self.serve(page(self.FIELDS, "window.addEventListener('load', () => report('ready'));"))
        app = self.bed.start_app(accessibility=True)
        self.wait_report("ready")
        doc = self.a11y.document(url_prefix=f"https://{self.bed.cfg.service_host}/app/")

        # The misspelt word is marked: its menu leads with the Spanish fixes.
        misspelt = self.open_menu(self.node(doc, "mal"))
        self.assertIn(SUGGESTION, misspelt[:5], misspelt)
        self.assertTrue(SPELLING_ITEMS <= set(misspelt), misspelt)
        # The edit commands in Spanish, and nothing the window cannot do.
        self.assertTrue({"Cortar", "Copiar", "Pegar", "Eliminar", "Seleccionar todo"} <= set(misspelt), misspelt)
        self.assertNotIn("Insertar carácter de control Unicode", misspelt)
        self.assertNotIn("Insert Unicode Control Character", misspelt)

        # A word the Spanish dictionary knows is not marked.
        correct = self.open_menu(self.node(doc, "bien"))
        self.assertFalse(SPELLING_ITEMS & set(correct), correct)
        self.assertIn("Pegar", correct)

        link = self.open_menu(self.node(doc, "enlace"))
        self.assertEqual(link, ["Abrir enlace", "Descargar archivo enlazado", "Copiar la dirección del enlace"])

        image = self.open_menu(self.node(doc, "imagen"))
        self.assertEqual(image, ["Descargar imagen", "Copiar la imagen", "Copiar la dirección de la imagen"])

        # The page itself: back, forward, reload, and no inspector.
        plain = self.open_menu(self.node(doc, "texto"), enabled=True)
        self.assertTrue({"Atrás", "Adelante", "Recargar"} <= set(plain), plain)
        # A first page has no history: back and forward cannot be chosen.
        self.assertEqual((plain["Atrás"], plain["Adelante"], plain["Recargar"]), (False, False, True), plain)
        self.assertNotIn("Inspeccionar elemento", plain)
        self.assertNotIn("Inspect Element", plain)
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())

    def test_english_desktop_checks_english_in_english(self):
        self.serve(page("<input id='mal' spellcheck='true' value='windoww' style='font:32px sans-serif;width:500px'>",
                        "window.addEventListener('load', () => report('ready'));"))
        app = self.bed.start_app(accessibility=True, locale="en_US.UTF-8")
        self.wait_report("ready")
        doc = self.a11y.document(url_prefix=f"https://{self.bed.cfg.service_host}/app/")
        labels = self.open_menu(self.node(doc, "mal"))
        self.assertIn("window", labels[:5], labels)
        self.assertTrue({"Ignore Spelling", "Learn Spelling", "Cut", "Copy", "Paste", "Select All"} <= set(labels),
                        labels)
        self.assertNotIn("Copiar", labels)
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())

    def test_boot_screen_logo_has_nothing_to_download(self):
        self.svc.hang("/app/manifest.webmanifest")  # the boot screen stays
        app = self.bed.start_app(accessibility=True)
        self.a11y.wait_text("estado", "Conectando con VARNO…", url_prefix=BOOT)
        doc = self.a11y.document(url_prefix=BOOT)
        logo = poll(lambda: [n for n in self.a11y.nodes(doc, self.Atspi.Role.IMAGE) if n.get_name() == "VARNO"],
                    10, what="the logo in the tree", ignore=self.a11y._transient)[0]
        self.assertEqual(self.open_menu(logo), ["Copiar la imagen", "Copiar la dirección de la imagen"])
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())


class UsersProgramsTest(BedTestCase):
    """The catalogues are switched for the program's own processes only: a
    program of the user's started from the window gets the desktop's language
    environment, not the program's."""

    def test_external_link_opens_with_the_desktops_language_environment(self):
        log = self.bed.home / "opened.log"
        apps = self.bed.home / ".local/share/applications"
        apps.mkdir(parents=True, exist_ok=True)
        script = self.bed.home / "capture.sh"
        script.write_text("#!/bin/sh\nprintf '%s LANGUAGE=%s LC_MESSAGES=%s\\n' \"$1\" "
                          f"\"${{LANGUAGE-unset}}\" \"${{LC_MESSAGES-unset}}\" >> \"{log}\"\n")
        script.chmod(0o755)
        (apps / "captura.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Captura\n"
            f"Exec={script} %u\nNoDisplay=true\nMimeType=x-scheme-handler/https;\n")
        (self.bed.home / ".config" / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/https=captura.desktop\n")
        self.bed.service.route("/app/", body=page("<a id=fuera href='https://example.org/fuera'>fuera</a>",
                                                  "setTimeout(() => document.getElementById('fuera').click(), 100);"),
                               content_type="text/html; charset=utf-8")
        # A desktop in the C locale with a language list of its own: the window
        # speaks Spanish (LANGUAGE=es and a messages locale that honours it).
        app = self.bed.start_app(env={"LANG": "C", "LANGUAGE": "de"})
        line = poll(lambda: log.exists() and log.read_text().strip(), 15, what="the link opened")
        self.assertEqual(line, "https://example.org/fuera LANGUAGE=de LC_MESSAGES=unset")
        # The engine's own processes, spawned after the switch, have it.
        def web_environ():
            for p in bed.processes_in_group(app.pid):
                try:
                    if b"WebKitWebProcess" in open(f"/proc/{p}/cmdline", "rb").read():
                        return open(f"/proc/{p}/environ", "rb").read().split(b"\0")
                except OSError:
                    continue
            return None
        environ = poll(web_environ, 10, what="the web engine's process")
        self.assertIn(b"LANGUAGE=es", environ)
        self.assertIn(b"LC_MESSAGES=C.UTF-8", environ)
        self.assertIn(b"LANG=C", environ)
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())


class PrintTest(WebViewCase):
    """window.print() as in a browser: the page hears beforeprint, the system's
    print dialog opens under the program's title in the window's language, the
    page hears afterprint and its call returns once the dialog is closed, be it
    cancelled or printed; what it prints is the page."""

    def test_print_waits_for_the_dialog_and_prints_the_page_to_a_file(self):
        # An answer streaming in all along: the engine itself would put the print off.
        self.svc.hang("/respuesta")
        self.serve(page("<h1>Página para imprimir</h1><button id='otra'>Otra vez</button>",
                        "fetch('/respuesta');"
                        "const heard = [];"
                        "addEventListener('beforeprint', () => heard.push('beforeprint'));"
                        "addEventListener('afterprint', () => heard.push('afterprint'));"
                        "function printed() { window.print(); report('returned', {heard, at: Date.now()}); }"
                        "window.addEventListener('load', () => setTimeout(printed, 100));"
                        "document.getElementById('otra').addEventListener('click', printed);"))
        app = self.bed.start_app(accessibility=True)
        main = app.main_window()
        Atspi = self.Atspi
        x = self.bed.x

        def dialog_up():
            dialog = poll(lambda: next((w for w in x.search(pid=app.pid) if w != main), None), 15,
                          what="the print dialog")
            self.assertEqual(x.title(dialog), "Imprimir")
            return dialog
        def print_button():
            for win in dialogs.windows_now(self.a11y):
                if win.get_name() != "Imprimir" or not self.showing(win):
                    continue
                for n in self._walk(win):
                    if n.get_role() == Atspi.Role.PUSH_BUTTON and n.get_name() == "Imprimir" and \
                            n.get_state_set().contains(Atspi.StateType.SENSITIVE):
                        return n
            return None
        def file_printer():
            for win in dialogs.windows_now(self.a11y):
                if win.get_name() == "Imprimir" and self.showing(win):
                    return next((n for n in self._walk(win) if n.get_name() == "Imprimir a un archivo"
                                 and self.showing(n)), None)
            return None
        def mouse_click(node):
            x0, y0, w, h = self.a11y.extents(node)
            subprocess.run(["xdotool", "mousemove", str(x0 + w // 2), str(y0 + h // 2), "click", "1"],
                           check=True, env=self.bed.env(), timeout=10)
        def closed_by(close, rounds):
            """Closes the dialog; the page's call returns after that, having
            heard one beforeprint and one afterprint for each print so far."""
            dialog = dialog_up()
            since = len(self.svc.reports())
            self.assertEqual(since, rounds - 1, "the page's call waits while the dialog is up")
            closing = time.time() * 1000
            close(dialog)
            r = self.wait_report("returned", since=since)
            self.assertEqual(r["heard"], ["beforeprint", "afterprint"] * rounds)
            self.assertGreaterEqual(r["at"], closing)
            poll(lambda: dialog not in x.search(pid=app.pid), 10, what="the dialog gone")

        pdf = self.bed.home / "salida.pdf"  # the toolkit's own default name, in the window's language
        doc = self.a11y.document(url_prefix=f"https://{self.bed.cfg.service_host}/app/")
        button = poll(lambda: self.a11y.nodes(doc, Atspi.Role.PUSH_BUTTON), 10, what="the button")[0]

        def escape(dialog):
            subprocess.run(["xdotool", "windowfocus", "--sync", str(dialog), "key", "Escape"],
                           check=True, env=self.bed.env(), timeout=10)
        closed_by(escape, 1)
        self.assertFalse(pdf.exists())

        # The bed has no printer but the toolkit's own file printer: the user picks it.
        # (The page's call waits in the engine, so its button is clicked as a user does.)
        mouse_click(button)
        def to_file(dialog):
            mouse_click(poll(file_printer, 15, what="the file printer listed",
                             ignore=self.a11y._transient + (AttributeError,)))
            self.click(poll(print_button, 15, what="the dialog's print button, available",
                            ignore=self.a11y._transient))
        closed_by(to_file, 2)
        poll(lambda: pdf.exists() and pdf.stat().st_size > 1000, 20, what="the printed file")
        text = subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True, text=True, check=True,
                              timeout=30).stdout
        self.assertIn("Página para imprimir", text)

        # The next print offers what was chosen: the file printer, ready at once.
        pdf.unlink()  # else the toolkit first asks whether to replace it
        mouse_click(button)
        closed_by(lambda dialog: self.click(poll(print_button, 15, what="the print button, available at once",
                                                 ignore=self.a11y._transient)), 3)
        poll(lambda: pdf.exists() and pdf.stat().st_size > 1000, 20, what="printed again")
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())


class LeavePageTest(WebViewCase):
    """A page that asks before it is left gets the program's question, in the
    window's language; staying keeps the page, leaving goes on."""

    def test_question_before_leaving(self):
        self.svc.route("/app/otra", body=page("<p>Otra</p>", "report('otra');"),
                       content_type="text/html; charset=utf-8")
        self.serve(page("<button id='salir'>Salir</button>",
                        "addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = ''; });"
                        "document.getElementById('salir').addEventListener('click', () => {"
                        " location.href = '/app/otra'; setTimeout(() => report('stayed'), 300); });"
                        "addEventListener('load', () => report('ready'));"))
        app = self.bed.start_app(accessibility=True)
        self.wait_report("ready")
        doc = self.a11y.document(url_prefix=f"https://{self.bed.cfg.service_host}/app/")
        button = poll(lambda: self.a11y.nodes(doc, self.Atspi.Role.PUSH_BUTTON), 10, what="the button")[0]
        question = "¿Quieres salir de esta página?"
        for choice, outcome in (("Cancelar", "stayed"), ("Salir", "otra")):
            with self.subTest(choice):
                since = len(self.svc.reports())
                self.a11y.press(button)
                win, labels, buttons = self.wait_dialog(question)
                self.assertEqual(win.get_name(), "VARNO")
                self.assertEqual(set(buttons), {"Salir", "Cancelar"})
                self.click(buttons[choice])
                self.wait_report(outcome, since=since)
        self.assertEqual(len(self.svc.requests("/app/otra")), 1, "left only when the user said so")
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())
