"""unittest's main for the test scripts that ctest runs: a run in which a test was skipped and
none failed ends with SKIP_RETURN_CODE, so that ctest's summary lists it as skipped instead of
passed (a run without root, for one, cannot give the host a private mount namespace)."""

import sys
import unittest

# ctest's SKIP_RETURN_CODE for these scripts: TESSARYN_TEST_SKIP_CODE in tests/CMakeLists.txt.
SKIP_RETURN_CODE = 77


def main():
    result = unittest.main(exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIP_RETURN_CODE if result.skipped else 0)
