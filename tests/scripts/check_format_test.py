#!/usr/bin/env python3
"""scripts/check-format over a small tree holding the project's .clang-format, one file as
clang-format writes it and one that drifts."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check-format"

FILES = {
    "core/Tidy.h": "#pragma once\n\nint twice(int value);\n",
    "tests/core/Drift.cpp": "int  twice(int value){return value*2;}\n",
    "tests/node_modules/pkg/Ignored.cpp": "int  ignored( ){return 0;}\n",
}


def check(*options):
    with tempfile.TemporaryDirectory() as tmp:
        base = pathlib.Path(tmp)
        shutil.copy(ROOT / ".clang-format", base / ".clang-format")
        for name, text in FILES.items():
            (base / name).parent.mkdir(parents=True, exist_ok=True)
            (base / name).write_text(text)
        done = subprocess.run([sys.executable, SCRIPT, *options, tmp], capture_output=True,
                              text=True)
        return done.returncode, done.stdout


@unittest.skipIf(shutil.which("clang-format") is None, "clang-format is not installed")
class CheckFormat(unittest.TestCase):
    def test_a_drifted_file_is_listed_and_fails(self):
        code, out = check()
        self.assertEqual(code, 1, out)
        self.assertEqual(out.splitlines(), ["tests/core/Drift.cpp"])


if __name__ == "__main__":
    unittest.main()
