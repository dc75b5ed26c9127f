"""The bed's settings, the same inside and outside the namespace."""
from __future__ import annotations

import json
import os
from pathlib import Path

HERE = Path(__file__).resolve().parent
PYTHON = "/usr/bin/python3"
SCREEN = (1920, 1080)


class Config:
    """What the bed was told; the same inside and outside the namespace."""

    def __init__(self, **kw):
        build = Path(kw.get("build") or os.environ.get("VARNO_E2E_BUILD") or (HERE.parents[1] / "build-test"))
        # The build tree says where its program under test, keys and caches are.
        described = build / "e2e-bed.json"
        if described.exists():
            kw = {**json.loads(described.read_text()), **{k: v for k, v in kw.items() if v}}
        absolute = lambda p: str(Path(p).absolute())
        self.app = absolute(kw.get("app") or build / "e2e-app" / "bundle" / "varno")
        self.artifacts = absolute(kw.get("artifacts") or build / "e2e-artifacts")
        self.work = absolute(kw.get("work") or build / "e2e-work")      # cached CA, keys, locales
        self.keys = absolute(kw.get("keys") or Path(self.work) / "keys")  # minisign test.pub / test.key
        self.service_host = kw.get("service_host") or "varno.test"
        self.test_timeout = float(kw.get("test_timeout") or 60)
        self.app_timeout = float(kw.get("app_timeout") or 30)
        self.keep = bool(kw.get("keep"))

    def to_json(self) -> str:
        return json.dumps(self.__dict__)

    @classmethod
    def from_json(cls, text: str) -> "Config":
        return cls(**json.loads(text))
