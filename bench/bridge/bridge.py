#!/usr/bin/python3
"""Round trips of the page bridge, timed in the page.

The service's page (the bed's fake service, the real program) calls
`plugin:notification|is_permission_granted`, which the table allows and which
answers at once, so what is timed is the bridge itself: the page script, the
engine's request or message, the host's parse, the router, the reply.

- sequential: N calls one after the other; p50 and p99 of each call's time;
- burst: N calls started at once; the time until the last one is answered.

Both over the ipc scheme and over the posted channel (a service page whose
policy gives no `ipc:` in connect-src, so its first fetch fails and the
transport keeps to the posted path).

    bench/bridge/run [BUILD_DIR] [--calls N]
"""
import argparse
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import bed  # noqa: E402

# Mean per sequential call, by path: the posted channel answers through the
# promise the page's post returns, with no script evaluated per answer.
GOAL_MEAN_MS = {"/app/": 0.6, "/posted/": 0.3}
GOAL_BURST_S = 1.0

PAGE = """<!doctype html><html><head><meta charset=utf-8><title>bench</title></head><body>
<script>
const b = window.__VARNO_PUENTE__;
const n = %(calls)d;
const cmd = 'plugin:notification|is_permission_granted';
function report(o) { return fetch('/report', {method: 'POST', body: JSON.stringify(o)}); }
async function run() {
  await b.invoke(cmd);  // the path is settled (a failed first fetch switches it)
  const times = [];
  const s0 = performance.now();
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    await b.invoke(cmd);
    times.push(performance.now() - t0);
  }
  const mean = (performance.now() - s0) / n;
  times.sort((a, b) => a - b);
  const t0 = performance.now();
  await Promise.all(Array.from({length: n}, () => b.invoke(cmd)));
  const burst = performance.now() - t0;
  await report({kind: 'bench', path: location.pathname, mean: mean, p50: times[Math.floor(n * 0.5)],
                p99: times[Math.floor(n * 0.99)], burst: burst});
}
run().catch(e => report({kind: 'bench-failed', error: String(e)}));
</script></body></html>
"""


def measure(session, argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--calls", type=int, default=10000)
    args = ap.parse_args(argv)
    svc = session.service
    page = (PAGE % {"calls": args.calls}).encode()
    svc.route("/app/", body=page, content_type="text/html; charset=utf-8")
    # The same page where the policy keeps the scheme out: the posted channel.
    svc.route("/posted/", body=page, content_type="text/html; charset=utf-8",
              headers={"Content-Security-Policy": "connect-src 'self'"})
    results = {}
    for path in ("/app/", "/posted/"):
        script = None
        if path != "/app/":
            script = (f"if (location.pathname === '/app/') location.replace('https://{session.cfg.service_host}{path}');")
        env = {"VARNO_E2E_USER_SCRIPT": script} if script else {}
        since = len(svc.reports())
        app = session.start_app(env=env, timeout=600)
        app.main_window(timeout=30)
        r = svc.wait_report(lambda r: isinstance(r, dict) and r.get("kind") in ("bench", "bench-failed")
                            and (r.get("kind") == "bench-failed" or r.get("path") == path),
                            timeout=600, since=since)
        if r.get("kind") == "bench-failed":
            print(f"bridge: {path} failed: {r['error']}", file=sys.stderr)
            return 1
        results[path] = r
        app.signal()
        app.wait(15)
    print(f"page bridge round trips of an allowed command, timed in the page ({args.calls} calls each):")
    for path, name in (("/app/", "ipc scheme"), ("/posted/", "posted channel")):
        r = results[path]
        print(f"  {name:<15} mean {r['mean']:.3f} ms  p50 {r['p50']:.1f} ms  p99 {r['p99']:.1f} ms  "
              f"burst of {args.calls}: {r['burst'] / 1000:.2f} s")
    # The page's clock is coarse (about 1 ms here): the mean over all calls is the
    # precise figure, and stands in for the median against the goal.
    means = "; ".join(f"{name} mean <= {GOAL_MEAN_MS[path]} ms: "
                      f"{'met' if results[path]['mean'] <= GOAL_MEAN_MS[path] else 'NOT met'}"
                      for path, name in (("/app/", "ipc scheme"), ("/posted/", "posted channel")))
    worst_burst = max(r["burst"] for r in results.values()) / 1000
    print(f"  goals: {means}; burst <= {GOAL_BURST_S} s: {'met' if worst_burst <= GOAL_BURST_S else 'NOT met'}")
    return 0


def main():
    argv = sys.argv[1:]
    build = Path(argv.pop(0)) if argv and not argv[0].startswith("-") else ROOT / "build-test"
    return bed.run_script(__file__, "measure", ["--build", str(build.resolve()), *argv])


if __name__ == "__main__":
    sys.exit(main())
