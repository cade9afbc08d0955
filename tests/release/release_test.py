"""scripts/release on bad input: one line on standard error, a status other than 0, and the release
folder as it was, with an earlier release in it untouched. Every case stops before the build, so none
of them costs a compile; a whole release is made by hand (see docs/release.md) rather than in every run.

    python3 -m unittest release_test
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from project_files import ROOT, read  # noqa: E402
from throwaway_pki import PASSWORD, ThrowawayPki  # noqa: E402

RELEASE = os.path.join(ROOT, "scripts", "release")
HOST = "workspace.example.com"
PARTNER = "0123456789ABCDEF0123456789ABCDEF"
VERSION_LINE = "project(tessalune VERSION "


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as file:
        for line in file:
            if line.startswith(VERSION_LINE):
                return line[len(VERSION_LINE):].split()[0]
    raise AssertionError("CMakeLists.txt names no project version")


def path_without(tool, folder):
    """A PATH on which `tool` is not found: each folder that holds it is replaced by one of links to
    everything else in it."""
    entries = []
    for entry in os.environ["PATH"].split(os.pathsep):
        if os.path.isfile(os.path.join(entry, tool)):
            shadow = os.path.join(folder, f"path-{len(entries)}")
            os.mkdir(shadow)
            for name in os.listdir(entry):
                if name != tool:
                    os.symlink(os.path.join(entry, name), os.path.join(shadow, name))
            entry = shadow
        entries.append(entry)
    return os.pathsep.join(entries)


def listing(folder):
    found = {}
    for base, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(base, name)
            found[os.path.relpath(path, folder)] = read(path)
    return found


class ReleaseBadInputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = ThrowawayPki()

    @classmethod
    def tearDownClass(cls):
        cls.pki.close()

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tessalune-release-")
        self.addCleanup(shutil.rmtree, self.work)
        self.dist = os.path.join(self.work, "dist")
        # An earlier release, which nothing may touch.
        earlier = os.path.join(self.dist, "tessalune-0.9.0")
        os.makedirs(earlier)
        for name, text in (("tessalune.exe", "MZ earlier"), ("SHA256SUMS", "sums"), ("sbom.cdx.json", "{}")):
            with open(os.path.join(earlier, name), "w", encoding="utf-8") as file:
                file.write(text)
        self.runs = 0

    def release(self, *arguments, password=None, path=None):
        self.runs += 1
        environment = {key: value for key, value in os.environ.items() if key != "TESSALUNE_SIGN_PASSWORD"}
        if password is not None:
            environment["TESSALUNE_SIGN_PASSWORD"] = password
        if path is not None:
            environment["PATH"] = path
        return subprocess.run(
            [RELEASE, "--dist", self.dist, "--build-dir", os.path.join(self.work, f"build-{self.runs}"), *arguments],
            capture_output=True, text=True, env=environment, timeout=300)

    def assertRefused(self, result, message):
        self.assertNotEqual(result.returncode, 0)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertRegex(lines[0], "^release: .*" + message)
        self.assertEqual(listing(self.dist), self._before, "the release folder changed")
        self.assertEqual(sorted(os.listdir(self.dist)), sorted(self._names), "something was left in the release folder")

    def check(self, cases, path=None):
        self._before = listing(self.dist)
        self._names = os.listdir(self.dist)
        for name, arguments, password, message in cases:
            with self.subTest(name):
                self.assertRefused(self.release(*arguments, password=password, path=path), message)

    def test_arguments_it_cannot_use(self):
        self.check([
            ("no host", ["--partner-uuid", PARTNER], None, "--host is required"),
            ("no partner", ["--host", HOST], None, "--partner-uuid is required"),
            ("an unknown option", ["--host", HOST, "--partner-uuid", PARTNER, "--sign", "x"], None,
             "unknown argument '--sign'"),
            ("an option without its value", ["--host", HOST, "--partner-uuid"], None, "--partner-uuid needs a value"),
            ("a timestamp without a signature", ["--host", HOST, "--partner-uuid", PARTNER, "--timestamp-url",
                                                 "http://127.0.0.1:9/"], None, "--timestamp-url needs --sign-pkcs12"),
            ("a loader that is nothing", ["--host", HOST, "--partner-uuid", PARTNER, "--loader", "theirs"], None,
             "--loader must be own, microsoft or the path of a DLL"),
        ])

    def test_signing_material_it_cannot_sign_with(self):
        base = ["--host", HOST, "--partner-uuid", PARTNER]
        self.check([
            ("a missing certificate", base + ["--sign-pkcs12", self.pki.path("missing.p12")], PASSWORD,
             "the PKCS#12 file .*missing.p12 does not exist"),
            ("a wrong password", base + ["--sign-pkcs12", self.pki.path("signer.p12")], "wrong",
             "wrong password for the PKCS#12 file"),
            ("a certificate that is not for code signing", base + ["--sign-pkcs12", self.pki.path("server.p12")],
             PASSWORD, "is not for code signing"),
            ("a file that is no certificate", base + ["--sign-pkcs12", os.path.join(ROOT, "README.md")], PASSWORD,
             "is not a PKCS#12 file"),
        ])

    def test_build_settings_the_configure_step_refuses(self):
        self.check([
            ("a host that is no host name", ["--host", "bad_host", "--partner-uuid", PARTNER], None,
             "configure failed: TESSALUNE_WORKSPACE_HOST 'bad_host' is not a DNS host name"),
            ("a partner identifier in lower case", ["--host", HOST, "--partner-uuid", PARTNER.lower()], None,
             "configure failed: TESSALUNE_PARTNER_UUID must be exactly 32 characters"),
            ("a company name with a tab", ["--host", HOST, "--partner-uuid", PARTNER, "--company", "A\tB"], None,
             "configure failed: TESSALUNE_COMPANY_NAME must not hold control characters"),
            ("a loader that is no DLL", ["--host", HOST, "--partner-uuid", PARTNER, "--loader",
                                         os.path.join(ROOT, "README.md")], None,
             "configure failed: TESSALUNE_CARRIED_LOADER .* must be a PE32\\+ x64 image"),
        ])

    def test_a_release_without_wixl_stops_before_the_build(self):
        # Asked right after the configure step, which names the version the package must carry. Our
        # own loader, so that the configure step passes where Microsoft's SDK is not restored.
        shadows = os.path.join(self.work, "shadows")
        os.mkdir(shadows)
        self.check([("no wixl", ["--host", HOST, "--partner-uuid", PARTNER, "--loader", "own"], None,
                     "wixl is not installed \\(scripts/setup installs it\\)$")], path=path_without("wixl", shadows))
        self.assertFalse(os.path.exists(os.path.join(self.work, f"build-{self.runs}-logs", "build.log")), "it built")

    def test_without_microsofts_sdk_a_release_stops_rather_than_carry_our_loader(self):
        # Each folder stands for the SDK as a machine may have it; the checkout's own is never touched.
        pinned = read(os.path.join(ROOT, "cmake", "webview2-sdk", "VERSION")).decode().strip() + "\n"
        loader = "build/native/x64/WebView2Loader.dll"
        states = [
            ("never restored", {}, "it has not been restored in "),
            ("another version", {"VERSION": "1.0.1.0\n"}, "holds version 1.0.1.0, not the pinned"),
            ("a file missing", {"VERSION": pinned}, f"{loader} is missing"),
            ("a loader that is not the pinned file", {"VERSION": pinned, loader: "MZ changed"}, "not the pinned"),
        ]
        base = ["--host", HOST, "--partner-uuid", PARTNER]
        advice = ". Restore it with scripts/restore-webview2-sdk, or choose --loader own to carry ours$"
        cases = []
        for name, files, reason in states:
            folder = os.path.join(self.work, "sdk-" + name.replace(" ", "-"))
            os.makedirs(folder)
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(folder, path)), exist_ok=True)
                with open(os.path.join(folder, path), "w", encoding="utf-8") as file:
                    file.write(text)
            cases.append((name, base + ["--webview2-sdk", folder], None,
                          f"Microsoft's WebView2 SDK, whose loader a release carries, cannot be used: .*{reason}.*{advice}"))
            if not files:
                cases.append(("asked for by name, never restored", base + ["--loader", "microsoft", "--webview2-sdk", folder],
                              None, f"cannot be used: {reason}.*{advice}"))
        first = self.runs + 1
        self.check(cases)
        for run in range(first, self.runs + 1):
            self.assertFalse(os.path.exists(os.path.join(self.work, f"build-{run}-logs", "build.log")), "it built")

    def test_a_release_of_the_same_version_is_never_overwritten(self):
        existing = os.path.join(self.dist, f"tessalune-{project_version()}")
        os.makedirs(existing)
        with open(os.path.join(existing, "tessalune.exe"), "w", encoding="utf-8") as file:
            file.write("MZ shipped")
        self.check([("the same version again", ["--host", HOST, "--partner-uuid", PARTNER, "--loader", "own"], None,
                     f"{existing} already exists")])


if __name__ == "__main__":
    unittest.main()
