#!/usr/bin/env python3
"""scripts/test-retries over a ctest log of a parallel run with --repeat until-pass:2 in which one
test failed and passed, one timed out and passed, one failed twice, one crashed twice, and a failing
test printed a line that looks like a result line."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "test-retries"
LOG = ROOT / "tests" / "scripts" / "data" / "ctest-retries.log"


def run(log_text, allow_text):
    with tempfile.TemporaryDirectory() as tmp:
        log = pathlib.Path(tmp) / "ctest.log"
        log.write_text(log_text)
        allow = pathlib.Path(tmp) / "flaky.txt"
        allow.write_text(allow_text)
        done = subprocess.run([sys.executable, SCRIPT, log, allow], capture_output=True, text=True)
        return done.returncode, done.stdout


class TestRetries(unittest.TestCase):
    def test_lists_every_retried_test_and_fails_on_unlisted_ones(self):
        code, out = run(LOG.read_text(), "# name date reason\n")
        self.assertEqual(code, 1)
        lines = out.split("Tests that needed a retry:\n", 1)[1].splitlines()
        self.assertEqual(lines[:4], [
            "  app.bad.Three (2 runs, failed)",
            "  app.crash.Four (2 runs, failed)",
            "  app.flaky.One (2 runs, passed on a retry, not in flaky.txt)",
            "  app.flaky.Slow (2 runs, passed on a retry, not in flaky.txt)",
        ])
        self.assertNotIn("app.good.Two", out)
        self.assertNotIn("fake.Line", out)

    def test_listed_retries_pass(self):
        allow = ("app.flaky.One 2026-12-15 the reply races the timer, see the issue\n"
                 "app.flaky.Slow 2026-12-15 a stalled connect # chased\n")
        code, out = run(LOG.read_text(), allow)
        self.assertEqual(code, 0, out)
        self.assertIn("  app.flaky.One (2 runs, passed on a retry)\n", out)

    def test_a_run_without_retries_says_none(self):
        log = "".join(line for line in LOG.read_text().splitlines(keepends=True)
                      if "app.flaky" not in line and "app.bad" not in line and "app.crash" not in line)
        code, out = run(log, "")
        self.assertEqual(code, 0)
        self.assertTrue(out.endswith("Tests that needed a retry:\n  none\n"), out)


if __name__ == "__main__":
    unittest.main()
