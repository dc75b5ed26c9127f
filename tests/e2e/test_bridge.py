"""The page bridge in the real program: the service's page reaches the plugins
through the "ipc" scheme, the boot screen through the posted channel, the
permission table refuses every other command and every other origin, and a call
with a wrong key is never answered."""
from bed import BedTestCase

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
