#!/usr/bin/python3
"""The end-to-end test bed: runs VARNO desktop for real, in a private little world.

Each test runs as pid 1 of its own mount + network + pid namespace. Inside it has a
loopback-only network, a hosts file that sends the service host (and its www. form)
to 127.0.0.1, a CA bundle that trusts the bed's own test CA, a private /tmp, an X
server, a D-Bus session, the fake service on 127.0.0.1:443 and, on request, a window
manager, a notification server and other helpers. When the test ends, everything
that was started inside dies with the namespace, whatever state it was left in.

    bed.py run [--app PATH] [-j N] [--keep] TEST...   TEST: file, module or test id
    bed.py list FILE...                               the test ids, one per line
    bed.py shell [--app PATH] [-- CMD...]             a shell (or CMD) inside a bed session

Tests subclass BedTestCase and reach the session as self.bed (see README.md).
"""
from __future__ import annotations

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time
import traceback
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

# What tests and tools import from here, whichever module it lives in.
from bed_app import App, AppTimeout, processes_in_group  # noqa: E402
from bed_config import HERE, PYTHON, Config  # noqa: E402
from bed_namespace import _MS_BIND, _mount, _pdeathsig, as_init, enter_world, namespace_argv  # noqa: E402
from bed_scheduler import discover, run_outer  # noqa: E402
from bed_session import NotificationServer, Session  # noqa: E402
from fake_service import FakeService, Request, Response  # noqa: E402
from readers import X, Accessibility, Geometry, SizeHints, poll  # noqa: E402

__all__ = ["BedTestCase", "Session", "App", "AppTimeout", "NotificationServer", "FakeService", "Request",
           "Response", "X", "Accessibility", "Geometry", "SizeHints", "poll", "processes_in_group",
           "run_script", "config", "HERE", "PYTHON", "_mount", "_MS_BIND"]

config: Config | None = None  # set inside the namespace; tests may read it
_session: Session | None = None  # the running session, inside the namespace


class BedTestCase(unittest.TestCase):
    """Base of every end-to-end test: self.bed is the running session."""

    window_manager = False  # True: openbox runs before the test starts

    def setUp(self):
        if _session is None:
            raise RuntimeError("end-to-end tests run through bed.py (see tests/e2e/README.md)")
        self.bed = _session
        if self.window_manager:
            self.bed.start_window_manager()


class TestBoundExceeded(BaseException):  # not caught by the readers' catch-alls
    pass


def _raise_bound(signum, frame):
    raise TestBoundExceeded(f"the test ran past its bound (signal {signum})")


def run_inside(cfg: Config, test_id: str) -> int:
    """Inside the namespace: set up the world, run one test, keep its artifacts."""
    global _session, config
    config = cfg
    signal.signal(signal.SIGTERM, _raise_bound)
    signal.signal(signal.SIGALRM, _raise_bound)
    began = time.monotonic()
    root = Path("/tmp/bed")
    enter_world(cfg, root)
    _session = Session(cfg, root)
    dest = Path(cfg.artifacts) / test_id
    shutil.rmtree(dest, ignore_errors=True)
    failure = None
    signal.alarm(int(cfg.test_timeout))
    try:
        _session.start()
        suite = unittest.defaultTestLoader.loadTestsFromName(test_id)
        runner = unittest.TextTestRunner(stream=sys.stderr, verbosity=2)
        result = runner.run(suite)
        if result.failures or result.errors:
            failure = "\n".join(text for _, text in result.failures + result.errors)
        elif not result.testsRun:
            failure = f"no test ran for {test_id}"
    except BaseException:
        failure = traceback.format_exc()
        sys.stderr.write(failure)
    finally:
        signal.alarm(0)
    try:
        if failure or cfg.keep:
            _session.save_artifacts(dest, failure)
            sys.stderr.write(f"artifacts: {dest}\n")
    finally:
        _session.stop()
    sys.stderr.write(f"bed: {test_id} {'FAILED' if failure else 'ok'} "
                     f"in {time.monotonic() - began:.2f} s\n")
    return 1 if failure else 0


def _open_session(cfg: Config) -> "Session":
    """Inside the namespace: the world and a started session, for a tool to use."""
    global _session, config
    config = cfg
    root = Path("/tmp/bed")
    enter_world(cfg, root)
    _session = Session(cfg, root)
    _session.start()
    return _session


def run_shell(cfg: Config, command: list[str]) -> int:
    _open_session(cfg)
    try:
        return subprocess.call(command or ["bash"], env={**os.environ, **_session.env(True)})
    finally:
        _session.stop()


def run_script(script: str, function: str, argv: list[str]) -> int:
    """For scripts outside the tests (benchmarks): runs `function(session, args)` of
    the module at `script` inside a bed session, with the bed's usual options
    (--build, --app, ...) taken from `argv` and the rest passed on as `args`."""
    ap = argparse.ArgumentParser(prog=Path(script).name)
    _common_options(ap)
    known, rest = ap.parse_known_args(argv)
    cfg = Config(**vars(known))
    env = {**os.environ, "VARNO_BED": cfg.to_json()}
    return subprocess.call(namespace_argv("_call", str(Path(script).resolve()), function, *rest),
                           env=env, preexec_fn=_pdeathsig)


def call_inside(cfg: Config, script: str, function: str, args: list[str]) -> int:
    import importlib.util
    _open_session(cfg)
    try:
        spec = importlib.util.spec_from_file_location(Path(script).stem, script)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        return int(getattr(module, function)(_session, args) or 0)
    finally:
        _session.stop()


def _common_options(p: argparse.ArgumentParser) -> None:
    p.add_argument("--build", help="main build tree (default: build-test/ beside the sources)")
    p.add_argument("--app", help="the program under test")
    p.add_argument("--artifacts", help="where failing tests leave screenshots and logs")
    p.add_argument("--work", help="cache of the test CA, keys and locales")
    p.add_argument("--keys", help="directory with the minisign test.pub and test.key")
    p.add_argument("--service-host")
    p.add_argument("--test-timeout", type=float)
    p.add_argument("--app-timeout", type=float)
    p.add_argument("--keep", action="store_true", help="keep artifacts of passing tests too")


def main(argv: list[str]) -> int:
    if argv[:1] == ["_call"]:
        return as_init(lambda: call_inside(Config.from_json(os.environ["VARNO_BED"]), argv[1],
                                           argv[2], argv[3:]))
    if argv[:1] == ["_inside"]:
        return as_init(lambda: run_inside(Config.from_json(os.environ["VARNO_BED"]), argv[1]))
    if argv[:1] == ["_shell"]:
        return as_init(lambda: run_shell(Config.from_json(os.environ["VARNO_BED"]), argv[1:]))

    ap = argparse.ArgumentParser(prog="bed.py", description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    for name in ("run", "shell"):
        _common_options(sub.add_parser(name))
    sub.choices["run"].add_argument("-j", "--jobs", type=int, default=1)
    sub.choices["run"].add_argument("tests", nargs="+")
    sub.choices["shell"].add_argument("command", nargs=argparse.REMAINDER)
    p = sub.add_parser("list")
    p.add_argument("files", nargs="+")
    args = ap.parse_args(argv)

    if args.cmd == "list":
        print("\n".join(discover(args.files)))
        return 0
    cfg = Config(**{k: v for k, v in vars(args).items() if k not in ("cmd", "tests", "jobs", "command")})
    if args.cmd == "shell":
        cmd = [c for c in args.command if c != "--"]
        env = {**os.environ, "VARNO_BED": cfg.to_json()}
        return subprocess.call(namespace_argv("_shell", *cmd), env=env, preexec_fn=_pdeathsig)
    return run_outer(cfg, discover(args.tests), max(1, args.jobs))


if __name__ == "__main__":
    # Tests import this module as "bed": make that the running one, not a second copy.
    sys.modules.setdefault("bed", sys.modules["__main__"])
    sys.exit(main(sys.argv[1:]))
