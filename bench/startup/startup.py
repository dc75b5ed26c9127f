#!/usr/bin/python3
"""Start-up of VARNO desktop beside `chromium --app` and the bare engine on the
same service: the timeline, the ratios, memory and size.

The three contestants: the program; the browser's app window; and the engine's
floor, a window with one web view of the same engine loading /app/ directly
(bench/startup/bare_engine.cpp, run as the program runs the engine here). They run in one session of the end-to-end bed (private namespaces, Xvfb,
its own bus, the same fake service), alternating run by run so that a noisy machine
hurts both alike; each has one discarded warm-up run (the system's file cache, not
the program's). Every run is a first start on an empty profile. The service's page
is the bed's test page painted one known colour, so the screen says when it shows.

- The timeline, medians from exec: the program's own marks (VARNO_TIMELINE, in the
  bed's build: CLOCK_MONOTONIC, the clock this script reads), the engine's processes
  as /proc shows them, what the service was asked and when, and what the X server
  shows (GetImage of a strip across the screen and a box at its centre, every
  3 ms): the boot screen's background with its mark, then the service's colour.
- The ratios to the browser: exec to the first GET of /app/; exec to the first
  pixels of the product (the boot screen) against the browser's first non-blank
  pixels of the service page; exec to the service page's first paint; PSS of the
  whole process tree 5 s after /app/ ran.
- Size: the bundle's files, stripped copies.

The program measured is the bed's build of the same sources (BUILD_DIR/e2e-app:
service host varno.test, test hooks compiled in but idle). Both run without the
accessibility bridge. PSS splits shared pages between every process that maps them,
on the whole machine: another WebKit program running meanwhile makes VARNO's figure
read low, so the script says how many it saw.

    bench/startup/run [BUILD_DIR] [--runs N] [--memory-runs N] [--only varno|chromium|engine]
                      [--variant-program PATH] [--variant-env NAME=VALUE]...

A variant (another build of the program, say a copy of an older bundle, or the same
with more environment) runs as a third program in the same alternation, so a change
is measured against what it replaced under the same noise.
"""
from __future__ import annotations

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(HERE))
import bed  # noqa: E402
from fake_service import APP_TEXT, APP_TITLE, Response  # noqa: E402
from screen import Colour, Dark, NotBlank, Watchers, chromium_kind, webkit_kind  # noqa: E402

GOALS = {"get": 0.9, "first": 0.5, "paint": 0.9, "pss": 0.58}
GOAL_BUNDLE_MIB = 1.5
LINGER = 5.0
# A second reading once the work the program defers past its start (the
# spelling dictionaries, the update task) has run: what a user's day costs.
SETTLED = 15.0

BOOT_BACKGROUND = (0xFA, 0xF8, 0xF3)   # the boot screen's light background
SERVICE_COLOUR = (0x20, 0xB0, 0x60)    # the bench's service page
SERVICE_PAGE = f"""<!doctype html>
<html lang="es">
<head>
<meta charset="utf-8">
<title>{APP_TITLE}</title>
<style>
html, body {{ margin: 0; height: 100%; background: rgb{SERVICE_COLOUR}; }}
#barra {{ height: 48px; background: #D020C0; }}
</style>
</head>
<body>
<div id="barra"></div>
<main><p id="e2e-app" role="status">{APP_TEXT}</p></main>
<script>
fetch("/report", {{method: "POST", headers: {{"Content-Type": "application/json"}},
  body: JSON.stringify({{kind: "loaded", url: location.href, title: document.title}})}});
</script>
</body>
</html>
"""

# A strip across the screen's middle and a box at its centre, where the boot
# screen's mark sits: the empty Xvfb screen is black, so content is told by colour.
# The third is the status line under the mark: the text only the page paints.
REGIONS = [(0, 540, 1920, 1), (840, 420, 240, 240), (810, 584, 300, 22)]
SCREEN_TESTS = {
    "boot background": (0, Colour(BOOT_BACKGROUND, 3), 400),
    "boot mark": (1, Dark(64), 150),
    "boot text": (2, Dark(200), 30),
    "service colour": (0, Colour(SERVICE_COLOUR, 6), 400),
    "window": (0, NotBlank((0, 0, 0), 0), 400),
}
COMBINED = {"boot screen": ("boot background", "boot mark"),
            "boot page": ("boot background", "boot text")}

PROBE = "/app/manifest.webmanifest"
VARIANT: dict = {"env": {}, "program": None}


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
    """The browser reads user-added roots from the NSS store in HOME, not the system
    bundle the bed mounts."""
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


def tree_memory(app) -> dict[str, tuple[int, int]]:
    """{process kind: (PSS KiB, how many)} for the program and everything below it,
    and under ALONE the tree's memory as PSS would read with nothing else running:
    its anonymous memory plus every page of its files and shared memory counted
    once (by physical page, from /proc/PID/pagemap). PSS itself splits pages with
    every other process on the machine that maps them, so it reads low while other
    WebKit programs (the other builders' tests) run."""
    out: dict[str, tuple[int, int]] = {}
    anon_kib, frames = 0, set()
    for pid in app.process_tree():
        try:
            name = Path(f"/proc/{pid}/comm").read_text().strip()
            if name == "chromium":
                name = chromium_kind(pid) or "chromium (browser)"
            rollup = Path(f"/proc/{pid}/smaps_rollup").read_text()
            a, f = pages_of(pid)
        except OSError:
            continue
        anon_kib += a
        frames |= f
        kib = next(int(l.split()[1]) for l in rollup.splitlines() if l.startswith("Pss:"))
        total, count = out.get(name, (0, 0))
        out[name] = (total + kib, count + 1)
    out[ALONE] = (anon_kib + len(frames) * 4, 0)
    return out


ALONE = "(as if alone)"


def pages_of(pid: int) -> tuple[int, set[int]]:
    """(KiB of anonymous memory, physical frames of mapped files and shared memory)."""
    import array
    anon, frames = 0, set()
    vmas = []
    current = None
    for line in Path(f"/proc/{pid}/smaps").read_text().splitlines():
        head = line.split()
        if "-" in head[0] and len(head) >= 5 and ":" not in head[0]:
            start, end = (int(x, 16) for x in head[0].split("-"))
            current = [start, end, head[4] != "0", 0]
            vmas.append(current)
        elif head[0] == "Rss:" and current is not None:
            current[3] = int(head[1])
    with open(f"/proc/{pid}/pagemap", "rb") as pm:
        for start, end, backed, rss in vmas:
            if rss == 0:
                continue
            if not backed:
                anon += rss
                continue
            pm.seek(start // 4096 * 8)
            entries = array.array("Q", pm.read((end - start) // 4096 * 8))
            frames.update(e & ((1 << 55) - 1) for e in entries if e >> 63)
    return anon, frames


def read_marks(path: Path) -> list[tuple[float, str]]:
    if not path.exists():
        return []
    marks = []
    for line in path.read_text(errors="replace").splitlines():
        ns, _, what = line.partition(" ")
        if ns.isdigit():
            marks.append((int(ns) / 1e9, what))
    return marks


def first_mark(marks, prefix: str) -> float | None:
    return next((t for t, what in marks if what.startswith(prefix)), None)


def one_run(session, who: str, n: int, browser: str, app_url: str, linger: float = 0.0) -> dict:
    svc = session.service
    home, env = fresh_home(session, f"{who}-{n}")
    args: list[str] = []
    program = None
    marks_path = session.dir / f"timeline-{who}-{n}"
    if who == "chromium":
        trust_test_ca(session, home)
        program, *args = browser_argv(browser, app_url, home / "user-data")
    elif who == "engine":
        program, args = str(bare_engine(session)), [app_url]
    else:
        env["VARNO_TIMELINE"] = str(marks_path)
        if who == "variant":
            env.update(VARIANT["env"])
            program = VARIANT["program"]
    probe_answers: list[float] = []

    def probe(req):
        probe_answers.append(time.monotonic())
        return Response(200, b'{"name": "VARNO", "start_url": "/app/", "display": "standalone"}',
                        {"Content-Type": "application/manifest+json"})
    svc.route(PROBE, probe)

    kind = chromium_kind if who == "chromium" else webkit_kind
    with Watchers(session.display, REGIONS, SCREEN_TESTS, COMBINED, kind) as watch:
        t0 = time.monotonic()
        app = session.start_app(*args, env=env, program=program, timeout=60)
        watch.watch(app.pid)
        try:
            page = svc.wait_request("/app/", after=t0, timeout=30)
            report = svc.wait_request("/report", method="POST", after=t0, timeout=30)
            bed.poll(lambda: watch.seen("service colour"), 30, interval=0.02,
                     what=f"{who}: the service page on screen")
            pss = None
            if linger:
                time.sleep(max(0.0, report.time + linger - time.monotonic()))
                pss = tree_memory(app)
                time.sleep(max(0.0, report.time + SETTLED - time.monotonic()))
                pss = (pss, tree_memory(app))
        finally:
            watch.stop()
            app.signal(signal.SIGTERM)
            try:
                app.proc.wait(10)
            except subprocess.TimeoutExpired:
                pass
            app.kill()
            # Helpers of either program outlive it briefly; the next run starts clean.
            bed.poll(lambda: not bed.processes_in_group(app.pid), 15, what=f"{who} run gone")
    screen, procs = watch.screen_first, watch.process_first
    ms = lambda t: None if t is None else (t - t0) * 1000
    row = {"GET /app/": ms(page.time), "service page first paint": ms(screen.get("service colour")),
           "service page ran (its report)": ms(report.time), "pss": pss}
    row["a window on screen (any colour)"] = ms(screen.get("window"))
    for kind, t in procs.items():
        row[f"{kind} spawned"] = ms(t)
    if who in ("varno", "variant"):
        marks = read_marks(marks_path)
        boot = first_mark(marks, "scheme varno://localhost/index.html")
        probe_req = svc.wait_request(PROBE, after=t0, timeout=1)
        accepted = [t for t in svc.accepted(after=boot or t0) if t <= probe_req.time]
        row.update({
            "main": ms(first_mark(marks, "main")),
            "configuration made": ms(first_mark(marks, "configuration-made")),
            "single-instance decision taken": ms(first_mark(marks, "features-initialised")),
            "toolkit module loaded": ms(first_mark(marks, "toolkit-module-loaded")),
            "toolkit initialised": ms(first_mark(marks, "toolkit-initialised")),
            "sandbox probed (its run waited for)": ms(first_mark(marks, "sandbox-probed")),
            "web context made": ms(first_mark(marks, "web-context-made")),
            "platform made": ms(first_mark(marks, "platform-made")),
            "event loop ready, setup begins": ms(first_mark(marks, "ready")),
            "web view made, first load started": ms(first_mark(marks, "web-view-made")),
            "window shown": ms(first_mark(marks, "window-shown")),
            "boot screen requested (app scheme)": ms(boot),
            "boot screen committed": ms(first_mark(marks, "load-committed varno:")),
            "boot screen painted by the page (its text)": ms(screen.get("boot page")),
            "probe connection accepted": ms(accepted[-1] if accepted else None),
            "probe request at the service": ms(probe_req.time),
            "probe answered": ms(probe_answers[0] if probe_answers else None),
            "hand-over navigation": ms(first_mark(marks, f"navigation {app_url}")),
            "first pixels of the product": ms(screen.get("boot screen")),
        })
    else:
        row["first pixels of the product"] = row["service page first paint"]
    row["screen grabs"] = watch.grabs
    return row


VARNO_ROWS = [
    "main", "configuration made", "single-instance decision taken", "toolkit module loaded",
    "toolkit initialised", "sandbox probed (its run waited for)", "web context made",
    "network process spawned", "platform made",
    "event loop ready, setup begins",
    "web process spawned", "web view made, first load started", "window shown",
    "a window on screen (any colour)",
    "first pixels of the product", "boot screen requested (app scheme)", "boot screen committed",
    "boot screen painted by the page (its text)",
    "probe connection accepted", "probe request at the service", "probe answered",
    "hand-over navigation", "GET /app/", "service page first paint", "service page ran (its report)",
]
ENGINE_ROWS = ["network process spawned", "web process spawned", "a window on screen (any colour)",
               "GET /app/", "service page first paint", "service page ran (its report)"]
SIDE_BY_SIDE = ["a window on screen (any colour)", "first pixels of the product", "GET /app/",
                "service page first paint", "service page ran (its report)"]
CHROMIUM_ROWS = ["zygote spawned", "gpu-process spawned", "utility NetworkService spawned",
                 "renderer spawned", "a window on screen (any colour)", "GET /app/", "service page first paint",
                 "service page ran (its report)"]


def med(rows: list[dict], key: str) -> float | None:
    values = [r[key] for r in rows if r.get(key) is not None]
    return statistics.median(values) if values else None


def spread(rows, key) -> str:
    values = [r[key] for r in rows if r.get(key) is not None]
    if not values:
        return ""
    return f"(min {min(values):.0f}, max {max(values):.0f}, {len(values)} runs)"


def measure(session, argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=8)
    ap.add_argument("--memory-runs", type=int, default=3)
    ap.add_argument("--only", choices=("varno", "chromium", "engine"))
    # Probing a variant: a third program in the same alternation, VARNO with more
    # environment and/or another build of it.
    ap.add_argument("--variant-env", action="append", default=[], metavar="NAME=VALUE")
    ap.add_argument("--variant-program", metavar="PATH")
    args = ap.parse_args(argv)
    VARIANT["env"] = dict(e.split("=", 1) for e in args.variant_env)
    VARIANT["program"] = args.variant_program
    browser = find_browser()
    if not browser and args.only in (None, "chromium"):
        print("startup: no chromium on PATH (scripts/install-deps bench installs it)", file=sys.stderr)
        return 1
    app_url = f"https://{session.cfg.service_host}/app/"
    session.service.route("/app/", body=SERVICE_PAGE, content_type="text/html; charset=utf-8")
    who_all = (args.only,) if args.only else ("varno", "chromium", "engine")
    if VARIANT["env"] or VARIANT["program"]:
        who_all += ("variant",)

    for who in who_all:  # warm-up
        one_run(session, who, 0, browser, app_url)
    runs = {who: [] for who in who_all}
    for n in range(1, args.runs + 1):
        for who in who_all:
            runs[who].append(one_run(session, who, n, browser, app_url))

    print(f"start-up timeline, median of {args.runs} alternating first starts, ms from exec:")
    for who, rows in (("varno", VARNO_ROWS), ("variant", VARNO_ROWS), ("chromium", CHROMIUM_ROWS),
                      ("engine", ENGINE_ROWS)):
        if who not in runs:
            continue
        print(f"  {who}")
        for key in rows:
            m = med(runs[who], key)
            if m is not None:
                print(f"    {key:<38} {m:7.0f}   {spread(runs[who], key)}")
    print("  side by side, median [min-max]:")
    print(f"    {'':<34}" + "".join(f"{who:>20}" for who in runs))
    for key in SIDE_BY_SIDE:
        cells = []
        for who in runs:
            values = [r[key] for r in runs[who] if r.get(key) is not None]
            cells.append(f"{statistics.median(values):5.0f} [{min(values):.0f}-{max(values):.0f}]" if values else "")
        print(f"    {key:<34}" + "".join(f"{c:>20}" for c in cells))
    grabs = min(r["screen grabs"] for rs in runs.values() for r in rs)
    print(f"  (screen read every 3 ms; fewest grabs in one run: {grabs})")

    mem = {who: [] for who in who_all}
    for n in range(args.memory_runs):
        for who in who_all:
            mem[who].append(one_run(session, who, 100 + n, browser, app_url, linger=LINGER)["pss"])
    totals = {who: statistics.median(p[0][ALONE][0] for p in mem[who]) for who in who_all}
    settled = {who: statistics.median(p[1][ALONE][0] for p in mem[who]) for who in who_all}
    print(f"memory, PSS of the whole process tree {LINGER:.0f} s after /app/ ran, "
          f"median of {args.memory_runs}:")
    print("  as if alone (the tree's pages counted once; the figure compared), then PSS as read:")
    settled_at = {who: [p[1] for p in mem[who]] for who in who_all}
    mem = {who: [p[0] for p in mem[who]] for who in who_all}
    def alone_spread(readings) -> str:
        values = [p[ALONE][0] / 1024 for p in readings]
        return f"[{min(values):.1f}-{max(values):.1f}]"

    for who in who_all:
        pss = statistics.median(sum(k for n, (k, _) in p.items() if n != ALONE) for p in mem[who])
        print(f"  {who:<10} {totals[who] / 1024:7.1f} MiB {alone_spread(mem[who]):>13}"
              f"   (PSS as read {pss / 1024:.1f} MiB)")
        kinds = {k for p in mem[who] for k in p if k != ALONE}
        for k in sorted(kinds, key=lambda k: -statistics.median(p.get(k, (0, 0))[0] for p in mem[who])):
            kib = statistics.median(p.get(k, (0, 0))[0] for p in mem[who])
            count = max(p.get(k, (0, 0))[1] for p in mem[who])
            print(f"    {k:<30} {kib / 1024:7.1f} MiB" + (f"   ({count} processes)" if count > 1 else ""))

    print(f"  {SETTLED:.0f} s after /app/ ran (the deferred work done), as if alone:")
    for who in who_all:
        print(f"  {who:<10} {settled[who] / 1024:7.1f} MiB {alone_spread(settled_at[who]):>13}")
        for k in sorted({k for p in settled_at[who] for k in p if k != ALONE}):
            kib = statistics.median(p.get(k, (0, 0))[0] for p in settled_at[who])
            print(f"    {k:<30} {kib / 1024:7.1f} MiB")

    for who in ("varno", "variant"):
        if who in runs and "engine" in runs:
            print(f"against the bare engine, same run ({who} / engine):")
            for key in ("GET /app/", "service page first paint"):
                a, b = med(runs[who], key), med(runs["engine"], key)
                print(f"  exec to {key:<34} {a:6.0f} / {b:6.0f} ms   = {a / b:5.2f}")
            for label, t in ((f"{LINGER:.0f} s", totals), (f"{SETTLED:.0f} s", settled)):
                print(f"  PSS {label} after /app/ ran{'':<22} {t[who] / 1024:6.0f} / {t['engine'] / 1024:6.0f} MiB  "
                      f"= {t[who] / t['engine']:5.2f}")
        if who not in runs or "chromium" not in runs:
            continue
        v, c = runs[who], runs["chromium"]
        ratios = [
            ("get", "exec to the first GET of /app/", med(v, "GET /app/"), med(c, "GET /app/")),
            ("first", "exec to the first pixels of the product", med(v, "first pixels of the product"),
             med(c, "service page first paint")),
            ("paint", "exec to the service page's first paint", med(v, "service page first paint"),
             med(c, "service page first paint")),
            ("pss", "PSS of the process tree", totals[who] / 1024, totals["chromium"] / 1024),
            ("pss", f"PSS {SETTLED:.0f} s after /app/ ran", settled[who] / 1024, settled["chromium"] / 1024),
        ]
        print(f"against the browser, same run ({who} / chromium):")
        for key, text, a, b in ratios:
            unit = "MiB" if key == "pss" else "ms"
            r = a / b
            verdict = "met" if r <= GOALS[key] else "NOT met"
            print(f"  {text:<42} {a:6.0f} / {b:6.0f} {unit:<3}  = {r:5.2f}   goal <= {GOALS[key]}: {verdict}")
    if "chromium" in runs:
        version = subprocess.run([browser, "--version"], capture_output=True, text=True).stdout.strip()
        print(f"  (browser: {version})")
    return 0


def bare_engine(session) -> Path:
    # The bed's program is BUILD/e2e-app/bundle/varno; the bench's own programs are in BUILD.
    path = Path(session.cfg.app).parents[2] / "bench" / "startup" / "varno_bench_bare_engine"
    if not path.exists():
        raise SystemExit(f"startup: {path} is missing (build with -DVARNO_BUILD_BENCH=ON)")
    return path


def sizes(build: Path):
    rows = []
    bundle = build / "bundle"
    for f in sorted(bundle.iterdir()):
        if not f.is_file():
            continue
        with tempfile.TemporaryDirectory(dir=build) as tmp:
            copy = Path(tmp) / f.name
            subprocess.run(["strip", "-o", str(copy), str(f)], check=True, capture_output=True)
            rows.append((f.name, f.stat().st_size, copy.stat().st_size))
    return rows


def other_webkit_programs() -> int:
    """WebKit processes already running on the machine (they share pages with ours)."""
    count = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if Path(f"/proc/{entry}/comm").read_text().startswith("WebKitWebProces"):
                    count += 1
            except OSError:
                pass
    return count


def main():
    argv = sys.argv[1:]
    build = Path(argv.pop(0)) if argv and not argv[0].startswith("-") else ROOT / "build-test"
    build = build.resolve()
    print(f"size of the bundle ({build / 'bundle'}), stripped copies:")
    total = 0
    for name, full, stripped in sizes(build):
        total += stripped
        print(f"  {name:<24} {stripped / 2**20:6.2f} MiB   (unstripped {full / 2**20:.2f} MiB)")
    verdict = "met" if total / 2**20 <= GOAL_BUNDLE_MIB else "NOT met"
    print(f"  {'bundle':<24} {total / 2**20:6.2f} MiB   goal <= {GOAL_BUNDLE_MIB} MiB: {verdict}")
    others = other_webkit_programs()
    print(f"machine: {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}; "
          f"other WebKit web processes running: {others}"
          + ("  (PSS reads low while they run)" if others else ""))
    sys.stdout.flush()
    return bed.run_script(__file__, "measure", ["--build", str(build), *argv])


if __name__ == "__main__":
    sys.exit(main())
