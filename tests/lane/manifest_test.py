"""The lane manifest's check for Linux paths, with scripts/lane/left-out as it stands: a Windows-side
test whose program, arguments or environment name the build's or the sources' Linux folders, and that
no line leaves out, is a problem; a test that names none goes into the manifest."""
import importlib.machinery
import importlib.util
import os
import pathlib
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def load_manifest():
    loader = importlib.machinery.SourceFileLoader("lane_manifest", str(ROOT / "scripts" / "lane" / "manifest"))
    spec = importlib.util.spec_from_loader("lane_manifest", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


class LinuxPaths(unittest.TestCase):
    def setUp(self):
        self.manifest = load_manifest()
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.build = pathlib.Path(folder.name).resolve() / "build" / "windows"
        self.sources = pathlib.Path(folder.name).resolve() / "sources"
        (self.build / "bin").mkdir(parents=True)
        self.sources.mkdir()
        (self.build / "CMakeCache.txt").write_text(f"CMAKE_HOME_DIRECTORY:INTERNAL={self.sources}\n", encoding="utf-8")

    def program(self, name, content):
        path = self.build / "bin" / name
        path.write_bytes(b"MZ" + content + b"\0")
        return str(path)

    def ctest_entry(self, name, program, arguments=(), environment=()):
        test = {"name": name, "command": [str(ROOT / "scripts" / "wine-run"), str(self.build / "wineprefix"), program,
                                          *arguments]}
        if environment:
            test["properties"] = [{"name": "ENVIRONMENT", "value": list(environment)}]
        return test

    def test_a_test_that_names_a_linux_path_and_is_not_left_out_fails_the_manifest(self):
        clean = self.program("clean.exe", "C:\\work\\tests".encode("utf-16-le"))
        tests = [
            self.ctest_entry("LinuxPaths.BuildFolderCompiledIn", self.program("build.exe", str(self.build).encode("utf-16-le"))),
            self.ctest_entry("LinuxPaths.SourceFolderCompiledIn", self.program("sources.exe", str(self.sources).encode())),
            self.ctest_entry("LinuxPaths.InItsArguments", clean, arguments=["/tmp/fixture.json"]),
            self.ctest_entry("LinuxPaths.InItsEnvironment", clean, environment=[f"DATA={self.build}/data"]),
            self.ctest_entry("LinuxPaths.None", clean, arguments=["--gtest_filter=Suite.*"], environment=["LC_ALL=C"]),
        ]
        # The listing and the prefix's boot are the build's; here the build is a folder of fixtures.
        self.manifest.ctest_tests = lambda build: tests
        self.manifest.boot_prefix = lambda build, source: None
        manifest, problems = self.manifest.manifest_of(self.build)
        # The real lines each match no test here; what matters is that none of them matched these.
        ours = [problem for problem in problems if problem.startswith("LinuxPaths.")]
        self.assertEqual(ours, [
            "LinuxPaths.BuildFolderCompiledIn: bin/build.exe finds files by Linux paths compiled into it, and "
            "scripts/lane/left-out gives no reason",
            "LinuxPaths.SourceFolderCompiledIn: bin/sources.exe finds files by Linux paths compiled into it, and "
            "scripts/lane/left-out gives no reason",
            "LinuxPaths.InItsArguments: its arguments or environment name Linux paths, and scripts/lane/left-out "
            "gives no reason",
            "LinuxPaths.InItsEnvironment: its arguments or environment name Linux paths, and scripts/lane/left-out "
            "gives no reason",
        ])
        self.assertEqual([test["name"] for test in manifest["tests"]], ["LinuxPaths.None"])
        self.assertEqual(manifest["leftOut"], [])


class StatedCounts(unittest.TestCase):
    """docs/windows-lane.md's counts against the manifest's, the sentence wrapped as a document wraps it."""

    def test_a_count_the_build_does_not_give_is_a_problem_on_its_line(self):
        manifest = load_manifest()
        with tempfile.TemporaryDirectory() as folder:
            manifest.DOCUMENT = pathlib.Path(folder) / "windows-lane.md"
            manifest.DOCUMENT.write_text("# Lane\n\nToday 2 Windows-side\ntests go to the lane, and 1 are left out.\n\n"
                                         "8. The 2 Windows-side tests natively.\n", encoding="utf-8")
            counted = {"tests": [{}, {}], "leftOut": [{}]}
            self.assertEqual(manifest.stated_counts(counted), [])
            counted = {"tests": [{}, {}, {}], "leftOut": []}
            self.assertEqual(manifest.stated_counts(counted), [
                "docs/windows-lane.md:3: says '2 Windows-side\\ntests go to the lane', the build gives 3",
                "docs/windows-lane.md:6: says '2 Windows-side tests natively', the build gives 3",
                "docs/windows-lane.md:4: says '1 are left out', the build gives 0",
            ])


if __name__ == "__main__":
    unittest.main()
