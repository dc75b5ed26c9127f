#!/usr/bin/env python3
"""The layers of the program: which room of src/ may include which.

Lowest first: base < platform/api < shell < the subsystems < app. A backend
(platform/<system>/) reaches only api, posix and base. A subsystem reaches
another only through the shell or a single header listed in EXCEPTIONS.

The build gives each room an include directory that holds only what the room
may include (links into src/), so an include across the rules fails to
compile: `layers.py views SRC OUT` makes those directories.
tests/layering/check_includes.py reads the same table for what the compiler
cannot see (system headers in portable rooms).
"""
import os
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

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def room_of(path: str) -> str:
    parts = path.split("/")
    if parts[0] == "platform" and len(parts) > 2:
        return "platform/" + parts[1]
    return parts[0] if len(parts) > 1 else ""


def view_name(room: str) -> str:
    return room.replace("/", "-")


def quoted_includes(file: pathlib.Path):
    for line in file.read_text(errors="replace").splitlines():
        m = INCLUDE.match(line)
        if m and m.group(1) == '"':
            yield m.group(2)


def exception_closure(src: pathlib.Path, room: str, header: str) -> set[str]:
    """The exception's header and what it includes in turn outside the room's
    own layers: all of it must be visible for the one header to compile."""
    seen, todo = set(), [header]
    while todo:
        h = todo.pop()
        if h in seen or room_of(h) in ALLOWED[room] or not (src / h).is_file():
            continue
        seen.add(h)
        todo.extend(quoted_includes(src / h))
    return seen


def link(target: pathlib.Path, at: pathlib.Path) -> None:
    at.parent.mkdir(parents=True, exist_ok=True)
    if at.is_symlink() or at.exists():
        if at.is_symlink() and os.readlink(at) == str(target):
            return
        at.unlink()
    at.symlink_to(target)


def make_views(src: pathlib.Path, out: pathlib.Path) -> None:
    src = src.resolve()
    for room, allowed in ALLOWED.items():
        view = out / view_name(room)
        wanted = {r: src / r for r in allowed}
        for r_room, h in EXCEPTIONS:
            if r_room == room:
                for f in exception_closure(src, room, h):
                    wanted[f] = src / f
        # A view left from an earlier table must not keep what is now refused.
        if view.exists():
            for p in sorted(view.rglob("*"), reverse=True):
                rel = p.relative_to(view).as_posix()
                if p.is_symlink() and rel not in wanted:
                    p.unlink()
        for rel, target in wanted.items():
            link(target, view / rel)


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] != "views":
        sys.exit("usage: layers.py views SRC OUT")
    make_views(pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3]))
