"""Runs one end-to-end test module for ctest: python3 run.py MODULE.

Ends with status 1 when a test failed, and with SKIPPED when no test of the
module ran because every one of them was skipped (no root for a private cupsd,
a missing tool), so that ctest reports the module as skipped, not as passed.
"""
import sys
import unittest

SKIPPED = 77  # tests/CMakeLists.txt gives ctest the same number


class _CountingResult(unittest.TextTestResult):
    """Counts the tests that ran to an outcome other than a skip."""

    ran = 0

    def addSuccess(self, test):
        super().addSuccess(test)
        self.ran += 1

    def addExpectedFailure(self, test, err):
        super().addExpectedFailure(test, err)
        self.ran += 1


def main(module):
    suite = unittest.defaultTestLoader.loadTestsFromName(module)
    result = unittest.TextTestRunner(verbosity=2, resultclass=_CountingResult).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.skipped and result.ran == 0:
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
