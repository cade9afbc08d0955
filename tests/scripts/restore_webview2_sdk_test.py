"""scripts/restore-webview2-sdk where the SDK cannot be restored: one line and our own loader on a
partner's machine; an error where CI is set, since this project's machines can always restore it."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "restore-webview2-sdk")

# A .NET SDK whose restore fails as NuGet's does when it cannot reach the package.
FAILING_DOTNET = """#!/bin/sh
echo "/tmp/x/WebView2Sdk.csproj : error NU1301: Unable to load the service index for source [/tmp/x/WebView2Sdk.csproj]"
exit 1
"""


class RestoreWebView2SdkTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tessalune-restore-sdk-")
        self.target = os.path.join(self.folder, "webview2-sdk")
        # The tools the script needs up to its look for dotnet, and nothing else.
        self.bare = os.path.join(self.folder, "bare")
        os.makedirs(self.bare)
        for tool in ("bash", "cat", "dirname", "realpath"):
            os.symlink(shutil.which(tool), os.path.join(self.bare, tool))
        self.failing = os.path.join(self.folder, "failing")
        os.makedirs(self.failing)
        dotnet = os.path.join(self.failing, "dotnet")
        with open(dotnet, "w", encoding="utf-8") as file:
            file.write(FAILING_DOTNET)
        os.chmod(dotnet, stat.S_IRWXU)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def restore(self, path, ci):
        environment = {key: value for key, value in os.environ.items() if key != "CI"}
        environment["PATH"] = path
        if ci:
            environment["CI"] = "true"
        return subprocess.run([shutil.which("bash"), SCRIPT, self.target], capture_output=True, text=True,
                              env=environment, check=False)

    def test_an_sdk_that_cannot_be_restored_fails_only_where_ci_is_set(self):
        cases = [
            ("no dotnet", lambda: self.bare, "the .NET SDK (dotnet) is not installed"),
            ("failing restore", lambda: self.failing + os.pathsep + os.environ["PATH"],
             "the restore failed (error NU1301: Unable to load the service index for source)"),
        ]
        for name, path, reason in cases:
            for ci, status, consequence in ((False, 0, "the program will carry our own loader"),
                                            (True, 1, "CI is set, where it must be")):
                with self.subTest(name, ci=ci):
                    run = self.restore(path(), ci)
                    self.assertEqual(run.returncode, status, run.stderr)
                    self.assertEqual(run.stdout, "")
                    lines = run.stderr.splitlines()
                    self.assertEqual(len(lines), 1, run.stderr)
                    self.assertIn(f"not restored: {reason}; {consequence}", lines[0])
                    # Nothing half-written is left.
                    self.assertEqual(sorted(os.listdir(self.folder)), ["bare", "failing"])


if __name__ == "__main__":
    unittest.main()
