#!/usr/bin/python3
"""Cold start to hand-over, VARNO desktop against a browser opening the same app.

Both run in one session of the end-to-end bed, against the same fake service, with
the same display, bus and environment, alternating run by run so that a noisy
machine hurts both alike; each has one discarded warm-up run (the system's file
cache, not the program's).

- Time: from exec to the fake service's first GET of /app/. For VARNO that is the
  boot screen's hand-over (its probe has been answered); for the browser it is
  `chromium --app=https://<service host>/app/` loading it directly. Every run is a
  first start: a new, empty HOME (and, for the browser, a new --user-data-dir).
- Memory: total RSS (and, for reference, PSS) of the program and every process
  below it, 5 s after the service's page reported that it ran.

The program measured is the bed's build of the same sources (BUILD_DIR/e2e-app:
service host varno.test, test hooks compiled in but idle), without the
accessibility bridge; the browser trusts the bed's test CA through its own
certificate store (certutil), as a user-added root.

    bench/handover/run [BUILD_DIR] [--runs N]
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import bed  # noqa: E402

GOAL_TIME, GOAL_MEMORY = 0.3, 0.5
LINGER = 5.0


def find_browser() -> str | None:
    return os.environ.get("VARNO_BENCH_BROWSER") or shutil.which("chromium")


def fresh_home(session, name: str) -> tuple[Path, dict]:
    home = session.dir / "profiles" / name
    env = {"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
           "XDG_DATA_HOME": str(home / ".local/share"), "XDG_CACHE_HOME": str(home / ".cache")}
    for d in list(env.values())[1:]:
        Path(d).mkdir(parents=True)
    return home, env


def trust_test_ca(session, home: Path) -> None:
    """The browser reads user-added roots from the NSS store in HOME, not the
    system bundle the bed mounts."""
    db = home / ".pki" / "nssdb"
    db.mkdir(parents=True)
    ca = Path(session.cfg.work) / "pki" / "ca.crt"
    for args in (["-N", "--empty-password"],
                 ["-A", "-t", "C,,", "-n", "VARNO e2e test CA", "-i", str(ca)]):
        subprocess.run(["certutil", "-d", f"sql:{db}", *args], check=True, capture_output=True,
                       timeout=30)


def browser_argv(browser: str, app_url: str, profile: Path) -> list[str]:
    argv = [browser, f"--app={app_url}", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--disable-quic",
            f"--user-data-dir={profile}"]
    # The browser refuses to start as root with its sandbox on; users are not root.
    if os.geteuid() == 0:
        argv.append("--no-sandbox")
    return argv


def tree_memory(app) -> tuple[int, int, int]:
    """(RSS KiB, PSS KiB, processes) of the program and everything below it."""
    rss = pss = n = 0
    for pid in app.process_tree():
        try:
            rollup = Path(f"/proc/{pid}/smaps_rollup").read_text()
        except OSError:
            continue
        fields = {l.split(":")[0]: int(l.split()[1]) for l in rollup.splitlines()[1:]
                  if l.split()[-1] == "kB"}
        rss += fields.get("Rss", 0)
        pss += fields.get("Pss", 0)
        n += 1
    return rss, pss, n


def one_run(session, who: str, n: int, browser: str | None, app_url: str) -> dict:
    svc = session.service
    home, env = fresh_home(session, f"{who}-{n}")
    args: list[str] = []
    program = None
    if who == "chromium":
        trust_test_ca(session, home)
        program, *args = browser_argv(browser, app_url, home / "user-data")
    def loads():
        return sum(1 for r in svc.reports() if isinstance(r, dict) and r.get("kind") == "loaded")

    before = loads()
    t0 = time.monotonic()
    app = session.start_app(*args, env=env, program=program, timeout=60)
    try:
        page = svc.wait_request("/app/", after=t0, timeout=30)
        probe = svc.wait_request("/app/manifest.webmanifest", after=t0, timeout=1) \
            if who == "varno" else None
        bed.poll(lambda: loads() > before, 30, interval=0.01, what=f"{who}: /app/ ran")
        loaded = time.monotonic()
        time.sleep(max(0.0, loaded + LINGER - time.monotonic()))
        rss, pss, count = tree_memory(app)
    finally:
        app.signal(signal.SIGTERM)
        try:
            app.proc.wait(10)
        except subprocess.TimeoutExpired:
            pass
        app.kill()
        # Helpers of either program outlive it briefly; the next run starts clean.
        bed.poll(lambda: not bed.processes_in_group(app.pid), 15, what=f"{who} run gone")
    return {"ms": (page.time - t0) * 1000, "rss": rss, "pss": pss, "processes": count,
            "probe_ms": (probe.time - t0) * 1000 if probe else None}


def measure(session, argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=10)
    args = ap.parse_args(argv)
    browser = find_browser()
    if not browser:
        print("handover: no chromium on PATH (scripts/install-deps bench installs it)",
              file=sys.stderr)
        return 1
    app_url = f"https://{session.cfg.service_host}/app/"
    who_all = ("varno", "chromium")

    for who in who_all:  # warm-up
        one_run(session, who, 0, browser, app_url)
    results = {who: [] for who in who_all}
    for n in range(1, args.runs + 1):
        for who in who_all:
            results[who].append(one_run(session, who, n, browser, app_url))

    def med(who, key):
        return statistics.median(r[key] for r in results[who])

    print(f"cold start to hand-over (exec to the service's first GET of /app/), "
          f"median of {args.runs} first starts:")
    for who in who_all:
        ms = [r["ms"] for r in results[who]]
        print(f"  {who:<10} {med(who, 'ms'):7.0f} ms   (min {min(ms):.0f}, max {max(ms):.0f})")
        if who == "varno":
            print(f"             {med(who, 'probe_ms'):7.0f} ms   of it up to the boot screen's probe")
    ratio = med("varno", "ms") / med("chromium", "ms")
    print(f"  ratio      {ratio:7.2f}      goal <= {GOAL_TIME}: {'met' if ratio <= GOAL_TIME else 'NOT met'}")

    print(f"memory, total RSS of the process tree {LINGER:.0f} s after /app/ loaded, "
          f"median of {args.runs}:")
    for who in who_all:
        procs = max(r["processes"] for r in results[who])
        print(f"  {who:<10} {med(who, 'rss') / 1024:7.1f} MiB   ({procs} processes; "
              f"PSS {med(who, 'pss') / 1024:.1f} MiB)")
    mem = med("varno", "rss") / med("chromium", "rss")
    print(f"  ratio      {mem:7.2f}      goal <= {GOAL_MEMORY}: {'met' if mem <= GOAL_MEMORY else 'NOT met'}")
    print(f"  (browser: {subprocess.run([browser, '--version'], capture_output=True, text=True).stdout.strip()})")
    return 0


def main():
    argv = sys.argv[1:]
    build = Path(argv.pop(0)) if argv and not argv[0].startswith("-") else ROOT / "build-test"
    build = build.resolve()
    return bed.run_script(__file__, "measure", ["--build", str(build), *argv])


if __name__ == "__main__":
    sys.exit(main())
