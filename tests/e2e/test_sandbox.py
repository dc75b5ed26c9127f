"""The web process runs confined: in mount, PID and network namespaces of its
own, where the user's home is not there to read, so a page (or an engine bug a
hostile frame reaches) cannot open the user's files. Where the system cannot
make the namespaces (an ordinary user without user namespaces, made by
without_namespaces.py), the program runs unconfined, says so once on standard
error, and works as before."""
import os
import shutil
from pathlib import Path

from bed import BedTestCase, poll

UNCONFINED = "the web content runs unconfined"

# The service's page asks for a file of the user's home every way a page can.
SCRIPT = """(function () {
  if (location.protocol !== 'https:') return;
  function report(fields) {
    fetch('https://%(host)s/report', {method: 'POST', mode: 'no-cors', keepalive: true,
      body: JSON.stringify(Object.assign({kind: 'file'}, fields))});
  }
  window.addEventListener('load', () => {
    const url = 'file://%(secret)s';
    const read = fetch(url).then(r => r.text()).then(t => 'read: ' + t, e => 'refused: ' + e);
    const xhr = new Promise(done => {
      const x = new XMLHttpRequest();
      x.onload = () => done('read: ' + x.responseText);
      x.onerror = () => done('refused');
      try { x.open('GET', url); x.send(); } catch (e) { done('refused: ' + e); }
    });
    const frame = new Promise(done => {
      const f = document.createElement('iframe');
      f.onload = () => { let t = ''; try { t = f.contentDocument.body.innerText; } catch (e) { t = 'cross'; }
                         done('frame: ' + t); };
      f.src = url;
      document.body.appendChild(f);
      setTimeout(() => done('frame: no load'), 3000);
    });
    Promise.all([read, xhr, frame]).then(([fetched, requested, framed]) =>
      report({fetched: fetched, requested: requested, framed: framed}));
  });
})();
"""

SECRET_TEXT = "clave-privada-del-usuario"
IDENTIFIER = "app.varno.escritorio"


def namespaces(pid: int) -> dict[str, str]:
    return {ns: os.readlink(f"/proc/{pid}/ns/{ns}") for ns in ("mnt", "pid", "net")}


class SandboxCase(BedTestCase):
    def web_processes(self, app) -> list[int]:
        def found():
            pids = [p for p in app.process_tree() if _comm(p).startswith("WebKitWebProces")]
            return pids or None
        return poll(found, 15, what="the web process")

    def start(self, env=None, program=None, args=()):
        self.secret = self.bed.home / ".ssh" / "id_ed25519"
        self.secret.parent.mkdir(parents=True, exist_ok=True)
        self.secret.write_text(SECRET_TEXT)
        script = SCRIPT % {"host": self.bed.cfg.service_host, "secret": self.secret}
        app = self.bed.start_app(*args, env={"VARNO_E2E_USER_SCRIPT": script, **(env or {})}, program=program)
        self.bed.service.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == "loaded", timeout=20)
        return app


class SandboxTest(SandboxCase):
    def test_the_web_process_has_namespaces_of_its_own_and_no_home_to_read(self):
        app = self.start()
        report = self.bed.service.wait_report(
            lambda r: isinstance(r, dict) and r.get("kind") == "file", timeout=20)
        for how in ("fetched", "requested", "framed"):
            self.assertNotIn(SECRET_TEXT, report[how], how)
        host = namespaces(app.pid)
        for pid in self.web_processes(app):
            own = namespaces(pid)
            for ns in ("mnt", "pid", "net"):
                self.assertNotEqual(own[ns], host[ns], f"web process {pid} shares the {ns} namespace")
            # What the process sees as its file system: no home, no secret.
            root = Path(f"/proc/{pid}/root")
            self.assertFalse((root / str(self.secret).lstrip("/")).exists(), "the secret is visible")
            # Only the engine's own folders of this program are bound in.
            home = root / str(self.bed.home).lstrip("/")
            ours = {home / ".cache" / IDENTIFIER, home / ".local/share" / IDENTIFIER}
            for p in home.rglob("*"):
                self.assertTrue(any(p == o or o in p.parents or p in o.parents for o in ours),
                                f"{p.relative_to(root)} is visible to the web process")
        self.assertTrue(all(SECRET_TEXT.encode() not in r.body for r in self.bed.service.requests()))
        self.assertNotIn(UNCONFINED, app.stderr)


def _comm(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


class WithoutNamespacesTest(SandboxCase):
    def test_an_ordinary_user_without_user_namespaces_gets_the_program_unconfined(self):
        # The engine, left to find out for itself, ends the whole program when
        # its web process cannot start here: the probe is what keeps it up.
        # The user runs a copy of the bundle in the home: the checkout's own
        # may sit in a folder only its owner can enter.
        bundle = self.bed.home / "varno-bundle"
        shutil.copytree(Path(self.bed.cfg.app).parent, bundle, symlinks=True)
        for p in (self.bed.home, self.bed.runtime):
            for d, dirs, files in os.walk(p):
                for n in [d, *(os.path.join(d, f) for f in files)]:
                    os.chown(n, 65534, 65534)  # the user's own files, as an ordinary user's are
        wrapper = Path(__file__).resolve().parent / "without_namespaces.py"
        trace = self.bed.dir / f"app-{len(self.bed.apps)}.trace"
        trace.touch()
        os.chmod(trace, 0o666)
        app = self.start(env={"DBUS_SESSION_BUS_ADDRESS": None}, program=str(wrapper),
                         args=(str(bundle / Path(self.bed.cfg.app).name),))
        host = next(p for p in app.process_tree() if _comm(p) == "varno")
        for pid in self.web_processes(app):
            self.assertEqual(namespaces(pid)["mnt"], namespaces(host)["mnt"])
        self.assertEqual(app.stderr.count(UNCONFINED), 1, app.describe())
