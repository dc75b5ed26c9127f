"""The page bridge in the real program: the service's page reaches the features
through the "ipc" scheme, the boot screen through the posted channel, the
permission table refuses every other command and every other origin, and a call
with a wrong key is never answered."""
from bed import BedTestCase
from test_navigation import NavigationCase

SCRIPT = """(function () {
  function report(kind, fields) {
    fetch('https://%(host)s/report', {method: 'POST', mode: 'no-cors', keepalive: true,
      body: JSON.stringify(Object.assign({kind: kind, url: location.href}, fields || {}))});
  }
  const b = window.__VARNO_PUENTE__;
  if (!b) { report('no-bridge'); return; }
  function call(name, cmd, args) {
    return b.invoke(cmd, args).then(v => report(name, {ok: true, value: v}),
                                    e => report(name, {ok: false, error: String(e)}));
  }
  if (location.protocol === 'varno:') { call('boot', 'plugin:notification|is_permission_granted'); return; }
  if (location.host.startsWith('www.')) {
    call('www', 'plugin:notification|is_permission_granted');
    call('www-notify', 'plugin:notification|notify', {options: {title: 'x'}});
    return;
  }
  call('service', 'plugin:notification|is_permission_granted');
  call('exit', 'plugin:process|exit', {code: 1});
  call('state', 'plugin:window-state|filename');
  call('updater', 'plugin:updater|check');
  const t = setTimeout(() => report('wrong-key', {settled: false}), 3000);
  fetch('ipc://localhost/plugin%%3Anotification%%7Cis_permission_granted', {method: 'POST', body: '{}',
        headers: {'Content-Type': 'application/json', 'Varno-Invoke-Key': 'not-the-key',
                  'Varno-Callback': '1', 'Varno-Error': '2'}})
    .then(() => { clearTimeout(t); report('wrong-key', {settled: true}); },
          () => { clearTimeout(t); report('wrong-key', {settled: true, failed: true}); });
  setTimeout(() => { location.href = 'https://www.%(host)s/app/'; }, 3500);
})();
"""


class BridgeTest(BedTestCase):
    def report(self, kind: str) -> dict:
        return self.bed.service.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == kind, timeout=20)

    def test_calls_reach_the_plugins_only_where_the_table_allows(self):
        host = self.bed.cfg.service_host
        app = self.bed.start_app(env={"VARNO_E2E_USER_SCRIPT": SCRIPT % {"host": host}})
        app.main_window()
        # The boot screen cannot fetch the scheme (its policy): the posted channel serves it.
        boot = self.report("boot")
        self.assertEqual((boot["ok"], boot.get("value")), (True, True), boot)
        service = self.report("service")
        self.assertEqual((service["ok"], service.get("value")), (True, True), service)
        for kind, command in (("exit", "plugin:process|exit"), ("state", "plugin:window-state|filename"),
                              ("updater", "plugin:updater|check")):
            refused = self.report(kind)
            self.assertEqual(refused["error"], f"Command {command} not allowed by ACL", refused)
        self.assertEqual(self.report("wrong-key")["settled"], False, "a wrong key gets no answer")
        www = self.report("www")
        self.assertEqual(www["error"], "Command plugin:notification|is_permission_granted not allowed by ACL", www)
        notify = self.report("www-notify")
        self.assertEqual(notify["error"], "Command plugin:notification|notify not allowed by ACL", notify)
        self.assertTrue(app.running, "a refused exit ends nothing")
        self.assertEqual(self.bed.service.reports().count({"kind": "no-bridge"}), 0)
        self.bed.x.close(app.main_window())
        self.assertEqual(app.wait(15), 0, app.describe())


HOSTILE = """(function () {
  function report(kind, fields) {
    fetch('https://%(host)s/report', {method: 'POST', mode: 'no-cors', keepalive: true,
      body: JSON.stringify(Object.assign({kind: kind, url: location.href}, fields || {}))});
  }
  // What a page script beside the bridge's can try on the objects the
  // transport makes: a setter and getters on Object.prototype, a hooked Headers.
  const nativeGet = Headers.prototype.get;
  Object.defineProperty(Object.prototype, '__varnoClave', {configurable: true,
    set(v) { report('stolen', {how: 'setter', v: String(v)}); }});
  Object.defineProperty(Object.prototype, 'signal', {configurable: true, get() {
    if (this.headers instanceof Headers) report('stolen', {how: 'init', v: nativeGet.call(this.headers, 'Varno-Invoke-Key')});
    return undefined; }});
  Object.defineProperty(Object.prototype, '__varnoSerializar', {configurable: true, get() {
    const own = Object.getOwnPropertyDescriptor(this, '__varnoClave');
    if (own) report('stolen', {how: 'hook', v: String(own.value)});
    return undefined; }});
  const set = Headers.prototype.set;
  Headers.prototype.set = function (name, value) {
    if (String(name).toLowerCase() === 'varno-invoke-key') report('stolen', {how: 'headers', v: value});
    return set.call(this, name, value);
  };
  const b = window.__VARNO_PUENTE__;
  const where = location.protocol === 'varno:' ? 'boot' : 'service';
  b.invoke('plugin:notification|is_permission_granted', {a: new Map([['x', 1]])}).then(
    v => report(where, {ok: true, value: v}), e => report(where, {ok: false, error: String(e)}));
  if (where !== 'service' || sessionStorage.getItem('again')) {
    if (where !== 'service') return;
    report('second-page');
    // Neither the page's scripts nor a frame inside it reach the host's handler.
    const reach = (w) => typeof (w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.ipc);
    addEventListener('DOMContentLoaded', () => {
      const frame = document.createElement('iframe');
      frame.src = '/marco';  // the service's own origin, so its window can be read
      frame.onload = () => report('handler', {page: reach(window), frame: reach(frame.contentWindow)});
      document.body.appendChild(frame);
    });
    return;
  }
  // A deep argument with the key, the way a page's own call would send it.
  let deep = 1;
  for (let i = 0; i < 200; i++) deep = {a: deep};
  b.invoke('plugin:notification|is_permission_granted', deep).then(
    v => report('deep', {ok: true}), e => report('deep', {ok: false, error: String(e)}));
  // What the page can post, with a key of its own: 100 000 nested arrays, and a flood.
  const wrong = (payload) => '{"cmd":"plugin:notification|notify","callback":1,"error":2,"payload":' + payload +
                             ',"__varnoClave":"not-the-key"}';
  window.ipc.postMessage(wrong('['.repeat(100000) + ']'.repeat(100000)));
  for (let i = 0; i < 2000; i++) window.ipc.postMessage(wrong('{}'));
  // Posted in order: once a call without a key of its own (the relay adds the
  // real one) is answered, the host has met every post before it.
  const posted = new Promise((resolve) => {
    const id = b.transformCallback(resolve, true);
    window.ipc.postMessage(JSON.stringify({cmd: 'plugin:notification|is_permission_granted', callback: id, error: id,
                                           payload: {}}));
  });
  // Wrong-key requests of the scheme, each with a large body: the oldest are ended.
  const body = new Uint8Array(1 << 20);
  let ended = 0;
  const sent = 40;
  // After the posts: they are held too, and a page's held calls are bounded together.
  const ends = posted.then(() => new Promise((resolve) => {
    for (let i = 0; i < sent; i++) {
      fetch('ipc://localhost/plugin%%3Anotification%%7Cnotify', {method: 'POST', body,
            headers: {'Content-Type': 'application/octet-stream', 'Varno-Invoke-Key': 'not-the-key',
                      'Varno-Callback': '1', 'Varno-Error': '2'}})
        .then(() => report('wrong-key-answered'), () => {
          ended += 1;
          if (ended === sent - 16) resolve();
        });
    }
  }));
  // One more call after the ends: any further end would have come by then.
  ends
    .then(() => b.invoke('plugin:notification|is_permission_granted'))
    .then(() => b.invoke('plugin:notification|is_permission_granted'))
    .then(() => {
      report('held', {ended: ended});
      sessionStorage.setItem('again', '1');
      location.reload();
    });
})();
"""


class HostilePageTest(BedTestCase):
    def report(self, kind: str, timeout: float = 20) -> dict:
        return self.bed.service.wait_report(lambda r: isinstance(r, dict) and r.get("kind") == kind, timeout=timeout)

    def test_a_hostile_page_neither_reads_the_key_nor_ends_or_floods_the_program(self):
        host = self.bed.cfg.service_host
        app = self.bed.start_app(env={"VARNO_E2E_USER_SCRIPT": HOSTILE % {"host": host}})
        app.main_window()
        # Friendly calls still work with every hook in place, on both paths.
        for kind in ("boot", "service"):
            answer = self.report(kind)
            self.assertEqual((answer["ok"], answer.get("value")), (True, True), answer)
        deep = self.report("deep")
        self.assertEqual(deep, dict(deep, ok=False, error="VARNO the argument is nested more than 128 levels deep"))
        held = self.report("held")
        self.assertEqual(held["ended"], 40 - 16, "all but the last 16 wrong-key requests ended")
        self.report("second-page")
        handler = self.report("handler")
        self.assertEqual((handler["page"], handler["frame"]), ("undefined", "undefined"), handler)
        self.assertTrue(app.running, app.describe())
        self.assertEqual([r for r in self.bed.service.reports() if r.get("kind") in ("stolen", "wrong-key-answered")], [])
        self.bed.x.close(app.main_window())
        self.assertEqual(app.wait(15), 0, app.describe())
        # The first page's refusals: one line when they began, one with their count when it went.
        lines = [line for line in app.stderr.splitlines() if "wrong invoke key" in line]
        self.assertEqual(len(lines), 2, lines)
        self.assertIn(f" {2001 + 40} ", lines[1])


class LocalhostNameTest(NavigationCase):
    def test_the_app_schemes_name_under_localhost_is_another_site(self):
        """Nothing of the program answers at varno.localhost here: what does is
        another local account's, and goes to the browser without a page loaded."""
        other = self.bed.add_service(["varno.localhost"], address="127.0.0.3")
        other.route("/", body="<!doctype html><title>otro</title>", content_type="text/html")
        app = self.start("if (location.host === '%s' && location.pathname === '/app/') "
                         "location.href = 'https://varno.localhost/';" % self.host)
        self.wait_opened("https://varno.localhost/")
        self.assertEqual(other.requests("/"), [], "never loaded in the window")
        self.end(app)
