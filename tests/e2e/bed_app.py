"""One run of the program under test, and the bounds that keep a hung one
from hanging the test."""
from __future__ import annotations

import os
import resource
import shutil
import signal
import subprocess
import threading
import time
from pathlib import Path
from typing import TYPE_CHECKING

from readers import PATIENCE, poll

if TYPE_CHECKING:
    from bed_session import Session


def _child_setup():
    # Its own session and group, so a bound can end it with everything it spawned;
    # no core files from the deliberate aborts.
    os.setsid()
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def _end_group(proc: subprocess.Popen, grace: float) -> None:
    """SIGTERM to the process group, SIGKILL after `grace` seconds."""
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 2.0)):
        if proc.poll() is not None:
            break
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            break
        try:
            proc.wait(wait)
        except subprocess.TimeoutExpired:
            pass
    # Whatever is left in the group (web engine processes) goes too.
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


class AppTimeout(AssertionError):
    pass


class App:
    """One run of the program under test. Made by Session.start_app()."""

    def __init__(self, session: "Session", index: int, argv: list[str], env: dict, timeout: float):
        self.session = session
        self.index = index
        self.timeout = timeout
        self.timed_out = False
        base = session.dir / f"app-{index}"
        self.trace_path = base.with_suffix(".trace")
        self.stdout_path = base.with_suffix(".stdout")
        self.stderr_path = base.with_suffix(".stderr")
        self.timeline_path = base.with_suffix(".timeline")
        # A caller's own timeline file (the start-up benchmark's) wins.
        env = {"VARNO_TIMELINE": str(self.timeline_path), **env, "VARNO_E2E_TRACE": str(self.trace_path)}
        self.env = env
        self.argv = argv
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.started = time.monotonic()
            self.proc = subprocess.Popen(self.argv, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=err, cwd=session.home, preexec_fn=_child_setup)
        self.pid = self.proc.pid
        self._watchdog = threading.Timer(timeout, self._bound)
        self._watchdog.daemon = True
        self._watchdog.start()

    def _bound(self):
        if self.proc.poll() is None:
            self.timed_out = True
            self._record_stacks()
            _end_group(self.proc, 3.0)

    def _record_stacks(self) -> None:
        """Where a program that would not end was waiting, beside its other
        artifacts (app-N.stacks), when a debugger is at hand."""
        gdb = shutil.which("gdb")
        if gdb is None or self.proc.poll() is not None:
            return
        try:
            with open(self.stdout_path.with_suffix(".stacks"), "wb") as out:
                subprocess.run([gdb, "-batch", "-nx", "-p", str(self.pid), "-ex", "thread apply all bt"],
                               stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            pass

    # --- life

    @property
    def running(self) -> bool:
        return self.proc.poll() is None

    def wait(self, timeout: float = 15.0) -> int:
        """The exit status (negative: the signal that ended it). A program still running
        after `timeout` is ended (SIGTERM, SIGKILL 3 s later) and the test fails."""
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self._record_stacks()
            _end_group(self.proc, 3.0)
            raise AppTimeout(f"the program did not end within {timeout} s\n{self.describe()}") from None
        if self.timed_out:
            raise AppTimeout(f"the program ran past its {self.timeout} s bound\n{self.describe()}")
        return code

    def signal(self, sig: int = signal.SIGTERM) -> None:
        """Sends `sig` to the program's own process (as `kill` or a session logout would)."""
        if self.proc.poll() is None:
            os.kill(self.pid, sig)

    def kill(self) -> None:
        self._watchdog.cancel()
        if self.proc.poll() is None:
            _end_group(self.proc, 0.0)
        else:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass

    # --- what it said

    @property
    def stderr(self) -> str:
        return self.stderr_path.read_text(errors="replace") if self.stderr_path.exists() else ""

    @property
    def stdout(self) -> str:
        return self.stdout_path.read_text(errors="replace") if self.stdout_path.exists() else ""

    def trace(self) -> list[str]:
        """Milestones written by the program's test hooks, in order."""
        if not self.trace_path.exists():
            return []
        return [l for l in self.trace_path.read_text(errors="replace").splitlines() if l]

    def main_trace(self) -> list[str]:
        """The trace without the update task's lines, which its thread of its own
        writes whenever it ends: before, during or after the exit sequence."""
        return [l for l in self.trace() if not l.startswith("update-")]

    def wait_trace(self, line: str, timeout: float = PATIENCE) -> list[str]:
        def seen():
            if line in self.trace():
                return True
            if not self.running:
                raise AssertionError(f"program ended before {line!r}\n{self.describe()}")
            return False
        poll(seen, timeout, what=f"trace line {line!r}")
        return self.trace()

    def marks(self) -> list[str]:
        """The program's timeline marks (VARNO_TIMELINE), in order, without their clock."""
        path = Path(self.env["VARNO_TIMELINE"])
        if not path.exists():
            return []
        return [l.split(" ", 1)[1] for l in path.read_text(errors="replace").splitlines() if " " in l]

    def wait_mark(self, prefix: str, timeout: float = PATIENCE) -> str:
        """The first timeline mark starting with `prefix`, once it is written."""
        def seen():
            found = next((m for m in self.marks() if m.startswith(prefix)), None)
            if found is None and not self.running:
                raise AssertionError(f"program ended before the mark {prefix!r}\n{self.describe()}")
            return found
        return poll(seen, timeout, what=f"timeline mark {prefix!r}")

    def describe(self) -> str:
        tail = self.stderr[-3000:]
        return (f"  status: {self.proc.poll()}\n  trace: {self.trace()}\n"
                f"  stderr: {tail if tail else '(empty)'}")

    # --- its windows and processes

    def main_window(self, timeout: float = PATIENCE, title: str = "VARNO") -> int:
        """The mapped window with exactly that title belonging to this process."""
        def find():
            if not self.running:
                raise AssertionError(f"program ended before showing its window\n{self.describe()}")
            wins = self.session.x.search(name=f"^{title}$", pid=self.pid)
            return wins[0] if wins else None
        return poll(find, timeout, what=f"window {title!r} mapped")

    def process_tree(self) -> list[int]:
        """The program and every process below it (the web engine's, for a start)."""
        children: dict[int, list[int]] = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    stat = Path(f"/proc/{entry}/stat").read_text()
                except OSError:
                    continue
                ppid = int(stat.rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
        tree, todo = [], [self.pid]
        while todo:
            p = todo.pop()
            tree.append(p)
            todo += children.get(p, [])
        return tree

    def threads(self) -> dict[int, str]:
        """The program's own threads (not its child processes'): id -> name as /proc
        shows it. A thread started without a name carries its creator's, the
        executable's name for threads of the program's own code."""
        found = {}
        try:
            tids = os.listdir(f"/proc/{self.pid}/task")
        except OSError:
            return found
        for tid in tids:
            try:
                found[int(tid)] = Path(f"/proc/{self.pid}/task/{tid}/comm").read_text().strip()
            except OSError:
                continue  # ended meanwhile
        return found


def processes_in_group(pgid: int) -> list[int]:
    """Live (not zombie) processes of process group `pgid`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                fields = Path(f"/proc/{entry}/stat").read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == pgid and fields[0] != "Z":
                found.append(int(entry))
    return found
