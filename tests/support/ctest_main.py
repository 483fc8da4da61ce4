"""unittest's main for the test scripts that ctest runs: a run in which every test was skipped
ends with SKIP_RETURN_CODE, so that ctest's summary lists it as skipped instead of passed (a run
without root, for one, cannot give the host a private mount namespace). A run in which some
tests passed and others were skipped passes."""

import sys
import unittest

# ctest's SKIP_RETURN_CODE for these scripts: TESSARYN_TEST_SKIP_CODE in tests/CMakeLists.txt.
SKIP_RETURN_CODE = 77


def skipped_all(result):
    """Whether something was skipped and no test ran to an outcome of its own. A class skipped
    in its setUpClass leaves one skip that is no test and runs none of its tests; a skipped
    subtest stands for its test."""
    skipped_tests = {getattr(test, "test_case", test) for test, _ in result.skipped
                     if isinstance(test, unittest.TestCase)}
    return bool(result.skipped) and len(skipped_tests) == result.testsRun


def main():
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIP_RETURN_CODE if skipped_all(result) else 0)
