"""scripts/skipped-checks over results that ctest itself wrote, for a small project of every kind of
skip the test run has: a googletest case's, a Python suite's and a test registered in place of one
that needs the WebView2 SDK."""

import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# The skips as each kind ends: googletest prints the reason under "<file>:<line>: Skipped".
PROJECT = """
    cmake_minimum_required(VERSION 3.25)
    project(skips LANGUAGES NONE)
    enable_testing()
    add_test(NAME Runs COMMAND ${CMAKE_COMMAND} -E true)
    add_test(NAME Gtest.Skips COMMAND sh -c "printf '[ RUN      ] Gtest.Skips\\\\nt.cpp:7: Skipped\\\\nno SDK here\\\\n\\\\n[  SKIPPED ] Gtest.Skips (0 ms)\\\\n'")
    set_tests_properties(Gtest.Skips PROPERTIES SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")
    add_test(NAME Python.Skips COMMAND sh -c "echo 'test_b (m.T) ... skipped'; echo 'skipped: m.T.test_b: no wixl'; exit 77")
    set_tests_properties(Python.Skips PROPERTIES SKIP_RETURN_CODE 77)
    add_test(NAME Placeholder COMMAND ${CMAKE_COMMAND} -E echo "skipped: not compared: it has not been restored")
    set_tests_properties(Placeholder PROPERTIES SKIP_REGULAR_EXPRESSION "skipped: ")
    """


class SkippedChecksTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tessalune-skipped-checks-")
        # The script reads build/<preset>/ beside its own folder: a checkout of its own.
        cls.checkout = os.path.join(cls.folder, "checkout")
        os.makedirs(os.path.join(cls.checkout, "scripts"))
        shutil.copy(os.path.join(ROOT, "scripts", "skipped-checks"), os.path.join(cls.checkout, "scripts"))
        project = os.path.join(cls.folder, "project")
        os.makedirs(project)
        with open(os.path.join(project, "CMakeLists.txt"), "w", encoding="utf-8") as file:
            file.write(textwrap.dedent(PROJECT))
        build = os.path.join(cls.folder, "project-build")
        subprocess.run(["cmake", "-S", project, "-B", build], capture_output=True, check=True)
        cls.record(build, "windows", [])
        cls.record(build, "native", ["-R", "^Runs$"])

    @classmethod
    def record(cls, build, preset, selection):
        results = os.path.join(cls.checkout, "build", preset, "ctest-results.xml")
        os.makedirs(os.path.dirname(results))
        subprocess.run(["ctest", "--test-dir", build, "--output-junit", results, *selection],
                       capture_output=True, check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def run_script(self, presets, ci):
        environment = {key: value for key, value in os.environ.items() if key != "CI"}
        if ci:
            environment["CI"] = "true"
        return subprocess.run([os.path.join(self.checkout, "scripts", "skipped-checks"), *presets],
                              capture_output=True, text=True, env=environment, check=False)

    def test_each_skip_is_listed_with_its_reason_and_fails_only_where_ci_is_set(self):
        listed = [
            "skipped-checks: 3 checks skipped:",
            "  windows: Gtest.Skips: no SDK here",
            "  windows: Python.Skips: m.T.test_b: no wixl",
            "  windows: Placeholder: not compared: it has not been restored",
        ]
        for ci, status in ((False, 0), (True, 1)):
            with self.subTest(ci=ci):
                run = self.run_script(["windows", "native"], ci)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertEqual(run.stdout.splitlines(), listed)
                self.assertEqual("CI is set" in run.stderr, ci, run.stderr)

    def test_a_run_without_skips_passes_where_ci_is_set(self):
        run = self.run_script(["native"], True)
        self.assertEqual((run.returncode, run.stdout, run.stderr), (0, "skipped-checks: no check was skipped\n", ""))

    def test_a_preset_without_results_fails_everywhere(self):
        for ci in (False, True):
            with self.subTest(ci=ci):
                run = self.run_script(["native", "fuzz"], ci)
                self.assertEqual(run.returncode, 1)
                self.assertIn("no results of ctest --preset fuzz", run.stderr)


if __name__ == "__main__":
    unittest.main()
