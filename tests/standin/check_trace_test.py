"""The one check every run of the program under a stand-in goes through, run as its callers run it."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_trace.py")

CLEAN = (
    '{"call":"Navigate","uri":"https://workspace.test/"}\n'
    '{"call":"ExecuteScript","script":"x","insideHandler":false}\n'
    '{"call":"GetDeferral","unexpected":false}\n'
)


class TraceCheck(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def trace(self, name, text):
        path = os.path.join(self.folder.name, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        return path

    def check(self, *paths):
        return subprocess.run([sys.executable, CHECK, *paths], capture_output=True, text=True, check=False)

    def test_a_clean_trace_passes_silently(self):
        ended = self.check(self.trace("clean.jsonl", CLEAN))
        self.assertEqual((ended.returncode, ended.stdout, ended.stderr), (0, "", ""))

    def test_each_broken_rule_fails_the_run_and_names_its_line(self):
        rows = {
            "a violation": '{"call":"violation","rule":"wrongThread","method":"Navigate"}',
            "a reentrancy": '{"call":"reentrancy","inside":"ProcessFailed handler","saw":"a dialog made"}',
            "an unexpected call": '{"call":"GetDeferral","unexpected":true}',
            "a detector left blind": '{"call":"detectorBlind","hook":"WH_MSGFILTER","error":5}',
            "a line that is no JSON object": '{"call":"Navigate"',
            "a JSON value that is no object": '["violation"]',
        }
        for name, line in rows.items():
            with self.subTest(name):
                path = self.trace("broken.jsonl", CLEAN + line + "\n")
                ended = self.check(path)
                self.assertEqual(ended.returncode, 1, ended.stderr)
                lines = ended.stderr.splitlines()
                self.assertEqual(len(lines), 1, ended.stderr)
                self.assertTrue(lines[0].startswith(f"{path}:4: "), lines[0])
                self.assertIn(line, lines[0])

    def test_every_trace_named_is_checked_and_a_missing_one_fails(self):
        clean = self.trace("clean.jsonl", CLEAN)
        broken = self.trace("broken.jsonl", '{"call":"violation","rule":"closedInsideHandler","method":"Close"}\n')
        missing = os.path.join(self.folder.name, "missing.jsonl")
        ended = self.check(clean, broken, missing)
        self.assertEqual(ended.returncode, 1)
        lines = ended.stderr.splitlines()
        self.assertEqual(len(lines), 2, ended.stderr)
        self.assertTrue(lines[0].startswith(broken + ":1: "), lines[0])
        self.assertTrue(lines[1].startswith(missing + ": no trace to check"), lines[1])

    def test_no_trace_named_is_a_usage_error(self):
        self.assertEqual(self.check().returncode, 2)


if __name__ == "__main__":
    unittest.main()
