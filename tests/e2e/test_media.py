"""Camera and microphone: the service's page asks, and the user answers once per
launch and device in the program's own small dialog (answered here through the
accessibility tree); a page of any other origin is refused without a question.
The bed's build captures from the engine's mock devices."""
import bed
import dialogs
from bed import BedTestCase, poll

PAGE = """<!doctype html><html lang=es><head><meta charset=utf-8><title>Servicio</title></head><body>
<script>
  let n = 0;
  function report(extra) {
    fetch('/report', {method: 'POST', body: JSON.stringify(Object.assign({kind: 'media', url: location.href}, extra))});
  }
  for (const [id, wanted] of [['mic', {audio: true}], ['cam', {video: true}]]) {
    const b = document.createElement('button');
    b.id = 'b-' + id;
    b.textContent = id;
    b.onclick = () => {
      const k = ++n;
      navigator.mediaDevices.getUserMedia(wanted).then(
        s => { s.getTracks().forEach(t => t.stop()); report({n: k, id, result: 'ok'}); },
        e => report({n: k, id, result: e.name}));
    };
    document.body.appendChild(b);
  }
  report({n: 0, result: 'ready'});
</script></body></html>"""

# In the boot screen only: it asks for the microphone as soon as it runs.
BOOT = ("(function () {"
        " if (location.protocol !== 'varno:') return;"
        " const report = result => fetch('https://%s/report', {method: 'POST', mode: 'no-cors', keepalive: true,"
        "   body: JSON.stringify({kind: 'media', url: location.href, n: -1, result})});"
        " if (!navigator.mediaDevices) return report('unavailable');"
        " navigator.mediaDevices.getUserMedia({audio: true}).then(() => report('ok'), e => report(e.name));"
        "})();")


class MediaTest(BedTestCase):
    def question_now(self):
        a = self.bed.a11y
        for w in dialogs.windows_now(a):
            try:
                if w.get_role() == a.Atspi.Role.ALERT and dialogs.showing(a, w):
                    return w
            except a._transient:
                pass
        return None

    def wait_question(self):
        return poll(self.question_now, 15, what="the question", ignore=self.bed.a11y._transient)

    def press(self, element_id: str) -> None:
        a = self.bed.a11y
        node = poll(lambda: a.node_now(element_id, a.Atspi.Role.PUSH_BUTTON, f"https://{self.bed.cfg.service_host}/"),
                    15, what=f"#{element_id}")
        a.press(node)

    def result(self, n: int) -> str:
        r = self.bed.service.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == "media"
                                         and r.get("n") == n, timeout=15)
        return r["result"]

    def test_the_service_asks_once_per_device_and_other_origins_are_refused_unasked(self):
        svc = self.bed.service
        svc.route("/app/", body=PAGE.encode(), content_type="text/html; charset=utf-8")
        app = self.bed.start_app(accessibility=True, env={"VARNO_E2E_USER_SCRIPT": BOOT % self.bed.cfg.service_host})
        app.main_window()
        a = self.bed.a11y

        self.assertEqual(self.result(-1), "NotAllowedError", "the boot screen is refused")
        self.assertEqual(self.result(0), "ready")
        self.assertIsNone(self.question_now(), "and nobody was asked")

        self.press("b-mic")
        question = self.wait_question()
        self.assertIn("VARNO quiere usar el micrófono", dialogs.texts(a, question))
        self.assertEqual(sorted(dialogs.buttons(a, question)), ["No permitir", "Permitir"])
        dialogs.click(a, question, "Permitir")
        self.assertEqual(self.result(1), "ok")
        # The answer holds: no question (which would hold the request back) this time.
        self.press("b-mic")
        self.assertEqual(self.result(2), "ok")

        self.press("b-cam")
        question = self.wait_question()
        self.assertIn("VARNO quiere usar la cámara", dialogs.texts(a, question))
        dialogs.click(a, question, "No permitir")
        self.assertEqual(self.result(3), "NotAllowedError")
        self.press("b-cam")
        self.assertEqual(self.result(4), "NotAllowedError")
        self.assertIsNone(self.question_now())

        app.signal(15)
        self.assertEqual(app.wait(15), 0, app.describe())

    def test_an_english_desktop_is_asked_in_english(self):
        self.bed.service.route("/app/", body=PAGE.encode(), content_type="text/html; charset=utf-8")
        app = self.bed.start_app(accessibility=True, locale="en_US.UTF-8")
        app.main_window()
        a = self.bed.a11y
        self.assertEqual(self.result(0), "ready")
        self.press("b-mic")
        question = self.wait_question()
        self.assertIn("VARNO wants to use the microphone", dialogs.texts(a, question))
        self.assertEqual(sorted(dialogs.buttons(a, question)), ["Allow", "Don\u2019t Allow"])
        dialogs.click(a, question, "Don\u2019t Allow")
        self.assertEqual(self.result(1), "NotAllowedError")
        app.signal(15)
        self.assertEqual(app.wait(15), 0, app.describe())
