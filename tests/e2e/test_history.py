"""Back and forward as in a browser tab, on the service's pages: Alt+Left and
Alt+Right, and the mouse's back and forward buttons. The boot screen before
the first page of the service is never gone back to."""
import subprocess

from test_menus import MenuCase

PAGE = """<!doctype html><html lang=es><head><meta charset=utf-8><title>Servicio</title></head><body><p>{name}</p>
<script>
addEventListener('pageshow', () => fetch('/report', {{method: 'POST', keepalive: true, body: JSON.stringify({{kind: 'page', url: location.href}})}}));
if (location.pathname === '/app/' && !sessionStorage.getItem('seguido')) {{
  sessionStorage.setItem('seguido', '1');
  addEventListener('load', () => setTimeout(() => {{ location.href = '/app/dos'; }}, 0));
}}
</script></body></html>"""


class HistoryTest(MenuCase):
    window_manager = True

    def test_keys_and_mouse_buttons_move_between_the_services_pages(self):
        for path, name in (("/app/", "uno"), ("/app/dos", "dos")):
            self.svc.route(path, body=PAGE.format(name=name), content_type="text/html; charset=utf-8")
        app = self.bed.start_app()
        self.wid = app.main_window()
        one, two = f"https://{self.host}/app/", f"https://{self.host}/app/dos"
        self.assertEqual([r["url"] for r in self.wait_reports("page", 2)], [one, two])

        def mouse(button: str) -> None:
            g = self.bed.x.geometry(self.wid)
            subprocess.run(["xdotool", "mousemove", str(g.x + g.width // 2), str(g.y + g.height // 2),
                            "click", button], env=self.bed.env(), check=True, timeout=10)

        steps = [(lambda: self.keys("alt+Left"), one), (lambda: self.keys("alt+Right"), two),
                 (lambda: mouse("8"), one), (lambda: mouse("9"), two), (lambda: self.keys("alt+Left"), one),
                 # Nothing before the first page: the next move forward is the first thing seen.
                 (lambda: self.keys("alt+Left", "alt+Right"), two)]
        for n, (act, where) in enumerate(steps, start=3):
            with self.subTest(n=n, to=where):
                act()
                self.assertEqual(self.wait_reports("page", n)[n - 1]["url"], where)
        self.assertEqual(len(self.reports("page")), len(steps) + 2)
        self.end(app)
