"""What the user pastes or drops reaches the service's page as a browser gives
it: a screenshot pasted with Ctrl+V, files copied in a file manager and files
dragged from another program arrive as File objects (name, type and bytes) in
the paste event's clipboardData and the drop event's dataTransfer, with the
type "Files". Only regular files the user can read, up to 100 MiB, go: a
directory, a FIFO and a larger file among them are left out. While files are
only dragged over the window the page learns that they are files, nothing
more. A plain text paste is as it always was.

The clipboard is filled with xclip, the drag comes from a small GTK window of
another process, moved with xdotool as the user's mouse would."""
import hashlib
import os
import struct
import subprocess
import zlib
from pathlib import Path

import dialogs
from bed import poll
from test_menus import MenuCase

PAGE = """<!doctype html><html lang=es><head><meta charset=utf-8><title>Servicio</title></head>
<body style='margin:0'><textarea id=campo autofocus style='width:100vw;height:100vh;box-sizing:border-box'></textarea>
<script>
const report = (o) => fetch('/report', {method: 'POST', keepalive: true, body: JSON.stringify(o)});
const hex = (buf) => Array.from(new Uint8Array(buf), (b) => b.toString(16).padStart(2, '0')).join('');
async function files(list) {
  const out = [];
  for (const f of list) {
    out.push({name: f.name, type: f.type, size: f.size,
              sha: hex(await crypto.subtle.digest('SHA-256', await f.arrayBuffer())), file: f instanceof File});
  }
  return out;
}
const campo = document.getElementById('campo');
campo.addEventListener('input', () => report({kind: 'text', value: campo.value}));
addEventListener('paste', async (e) => {
  const d = e.clipboardData;
  const items = Array.from(d.items, (i) => i.kind + ':' + i.type);
  report({kind: 'paste', types: Array.from(d.types), items, files: await files(d.files)});
});
addEventListener('dragenter', (e) => report({kind: 'dragenter', types: Array.from(e.dataTransfer.types),
                                             files: e.dataTransfer.files.length}));
addEventListener('dragover', (e) => e.preventDefault());
addEventListener('drop', async (e) => {
  e.preventDefault();
  const d = e.dataTransfer;
  report({kind: 'drop', types: Array.from(d.types), files: await files(d.files)});
});
addEventListener('load', () => report({kind: 'ready'}));
</script></body></html>"""


def png(width: int = 3, height: int = 2) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + bytes([200, 30, 60]) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def sha(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


class FilesCase(MenuCase):
    def setUp(self):
        super().setUp()
        self.files = self.bed.home / "archivos"
        self.files.mkdir()
        self.text_file = self.files / "notas del día.txt"
        self.text_file.write_bytes("hola, mundo\n".encode())
        self.image_file = self.files / "captura.png"
        self.image_file.write_bytes(png(5, 4))
        (self.files / "carpeta").mkdir()
        os.mkfifo(self.files / "tubería")
        with open(self.files / "enorme.bin", "wb") as f:
            f.truncate(100 * 1024 * 1024 + 1)
        self.odd = [self.files / "carpeta", self.files / "tubería", self.files / "enorme.bin"]

    def uri(self, path: Path) -> str:
        return path.as_uri()

    def start_page(self):
        self.svc.route("/app/", body=PAGE, content_type="text/html; charset=utf-8")
        app = self.app = self.bed.start_app()
        self.wid = app.main_window()
        self.wait_reports("ready", 1)
        return app

    def expected(self, *paths: Path, types: list[str]) -> list[dict]:
        return [{"name": p.name, "type": t, "size": p.stat().st_size, "sha": sha(p.read_bytes()), "file": True}
                for p, t in zip(paths, types)]

    def clipboard(self, target: str, data: bytes) -> None:
        source = self.bed.home / f"clip-{len(self.bed.helpers)}"
        source.write_bytes(data)
        # Text as xclip offers it by default: in every text form the toolkit asks for.
        typed = [] if target == "UTF8_STRING" else ["-t", target]
        self.bed.spawn(f"xclip-{len(self.bed.helpers)}", ["xclip", "-selection", "clipboard", *typed,
                                                          "-i", str(source)])
        def offered():
            r = subprocess.run(["xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"], env=self.bed.env(),
                               capture_output=True, text=True, timeout=5)
            return target in r.stdout
        poll(offered, 10, what=f"{target} on the clipboard")


class PasteTest(FilesCase):
    window_manager = True

    def test_pasted_image_copied_files_and_text(self):
        app = self.start_page()
        image = png()
        self.clipboard("image/png", image)
        self.keys("ctrl+v")
        pasted = self.wait_reports("paste", 1)[-1]
        self.assertIn("Files", pasted["types"])
        self.assertIn("file:image/png", pasted["items"])
        self.assertEqual(pasted["files"], [{"name": "image.png", "type": "image/png", "size": len(image),
                                            "sha": sha(image), "file": True}])

        listing = "copy\n" + "\n".join(self.uri(p) for p in [self.text_file, *self.odd, self.image_file]) + "\n"
        self.clipboard("x-special/gnome-copied-files", listing.encode())
        self.keys("ctrl+v")
        pasted = self.wait_reports("paste", 2)[-1]
        self.assertEqual(pasted["files"], self.expected(self.text_file, self.image_file,
                                                        types=["text/plain", "image/png"]))

        # Text goes in as ever, key and all; nothing of the earlier pastes comes along.
        self.clipboard("UTF8_STRING", "buenos días".encode())
        self.keys("ctrl+v")
        pasted = self.wait_reports("paste", 3)[-1]
        self.assertEqual(pasted["files"], [])
        self.assertNotIn("Files", pasted["types"])
        poll(lambda: any(r["value"].endswith("buenos días") for r in self.reports("text")), 10,
             what="the text in the field")
        self.end(app)


class DropTest(FilesCase):
    def test_files_dragged_from_another_program(self):
        app = self.start_page()
        uris = [self.uri(p) for p in [self.image_file, *self.odd, self.text_file]]
        source = self.bed.spawn("drag_source", ["/usr/bin/python3", str(Path(__file__).parent / "drag_source.py"),
                                                *uris])
        log = self.bed.dir / "drag_source.log"
        poll(lambda: "ready" in log.read_text(), 15, what="the drag source on screen")
        self.assertIsNone(source.poll())
        g = self.bed.x.geometry(self.wid)
        env = self.bed.env()
        target = (g.x + g.width // 2, g.y + g.height // 2)
        def mouse(*args: str) -> None:
            subprocess.run(["xdotool", *args], env=env, check=True, timeout=10)
        mouse("mousemove", "120", "80", "mousedown", "1")
        # The toolkit starts a drag once the pointer has moved past its threshold
        # with the button down, and the target hears of it on the next motion:
        # the pointer moves on, a step at a time, until the page has seen it come.
        steps = iter(range(10_000))
        def came():
            i = next(steps)
            if i < 8:
                x = 120 + (target[0] - 120) * (i + 1) // 8
                y = 80 + (target[1] - 80) * (i + 1) // 8
            else:
                x, y = target[0] + i % 3, target[1] + i % 3
            mouse("mousemove", str(x), str(y))
            return self.reports("dragenter")
        poll(came, 15, what="the page told of the drag")
        entered = self.wait_reports("dragenter", 1)[-1]
        self.assertIn("Files", entered["types"])
        self.assertEqual(entered["files"], 0, "nothing of the files before the drop")
        subprocess.run(["xdotool", "mousemove", str(target[0] + 5), str(target[1] + 5), "mouseup", "1"], env=env,
                       check=True, timeout=10)
        dropped = self.wait_reports("drop", 1)[-1]
        self.assertIn("Files", dropped["types"])
        self.assertEqual(dropped["files"], self.expected(self.image_file, self.text_file,
                                                         types=["image/png", "text/plain"]))
        self.end(app)


READING = """<!doctype html><html lang=es><head><meta charset=utf-8><title>Servicio</title></head><body>
<button id=leer>leer</button><script>
const report = (o) => fetch('/report', {method: 'POST', keepalive: true, body: JSON.stringify(o)});
document.getElementById('leer').onclick = () => navigator.clipboard.readText().then(
  (text) => report({kind: 'read', text}), (e) => report({kind: 'read', error: e.name}));
addEventListener('load', () => report({kind: 'ready'}));
</script></body></html>"""


class ClipboardReadTest(FilesCase):
    """A page's script reading what the user copied elsewhere: the user is asked
    once per launch in the program's own question, "No permitir" the default."""

    def test_asked_once_then_the_answer_holds(self):
        a = self.bed.a11y
        self.svc.route("/app/", body=READING, content_type="text/html; charset=utf-8")
        app = self.bed.start_app(accessibility=True)
        app.main_window()
        self.wait_reports("ready", 1)
        # As desktop programs offer text among their forms: the engine's reading reads this one.
        self.clipboard("text/plain", "copiado en otro programa".encode())
        button = poll(lambda: a.node_now("leer", a.Atspi.Role.PUSH_BUTTON, f"https://{self.host}/"), 15,
                      what="the button")
        x, y, w, h = a.extents(button)

        # With the mouse: the page waits in its click for the clipboard, so the
        # accessibility action would wait with it.
        def press():
            subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"],
                           env=self.bed.env(), check=True, timeout=10)

        def question():
            for w in dialogs.windows_now(a):
                if w.get_role() == a.Atspi.Role.ALERT and dialogs.showing(a, w):
                    return w
            return None
        press()
        asked = poll(question, 15, what="the question", ignore=a._transient)
        self.assertIn("VARNO quiere ver el texto y las imágenes copiados", dialogs.texts(a, asked))
        self.assertEqual(sorted(dialogs.buttons(a, asked)), ["No permitir", "Permitir"])
        dialogs.click(a, asked, "Permitir")
        self.assertEqual(self.wait_reports("read", 1)[-1], {"kind": "read", "text": "copiado en otro programa"})
        self.clipboard("text/plain", "y otra cosa".encode())
        press()
        self.assertEqual(self.wait_reports("read", 2)[-1], {"kind": "read", "text": "y otra cosa"})
        self.assertIsNone(question(), "asked once")
        self.end(app)
