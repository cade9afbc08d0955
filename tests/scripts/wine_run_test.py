"""scripts/wine-run's handling of a start, against a stand-in for Wine: the program's own output
passes through, Wine's error lines go to the start's file, and only a start that Wine failed before
it ran (status 1, nothing written or traced, Wine's line of the unmapped shared user data) is made
once more, and noted. Each case's program is a shell
command that the stand-in `wine` runs; it counts its starts, so that a case can fail the first only.

    python3 -m unittest wine_run_test
"""
import glob
import os
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")

# A server already runs (wineserver -p ends with 2 then), and `wine` runs its arguments.
STAND_INS = {"wine": 'exec "$@"\n', "wineserver": "exit 2\n"}
# How Wine says it failed a new process before it had a thread: the start to make again.
UNMAPPED = "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018"
# Another error line of Wine's, with the thread id it has once a process runs.
IMPORT = '0024:err:module:import_dll Library X.dll (which is needed by L"Y.exe") not found'
# What the prefix's shell writes when the process it started failed so.
SHELL = (r"printf 'Application could not be started, or no application associated with the specified file.\r\n"
         r"ShellExecuteEx failed: Internal error.\r\n\n'")

# (name, the program's shell command, [stdout, stderr, status, starts, made again]). `first` is
# true in the program's first start only; $TRACE is the trace's Linux path.
CASES = [
    ("UnmappedOnceIsMadeAgain", f"if $first; then echo '{UNMAPPED}' >&2; exit 1; fi; echo fine",
     ["fine\n", "", 0, 2, True]),
    ("UnmappedTwiceIsMadeAgainOnce", f"echo '{UNMAPPED}' >&2; exit 1", ["", "", 1, 2, True]),
    ("UnmappedUnderTheShellIsMadeAgain", f"if $first; then echo '{UNMAPPED}' >&2; {SHELL}; exit 1; fi",
     ["Application could not be started, or no application associated with the specified file.\r\n"
      "ShellExecuteEx failed: Internal error.\r\n\n", "", 0, 2, True]),
    ("EmptyWithoutWinesWord", "exit 1", ["", "", 1, 1, False]),
    ("AnotherWineError", f"echo '{IMPORT}' >&2; exit 1", ["", "", 1, 1, False]),
    ("WroteToStandardOutput", f"echo '{UNMAPPED}' >&2; echo out; exit 1", ["out\n", "", 1, 1, False]),
    ("WroteToStandardError", f"echo '{UNMAPPED}' >&2; echo '{IMPORT}' >&2; echo mine >&2; exit 1",
     ["", "mine\n", 1, 1, False]),
    ("WroteWithoutANewline", f"echo '{UNMAPPED}' >&2; printf x >&2; exit 1", ["", "x", 1, 1, False]),
    ("Traced", f"echo '{UNMAPPED}' >&2; echo '{{}}' >>\"$TRACE\"; exit 1", ["", "", 1, 1, False]),
    ("OtherStatus", f"echo '{UNMAPPED}' >&2; exit 2", ["", "", 2, 1, False]),
    ("Success", "exit 0", ["", "", 0, 1, False]),
]


class WineRunTest(unittest.TestCase):
    def run_case(self, command):
        folder = tempfile.mkdtemp(prefix="wine-run-test-")
        self.addCleanup(subprocess.run, ["rm", "-rf", folder])
        bin_folder = os.path.join(folder, "bin")
        os.mkdir(bin_folder)
        for name, body in STAND_INS.items():
            path = os.path.join(bin_folder, name)
            with open(path, "w", encoding="utf-8") as file:
                file.write("#!/bin/sh\n" + body)
            os.chmod(path, 0o755)
        prefix = os.path.join(folder, "prefix")
        os.makedirs(prefix)
        open(os.path.join(prefix, ".booted"), "w").close()
        trace = os.path.join(folder, "trace.jsonl")
        counter = os.path.join(folder, "starts")
        program = (f'n=$(cat "{counter}" 2>/dev/null || echo 0); echo $((n + 1)) >"{counter}"; '
                   f'if [ "$n" = 0 ]; then first=true; else first=false; fi; {command}')
        environment = dict(os.environ, PATH=bin_folder + os.pathsep + os.environ["PATH"], DISPLAY=":0",
                           TRACE=trace, TESSALUNE_STANDIN_TRACE="Z:" + trace.replace("/", "\\"))
        environment.pop("WINEDEBUG", None)
        # Bytes, as they came: text mode would make every \r\n a \n.
        result = subprocess.run([WINE_RUN, prefix, "sh", "-c", program], capture_output=True,
                                env=environment, cwd=folder, timeout=60)
        result.stdout, result.stderr = result.stdout.decode(), result.stderr.decode()
        starts = prefix + ".starts"
        with open(counter, encoding="utf-8") as file:
            started = int(file.read())
        logs = sorted(glob.glob(os.path.join(starts, "sh.*")), key=os.path.getmtime)
        retries = os.path.join(starts, "retries")
        made_again = os.path.exists(retries)
        return result, started, logs, retries if made_again else None

    def test_cases(self):
        for name, command, (stdout, stderr, status, starts, made_again) in CASES:
            with self.subTest(name):
                result, started, logs, retries = self.run_case(command)
                self.assertEqual((result.stdout, result.stderr, result.returncode), (stdout, stderr, status))
                self.assertEqual(started, starts)
                self.assertEqual(len(logs), starts)
                self.assertEqual(retries is not None, made_again)
                if retries:
                    with open(retries, encoding="utf-8") as file:
                        lines = file.read().splitlines()
                    self.assertEqual(len(lines), 1)
                    log, _, command_line = lines[0].split("\t")
                    self.assertEqual(log, logs[0])
                    self.assertTrue(command_line.startswith("sh -c "), command_line)
                with open(logs[0], encoding="utf-8", newline="") as file:
                    first = file.read().split("\n")[:-1]
                self.assertTrue(first[0].startswith("wine-run in "), first)
                if made_again:
                    self.assertEqual(first[-1], "wine-run: status 1, nothing written or traced")
                # Wine's lines are in the start's file, never in the program's output.
                for line in (UNMAPPED, IMPORT):
                    self.assertEqual(line in first, line in command, line)
                if SHELL in command:
                    self.assertIn("ShellExecuteEx failed: Internal error.\r", first)

    def test_wine_is_asked_for_its_errors_only(self):
        result, _, _, _ = self.run_case('printf %s "$WINEDEBUG"')
        self.assertEqual(result.stdout, "-all,err+all")


if __name__ == "__main__":
    unittest.main()
