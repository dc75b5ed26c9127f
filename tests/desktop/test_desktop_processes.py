#!/usr/bin/python3
"""Single instance and the window state file with real processes.

Copies of si_probe (the real single-instance feature in a minimal application)
meet on the real socket under /tmp; ws_save_probe is killed in the middle of its
saves. Each test uses an identifier of its own, so parallel runs never share a
socket. Tests that need a second user run one side as uid 65534 with setpriv.
"""
import argparse
import itertools
import json
import os
import random
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

SI_PROBE = ""
WS_PROBE = ""
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
_ids = itertools.count()


def socket_path(identifier: str) -> str:
    return "/tmp/" + identifier.replace(".", "_").replace("-", "_") + "_si.sock"


class Probe:
    """One running si_probe, read line by line."""

    def __init__(self, identifier, handoffs=0, timeout_ms=10000, args=(), cwd=None, user=False,
                 env=None):
        e = dict(os.environ, VARNO_PROBE_ID=identifier, VARNO_PROBE_HANDOFFS=str(handoffs),
                 VARNO_PROBE_TIMEOUT_MS=str(timeout_ms))
        e.update(env or {})
        cmd = (NOBODY if user else []) + [SI_PROBE, *args]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, cwd=cwd, env=e)
        self._buf = b""

    def line(self, timeout=10.0) -> str:
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while b"\n" not in self._buf:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise AssertionError(f"no line from the probe within {timeout}s (got {self._buf[:200]!r})")
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                raise AssertionError(f"probe ended without a full line (got {self._buf[:200]!r})")
            self._buf += chunk
        line, _, self._buf = self._buf.partition(b"\n")
        return line.decode()

    def handoff(self, timeout=10.0) -> dict:
        return json.loads(self.line(timeout))

    def finish(self, timeout=20.0) -> tuple[int, bytes]:
        rest, _ = self.proc.communicate(timeout=timeout)
        return self.proc.returncode, self._buf + rest


def run_probe(identifier, **kw) -> tuple[int, bytes]:
    """A launch that is expected to end by itself."""
    return Probe(identifier, **kw).finish()


def as_nobody_python(code: str) -> subprocess.CompletedProcess:
    return subprocess.run(NOBODY + ["/usr/bin/python3", "-c", code], capture_output=True, timeout=20)


def stale_socket(path: str) -> None:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.close()  # the file stays, nobody listens: a crashed copy's leftover


def raw_send(path: str, data: bytes) -> None:
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(path)
        s.sendall(data)


class Base(unittest.TestCase):
    def setUp(self):
        self.id = f"test.si-{os.getpid()}-{next(_ids)}"
        self.path = socket_path(self.id)
        self.tmp = Path(tempfile.mkdtemp(prefix="varno-si-"))
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.proc.poll() is None:
                p.proc.kill()
                p.proc.wait()
            p.proc.stdout.close()
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, **kw) -> Probe:
        p = Probe(self.id, **kw)
        self.procs.append(p)
        return p


class SingleInstance(Base):
    def test_second_launch_hands_over_and_ends_with_0(self):
        first = self.start(handoffs=1)
        self.assertEqual(first.line(), "ready guarded")
        st = os.lstat(self.path)
        self.assertTrue(stat.S_ISSOCK(st.st_mode))
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o600)

        code, out = run_probe(self.id, args=["--uno", "dós", ""], cwd=self.tmp)
        self.assertEqual((code, out), (0, b""))  # ended before it started anything
        self.assertEqual(first.handoff(), {"cwd": str(self.tmp), "args": [SI_PROBE, "--uno", "dós", ""]})
        self.assertEqual(first.line(), "done")
        self.assertEqual(first.finish()[0], 0)
        self.assertFalse(os.path.lexists(self.path))

    def test_stale_socket_file_is_taken_over(self):
        stale_socket(self.path)
        first = self.start(handoffs=1)
        self.assertEqual(first.line(), "ready guarded")
        self.assertEqual(run_probe(self.id, args=["x"]), (0, b""))
        self.assertEqual(first.handoff()["args"][1:], ["x"])

    def test_many_simultaneous_launches_leave_exactly_one(self):
        # Also with a crashed copy's file in the way, which every launch finds stale.
        for stale in (False, True):
            for round_ in range(3):
                with self.subTest(stale=stale, round=round_):
                    self.many_at_once(stale)

    def many_at_once(self, stale, n=12):
        self.id = f"test.si-{os.getpid()}-{next(_ids)}"
        self.path = socket_path(self.id)
        if stale:
            stale_socket(self.path)
        start_at = str(time.time_ns() + 300_000_000)
        probes = [self.start(handoffs=n - 1, timeout_ms=20000, args=[str(i)],
                             env={"VARNO_PROBE_START_AT": start_at}) for i in range(n)]
        results = [p.finish(timeout=60) for p in probes]
        self.assertTrue(all(code == 0 for code, _ in results), results)
        survivors = [out for _, out in results if out]
        self.assertEqual(len(survivors), 1, survivors)
        lines = survivors[0].decode().splitlines()
        self.assertEqual(lines[0], "ready guarded")
        self.assertEqual(lines[-1], "done")
        handed = sorted(json.loads(l)["args"][1] for l in lines[1:-1])
        winner = next(i for i, (_, out) in enumerate(results) if out)
        self.assertEqual(handed, sorted(str(i) for i in range(n) if i != winner))
        self.assertFalse(os.path.lexists(self.path))

    def test_raw_clients(self):
        first = self.start(handoffs=3)
        self.assertEqual(first.line(), "ready guarded")
        raw_send(self.path, b"no double nul")
        self.assertEqual(first.handoff(), {"cwd": "", "args": [""]})
        raw_send(self.path, b"/d\xff\xfe\0\0x")  # invalid UTF-8: dropped, listener goes on
        big = "é" * (4 << 20)
        raw_send(self.path, b"/big\0\0v\0" + big.encode())
        self.assertEqual(first.handoff(timeout=30), {"cwd": "/big", "args": ["v", big]})
        raw_send(self.path, b"/d\0\0a")
        self.assertEqual(first.handoff(), {"cwd": "/d", "args": ["a"]})
        self.assertEqual(first.line(), "done")

    def test_working_directory_that_is_not_utf8(self):
        first = self.start(handoffs=1)
        self.assertEqual(first.line(), "ready guarded")
        odd = os.fsencode(self.tmp) + b"/caf\xe9-\xff"
        os.mkdir(odd)
        self.assertEqual(run_probe(self.id, cwd=odd), (0, b""))
        self.assertEqual(first.handoff()["cwd"], f"{self.tmp}/caf\ufffd-\ufffd")

    def test_lock_is_released_when_the_application_ends(self):
        for env in ({}, {"VARNO_PROBE_NO_EXIT": "1"}):  # with and without the exit event
            with self.subTest(env=env):
                code, out = run_probe(self.id, timeout_ms=0, env=env)
                self.assertEqual((code, out), (0, b"ready guarded\ndone\n"))
                self.assertFalse(os.path.lexists(self.path))


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
class OtherUsers(Base):
    def test_listener_of_another_user_is_not_trusted(self):
        theirs = self.start(handoffs=1, user=True)
        self.assertEqual(theirs.line(), "ready guarded")
        # Ours neither hands over nor takes the path: it runs unguarded.
        self.assertEqual(run_probe(self.id, timeout_ms=0, args=["ours"]),
                         (0, b"ready unguarded\ndone\n"))
        self.assertEqual(os.lstat(self.path).st_uid, 65534)
        # Their own next launch still reaches them, and it is the only hand-off they got.
        self.assertEqual(run_probe(self.id, user=True, args=["theirs"]), (0, b""))
        self.assertEqual(theirs.handoff()["args"][1:], ["theirs"])

    def test_listener_drops_connections_of_another_user(self):
        ours = self.start(handoffs=1)
        self.assertEqual(ours.line(), "ready guarded")
        os.chmod(self.path, 0o666)  # let the other user reach the socket at all
        # The listener may drop the connection before the bytes are out.
        sent = as_nobody_python(
            "import socket; s = socket.socket(socket.AF_UNIX); "
            f"s.connect({self.path!r})\n"
            "try: s.sendall(b'/evil\\0\\0x')\n"
            "except (BrokenPipeError, ConnectionResetError): pass")
        self.assertEqual(sent.returncode, 0, sent.stderr)
        self.assertEqual(run_probe(self.id, args=["mine"]), (0, b""))
        self.assertEqual(ours.handoff()["args"][1:], ["mine"])

    def test_our_socket_is_closed_to_another_user(self):
        ours = self.start(handoffs=1, timeout_ms=5000)
        self.assertEqual(ours.line(), "ready guarded")
        self.assertEqual(run_probe(self.id, user=True, timeout_ms=0),
                         (0, b"ready unguarded\ndone\n"))
        self.assertEqual(run_probe(self.id, args=["mine"]), (0, b""))
        self.assertEqual(ours.handoff()["args"][1:], ["mine"])

    def test_stale_socket_of_another_user_is_left_alone(self):
        made = as_nobody_python(
            f"import socket; s = socket.socket(socket.AF_UNIX); s.bind({self.path!r}); s.close()")
        self.assertEqual(made.returncode, 0, made.stderr)
        before = os.lstat(self.path)
        self.assertEqual(run_probe(self.id, timeout_ms=0), (0, b"ready unguarded\ndone\n"))
        after = os.lstat(self.path)
        self.assertEqual((after.st_ino, after.st_uid), (before.st_ino, 65534))


class WindowStateFile(unittest.TestCase):
    def test_killed_during_saves_never_leaves_an_unreadable_file(self):
        tmp = Path(tempfile.mkdtemp(prefix="varno-ws-kill-"))
        try:
            file = tmp / "app.x" / ".window-state.json"
            rng = random.Random(7)
            for round_ in range(40):
                proc = subprocess.Popen([WS_PROBE, str(file)], stdout=subprocess.PIPE)
                self.assertEqual(proc.stdout.readline(), b"saving\n")
                time.sleep(rng.uniform(0, 0.02))
                proc.send_signal(signal.SIGKILL)
                proc.wait()
                proc.stdout.close()

                def no_duplicates(pairs):
                    keys = [k for k, _ in pairs]
                    self.assertEqual(len(keys), len(set(keys)))
                    return dict(pairs)

                state = json.loads(file.read_text(), object_pairs_hook=no_duplicates)
                self.assertEqual(len(state), 200, f"round {round_}")
                for record in state.values():
                    self.assertEqual(list(record), ["width", "height", "x", "y", "prev_x", "prev_y",
                                                    "maximized", "visible", "decorated", "fullscreen"])
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--si-probe", required=True)
    ap.add_argument("--ws-probe", required=True)
    opts, rest = ap.parse_known_args()
    # A copy that every user may run: the build tree need not be open to uid 65534.
    shared = Path(tempfile.mkdtemp(prefix="varno-probe-"))
    os.chmod(shared, 0o755)
    SI_PROBE = str(shared / "si_probe")
    shutil.copy2(opts.si_probe, SI_PROBE)
    os.chmod(SI_PROBE, 0o755)
    WS_PROBE = opts.ws_probe
    try:
        result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result
    finally:
        shutil.rmtree(shared, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)
