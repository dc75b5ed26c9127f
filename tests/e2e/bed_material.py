"""What the bed makes once and keeps between runs: the test CA, the fake
services' certificates, compiled locales. Parallel tests wait for the first
one that makes each."""
from __future__ import annotations

import fcntl
import hashlib
import os
import shutil
import subprocess
import time
from pathlib import Path


def _locked(work: Path, name: str):
    work.mkdir(parents=True, exist_ok=True)
    f = open(work / f".{name}.lock", "w")
    fcntl.flock(f, fcntl.LOCK_EX)
    return f


def _openssl(*args: str, cwd: Path) -> None:
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=30)


def ensure_ca(work: Path) -> Path:
    """The test CA, made once and reused for a week; parallel tests wait for the first."""
    pki = work / "pki"
    with _locked(work, "pki"):
        crt = pki / "ca.crt"
        if crt.exists() and time.time() - crt.stat().st_mtime < 7 * 86400:
            return pki
        shutil.rmtree(pki, ignore_errors=True)
        pki.mkdir(parents=True)
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", "ca.key", "-out", "ca.crt.tmp", "-days", "30",
                 "-subj", "/CN=VARNO e2e test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=pki)
        os.replace(pki / "ca.crt.tmp", crt)
        return pki


def ensure_server_cert(work: Path, names: list[str]) -> tuple[str, str]:
    """A certificate for `names` signed by the test CA: (cert path, key path)."""
    pki = ensure_ca(work)
    tag = hashlib.sha1(",".join(sorted(names)).encode()).hexdigest()[:12]
    crt, key = pki / f"server-{tag}.crt", pki / f"server-{tag}.key"
    with _locked(work, "pki"):
        if not crt.exists():
            ext = pki / f"server-{tag}.ext"
            ext.write_text("basicConstraints=CA:FALSE\n"
                           "keyUsage=critical,digitalSignature\n"
                           "extendedKeyUsage=serverAuth\n"
                           f"subjectAltName={','.join('DNS:' + n for n in names)}\n")
            _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", key.name, "-out", f"server-{tag}.csr", "-subj", f"/CN={names[0]}",
                     cwd=pki)
            _openssl("x509", "-req", "-in", f"server-{tag}.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                     "-CAcreateserial", "-days", "29", "-extfile", ext.name,
                     "-out", f"server-{tag}.crt.tmp", cwd=pki)
            os.replace(pki / f"server-{tag}.crt.tmp", crt)
    return str(crt), str(key)


def ensure_locale(work: Path, name: str) -> str:
    """A compiled locale such as "es_ES.UTF-8" (only C locales are installed); returns LOCPATH."""
    locpath = work / "locales"
    with _locked(work, "locales"):
        if not (locpath / name).exists():
            lang, _, charmap = name.partition(".")
            locpath.mkdir(parents=True, exist_ok=True)
            # Compiled aside and moved in whole: a run killed half-way leaves no
            # locale that later runs would trust.
            partial = locpath / f".{name}.partial"
            shutil.rmtree(partial, ignore_errors=True)
            subprocess.run(["localedef", "-i", lang, "-f", charmap or "UTF-8", str(partial)],
                           check=True, capture_output=True, timeout=60)
            os.replace(partial, locpath / name)
    return str(locpath)
