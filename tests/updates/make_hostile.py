"""Writes gzip-compressed tar archives that try to escape their extraction
directory, one per case name: make_hostile.py CASE OUT OUTSIDE_FILE."""
import io
import sys
import tarfile

case, out, outside = sys.argv[1], sys.argv[2], sys.argv[3]


def add(tar, name, kind=tarfile.REGTYPE, data=b"", link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = 0o755 if kind == tarfile.DIRTYPE else 0o644
    info.linkname = link
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    tar.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)


with tarfile.open(out, "w:gz", format=tarfile.PAX_FORMAT) as tar:
    add(tar, "app", tarfile.DIRTYPE)
    add(tar, "app/ok.txt", data=b"fine")
    if case == "dotdot":
        add(tar, "app/../../evil.txt", data=b"evil")
    elif case == "dotdot-deep":
        add(tar, "app/sub/../../../evil.txt", data=b"evil")
    elif case == "absolute":
        add(tar, outside, data=b"evil")
    elif case == "symlink-out-then-file":
        add(tar, "app/escape", tarfile.SYMTYPE, link="../..")
        add(tar, "app/escape/evil.txt", data=b"evil")
    elif case == "symlink-absolute":
        add(tar, "app/escape", tarfile.SYMTYPE, link=outside)
    elif case == "symlink-climb-after-descend":
        # "up" climbs one level from sub (still inside); "sub/up/.." would then
        # be one level above the extraction directory.
        add(tar, "app/sub", tarfile.DIRTYPE)
        add(tar, "app/sub/up", tarfile.SYMTYPE, link="..")
        add(tar, "app/out", tarfile.SYMTYPE, link="sub/up/..")
    elif case == "write-through-inner-symlink":
        add(tar, "app/sub", tarfile.DIRTYPE)
        add(tar, "app/alias", tarfile.SYMTYPE, link="sub")
        add(tar, "app/alias/evil.txt", data=b"evil")
    elif case == "hardlink-outside":
        add(tar, "app/stolen", tarfile.LNKTYPE, link=outside)
    elif case == "hardlink-dotdot":
        add(tar, "app/stolen", tarfile.LNKTYPE, link="app/../../outside.txt")
    elif case == "hardlink-through-symlink":
        add(tar, "app/escape", tarfile.SYMTYPE, link=".")
        add(tar, "app/stolen", tarfile.LNKTYPE, link="app/escape/ok.txt")
    elif case == "deep-then-dotdot":
        # A chain of directories longer than PATH_MAX, then an entry that is
        # refused: the whole chain must go with the extraction directory.
        add(tar, "app/" + "d/" * 2500 + "file", data=b"deep")
        add(tar, "app/../../evil.txt", data=b"evil")
    else:
        sys.exit("unknown case " + case)
