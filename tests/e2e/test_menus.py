"""The menu bar as a user meets it: its shortcuts on the service's page, on the
boot screen and on the www. form of the service, the help and support items
handing their addresses to the user's programs, the keys that end the program,
the edit keys in a field of the page, finding text, and the zoom kept across
launches."""
import json
import subprocess

import bed
from bed import poll
from fake_service import Response
from test_navigation import NavigationCase

# Every page of the service below reports its loads and its fragment changes.
REPORTING = """
const report = (o) => fetch('https://{host}/report', {{method: 'POST', body: JSON.stringify(o)}});
report({{kind: 'page', url: location.href, width: innerWidth}});
addEventListener('hashchange', () => report({{kind: 'hash', url: location.href}}));
"""


def page(body: str, script: str = "") -> bytes:
    return (f"<!doctype html><html lang=es><head><meta charset=utf-8><title>Servicio</title></head>"
            f"<body style='margin:0'>{body}<script>{script}</script></body></html>").encode()


class MenuCase(NavigationCase):
    window_manager = True

    def start(self, script: str | None = None, accessibility: bool = False) -> bed.App:
        app = self.bed.start_app(env={"VARNO_E2E_USER_SCRIPT": script or REPORTING.format(host=self.host)},
                                 accessibility=accessibility)
        self.wid = app.main_window()
        app.wait_trace("setup-done")
        return app

    def keys(self, *keys: str) -> None:
        """Presses `keys` one after the other in the main window, as the user would."""
        env = self.bed.env()
        subprocess.run(["xdotool", "windowactivate", "--sync", str(self.wid)], env=env, check=True, timeout=10)
        if keys:
            subprocess.run(["xdotool", "key", "--clearmodifiers", "--delay", "150", *keys], env=env,
                           check=True, timeout=10)

    def menu_node(self, role: str, name: str | None = None):
        """The first node of the program's tree with that role (and name), or None."""
        def find(node, depth=0):
            if node is None or depth > 12:
                return None
            if node.get_role_name() == role and (name is None or node.get_name() == name):
                return node
            for i in range(node.get_child_count()):
                found = find(node.get_child_at_index(i), depth + 1)
                if found is not None:
                    return found
            return None
        return find(self.bed.a11y.application())

    def click_menu_item(self, label: str) -> None:
        """Chooses the item `label` of the menu bar as a screen reader does."""
        a11y = self.bed.a11y
        item = poll(lambda: self.menu_node("menu item", label), 10, what=f"menu item {label!r}",
                    ignore=a11y._transient)
        item.get_action_iface().do_action(0)

    def type(self, text: str) -> None:
        subprocess.run(["xdotool", "type", "--delay", "20", text], env=self.bed.env(), check=True, timeout=10)

    def reports(self, kind: str) -> list[dict]:
        return [r for r in self.svc.reports() if isinstance(r, dict) and r.get("kind") == kind]

    def wait_reports(self, kind: str, n: int, timeout: float = 15) -> list[dict]:
        poll(lambda: len(self.reports(kind)) >= n, timeout, what=f"{n} '{kind}' reports")
        return self.reports(kind)

    def ended_cleanly(self, app: bed.App) -> None:
        self.assertEqual(app.wait(15), 0, app.describe())
        self.assertEqual(app.main_trace()[-1], "exit-sequence-end 0", app.trace())
        self.assertIn("exit-sequence-begin", app.trace())


class ShortcutTest(MenuCase):
    def test_new_conversation_sets_the_fragment_without_a_reload_and_reload_loads_again(self):
        self.serve_app("<p>servicio</p>")
        app = self.start()
        first = self.wait_reports("page", 2)[-1]  # the boot screen, then the service
        self.assertEqual(first["url"], f"https://{self.host}/app/")
        self.keys("ctrl+n")
        hashes = self.wait_reports("hash", 1)
        self.assertEqual(hashes[0]["url"], f"https://{self.host}/app/#/chat/nueva")
        self.assertEqual(len(self.svc.requests("/app/")), 1, "no reload")
        self.keys("ctrl+r")
        again = self.wait_reports("page", 3)[-1]
        self.assertEqual(again["url"], f"https://{self.host}/app/#/chat/nueva")
        self.assertEqual(len(self.svc.requests("/app/")), 2, "the service sees the page again")
        self.end(app)

    def test_on_the_boot_screen_new_conversation_does_nothing_and_reload_probes_again(self):
        self.svc.hang("/app/manifest.webmanifest")
        app = self.start()
        boot = self.wait_reports("page", 1)[0]
        self.assertTrue(boot["url"].startswith("varno://localhost/"), boot)
        probes = len(self.svc.requests("/app/manifest.webmanifest"))
        # The reload comes after the new conversation's script: the page it
        # reloads shows whether that script changed anything.
        self.keys("ctrl+n", "ctrl+r")
        again = self.wait_reports("page", 2)[-1]
        self.assertEqual(again["url"], boot["url"])
        self.assertEqual(self.reports("hash"), [])
        poll(lambda: len(self.svc.requests("/app/manifest.webmanifest")) > probes, 10, what="a new probe")
        self.end(app)

    def test_on_the_www_form_of_the_service_new_conversation_does_nothing(self):
        www = f"www.{self.host}"
        self.svc.route("/app/", lambda req: Response(302, b"", {"Location": f"https://{www}/app/otra"})
                       if req.headers.get("Host", "").startswith(self.host) else Response(404))
        self.svc.route("/app/otra", body=page("<p>www</p>"), content_type="text/html; charset=utf-8")
        app = self.start()
        on_www = self.wait_reports("page", 2)[-1]
        self.assertEqual(on_www["url"], f"https://{www}/app/otra")
        self.keys("ctrl+n", "ctrl+r")
        again = self.wait_reports("page", 3)[-1]
        self.assertEqual(again["url"], f"https://{www}/app/otra")
        self.assertEqual(self.reports("hash"), [])
        self.end(app)

    def test_close_window_and_quit_end_the_program_after_the_exit_sequence(self):
        for key in ("ctrl+w", "ctrl+q"):
            with self.subTest(key=key):
                app = self.start()
                self.wait_reports("page", 1)
                self.keys(key)
                self.ended_cleanly(app)
                self.svc.reset()


class HelpItemsTest(MenuCase):
    def test_help_and_support_hand_their_addresses_to_the_users_programs(self):
        self.serve_app("<p>servicio</p>")
        app = self.start(accessibility=True)
        self.wait_reports("page", 2)
        self.click_menu_item("Centro de ayuda de VARNO")
        self.wait_opened(f"https://{self.host}/ayuda/")
        self.click_menu_item("Escribir a soporte@varno.app")
        self.wait_opened("mailto:soporte@varno.app")
        self.assertEqual(self.opened(), [f"https://{self.host}/ayuda/", "mailto:soporte@varno.app"])
        self.assertEqual(len(self.svc.requests("/app/")), 1, "the window keeps its page")
        self.end(app)


class WindowItemsTest(MenuCase):
    def wm_state(self) -> str:
        return subprocess.run(["xprop", "-id", hex(self.wid), "_NET_WM_STATE"], env=self.bed.env(),
                              capture_output=True, text=True, timeout=10).stdout

    def test_about_full_screen_maximise_and_minimise(self):
        app = self.start(accessibility=True)
        self.wait_reports("page", 1)
        self.click_menu_item("Acerca de VARNO")
        about = poll(lambda: self.bed.x.search(name="^Acerca de VARNO$"), 10, what="the About dialog")
        self.assertEqual(len(about), 1)
        texts = []

        def collect(node, depth=0):
            if node is None or depth > 15:
                return
            if node.get_role_name() == "label":
                texts.append(node.get_name())
            for i in range(node.get_child_count()):
                collect(node.get_child_at_index(i), depth + 1)
        collect(self.bed.a11y.application())
        shown = " | ".join(texts)
        for text in ("VARNO", "© 2026 VARNO"):
            self.assertTrue(any(text in t for t in texts), f"{text!r} in {shown}")
        self.bed.x.close(about[0])
        poll(lambda: not self.bed.x.search(name="^Acerca de VARNO$"), 10, what="the dialog closed")

        self.keys("F11")
        poll(lambda: "_NET_WM_STATE_FULLSCREEN" in self.wm_state(), 5, what="full screen")
        self.keys("F11")
        poll(lambda: "_NET_WM_STATE_FULLSCREEN" not in self.wm_state(), 5, what="full screen left")
        self.click_menu_item("Ampliar")
        poll(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in self.wm_state(), 5, what="maximised")
        self.click_menu_item("Ampliar")
        poll(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" not in self.wm_state(), 5, what="back to its size")
        self.click_menu_item("Minimizar")
        poll(lambda: "_NET_WM_STATE_HIDDEN" in self.wm_state(), 5, what="minimised")
        self.end(app)


FIELD = ("<textarea id=t style='position:fixed;inset:0;width:100%;height:100%;font-size:40px'></textarea>")
FIELD_SCRIPT = """
const t = document.getElementById('t');
let n = 0;
const send = (kind) => fetch('/report', {method: 'POST', body: JSON.stringify({kind, n: ++n, v: t.value,
  s: [t.selectionStart, t.selectionEnd]})});
t.addEventListener('input', () => send('value'));
document.addEventListener('selectionchange', () => send('selection'));
t.addEventListener('focus', () => send('focus'));
"""


class EditKeysTest(MenuCase):
    def last(self, kind: str):
        # Reports may overtake each other on the way: the page numbers them.
        r = self.reports(kind)
        return max(r, key=lambda x: x["n"]) if r else None

    def expect(self, kind: str, value: str, sel=None) -> None:
        def ok():
            r = self.last(kind)
            return r is not None and r["v"] == value and (sel is None or r["s"] == sel)
        poll(ok, 10, what=f"{kind} {value!r} {sel}; last {self.last(kind)}")

    def test_every_edit_key_acts_on_the_field_of_the_page(self):
        self.serve_app(FIELD, FIELD_SCRIPT)
        app = self.start()
        self.wait_reports("page", 2)
        g = self.bed.x.geometry(self.wid)
        self.keys()
        subprocess.run(["xdotool", "mousemove", "--window", str(self.wid), str(g.width // 2), str(g.height // 2),
                        "click", "1"], env=self.bed.env(), check=True, timeout=10)
        self.wait_reports("focus", 1)
        self.type("hola")
        self.expect("value", "hola")
        self.keys("ctrl+a")
        self.expect("selection", "hola", [0, 4])
        self.keys("ctrl+x")
        self.expect("value", "")
        self.keys("ctrl+v")
        self.expect("value", "hola")
        self.type(" mundo")
        self.expect("value", "hola mundo")
        self.keys("ctrl+a", "ctrl+c", "End", "ctrl+v")
        self.expect("value", "hola mundohola mundo")
        self.keys("ctrl+z")
        self.expect("value", "hola mundo")
        self.keys("ctrl+shift+z")
        self.expect("value", "hola mundohola mundo")
        self.end(app)


class FindAndZoomTest(MenuCase):
    def test_find_goes_from_match_to_match_and_escape_gives_the_page_back(self):
        self.serve_app("<p id=uno>la palabra escondida</p><p>nada</p><p id=dos>otra vez Escondida</p>",
                       "const send = (o) => fetch('/report', {method: 'POST', body: JSON.stringify(o)});"
                       "let n = 0; document.addEventListener('selectionchange', () => { const s = getSelection();"
                       "  send({kind: 'selection', n: ++n, v: String(s), where: s.anchorNode && s.anchorNode.parentElement.id}); });"
                       "document.addEventListener('keydown', (e) => send({kind: 'key', v: e.key}));")
        app = self.start()
        self.wait_reports("page", 2)

        def at(where: str) -> None:
            def now():
                r = self.reports("selection")
                last = max(r, key=lambda x: x["n"]) if r else None
                return last is not None and last["v"].lower() == "escondida" and last["where"] == where
            poll(now, 10, what=f"the match in #{where}; selections {self.reports('selection')[-3:]}")

        self.keys("ctrl+f")
        self.type("escondida")
        at("uno")
        # Ctrl+F itself is the page's to see first.
        self.assertEqual([r for r in self.reports("key") if r["v"] not in ("Control", "f")], [],
                         "the find bar has the keys while it is open")
        for key, where in (("Return", "dos"), ("Return", "uno"), ("shift+Return", "dos"), ("F3", "uno"),
                           ("shift+F3", "dos")):
            self.keys(key)
            at(where)
        self.keys("Escape", "q")
        poll(lambda: [r["v"] for r in self.reports("key")][-1:] == ["q"], 10,
             what=f"the page has the keys again; keys {self.reports('key')}")
        # F3 goes on from where the search was left, the bar open again.
        self.keys("F3")
        at("uno")
        self.keys("Escape", "w")
        poll(lambda: [r["v"] for r in self.reports("key")][-1:] == ["w"], 10, what="the page has the keys")
        self.end(app)

    def test_zoom_in_twice_is_kept_for_the_next_launch(self):
        self.serve_app("<p>servicio</p>")
        app = self.start()
        full = self.wait_reports("page", 2)[-1]["width"]  # CSS pixels across the page at real size
        zoom = lambda report: round(full / report["width"], 2)  # noqa: E731
        self.keys("ctrl+plus", "ctrl+equal")
        kept = self.bed.home / ".config" / "app.varno.escritorio" / ".zoom-level.json"
        poll(lambda: kept.exists() and '1.25' in kept.read_text(), 10, what="the level kept")
        self.keys("ctrl+r")
        self.assertEqual(zoom(self.wait_reports("page", 3)[-1]), 1.25)
        self.keys("ctrl+q")
        self.ended_cleanly(app)

        again = self.start()
        self.assertEqual(zoom(self.wait_reports("page", 5)[-1]), 1.25)
        self.assertEqual(kept.stat().st_mode & 0o777, 0o600)
        for key, level in (("ctrl+KP_Add", "1.5"), ("ctrl+minus", "1.25"), ("ctrl+KP_Subtract", "1.1"),
                           ("ctrl+0", "1.0")):
            self.keys(key)
            poll(lambda: f'"zoom":{level}}}' in kept.read_text(), 10, what=f"{level} after {key}")
        self.end(again)


# The page reports every key press it sees, numbered, and prevents the default
# of the keys listed in `prevent` (key values with their modifiers, as "ctrl+f").
KEYS_PAGE = FIELD
KEYS_SCRIPT = """
const t = document.getElementById('t');
const prevent = new Set(%s);
let n = 0;
const send = (o) => fetch('/report', {method: 'POST', body: JSON.stringify(Object.assign({n: ++n}, o))});
t.addEventListener('focus', () => send({kind: 'focus'}));
t.addEventListener('input', () => send({kind: 'value', v: t.value}));
document.addEventListener('keydown', (e) => {
  if (['Control', 'Shift'].includes(e.key)) return;
  // Shift is named only with a letter: "+" is a shifted key on many layouts.
  const letter = /^[a-z]$/i.test(e.key);
  const name = (e.ctrlKey ? 'ctrl+' : '') + (e.shiftKey && letter ? 'shift+' : '') + e.key.toLowerCase();
  if (prevent.has(name)) e.preventDefault();
  send({kind: 'key', v: name});
});
"""


class PageKeysTest(MenuCase):
    """Undo, redo, find and zoom keys reach the page before the menu; the
    program's window keys do not."""

    def keys_seen(self) -> list[str]:
        return [r["v"] for r in sorted(self.reports("key"), key=lambda r: r["n"])]

    def focus_field(self) -> None:
        g = self.bed.x.geometry(self.wid)
        self.keys()
        subprocess.run(["xdotool", "mousemove", "--window", str(self.wid), str(g.width // 2), str(g.height // 2),
                        "click", "1"], env=self.bed.env(), check=True, timeout=10)
        self.wait_reports("focus", 1)

    def zoom_file(self):
        return self.bed.home / ".config" / "app.varno.escritorio" / ".zoom-level.json"

    def test_the_page_sees_the_keys_first_and_the_menu_acts_on_what_it_leaves(self):
        self.serve_app(KEYS_PAGE, KEYS_SCRIPT % "[]")
        app = self.start()
        self.wait_reports("page", 2)
        self.focus_field()
        # Zoom keys: the page sees each, then the menu acts.
        self.keys("ctrl+plus")
        poll(lambda: self.zoom_file().exists() and '"zoom":1.1}' in self.zoom_file().read_text(), 10,
             what="zoomed in after the page saw the key")
        self.keys("ctrl+0")
        poll(lambda: '"zoom":1.0}' in self.zoom_file().read_text(), 10, what="real size again")
        # Undo and redo: the page sees them, the engine's editing command runs.
        self.type("hola")
        poll(lambda: any(r["v"] == "hola" for r in self.reports("value")), 10, what="typed")
        last = lambda: max(self.reports("value"), key=lambda r: r["n"])["v"]  # noqa: E731
        self.keys("ctrl+z")
        poll(lambda: last() != "hola", 10, what="undone")
        self.keys("ctrl+shift+z")
        poll(lambda: last() == "hola", 10, what="redone")
        # Find: the page sees it, then the find bar has the keys.
        self.keys("ctrl+f", "x")
        self.keys("Escape", "q")
        poll(lambda: self.keys_seen()[-1:] == ["q"], 10, what=f"the page has the keys again: {self.keys_seen()}")
        # The program's window keys never reach the page: new conversation acts,
        # and the page's next key is the one after it.
        self.keys("ctrl+n", "w")
        poll(lambda: self.keys_seen()[-1:] == ["w"], 10, what=f"the key after ctrl+n: {self.keys_seen()}")
        seen = self.keys_seen()
        for key in ("ctrl+z", "ctrl+shift+z", "ctrl+f", "ctrl+0"):
            self.assertIn(key, seen)
        self.assertTrue({"ctrl++", "ctrl+="} & set(seen), seen)
        self.assertNotIn("x", seen, "the find bar had the keys while open")
        self.assertNotIn("ctrl+n", seen)
        self.wait_reports("hash", 1)
        self.end(app)

    def test_a_key_whose_default_the_page_prevents_leaves_the_menu_item_alone(self):
        # The program's own window keys among them: a page cannot keep those.
        prevent = ["ctrl++", "ctrl+=", "ctrl+f", "ctrl+z", "ctrl+0", "ctrl+n", "ctrl+q"]
        self.serve_app(KEYS_PAGE, KEYS_SCRIPT % json.dumps(prevent))
        app = self.start()
        self.wait_reports("page", 2)
        self.focus_field()
        self.type("hola")
        poll(lambda: any(r["v"] == "hola" for r in self.reports("value")), 10, what="typed")
        # Prevented: zoom in and undo do nothing; zoom out, left alone, acts.
        self.keys("ctrl+plus", "ctrl+z", "ctrl+minus")
        poll(lambda: self.zoom_file().exists(), 10, what="the zoom kept")
        self.assertIn('"zoom":0.9}', self.zoom_file().read_text(), "only zoom out acted")
        # Prevented find opens no bar: the page has the next key, and the text was
        # never undone.
        self.keys("ctrl+f")
        self.type("!")
        values = lambda: [r["v"] for r in sorted(self.reports("value"), key=lambda r: r["n"])]  # noqa: E731
        poll(lambda: values()[-1:] == ["hola!"], 10, what=f"typed on; values {values()}")
        self.assertEqual(values(), ["h", "ho", "hol", "hola", "hola!"], "nothing undone")
        self.keys("ctrl+n")
        self.wait_reports("hash", 1)
        self.keys("ctrl+q")
        self.ended_cleanly(app)


# The whole menu bar as a screen reader reads it: submenus, their items in order
# ("-" a separator) and each item's shortcut as the accessibility tree names it.
MENU_BAR = [
    ("VARNO", [("Acerca de VARNO", ""), "-", ("Salir de VARNO", "<Primary>q")]),
    ("Archivo", [("Nueva conversación", "<Primary>n"), "-", ("Cerrar ventana", "<Primary>w")]),
    ("Edición", [("Deshacer", "<Primary>z"), ("Rehacer", "<Primary><Shift>z"), "-",
                 ("Cortar", "<Primary>x"), ("Copiar", "<Primary>c"), ("Pegar", "<Primary>v"),
                 ("Seleccionar todo", "<Primary>a"), "-", ("Buscar…", "<Primary>f")]),
    ("Ver", [("Recargar", "<Primary>r"), ("Pantalla completa", "F11"), "-", ("Acercar", "<Primary>plus"),
             ("Alejar", "<Primary>minus"), ("Tamaño real", "<Primary>0")]),
    ("Ventana", [("Minimizar", ""), ("Ampliar", "")]),
    ("Ayuda", [("Centro de ayuda de VARNO", ""), ("Escribir a soporte@varno.app", "")]),
]


class MenuBarTest(MenuCase):
    def test_the_whole_menu_bar_reads_as_its_table(self):
        app = self.start(accessibility=True)
        a11y = self.bed.a11y

        def shortcut(node) -> str:
            action = node.get_action_iface()
            # "mnemonic;sequence;accelerator"
            return action.get_key_binding(0).split(";")[-1] if action else ""

        def read():
            bar = self.menu_node("menu bar")
            if bar is None:
                return None
            out = []
            for i in range(bar.get_child_count()):
                sub = bar.get_child_at_index(i)
                items = []
                for j in range(sub.get_child_count()):
                    item = sub.get_child_at_index(j)
                    items.append("-" if item.get_role_name() == "separator" else (item.get_name(), shortcut(item)))
                out.append((sub.get_name(), items))
            return out
        got = poll(read, 10, what="the menu bar", ignore=a11y._transient)
        self.assertEqual(got, MENU_BAR)
        self.end(app)
