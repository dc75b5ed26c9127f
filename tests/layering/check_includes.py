#!/usr/bin/env python3
"""Checks every #include under src/ against the layers of the program.

Layers, lowest first: base < platform/api < shell < the subsystems < app.
A backend (platform/<system>/) reaches only api, posix and base; only
platform/linux/ may include the toolkit's headers. A subsystem reaches another
only through the shell or an interface listed below. Prints each offending
include with the rule it breaks and exits 1; prints nothing and exits 0 when
the tree keeps its layers.
"""
import pathlib
import re
import sys

SUBSYSTEMS = ["content", "ui", "navigation", "updates", "desktop", "bridge"]
PORTABLE_BASE = ["base", "platform/api"]

# What each room may include, by the include's room.
ALLOWED = {
    "base": ["base"],
    "platform/api": ["base", "platform/api"],
    "platform/posix": ["base", "platform/api", "platform/posix"],
    "platform/fake": ["base", "platform/api", "platform/fake"],
    "platform/macos": ["base", "platform/api", "platform/macos"],
    "platform/linux": ["base", "platform/api", "platform/posix", "platform/linux"],
    "shell": PORTABLE_BASE + ["shell"],
    "app": PORTABLE_BASE + ["platform/posix", "shell", "app"] + SUBSYSTEMS,
}
for s in SUBSYSTEMS:
    # platform/posix: its headers are small interfaces (system_processes(),
    # user_directories()) over what every Unix shares.
    ALLOWED[s] = PORTABLE_BASE + ["platform/posix", "shell", s]

# Single headers a room may reach beyond its layer, each with its reason.
EXCEPTIONS = {
    # The composition root chooses the backend; this header names no toolkit type.
    ("app", "platform/linux/backend.hpp"),
    # The setup routine opens the main window at the app scheme's start address.
    ("ui", "content/scheme.hpp"),
}

# Headers of the desktop toolkit and engine: only platform/linux/ may see them.
TOOLKIT = re.compile(
    r"^(gtk|gdk|gdk-pixbuf|glib|glib-unix|gio|gobject|webkit2|webkit|jsc|JavaScriptCore|"
    r"libsoup|libayatana-appindicator|libappindicator|libnotify|X11|cairo|pango|atk)(/|\.h|-)")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def room_of(path: str) -> str:
    parts = path.split("/")
    if parts[0] == "platform" and len(parts) > 2:
        return "platform/" + parts[1]
    return parts[0] if len(parts) > 1 else ""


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
