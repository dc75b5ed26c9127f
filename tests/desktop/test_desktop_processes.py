#!/usr/bin/python3
"""Single instance and the window state file with real processes.

Copies of si_probe (the real single-instance feature in a minimal application)
meet on the real socket (under /tmp unless a test gives them a runtime
directory); ws_save_probe is killed in the middle of its saves. Each test uses an
identifier of its own, so parallel runs never share a socket. Tests that need a
second user run one side as uid 65534 with setpriv.
"""
import argparse
import itertools
import json
import os
import random
import resource
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

SI_PROBE = ""
WS_PROBE = ""
NOBODY_UID = 65534
NOBODY = ["setpriv", f"--reuid={NOBODY_UID}", f"--regid={NOBODY_UID}", "--clear-groups"]
_ids = itertools.count()


def socket_path(identifier: str, uid=None, runtime=None) -> str:
    name = identifier.replace(".", "_").replace("-", "_")
    if runtime:
        return f"{runtime}/{name}_si.sock"
    return f"/tmp/{name}_{os.geteuid() if uid is None else uid}_si.sock"


class Probe:
    """One running si_probe, read line by line."""

    def __init__(self, identifier, handoffs=0, timeout_ms=10000, args=(), cwd=None, user=False,
                 env=None):
        e = dict(os.environ, VARNO_PROBE_ID=identifier, VARNO_PROBE_HANDOFFS=str(handoffs),
                 VARNO_PROBE_TIMEOUT_MS=str(timeout_ms))
        e.pop("XDG_RUNTIME_DIR", None)  # a test that wants one says so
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


def still_open(s: socket.socket) -> bool:
    """Whether the listener has not closed this client's connection."""
    s.setblocking(False)
    try:
        return s.recv(1) != b""
    except BlockingIOError:
        return True
    except ConnectionResetError:
        return False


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

    def test_activation_token_of_the_launcher_travels_with_the_hand_off(self):
        first = self.start(handoffs=4)
        self.assertEqual(first.line(), "ready guarded")
        cases = [({"XDG_ACTIVATION_TOKEN": "wl-7f3a", "DESKTOP_STARTUP_ID": "glib_TIME9"}, "wl-7f3a"),
                 ({"DESKTOP_STARTUP_ID": "gnome-shell/VARNO/2945-4_TIME1"}, "gnome-shell/VARNO/2945-4_TIME1"),
                 ({"XDG_ACTIVATION_TOKEN": "two words", "DESKTOP_STARTUP_ID": "ok"}, "ok"),
                 ({"XDG_ACTIVATION_TOKEN": ""}, None)]
        for env, token in cases:
            with self.subTest(env=env):
                self.assertEqual(run_probe(self.id, args=["a"], env=env), (0, b""))
                got = first.handoff()
                self.assertEqual(got.get("token"), token)
                self.assertEqual(got["args"][1:], ["a"])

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
        big = "é" * (200 << 10)  # 400 KiB: a long command line, still a hand-off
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

    def test_idle_or_slow_clients_hold_no_launch_up(self):
        def idle(s):
            pass

        def half_sent(s):
            s.sendall(b"/d\0\0partial")

        cases = {"idle": (1, idle), "half-sent message": (1, half_sent),
                 "more idle clients than the listener keeps": (40, idle)}
        for what, (count, act) in cases.items():
            with self.subTest(what):
                self.id = f"test.si-{os.getpid()}-{next(_ids)}"
                self.path = socket_path(self.id)
                first = self.start(handoffs=2)
                self.assertEqual(first.line(), "ready guarded")
                clients = []
                try:
                    for _ in range(count):
                        c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                        clients.append(c)
                        c.connect(self.path)
                        act(c)
                    # A slow client besides, trickling bytes the whole time.
                    slow = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    clients.append(slow)
                    slow.connect(self.path)
                    second = self.start(args=["later"])
                    got = None
                    deadline = time.monotonic() + 10
                    fd = first.proc.stdout.fileno()
                    while got is None and time.monotonic() < deadline:
                        try:
                            slow.send(b"x")
                        except OSError:
                            pass  # dropped at its deadline: nothing to wait for either
                        if b"\n" in first._buf or select.select([fd], [], [], 0.05)[0]:
                            got = first.handoff()
                    self.assertIsNotNone(got, "the hand-off waited for the other clients")
                    self.assertEqual(got["args"][1:], ["later"])
                    self.assertEqual(second.finish(), (0, b""))
                    # It went through while the first client was still being waited for.
                    if count == 1:
                        self.assertTrue(still_open(clients[0]))
                    # (Closing them would complete their messages: they stay open to the end.)
                    raw_send(self.path, b"/d\0\0last")
                    self.assertEqual(first.handoff()["args"], ["last"])
                    self.assertEqual(first.line(), "done")
                finally:
                    for c in clients:
                        c.close()

    def test_stuck_copy_does_not_hold_a_launch_forever(self):
        # A copy of ours that has the path but never takes a connection (its queue
        # is full) or takes them and never reads: the launch gives up and starts.
        def full_queue(server, clients):
            server.listen(0)
            while True:
                c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                c.setblocking(False)
                clients.append(c)
                try:
                    c.connect(self.path)
                except BlockingIOError:
                    return

        def never_reads(server, clients):
            server.listen(8)

            def hold():
                while True:
                    try:
                        clients.append(server.accept()[0])
                    except OSError:
                        return
            threading.Thread(target=hold, daemon=True).start()

        # Longer than the socket buffers hold, so writing it must wait for a reader.
        long_args = ["é" * (60 << 10)] * 3
        for what, stuck in {"accept queue full": full_queue, "accepts, never reads": never_reads}.items():
            with self.subTest(what):
                self.id = f"test.si-{os.getpid()}-{next(_ids)}"
                self.path = socket_path(self.id)
                server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                clients = []
                try:
                    server.bind(self.path)
                    stuck(server, clients)
                    code, out = Probe(self.id, timeout_ms=0, args=long_args).finish(timeout=30)
                    self.assertEqual(code, 0)
                    self.assertTrue(out.startswith(b"ready ") and out.endswith(b"done\n"), out)
                finally:
                    server.close()
                    for c in clients:
                        c.close()

    def test_hostile_messages_cost_no_memory_and_end_nothing(self):
        first = self.start(handoffs=1, timeout_ms=60000)
        self.assertEqual(first.line(), "ready guarded")
        # Whatever it holds now, with room to spare for any hand-off, but not for
        # what a client sends here if the listener kept it.
        with open(f"/proc/{first.proc.pid}/status") as f:
            vm = next(int(l.split()[1]) for l in f if l.startswith("VmSize:")) * 1024
        limit = vm + (256 << 20)
        resource.prlimit(first.proc.pid, resource.RLIMIT_AS, (limit, limit))

        def flood(chunk: bytes, total: int):
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.connect(self.path)
                try:
                    for _ in range(total // len(chunk)):
                        s.sendall(chunk)
                except (BrokenPipeError, ConnectionResetError):
                    return True  # dropped before the end, unread
            return False

        self.assertTrue(flood(b"a" * (1 << 20), 1 << 30), "a 1 GiB message was read to its end")
        self.assertTrue(flood(b"\0" * (1 << 20), 64 << 20), "64 MiB of NUL bytes were read to the end")
        self.assertIsNone(first.proc.poll(), "the listener's process ended")
        self.assertEqual(run_probe(self.id, args=["after"]), (0, b""))
        self.assertEqual(first.handoff()["args"][1:], ["after"])

    def test_runtime_directory_holds_the_socket_when_it_is_private(self):
        for mode, private in ((0o700, True), (0o755, False)):
            with self.subTest(mode=oct(mode)):
                self.id = f"test.si-{os.getpid()}-{next(_ids)}"
                runtime = self.tmp / f"run-{mode:o}"
                runtime.mkdir()
                os.chmod(runtime, mode)
                env = {"XDG_RUNTIME_DIR": str(runtime)}
                self.path = socket_path(self.id, runtime=runtime if private else None)
                first = self.start(handoffs=1, env=env)
                self.assertEqual(first.line(), "ready guarded")
                self.assertTrue(stat.S_ISSOCK(os.lstat(self.path).st_mode))
                self.assertEqual(os.listdir(runtime), [self.path.rsplit("/", 1)[1]] if private else [])
                self.assertEqual(run_probe(self.id, args=["x"], env=env), (0, b""))
                self.assertEqual(first.handoff()["args"][1:], ["x"])
                self.assertEqual(first.line(), "done")
                # The lock goes with the process's clean-up, after "done".
                first.proc.wait(10)
                self.assertFalse(os.path.lexists(self.path))


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
class OtherUsers(Base):
    def test_each_user_keeps_a_copy_of_their_own(self):
        # Their copy runs first; ours is still guarded, and each user's next launch
        # reaches that user's own copy. With and without private runtime directories.
        for runtimes in (False, True):
            with self.subTest(runtime_directories=runtimes):
                self.id = f"test.si-{os.getpid()}-{next(_ids)}"
                ours_env, theirs_env, ours_run, theirs_run = {}, {}, None, None
                if runtimes:
                    os.chmod(self.tmp, 0o755)  # the other user's directory is in there
                    ours_run, theirs_run = self.tmp / "run-ours", self.tmp / "run-theirs"
                    ours_run.mkdir(mode=0o700)
                    theirs_run.mkdir(mode=0o700)
                    os.chown(theirs_run, NOBODY_UID, NOBODY_UID)
                    ours_env = {"XDG_RUNTIME_DIR": str(ours_run)}
                    theirs_env = {"XDG_RUNTIME_DIR": str(theirs_run)}
                self.path = socket_path(self.id, runtime=ours_run)
                theirs_path = socket_path(self.id, NOBODY_UID, theirs_run)
                self.assertNotEqual(self.path, theirs_path)

                theirs = self.start(handoffs=1, user=True, env=theirs_env)
                self.assertEqual(theirs.line(), "ready guarded")
                ours = self.start(handoffs=1, env=ours_env)
                self.assertEqual(ours.line(), "ready guarded")
                self.assertEqual(os.lstat(theirs_path).st_uid, NOBODY_UID)
                self.assertEqual(os.lstat(self.path).st_uid, os.geteuid())

                self.assertEqual(run_probe(self.id, args=["ours"], env=ours_env), (0, b""))
                self.assertEqual(run_probe(self.id, user=True, args=["theirs"], env=theirs_env),
                                 (0, b""))
                self.assertEqual(ours.handoff()["args"][1:], ["ours"])
                self.assertEqual(theirs.handoff()["args"][1:], ["theirs"])
                self.assertEqual((ours.line(), theirs.line()), ("done", "done"))

    def test_listener_of_another_user_at_our_path_is_not_trusted(self):
        # /tmp is open to all: another user can put a listener where ours would be.
        squatter = subprocess.Popen(
            NOBODY + ["/usr/bin/python3", "-c",
                      "import os, socket, sys; s = socket.socket(socket.AF_UNIX); "
                      f"s.bind({self.path!r}); os.chmod({self.path!r}, 0o666); s.listen(); "
                      "print('up', flush=True); c, _ = s.accept(); "
                      "print(repr(c.recv(1 << 16)), flush=True)"],
            stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(squatter.stdout.readline(), "up\n")
            # Ours neither hands over nor takes the path: it runs unguarded.
            self.assertEqual(run_probe(self.id, timeout_ms=0, args=["ours"]),
                             (0, b"ready unguarded\ndone\n"))
            self.assertEqual(os.lstat(self.path).st_uid, NOBODY_UID)
        finally:
            squatter.kill()
            out, _ = squatter.communicate()
        self.assertNotIn("ours", out)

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
        tried = as_nobody_python(
            "import socket; s = socket.socket(socket.AF_UNIX)\n"
            f"try: s.connect({self.path!r}); print('connected')\n"
            "except PermissionError: print('refused')")
        self.assertEqual(tried.stdout, b"refused\n", tried.stderr)
        self.assertEqual(run_probe(self.id, args=["mine"]), (0, b""))
        self.assertEqual(ours.handoff()["args"][1:], ["mine"])

    def test_stale_socket_of_another_user_is_left_alone(self):
        made = as_nobody_python(
            f"import socket; s = socket.socket(socket.AF_UNIX); s.bind({self.path!r}); s.close()")
        self.assertEqual(made.returncode, 0, made.stderr)
        before = os.lstat(self.path)
        self.assertEqual(run_probe(self.id, timeout_ms=0), (0, b"ready unguarded\ndone\n"))
        after = os.lstat(self.path)
        self.assertEqual((after.st_ino, after.st_uid), (before.st_ino, NOBODY_UID))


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


def private_tmp(argv) -> None:
    """Runs this driver again with a /tmp of its own, open to every user as a
    system's /tmp is: the second-user tests need that, whatever the machine's
    /tmp is like, and nothing the tests leave there outlives them."""
    if os.environ.get("VARNO_PRIVATE_TMP") or os.geteuid() != 0 or not shutil.which("unshare"):
        return
    env = dict(os.environ, VARNO_PRIVATE_TMP="1")
    os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", "--",
                           "/usr/bin/python3", os.path.abspath(__file__), *argv], env)


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--si-probe", required=True)
    ap.add_argument("--ws-probe", required=True)
    opts, rest = ap.parse_known_args()
    private_tmp(sys.argv[1:])
    # The probes are read before the private /tmp hides a build tree under it.
    probes = {name: Path(p).read_bytes() for name, p in
              (("si_probe", opts.si_probe), ("ws_save_probe", opts.ws_probe))}
    if os.environ.get("VARNO_PRIVATE_TMP"):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"], check=True)
    # A copy that every user may run: the build tree need not be open to uid 65534.
    shared = Path(tempfile.mkdtemp(prefix="varno-probe-"))
    os.chmod(shared, 0o755)
    for name, data in probes.items():
        (shared / name).write_bytes(data)
        os.chmod(shared / name, 0o755)
    SI_PROBE = str(shared / "si_probe")
    WS_PROBE = str(shared / "ws_save_probe")
    try:
        result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result
    finally:
        shutil.rmtree(shared, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)
