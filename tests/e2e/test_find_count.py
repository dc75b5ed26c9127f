"""The find bar counts the page's matches ("3 de 12") as the user steps through
them, and speaks the desktop's language: an English desktop gets English."""
import re

import dialogs
from bed import poll
from test_menus import MenuCase

PAGE = "<p>uno gato</p><p>dos gato</p><p>tres GATO</p><p>perro</p>"


class FindCountTest(MenuCase):
    window_manager = True

    def count_now(self, word: str):
        a = self.bed.a11y
        for win in dialogs.windows_now(a):
            for n in dialogs.walk(a, win):
                try:
                    if n.get_role() == a.Atspi.Role.LABEL and re.fullmatch(rf"\d+ {word} \d+", n.get_name() or ""):
                        return n.get_name()
                except a._transient:
                    pass
        return None

    def wait_count(self, text: str, word: str) -> None:
        poll(lambda: self.count_now(word) == text, 10, what=f"the find bar reading {text!r}",
             ignore=self.bed.a11y._transient)

    def entry_named(self, name: str) -> bool:
        a = self.bed.a11y
        return any(n.get_name() == name for win in dialogs.windows_now(a) for n in dialogs.walk(a, win)
                   if n.get_role() in (a.Atspi.Role.TEXT, a.Atspi.Role.ENTRY))

    def test_counts_in_the_desktops_language(self):
        for locale, word, placeholder in (("es_ES.UTF-8", "de", "Buscar en la página"),
                                          ("en_US.UTF-8", "of", "Find in page")):
            with self.subTest(locale):
                self.serve_app(PAGE)
                app = self.bed.start_app(accessibility=True, locale=locale)
                self.wid = app.main_window()
                app.wait_trace("setup-done")
                self.bed.a11y.document(url_prefix=f"https://{self.host}/app/")
                self.keys("ctrl+f")
                self.type("gato")
                self.wait_count(f"1 {word} 3", word)
                self.assertTrue(self.entry_named(placeholder))
                self.keys("Return")
                self.wait_count(f"2 {word} 3", word)
                self.keys("shift+Return", "shift+Return")
                self.wait_count(f"3 {word} 3", word)
                self.keys("BackSpace", "BackSpace", "BackSpace", "BackSpace", "p", "e", "r")
                self.wait_count(f"1 {word} 1", word)
                self.keys("x")
                self.wait_count(f"0 {word} 0", word)
                self.end(app)
