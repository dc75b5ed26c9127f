"""Outside the namespaces: which tests there are, and running them side by
side, each in a namespace of its own, within a bound."""
from __future__ import annotations

import os
import select
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

from bed_config import Config
from bed_material import ensure_ca
from bed_namespace import _pdeathsig, namespace_argv


def discover(targets: list[str]) -> list[str]:
    """Test ids for files, module names or ids."""
    ids = []
    for t in targets:
        name = Path(t).stem if t.endswith(".py") else t
        suite = unittest.defaultTestLoader.loadTestsFromName(name)
        ids += [test.id() for test in _flatten(suite)]
    return ids


def _flatten(suite):
    for t in suite:
        if isinstance(t, unittest.TestSuite):
            yield from _flatten(t)
        else:
            yield t


def run_outer(cfg: Config, ids: list[str], jobs: int) -> int:
    if not os.access(cfg.app, os.X_OK):
        sys.exit(f"bed: no program at {cfg.app} (build the e2e tree first)")
    if os.geteuid() != 0:
        sys.exit("bed: the namespaces need root")
    ensure_ca(Path(cfg.work))
    env = {**os.environ, "VARNO_BED": cfg.to_json()}
    failed, running, todo = [], {}, list(ids)
    hard = cfg.test_timeout + 15  # the namespace goes even if its pid 1 is stuck
    # Side by side, each test's output is held back and printed whole when it ends.
    buffered = jobs > 1 and len(ids) > 1
    while todo or running:
        while todo and len(running) < jobs:
            tid = todo.pop(0)
            out = tempfile.TemporaryFile() if buffered else None
            p = subprocess.Popen(namespace_argv("_inside", tid), env=env, preexec_fn=_pdeathsig,
                                 stdout=out, stderr=subprocess.STDOUT if out else None)
            # Readable once the process has ended: the wait below is for that, or
            # for the first bound, whichever comes first.
            running[p] = (tid, time.monotonic(), out, os.pidfd_open(p.pid))
        first_bound = min(t0 for _, t0, _, _ in running.values()) + hard
        select.select([fd for *_, fd in running.values()], [], [], max(0.0, first_bound - time.monotonic()))
        for p, (tid, t0, out, fd) in list(running.items()):
            if p.poll() is None and time.monotonic() - t0 > hard:
                p.kill()
                p.wait()
                print(f"bed: {tid} killed after {hard:.0f} s", file=sys.stderr)
            if p.poll() is not None:
                del running[p]
                os.close(fd)
                if out:
                    out.seek(0)
                    sys.stderr.buffer.write(out.read())
                    sys.stderr.flush()
                    out.close()
                if p.returncode != 0:
                    failed.append(tid)
    if len(ids) > 1:
        print(f"bed: {len(ids) - len(failed)}/{len(ids)} passed" +
              "".join(f"\n  FAILED {t}" for t in failed), file=sys.stderr)
    return 1 if failed else 0
