"""Runs one unittest module as a ctest test, and ends so that ctest tells a skip from a pass.

    python3 python_suite.py MODULE      (from the module's folder)

Status 0 when every test ran and passed; 1 when any failed or erred, or none ran; SKIPPED (the test's
SKIP_RETURN_CODE, tessalune_add_python_tests) when some were skipped and none failed. unittest
itself ends a run with skips with status 0, which ctest would count as a pass. Each skip is listed
last, one line each: "skipped: <test>: <reason>".
"""

import os
import sys
import unittest

SKIPPED = 77


def main():
    if len(sys.argv) != 2:
        print("usage: python_suite.py MODULE", file=sys.stderr)
        return 2
    # The module and its helpers sit in the folder it is run from, as for python3 -m unittest.
    sys.path.insert(0, os.getcwd())
    suite = unittest.defaultTestLoader.loadTestsFromName(sys.argv[1])
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun == 0 and not result.skipped:
        print(f"no test ran in {sys.argv[1]}")
        return 1
    for test, reason in result.skipped:
        print(f"skipped: {test.id()}: {reason}")
    return SKIPPED if result.skipped else 0


if __name__ == "__main__":
    sys.exit(main())
