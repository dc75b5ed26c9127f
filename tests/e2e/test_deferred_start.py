"""What the start leaves for later, and that nothing is lost by it: the spelling
dictionaries are not loaded until someone may type (the first click or key in
a page, a page's focus in a text field) or the service's page has shown and
settled, and the first word typed is still checked."""
import subprocess

from bed import poll
from test_webview_language import MISSPELT, SUGGESTION, ContextMenuCase, page

SETTLED_SECONDS = 3


def marks(path) -> list[tuple[float, str]]:
    if not path.exists():
        return []
    out = []
    for line in path.read_text(errors="replace").splitlines():
        ns, _, what = line.partition(" ")
        if ns.isdigit():
            out.append((int(ns) / 1e9, what))
    return out


def first(found, prefix: str):
    return next((t for t, what in found if what.startswith(prefix)), None)


class DeferredSpellingTest(ContextMenuCase):
    def start(self, body: str, **kw):
        self.serve(page(body, "window.addEventListener('load', () => report('ready'));"))
        self.timeline = self.bed.home / "timeline"
        app = self.bed.start_app(accessibility=True, env={"VARNO_TIMELINE": str(self.timeline)}, **kw)
        self.wait_report("ready")
        return app

    def test_the_first_word_typed_into_a_field_is_checked(self):
        app = self.start("<input id='campo' spellcheck='true' style='font:32px sans-serif;width:500px'>")
        self.assertIsNone(first(marks(self.timeline), "spelling-loaded"), "loaded before anyone could type")
        doc = self.a11y.document(url_prefix=f"https://{self.bed.cfg.service_host}/app/")
        field = self.node(doc, "campo")
        x, y, w, h = self.a11y.extents(field)
        env = self.bed.env()
        subprocess.run(["xdotool", "mousemove", str(x + 12), str(y + h // 2), "click", "1"],
                       check=True, env=env, timeout=10)
        subprocess.run(["xdotool", "type", "--delay", "20", f"{MISSPELT} "], check=True, env=env, timeout=10)
        labels = self.open_menu(field)
        self.assertIn(SUGGESTION, labels[:5], labels)
        self.assertEqual([w for _, w in marks(self.timeline) if w.startswith("spelling-loaded")],
                         ["spelling-loaded input"])
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())

    def test_without_a_field_they_load_once_the_page_has_settled(self):
        app = self.start("<p>Sin campos</p>")
        service = f"load-finished https://{self.bed.cfg.service_host}/app/"
        found = poll(lambda: (lambda m: m if first(m, "spelling-loaded") else None)(marks(self.timeline)), 15,
                     what="the dictionaries loaded")
        self.assertEqual([w for _, w in found if w.startswith("spelling-loaded")], ["spelling-loaded settled"])
        self.assertGreaterEqual(first(found, "spelling-loaded") - first(found, service), SETTLED_SECONDS - 0.05)
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())

    def test_a_territorys_dictionary_that_is_spains_is_loaded_once(self):
        # Debian's Spanish territories are links to es_ES: loading both names
        # would hold the same dictionary twice.
        app = self.start(f"<input id='mal' spellcheck='true' value='{MISSPELT}' style='font:32px sans-serif;width:500px'>",
                         locale="es_MX.UTF-8")
        doc = self.a11y.document(url_prefix=f"https://{self.bed.cfg.service_host}/app/")
        labels = self.open_menu(self.node(doc, "mal"))
        self.assertIn(SUGGESTION, labels[:5], labels)
        self.assertEqual([w for _, w in marks(self.timeline) if w.startswith("spelling-dictionaries")],
                         ["spelling-dictionaries es_MX"])
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())
