"""tests/support/python_suite.py: how a unittest module's run ends, for ctest."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "python_suite.py")
SKIPPED = 77

MODULES = {
    "all_pass": """
        class T(unittest.TestCase):
            def test_a(self): pass
            def test_b(self): pass
        """,
    "one_skipped": """
        class T(unittest.TestCase):
            def test_a(self): pass
            @unittest.skipUnless(False, "no such tool here")
            def test_b(self): pass
        """,
    "class_skipped": """
        class T(unittest.TestCase):
            @classmethod
            def setUpClass(cls): raise unittest.SkipTest("no build facts")
            def test_a(self): pass
        """,
    "skipped_and_failed": """
        class T(unittest.TestCase):
            def test_a(self): self.skipTest("not here")
            def test_b(self): self.assertEqual(1, 2)
        """,
    "erred": """
        class T(unittest.TestCase):
            def test_a(self): raise RuntimeError("broken")
        """,
    "empty": """
        class T(unittest.TestCase):
            pass
        """,
}


class PythonSuiteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="tessalune-python-suite-")
        for name, body in MODULES.items():
            with open(os.path.join(cls.folder.name, f"{name}.py"), "w", encoding="utf-8") as file:
                file.write("import unittest\n" + textwrap.dedent(body))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def run_suite(self, module):
        return subprocess.run([sys.executable, RUNNER, module], cwd=self.folder.name, capture_output=True,
                              text=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"), check=False)

    def test_status_by_outcome(self):
        cases = [
            ("all_pass", 0, []),
            ("one_skipped", SKIPPED, ["skipped: one_skipped.T.test_b: no such tool here"]),
            ("class_skipped", SKIPPED, ["skipped: setUpClass (class_skipped.T): no build facts"]),
            ("skipped_and_failed", 1, []),
            ("erred", 1, []),
            ("empty", 1, []),
        ]
        for module, status, skip_lines in cases:
            with self.subTest(module):
                run = self.run_suite(module)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                listed = [line for line in run.stdout.splitlines() if line.startswith("skipped: ")]
                self.assertEqual(listed, skip_lines)


if __name__ == "__main__":
    unittest.main()
