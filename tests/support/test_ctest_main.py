"""ctest_main's exit code: what ctest's summary shows for a test script."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from ctest_main import SKIP_RETURN_CODE  # noqa: E402

PASSES = "    def test_passes(self):\n        pass\n"
SKIPS = "    def test_skips(self):\n        self.skipTest('not here')\n"
FAILS = "    def test_fails(self):\n        self.fail('broken')\n"
SKIPS_ITS_CLASS = ("    @classmethod\n    def setUpClass(cls):\n"
                   "        raise unittest.SkipTest('no root')\n")
SKIPS_A_SUBTEST = ("    def test_skips_a_subtest(self):\n"
                   "        for row in range(2):\n"
                   "            with self.subTest(row):\n"
                   "                self.skipTest('not here')\n")


def script(*classes):
    """A test script of one test class per entry, each from the methods given."""
    lines = ["import sys", "import unittest", f"sys.path.insert(0, {HERE!r})",
             "from ctest_main import main"]
    for number, methods in enumerate(classes):
        lines.append(f"class Case{number}(unittest.TestCase):")
        lines.append("".join(methods))
    lines.append("main()")
    return "\n".join(lines) + "\n"


class ExitCode(unittest.TestCase):
    def test_a_run_is_skipped_only_when_every_test_in_it_was_skipped(self):
        cases = [
            # name, test classes, exit code
            ("all passed", [[PASSES]], 0),
            ("one skipped beside passes", [[PASSES, PASSES, SKIPS]], 0),
            ("every test skipped", [[SKIPS, SKIPS]], SKIP_RETURN_CODE),
            ("class skipped in setUpClass", [[SKIPS_ITS_CLASS, PASSES, PASSES]],
             SKIP_RETURN_CODE),
            ("class skipped beside a class that passed", [[SKIPS_ITS_CLASS, PASSES], [PASSES]], 0),
            ("subtests skipped beside a pass", [[SKIPS_A_SUBTEST, PASSES]], 0),
            ("every subtest skipped", [[SKIPS_A_SUBTEST]], SKIP_RETURN_CODE),
            ("a failure beside a skip", [[FAILS, SKIPS]], 1),
        ]
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "test_script.py")
            for name, classes, code in cases:
                with self.subTest(name):
                    with open(path, "w", encoding="utf-8") as file:
                        file.write(script(*classes))
                    done = subprocess.run([sys.executable, "-B", path], capture_output=True,
                                          text=True, check=False)
                    self.assertEqual(done.returncode, code, done.stderr)


if __name__ == "__main__":
    unittest.main()
