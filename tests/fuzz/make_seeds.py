"""Writes the fuzz seeds that are made rather than kept: tar archives of the
shapes the installer meets (and of the hostile ones its tests try), and
signatures made by the real minisign tool.

make_seeds.py --minisign PATH --seeds DIR --work DIR"""
import argparse
import base64
import io
import os
import subprocess
import tarfile

ap = argparse.ArgumentParser()
ap.add_argument("--minisign", required=True)
ap.add_argument("--seeds", required=True)
ap.add_argument("--work", required=True)
args = ap.parse_args()


def entry(name, kind=tarfile.REGTYPE, data=b"", link="", mode=None):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode if mode is not None else (0o755 if kind == tarfile.DIRTYPE else 0o644)
    info.linkname = link
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    return info, data


def archive(entries, fmt):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt) as tar:
        for info, data in entries:
            tar.addfile(info, io.BytesIO(data) if info.type == tarfile.REGTYPE else None)
    return buf.getvalue()


D, F, S, H = tarfile.DIRTYPE, tarfile.REGTYPE, tarfile.SYMTYPE, tarfile.LNKTYPE
bundle = [entry("varno", D), entry("varno/varno", data=b"\x7fELF program", mode=0o755),
          entry("varno/varno-swap", data=b"helper", mode=0o755), entry("varno/lib", D),
          entry("varno/lib/libvarno-updates.so", data=b"module"),
          entry("varno/lib/link.so", S, link="libvarno-updates.so")]
cases = {
    "bundle": bundle,
    "dotdot": [entry("app", D), entry("app/../../evil.txt", data=b"evil")],
    "absolute": [entry("/tmp/evil.txt", data=b"evil")],
    "symlink-out-then-file": [entry("app", D), entry("app/escape", S, link="../.."),
                              entry("app/escape/evil.txt", data=b"evil")],
    "symlink-climb-after-descend": [entry("app/sub", D), entry("app/sub/up", S, link=".."),
                                    entry("app/out", S, link="sub/up/..")],
    "write-through-inner-symlink": [entry("app/sub", D), entry("app/alias", S, link="sub"),
                                    entry("app/alias/evil.txt", data=b"evil")],
    "hardlink-outside": [entry("app/stolen", H, link="/etc/passwd")],
    "hardlink-through-symlink": [entry("app/ok.txt", data=b"ok"), entry("app/escape", S, link="."),
                                 entry("app/stolen", H, link="app/escape/ok.txt")],
    "hardlink-to-deep-symlink": [entry("app/a/b/c", D), entry("app/a/b/c/top", S, link="../../.."),
                                 entry("app/top", H, link="app/a/b/c/top")],
    "set-id-bits": [entry("app", D, mode=0o1777), entry("app/suid", data=b"x", mode=0o4755),
                    entry("app/sgid", D, mode=0o2755)],
    "read-only-dir": [entry("app/ro", D, mode=0o500), entry("app/ro/f", data=b"f", mode=0o400)],
    "replace-dir-with-file": [entry("app/d", D), entry("app/d/f", data=b"f"), entry("app/d", data=b"now a file")],
    # Deeper than PATH_MAX: only descriptors reach the bottom.
    "deep": [entry("app/" + "/".join(["d" * 60] * 70) + "/f", data=b"deep")],
}
out = os.path.join(args.seeds, "extract")
os.makedirs(out, exist_ok=True)
for name, entries in cases.items():
    for fmt, tag in ((tarfile.PAX_FORMAT, "pax"), (tarfile.GNU_FORMAT, "gnu")):
        try:
            data = archive(entries, fmt)
        except ValueError:
            continue  # a name the format cannot hold
        with open(os.path.join(out, f"{name}-{tag}.tar"), "wb") as f:
            f.write(data)

# Signatures by minisign itself, laid out as the signature target reads its
# input: strings from the front (a backslash ends one), choices from the back.
work = args.work
os.makedirs(work, exist_ok=True)
pub, key, pkg = (os.path.join(work, n) for n in ("seed.pub", "seed.key", "package.tar.gz"))
if not os.path.exists(key):
    subprocess.run([args.minisign, "-G", "-W", "-f", "-p", pub, "-s", key], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
with open(pkg, "wb") as f:
    f.write(bytes(range(256)) * 8)


def text(s):
    return s.replace(b"\\", b"\\\\") + b"\\n"


sig_out = os.path.join(args.seeds, "signature")
os.makedirs(sig_out, exist_ok=True)
with open(pub, "rb") as f:
    pub_b64 = base64.b64encode(f.read())
for legacy in (False, True):
    cmd = [args.minisign, "-S", "-W", "-s", key, "-m", pkg, "-t", "timestamp:1\tfile:package.tar.gz\tversion:1.2.3"]
    if legacy:
        cmd.append("-l")
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(pkg + ".minisig", "rb") as f:
        sig_b64 = base64.b64encode(f.read())
    with open(pkg, "rb") as f:
        data = f.read()
    for required in (0, 1):
        seed = text(b"1.2.3") + text(sig_b64) + text(pub_b64) + data + bytes([0, required, 0])
        with open(os.path.join(sig_out, f"minisign-{'legacy' if legacy else 'hashed'}-{required}"), "wb") as f:
            f.write(seed)
# The other modes: an edit of the target's own signature, and base64.
with open(os.path.join(sig_out, "edit"), "wb") as f:
    f.write(text(b"1.2.3") + bytes([0, 1, 5, 1, 1, 1, 1]))
with open(os.path.join(sig_out, "base64"), "wb") as f:
    f.write(b"QUJDRA==" + bytes([0, 2]))
