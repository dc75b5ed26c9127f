#!/usr/bin/python3
"""Runs a program as an ordinary user (65534) on a system that makes no user
namespaces: inside a user namespace of its own whose limit of further user
namespaces is 0, as hardened kernels and many containers leave a user.

    without_namespaces.py PROGRAM [ARG]...
"""
import ctypes
import os
import sys

CLONE_NEWUSER = 0x10000000
USER = 65534


def main() -> int:
    to_parent_r, to_parent_w = os.pipe()
    to_child_r, to_child_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        if ctypes.CDLL(None, use_errno=True).unshare(CLONE_NEWUSER) != 0:
            os._exit(126)
        os.write(to_parent_w, b"u")
        os.read(to_child_r, 1)  # mapped
        with open("/proc/sys/user/max_user_namespaces", "w") as f:
            f.write("0")
        os.setgroups([])
        os.setresgid(USER, USER, USER)
        os.setresuid(USER, USER, USER)
        os.execv(sys.argv[1], sys.argv[1:])
    os.read(to_parent_r, 1)
    for name in ("uid_map", "gid_map"):
        with open(f"/proc/{pid}/{name}", "w") as f:
            f.write("0 0 65536\n")
    os.write(to_child_w, b"m")
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())
