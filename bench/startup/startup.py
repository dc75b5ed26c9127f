#!/usr/bin/python3
"""Start-up, memory and size of VARNO desktop, measured in the end-to-end bed.

Start-up: from exec of the program to (a) its main window mapped (the X server's
MapNotify) and (b) its start page loaded, which is when the boot screen's probe
reaches the fake service (its first GET of /app/manifest.webmanifest); also (c) the
hand-over, the GET of /app/. Each run is a first start on an empty profile; one
warm-up run is discarded first. The program measured is the bed's build of the same
sources (build/e2e-app: service host varno.test, test hooks compiled in but costing
one file append per milestone), run without the accessibility bridge. Memory: PSS of the program and every process below
it (the web engine's), 5 s after load. Size: the bundle's files, stripped copies.

    bench/startup/run [BUILD_DIR] [--runs N] [--memory-runs N]
"""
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

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import bed  # noqa: E402
from readers import MapWatcher  # noqa: E402

PROBE = "/app/manifest.webmanifest"


def fresh_profile(session, n):
    """A new, empty HOME and XDG dirs for one run: every run is a first start."""
    home = session.dir / f"profile-{n}"
    env = {"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
           "XDG_DATA_HOME": str(home / ".local/share"), "XDG_CACHE_HOME": str(home / ".cache")}
    for d in list(env.values())[1:]:
        Path(d).mkdir(parents=True)
    return env


def one_start(session, n, linger=0.0):
    svc = session.service
    with MapWatcher(session.display) as maps:
        t0 = time.monotonic()
        app = session.start_app(env=fresh_profile(session, n))
        wid = app.main_window(timeout=20)
        mapped = maps.wait(wid)
    probe = svc.wait_request(PROBE, after=t0, timeout=20)
    page = svc.wait_request("/app/", after=probe.time, timeout=20)
    pss = None
    if linger:
        time.sleep(max(0.0, probe.time + linger - time.monotonic()))
        pss = tree_pss(app)
    app.signal(signal.SIGTERM)
    app.wait(15)
    # The web engine's processes outlive the host briefly; the next run starts clean.
    bed.poll(lambda: not bed.processes_in_group(app.pid), 10, what="previous run gone")
    return (mapped - t0) * 1000, (probe.time - t0) * 1000, (page.time - t0) * 1000, pss


def tree_pss(app):
    """{process name: (PSS in KiB, how many)} for the program and everything below it."""
    out = {}
    for pid in app.process_tree():
        try:
            name = Path(f"/proc/{pid}/comm").read_text().strip()
            rollup = Path(f"/proc/{pid}/smaps_rollup").read_text()
        except OSError:
            continue
        kib = next(int(l.split()[1]) for l in rollup.splitlines() if l.startswith("Pss:"))
        kib_sum, count = out.get(name, (0, 0))
        out[name] = (kib_sum + kib, count + 1)
    return out


def sizes(build: Path):
    rows = []
    for bundle in (build / "bundle",):
        for f in sorted(bundle.iterdir()):
            if not f.is_file():
                continue
            with tempfile.TemporaryDirectory(dir=build) as tmp:
                copy = Path(tmp) / f.name
                subprocess.run(["strip", "-o", str(copy), str(f)], check=True, capture_output=True)
                rows.append((f.name, f.stat().st_size, copy.stat().st_size))
    return rows


def fmt_ms(values):
    return (f"{statistics.median(values):7.0f} ms   (min {min(values):.0f}, "
            f"max {max(values):.0f})")


def measure(session, argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--memory-runs", type=int, default=3)
    args = ap.parse_args(argv)

    one_start(session, 0)  # warm-up: the system's file cache, not the program's
    mapped, loaded, handed = [], [], []
    for n in range(1, args.runs + 1):
        m, l, h, _ = one_start(session, n)
        mapped.append(m)
        loaded.append(l)
        handed.append(h)
    print(f"start-up, median of {args.runs} first starts (exec to ...):")
    print(f"  main window mapped       {fmt_ms(mapped)}")
    print(f"  start page loaded        {fmt_ms(loaded)}   [boot screen's probe reaches the service]")
    print(f"  service app requested    {fmt_ms(handed)}   [hand-over: GET /app/]")

    totals, parts = [], {}
    for n in range(args.memory_runs):
        *_, pss = one_start(session, 100 + n, linger=5.0)
        totals.append(sum(kib for kib, _ in pss.values()))
        for k, v in pss.items():
            parts.setdefault(k, []).append(v)
    print(f"memory, PSS of the process tree 5 s after load, median of {args.memory_runs}:")
    print(f"  total                    {statistics.median(totals) / 1024:7.1f} MiB")
    for k, v in sorted(parts.items(), key=lambda kv: -statistics.median(x for x, _ in kv[1])):
        kib = statistics.median(x for x, _ in v)
        count = max(c for _, c in v)
        print(f"    {k:<22} {kib / 1024:7.1f} MiB" + (f"   ({count} processes)" if count > 1 else ""))
    return 0


def main():
    argv = sys.argv[1:]
    build = Path(argv.pop(0)) if argv and not argv[0].startswith("-") else ROOT / "build-test"
    build = build.resolve()
    print(f"size of the bundle ({build / 'bundle'}), stripped copies:")
    total = 0
    for name, full, stripped in sizes(build):
        total += stripped
        print(f"  {name:<24} {stripped / 2**20:6.2f} MiB   (unstripped {full / 2**20:.2f} MiB)")
    print(f"  {'bundle':<24} {total / 2**20:6.2f} MiB")
    sys.stdout.flush()
    return bed.run_script(__file__, "measure", ["--build", str(build), *argv])


if __name__ == "__main__":
    sys.exit(main())
