#!/usr/bin/python3
"""Runs inside a bed session (bench/desktop/run): times a first launch to its mapped
window, then 20 second launches from exec to exit, and prints the figures."""
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

RUNS = 20
GOAL_MS, GOAL_RATIO = 5.0, 0.05


def mapped(pid: int, env: dict) -> bool:
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                       capture_output=True, text=True, timeout=10)
    return bool(r.stdout.split())


def main(app: str) -> int:
    env = {**os.environ, "NO_AT_BRIDGE": "1"}
    t0 = time.perf_counter()
    first = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not mapped(first.pid, env):
        if first.poll() is not None or time.perf_counter() - t0 > 30:
            print("second-launch: the first launch never showed its window", file=sys.stderr)
            first.kill()
            return 1
        time.sleep(0.002)
    first_ms = (time.perf_counter() - t0) * 1000
    time.sleep(1.0)  # let the first copy settle before timing the others

    times = []
    for _ in range(RUNS):
        t = time.perf_counter()
        second = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A blocking wait, watched by a timer: wait(timeout) polls with sleeps
        # of 0.5, 1, 2, 4 ms..., which rounds every figure up to 3.5 or 7.5 ms.
        watchdog = threading.Timer(10, second.kill)
        watchdog.start()
        code = second.wait()
        watchdog.cancel()
        if code == -signal.SIGKILL:
            first.kill()
            print("second-launch: a second copy kept running (no hand-off)", file=sys.stderr)
            return 1
        times.append((time.perf_counter() - t) * 1000)
        if code != 0:
            print(f"second-launch: a second copy ended with status {code}", file=sys.stderr)
            first.kill()
            return 1
        time.sleep(0.05)
    first.kill()
    first.wait()

    median = statistics.median(times)
    ratio = median / first_ms
    met = median <= GOAL_MS and ratio <= GOAL_RATIO
    print(f"first launch, exec to window mapped: {first_ms:.1f} ms")
    print(f"second launch, exec to exit: median {median:.2f} ms of {RUNS} "
          f"(min {min(times):.2f}, max {max(times):.2f})")
    print(f"ratio: {ratio:.4f}  goal <= {GOAL_MS:.0f} ms and <= {GOAL_RATIO}: {'met' if met else 'NOT met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
