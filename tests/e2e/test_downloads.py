"""Downloads from the service: a link with `download`, an attachment, a type the
window cannot show and a blob the page made each reach the system's save dialog
(GTK's file chooser, answered here through the accessibility tree as a user's
screen reader would), the file arrives whole under its name in the user's
download folder, a cancelled or broken download leaves nothing under it, and a
download from another site never starts in the program."""
import threading
from pathlib import Path

import bed
import dialogs
from bed import BedTestCase, poll
from fake_service import Response

CAPTURE = """#!/bin/sh
printf '%s\\n' "$1" >> "{log}"
"""

INFORME = "Informe trimestral\n" * 2000
BROKEN = bytes(range(256)) * 4000

# Each button makes a trusted click (pressed through the accessibility tree)
# turn into a click on a link; the page reports what it has done.
PAGE = """<!doctype html><html lang=es><head><meta charset=utf-8><title>Servicio</title></head><body>
<a id=informe download href="/archivos/informe.txt">informe</a>
<a id=adjunto href="/adjunto?id=7">adjunto</a>
<a id=paquete href="/paquete.bin">paquete</a>
<a id=roto download href="/roto.bin">roto</a>
<a id=hecho download="hecho por la página.txt">hecho</a>
<a id=otro download href="https://otro.test/ajeno.txt">otro</a>
<a id=blobpagina>blob sin download</a>
<a id=datapagina href="data:text/html,<p id=fuera>fuera</p>">data sin download</a>
<script>
  function report(kind, extra) {
    fetch('/report', {method: 'POST', body: JSON.stringify(Object.assign({kind, url: location.href}, extra || {}))});
  }
  document.getElementById('hecho').href = URL.createObjectURL(
    new Blob(['hecho por la página\\n'], {type: 'text/plain'}));
  document.getElementById('blobpagina').href = URL.createObjectURL(
    new Blob(['<p id=fuera>fuera</p>'], {type: 'text/html'}));
  for (const id of ['informe', 'adjunto', 'paquete', 'roto', 'hecho', 'otro', 'blobpagina', 'datapagina']) {
    const b = document.createElement('button');
    b.id = 'b-' + id;
    b.textContent = 'bajar ' + id;
    b.onclick = () => document.getElementById(id).click();
    document.body.appendChild(b);
  }
  report('ready');
</script></body></html>"""


class DownloadCase(BedTestCase):
    def setUp(self):
        super().setUp()
        self.svc = self.bed.service
        self.folder = self.bed.home / "Descargas"
        config = self.bed.home / ".config"
        config.mkdir(parents=True, exist_ok=True)
        # The desktop's own setting for the download folder; the program makes
        # the folder when it is missing, as the desktop would.
        (config / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Descargas"\n')
        self.opened_log = self.bed.home / "opened.log"
        self.install_folder_handler()
        self.svc.route("/app/", body=PAGE.encode(), content_type="text/html; charset=utf-8")
        self.svc.route("/archivos/informe.txt", body=INFORME, content_type="text/plain; charset=utf-8")
        self.svc.route("/adjunto", body=b"a;b\n1;2\n", content_type="text/csv",
                       headers={"Content-Disposition": 'attachment; filename="../datos.csv"'})
        self.svc.route("/paquete.bin", body=b"\x00\x01paquete", content_type="application/x-varno-paquete")

    def install_folder_handler(self) -> None:
        """The user's file manager, standing in as whatever opens folders: it
        writes down each address it is given."""
        apps = self.bed.home / ".local/share/applications"
        apps.mkdir(parents=True, exist_ok=True)
        script = self.bed.home / "capture.sh"
        script.write_text(CAPTURE.format(log=self.opened_log))
        script.chmod(0o755)
        (apps / "carpetas.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Carpetas\n"
            f"Exec={script} %u\nNoDisplay=true\nMimeType=inode/directory;\n")
        (self.bed.home / ".config" / "mimeapps.list").write_text(
            "[Default Applications]\ninode/directory=carpetas.desktop\n")

    def start(self) -> bed.App:
        app = self.bed.start_app(accessibility=True)
        # Found by its title before a download changes it.
        self.wid = app.main_window()
        self.svc.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == "ready", timeout=15)
        return app

    # --- the page and the dialogs, as a screen reader reaches them

    def press_page_button(self, element_id: str) -> None:
        a = self.bed.a11y
        node = poll(lambda: a.node_now(element_id, a.Atspi.Role.PUSH_BUTTON, f"https://{self.bed.cfg.service_host}/"),
                    15, what=f"#{element_id}")
        a.press(node)

    def windows_now(self) -> list:
        return dialogs.windows_now(self.bed.a11y)

    def save_dialog_now(self):
        a = self.bed.a11y
        for w in self.windows_now():
            try:
                if w.get_name() == "Guardar descarga" and dialogs.showing(a, w):
                    return w
            except a._transient:
                pass
        return None

    def wait_save_dialog(self):
        return poll(self.save_dialog_now, 15, what="the save dialog", ignore=self.bed.a11y._transient)

    def descendants(self, node, pred) -> list:
        return dialogs.descendants(self.bed.a11y, node, pred)

    def proposed_name(self, dialog) -> str:
        a = self.bed.a11y
        Role, State = a.Atspi.Role, a.Atspi.StateType
        entries = self.descendants(dialog, lambda n: n.get_role() == Role.TEXT
                                   and n.get_state_set().contains(State.EDITABLE)
                                   and n.get_state_set().contains(State.SHOWING))
        texts = [a.text(e) for e in entries]
        return next((t for t in texts if t), "")

    def click(self, dialog, label: str) -> None:
        dialogs.click(self.bed.a11y, dialog, label)

    def save(self, button: str, expected_name: str) -> None:
        """Presses the page's button, checks the dialog's proposal and saves it."""
        self.press_page_button(button)
        dialog = self.wait_save_dialog()
        poll(lambda: self.proposed_name(dialog) == expected_name, 5,
             what=f"{expected_name!r} proposed (shown: {self.proposed_name(dialog)!r})",
             ignore=self.bed.a11y._transient)
        self.click(dialog, "Guardar")
        poll(lambda: self.save_dialog_now() is None, 10, what="the dialog gone")

    def wait_file(self, name: str, content: bytes) -> None:
        path = self.folder / name
        poll(lambda: path.exists() and path.read_bytes() == content, 15, what=f"{name} whole")

    def leftovers(self) -> list[str]:
        return sorted(p.name for p in self.folder.iterdir()) if self.folder.exists() else []

    def later_download_comes_first(self) -> None:
        """What must happen after the clicks before: a download of the service's
        own, pressed on the same page. Its save dialog is the first one (the
        program shows them one at a time, in the order the downloads came), so
        nothing clicked before it became a download, and the page was still
        there to press."""
        self.press_page_button("b-informe")
        dialog = self.wait_save_dialog()
        poll(lambda: self.proposed_name(dialog) == "informe.txt", 5,
             what=f"the later download's dialog first (shown: {self.proposed_name(dialog)!r})",
             ignore=self.bed.a11y._transient)
        self.click(dialog, "Cancelar")
        poll(lambda: self.save_dialog_now() is None, 10, what="the dialog gone")


class DownloadTest(DownloadCase):
    def test_links_attachments_other_types_and_blobs_arrive_whole_under_their_names(self):
        server = self.bed.start_notification_server()
        app = self.start()
        self.save("b-informe", "informe.txt")
        self.wait_file("informe.txt", INFORME.encode())
        self.save("b-adjunto", "datos.csv")  # the server's "../" never leads out of the folder
        self.wait_file("datos.csv", b"a;b\n1;2\n")
        self.save("b-paquete", "paquete.bin")
        self.wait_file("paquete.bin", b"\x00\x01paquete")
        self.save("b-hecho", "hecho por la página.txt")
        self.wait_file("hecho por la página.txt", "hecho por la página\n".encode())
        self.assertEqual(self.leftovers(), ["datos.csv", "hecho por la página.txt", "informe.txt", "paquete.bin"],
                         "nothing but the files themselves")
        self.assertEqual(self.bed.x.title(self.wid), "VARNO", "the title is the window's again")

        # Each one is told; a click on the notification opens the file's folder.
        poll(lambda: len(server.calls("Notify")) == 4, 10, what="four notifications")
        summaries = [str(c[3]) for c in server.calls("Notify")]
        self.assertEqual(summaries, ["Descarga completada: informe.txt", "Descarga completada: datos.csv",
                                     "Descarga completada: paquete.bin",
                                     "Descarga completada: hecho por la página.txt"])
        server.emit("ActionInvoked", "us", [4242, "default"])  # not ours
        server.emit("ActionInvoked", "us", [2, "default"])
        # GIO hands a local folder to the program as its path.
        opened = lambda: self.opened_log.read_text().splitlines() if self.opened_log.exists() else []
        poll(lambda: [Path(p.removeprefix("file://")) for p in opened()] == [self.folder], 10,
             what=f"{self.folder} opened (opened: {opened()})")
        app.signal(15)
        self.assertEqual(app.wait(15), 0, app.describe())

    def test_a_cancelled_or_broken_download_leaves_nothing_and_an_existing_file_stays(self):
        self.folder.mkdir(parents=True, exist_ok=True)
        (self.folder / "roto.bin").write_bytes(b"the user's own")
        cut = threading.Event()
        self.svc.route("/roto.bin", Response(200, BROKEN, {"Content-Type": "application/octet-stream"},
                                             cut_at=len(BROKEN) // 3, cut_when=cut))
        app = self.start()

        # Cancelled in the dialog: nothing is written.
        self.press_page_button("b-informe")
        self.click(self.wait_save_dialog(), "Cancelar")
        poll(lambda: self.save_dialog_now() is None, 10, what="the dialog gone")

        # Broken off half-way: the partial data never takes the name, and the
        # file the user had there (whose replacement the dialog confirmed) stays.
        self.press_page_button("b-roto")
        dialog = self.wait_save_dialog()
        self.click(dialog, "Guardar")
        # The toolkit's own question, in the UI language the program gives it.
        replace_names = ("_Reemplazar", "Reemplazar", "_Replace", "Replace")
        replace = poll(lambda: next((w for w in self.windows_now()
                                     if self.descendants(w, lambda n: n.get_name() in replace_names)), None),
                       10, what="the question whether to replace the file", ignore=self.bed.a11y._transient)
        self.click(replace, next(n.get_name() for n in self.descendants(
            replace, lambda n: n.get_name() in replace_names)))
        partial = lambda: [n for n in self.leftovers() if n != "roto.bin"]
        poll(lambda: any((self.folder / n).stat().st_size > 0 for n in partial()), 15,
             what="the download under way under a name of its own")
        self.assertTrue(all(n.startswith(".roto.bin.") for n in partial()), partial())
        self.assertIn("roto.bin", self.bed.x.title(self.wid), "progress in the title")
        self.assertEqual((self.folder / "roto.bin").read_bytes(), b"the user's own")
        cut.set()
        poll(lambda: not partial(), 15, what="the partial file removed")
        self.assertEqual(self.leftovers(), ["roto.bin"])
        self.assertEqual((self.folder / "roto.bin").read_bytes(), b"the user's own")
        poll(lambda: self.bed.x.title(self.wid) == "VARNO", 10, what="the title back")
        app.signal(15)
        self.assertEqual(app.wait(15), 0, app.describe())

    def test_what_the_page_made_is_never_shown_as_a_page(self):
        # Let through for the sake of downloads, a blob or data address that is
        # not one is refused when its response comes: the window stays.
        app = self.start()
        for which in ("blobpagina", "datapagina"):
            self.press_page_button(f"b-{which}")
        self.later_download_comes_first()
        a = self.bed.a11y
        self.assertIsNone(a.node_now("fuera"), "the made page is not shown")
        self.assertIsNotNone(a.node_now("b-informe", a.Atspi.Role.PUSH_BUTTON,
                                        f"https://{self.bed.cfg.service_host}/app/"), "the window stays")
        self.assertEqual(self.leftovers(), [])
        app.signal(15)
        self.assertEqual(app.wait(15), 0, app.describe())

    def test_a_download_from_another_site_never_starts_in_the_program(self):
        other = self.bed.add_service(["otro.test"], address="127.0.0.3")
        other.route("/ajeno.txt", body=b"ajeno", content_type="text/plain")
        app = self.start()
        self.press_page_button("b-otro")
        self.later_download_comes_first()
        self.assertEqual(other.requests("/ajeno.txt"), [], "nothing fetched from the other site")
        self.assertEqual(self.leftovers(), [])
        app.signal(15)
        self.assertEqual(app.wait(15), 0, app.describe())


def small_pdf(text: str) -> bytes:
    """A one-page PDF that shows `text`, offsets and all."""
    stream = f"BT /F1 24 Tf 72 720 Td ({text}) Tj ET".encode()
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
               b" /Resources << /Font << /F1 5 0 R >> >> >>",
               b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    out, offsets = b"%PDF-1.4\n", []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


class PdfViewerTest(DownloadCase):
    def test_the_pdf_viewers_save_button_saves_the_shown_document(self):
        pdf = small_pdf("Factura 7")
        self.svc.route("/archivos/factura.pdf", body=pdf, content_type="application/pdf")
        self.svc.route("/app/", body=b"<!doctype html><script>location.href='/archivos/factura.pdf'</script>",
                       content_type="text/html")
        app = self.bed.start_app(accessibility=True)
        self.wid = app.main_window()
        a = self.bed.a11y
        # The engine's viewer, inside the service's page, as a screen reader finds it.
        is_save = lambda n: (n.get_role() == a.Atspi.Role.PUSH_BUTTON
                             and n.get_attributes().get("id") == "download")
        save = poll(lambda: next((n for w in self.windows_now() for n in self.descendants(w, is_save)), None),
                    15, what="the viewer's save button", ignore=a._transient)
        # Pressed before the viewer holds the document, the button does nothing:
        # its first page shown is the milestone.
        page = lambda n: n.get_role() == a.Atspi.Role.LANDMARK and (n.get_name() or "").startswith("Página")
        poll(lambda: any(self.descendants(w, page) for w in self.windows_now()), 15,
             what="the document's first page", ignore=a._transient)
        a.press(save)
        dialog = self.wait_save_dialog()
        # The document's own name, not the viewer's "document.pdf" for every one.
        poll(lambda: self.proposed_name(dialog) == "factura.pdf", 5,
             what=f"factura.pdf proposed (shown: {self.proposed_name(dialog)!r})", ignore=a._transient)
        self.click(dialog, "Guardar")
        poll(lambda: self.save_dialog_now() is None, 10, what="the dialog gone")
        self.wait_file("factura.pdf", pdf)
        self.assertEqual(self.leftovers(), ["factura.pdf"])
        self.assertEqual(len(self.svc.requests("/archivos/factura.pdf")), 1, "saved from what is shown")
        app.signal(15)
        self.assertEqual(app.wait(15), 0, app.describe())
