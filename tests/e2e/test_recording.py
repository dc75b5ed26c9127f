"""Dictation and common media on the service's page: a page records a few
seconds from the microphone with MediaRecorder into a blob that decodes, and
AAC audio (.m4a) and H.264 video clips play. The clips are made here with the
GStreamer tools the dependency script installs; the bed's build records from
the engine's mock microphone."""
import subprocess

import dialogs
from bed import poll
from fake_service import Response
from bed import BedTestCase

PAGE = """<!doctype html><html lang=es><head><meta charset=utf-8><title>Servicio</title></head><body>
<button id=grabar>grabar</button>
<script>
const report = (o) => fetch('/report', {method: 'POST', body: JSON.stringify(Object.assign({kind: 'rec'}, o))});
const types = ['audio/webm;codecs=opus', 'audio/mp4', 'audio/ogg;codecs=opus', 'video/mp4', 'video/webm'];
report({step: 'types', recorder: typeof MediaRecorder,
        supported: typeof MediaRecorder === 'function' ? types.filter((t) => MediaRecorder.isTypeSupported(t)) : []});
function play(tag, src) {
  const m = document.createElement(tag);
  m.muted = true;
  m.src = src;
  m.addEventListener('error', () => report({step: 'clip', src, result: 'error ' + (m.error && m.error.message)}));
  m.addEventListener('timeupdate', function once() {
    if (m.currentTime <= 0) return;
    m.removeEventListener('timeupdate', once);
    report({step: 'clip', src, result: 'playing', video: tag === 'video' ? [m.videoWidth, m.videoHeight] : null});
  });
  document.body.appendChild(m);
  m.play().catch((e) => report({step: 'clip', src, result: 'refused ' + e.name}));
}
play('audio', '/clips/voz.m4a');
play('video', '/clips/video.mp4');
document.getElementById('grabar').onclick = async () => {
  try {
    const stream = await navigator.mediaDevices.getUserMedia({audio: true});
    const rec = new MediaRecorder(stream);
    const parts = [];
    rec.ondataavailable = (e) => { if (e.data.size) parts.push(e.data); };
    const stopped = new Promise((r) => { rec.onstop = r; });
    rec.start();
    setTimeout(() => rec.stop(), 2500);
    await stopped;
    stream.getTracks().forEach((t) => t.stop());
    const blob = new Blob(parts, {type: rec.mimeType});
    const audio = await new AudioContext().decodeAudioData(await blob.arrayBuffer());
    report({step: 'recorded', type: rec.mimeType, size: blob.size, seconds: audio.duration});
  } catch (e) {
    report({step: 'recorded', error: e.name + ': ' + e.message});
  }
};
</script></body></html>"""


def gst(*pipeline: str, out) -> bytes:
    subprocess.run(["gst-launch-1.0", "-q", *pipeline, "!", "filesink", f"location={out}"], check=True,
                   timeout=60, capture_output=True)
    return out.read_bytes()


class RecordingTest(BedTestCase):
    def wait_question(self):
        a = self.bed.a11y

        def now():
            for w in dialogs.windows_now(a):
                if w.get_role() == a.Atspi.Role.ALERT and dialogs.showing(a, w):
                    return w
            return None
        return poll(now, 15, what="the microphone question", ignore=a._transient)

    def press(self, element_id: str) -> None:
        a = self.bed.a11y
        node = poll(lambda: a.node_now(element_id, a.Atspi.Role.PUSH_BUTTON, f"https://{self.bed.cfg.service_host}/"),
                    15, what=f"#{element_id}")
        a.press(node)

    def step(self, name: str, src: str | None = None) -> dict:
        return self.bed.service.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == "rec"
                                            and r.get("step") == name and (src is None or r.get("src") == src),
                                            timeout=20)

    def test_the_page_records_the_microphone_and_plays_aac_and_h264(self):
        home = self.bed.home
        voice = gst("audiotestsrc", "num-buffers=100", "!", "audioconvert", "!", "avenc_aac", "!", "mp4mux",
                    out=home / "voz.m4a")
        video = gst("videotestsrc", "num-buffers=60", "!", "video/x-raw,width=160,height=120,framerate=30/1", "!",
                    "x264enc", "!", "h264parse", "!", "mp4mux", out=home / "video.mp4")
        svc = self.bed.service
        svc.route("/clips/voz.m4a", lambda req: Response(200, voice, {"Content-Type": "audio/mp4"}))
        svc.route("/clips/video.mp4", lambda req: Response(200, video, {"Content-Type": "video/mp4"}))
        svc.route("/app/", body=PAGE.encode(), content_type="text/html; charset=utf-8")
        app = self.bed.start_app(accessibility=True)
        app.main_window()

        kinds = self.step("types")
        self.assertEqual(kinds["recorder"], "function")
        self.assertTrue(kinds["supported"], "some type can be recorded")
        for src in ("/clips/voz.m4a", "/clips/video.mp4"):
            with self.subTest(src):
                self.assertEqual(self.step("clip", src)["result"], "playing")

        self.press("grabar")
        dialogs.click(self.bed.a11y, self.wait_question(), "Permitir")
        recorded = self.step("recorded")
        self.assertNotIn("error", recorded, recorded)
        self.assertGreater(recorded["size"], 0)
        self.assertGreater(recorded["seconds"], 1.0, recorded)
        app.signal()
        self.assertEqual(app.wait(15), 0, app.describe())
