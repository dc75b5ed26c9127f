#!/usr/bin/env python3
"""Checks every #include under src/ against the layers of the program.

Layers, lowest first: base < platform/api < shell < the subsystems < app.
A backend (platform/<system>/) reaches only api, posix and base; only
platform/linux/ may include the toolkit's headers. Only the system
layers (platform/posix, linux, macos) may include the operating system's own
headers. A subsystem reaches another only through the shell or a header excepted in cmake/layers.py, whose table
the build's include directories follow too: this check is for what the
compiler cannot see (system headers in portable rooms), and it names the rule.
Prints each offending include with the rule it breaks and exits 1; prints
nothing and exits 0 when the tree keeps its layers.
"""
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "cmake"))
from layers import ALLOWED, EXCEPTIONS, INCLUDE, room_of  # noqa: E402  (the build's own table)

# Headers of the desktop toolkit and engine: only platform/linux/ may see them.
TOOLKIT = re.compile(
    r"^(gtk|gdk|gdk-pixbuf|glib|glib-unix|gio|gobject|webkit2|webkit|jsc|JavaScriptCore|"
    r"libsoup|libayatana-appindicator|libappindicator|libnotify|X11|cairo|pango|atk)(/|\.h|-)")

# The operating system's own interfaces (POSIX, Linux, macOS, Windows): only the
# system layers (platform/posix, platform/linux, platform/macos) may see them;
# portable rooms reach the system through those layers' small interfaces.
SYSTEM = re.compile(
    r"^(unistd|fcntl|pthread|dlfcn|pwd|grp|dirent|spawn|poll|termios|netdb|sched|semaphore|syslog|"
    r"utime|glob|fnmatch|wordexp|libgen|strings|link|execinfo|ucontext|ifaddrs|mntent|shadow|aio|"
    r"mqueue|windows|mach-o/dyld)\.h$|^(sys|linux|asm|netinet|arpa|net|mach|CoreFoundation)/")
SYSTEM_ROOMS = {"platform/posix", "platform/linux", "platform/macos"}


def check(src: pathlib.Path) -> list[str]:
    problems = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in {".hpp", ".cpp", ".h", ".cc"}:
            continue
        rel = file.relative_to(src).as_posix()
        room = room_of(rel)
        if room not in ALLOWED:
            if "/" in rel:
                problems.append(f"{rel}: the folder {room}/ is not a layer of the program")
            continue
        for n, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, target = m.groups()
            if kind == "<":
                if TOOLKIT.match(target) and room != "platform/linux":
                    problems.append(f"{rel}:{n}: includes <{target}>: toolkit headers belong "
                                    f"in platform/linux/ only")
                elif SYSTEM.match(target) and room not in SYSTEM_ROOMS:
                    problems.append(f"{rel}:{n}: includes <{target}>: system headers belong "
                                    f"in platform/posix/, platform/linux/ or platform/macos/ only")
                continue
            target_room = room_of(target)
            if target_room in ALLOWED[room] or (room, target) in EXCEPTIONS:
                continue
            problems.append(f'{rel}:{n}: includes "{target}": {room}/ may include only '
                            f"{', '.join(r + '/' for r in ALLOWED[room])}")
    return problems


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    problems = check(src)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
