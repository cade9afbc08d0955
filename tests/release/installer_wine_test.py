"""The Installer package under Wine, whose msiexec is a Windows Installer of its own: a silent install
whose program starts through the loader DLL installed beside it, an upgrade in place, a package of
the same version with other bytes that replaces the installed one, a refused downgrade, a removal
that keeps the user's profile, and damaged packages that install nothing. Each row runs in its own
copy of one booted prefix, which is kept under the build folder between runs.

    TESSALUNE_TEST_FACTS=<build>/release-facts.json TESSALUNE_TEST_PROBE=<probe.exe>
    TESSALUNE_TEST_STANDIN_RUNTIME=<the stand-in's EmbeddedBrowserWebView.dll>
    TESSALUNE_TEST_OWN_LOADER=<our own WebView2Loader.dll> TESSALUNE_TEST_WORK=<a folder>
    python3 -m unittest installer_wine_test
"""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from installer_files import DOWNGRADE_MESSAGE, EPOCH, LOADER, build_facts, make_package, properties  # noqa: E402
from project_files import ROOT, read  # noqa: E402

WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
MAKE_FAILING_UPGRADE = os.path.join(ROOT, "tests", "release", "make-failing-upgrade")
TRACE_CHECK = os.path.join(ROOT, "tests", "standin", "check_trace.py")
PROBE = os.environ.get("TESSALUNE_TEST_PROBE", "")
STANDIN_RUNTIME = os.environ.get("TESSALUNE_TEST_STANDIN_RUNTIME", "")
OWN_LOADER = os.environ.get("TESSALUNE_TEST_OWN_LOADER", "")
WORK = os.environ.get("TESSALUNE_TEST_WORK", "")

# What msiexec ends with (winerror.h).
SUCCESS = 0
ERROR_INSTALL_FAILURE = 1603
# What Wine's msiexec ends a failed install with, where Windows' ends it with 1603.
WINE_FUNCTION_FAILED = 1627
# The Installer's answers to a package it cannot use: Windows says 1620, Wine 1627 where it cannot
# read the package at all, and both 1603 where a file in it turns out broken.
DAMAGED_PACKAGE = {1603: "ERROR_INSTALL_FAILURE", 1619: "ERROR_INSTALL_PACKAGE_OPEN_FAILED",
                   1620: "ERROR_INSTALL_PACKAGE_INVALID", 1627: "ERROR_FUNCTION_FAILED"}
# A company name the database's code page and the Installer's own formatting must both leave alone.
COMPANY = "O'Reilly \"Média\" & Söhne [ProductName] $(env.HOME)"
OTHER_COMPANY = "Another Partner GmbH"
PROGRAM_FILES = r"C:\Program Files\Tessalune"
# The WebView2 Runtime, installed per machine as its updater records it: its version folder holds the
# engine DLL that the loaders hand the request to.
RUNTIME_VERSION = "120.0.2210.91"
RUNTIME_FOLDER = f"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\{RUNTIME_VERSION}"
RUNTIME_ENGINE = RUNTIME_FOLDER + r"\EBWebView\x64\EmbeddedBrowserWebView.dll"
RUNTIME_CLIENT = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
# A DLL the system loader loaded, as Wine's loaddll channel says it.
LOADED_DLL = re.compile(r'Loaded L"((?:[^"\\]|\\.)*)" at [0-9A-Fa-f]+: (\w+)')
# msiexec's own status: Wine hands Linux only its low 8 bits, a batch file the whole number.
MSIEXEC_STATUS = "@start /wait msiexec %*\r\n@echo %errorlevel%\r\n"


def wine_environment(**more):
    # winemenubuilder would make every shortcut the Installer creates an entry of the Linux desktop's
    # menu too, outside the prefix.
    return {**os.environ, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml,winemenubuilder.exe=", **more}


def template_prefix():
    """A booted prefix, made once and kept while Wine stays the same version."""
    template = os.path.join(WORK, "prefix-template")
    stamp = template + ".wine-version"
    version = subprocess.run(["wine", "--version"], check=True, capture_output=True, text=True).stdout.strip()
    if os.path.isfile(os.path.join(template, ".booted")) and os.path.isfile(stamp) and read(stamp).decode() == version:
        return template
    shutil.rmtree(template, ignore_errors=True)
    os.makedirs(WORK, exist_ok=True)
    subprocess.run([WINE_RUN, template, "cmd", "/c", "exit"], check=True, capture_output=True,
                   env=wine_environment(), timeout=600)
    subprocess.run(["wineserver", "-k"], env=wine_environment(WINEPREFIX=template), capture_output=True)
    subprocess.run(["wineserver", "-w"], env=wine_environment(WINEPREFIX=template), capture_output=True)
    with open(stamp, "w", encoding="utf-8") as file:
        file.write(version)
    return template


def shortcut_paths(link):
    """The target and working folder a shell link (.lnk) holds: its LinkInfo's local base path and its
    StringData's working folder."""
    data = read(link)
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = 0x4C
    if flags & 0x01:  # HasLinkTargetIDList
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = None
    if flags & 0x02:  # HasLinkInfo
        size, _, info_flags, _, base_at = struct.unpack_from("<5I", data, at)
        if info_flags & 0x01:  # VolumeIDAndLocalBasePath
            end = data.index(b"\0", at + base_at)
            target = data[at + base_at:end].decode("cp1252")
        at += size
    strings = []
    unicode = flags & 0x80
    for bit in (0x04, 0x08, 0x10):  # HasName, HasRelativePath, HasWorkingDir, in this order
        if flags & bit:
            count = struct.unpack_from("<H", data, at)[0]
            width = 2 if unicode else 1
            text = data[at + 2:at + 2 + count * width]
            # Wine counts the working folder's terminating NUL as one of its characters.
            strings.append(text.decode("utf-16-le" if unicode else "cp1252").rstrip("\0"))
            at += 2 + count * width
        else:
            strings.append(None)
    return target, strings[2]


def registry_values(exported):
    """The string values of a key in a .reg file as reg export writes it (UTF-16)."""
    text = exported.decode("utf-16")
    values = {}
    for name, value in re.findall(r'^"((?:[^"\\]|\\.)*)"="((?:[^"\\]|\\.)*)"\r?$', text, re.MULTILINE):
        unescape = lambda s: re.sub(r"\\(.)", r"\1", s)  # noqa: E731
        values[unescape(name)] = unescape(value)
    return values


class Prefix:
    """A row's own prefix: a copy of the template, whose Wine DLLs in system32 are linked rather than
    copied (nothing writes them; the rest, registry included, is copied)."""

    def __init__(self, template, path):
        self.path = path
        shutil.rmtree(path, ignore_errors=True)
        system = os.path.join(template, "drive_c", "windows", "system32") + os.sep

        def link_or_copy(source, target):
            if source.startswith(system):
                os.link(source, target)
            else:
                shutil.copy2(source, target)

        shutil.copytree(template, path, symlinks=True, copy_function=link_or_copy)
        self.drive = os.path.join(path, "drive_c")
        with open(os.path.join(self.drive, "msiexec-status.bat"), "w", encoding="ascii", newline="") as file:
            file.write(MSIEXEC_STATUS)
        os.mkdir(os.path.join(self.drive, "packages"))

    def close(self):
        subprocess.run(["wineserver", "-k"], env=wine_environment(WINEPREFIX=self.path), capture_output=True)
        subprocess.run(["wineserver", "-w"], env=wine_environment(WINEPREFIX=self.path), capture_output=True)
        shutil.rmtree(self.path, ignore_errors=True)
        shutil.rmtree(self.path + ".starts", ignore_errors=True)
        if os.path.exists(self.path + ".lock"):
            os.remove(self.path + ".lock")

    def unix(self, windows_path):
        assert windows_path[:3].upper() == "C:\\", windows_path
        return os.path.join(self.drive, *windows_path[3:].split("\\"))

    def wine(self, *arguments, environment=None, timeout=180):
        return subprocess.run([WINE_RUN, self.path, *arguments], capture_output=True, text=True,
                              env=wine_environment(**(environment or {})), timeout=timeout)

    def start(self, *arguments, environment=None):
        return subprocess.Popen([WINE_RUN, self.path, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, env=wine_environment(**(environment or {})))

    def msiexec_command(self, action, package, ui):
        if os.path.isfile(package):
            shutil.copyfile(package, os.path.join(self.drive, "packages", os.path.basename(package)))
            package = "C:\\packages\\" + os.path.basename(package)
        return ["cmd", "/c", "C:\\msiexec-status.bat", action, package, ui]

    def msiexec(self, action, package, ui="/qn"):
        """msiexec's status for one install or removal, as Windows gives it."""
        result = self.wine(*self.msiexec_command(action, package, ui))
        lines = result.stdout.split()
        assert lines and lines[-1].isdigit(), result.stdout + result.stderr
        return int(lines[-1])

    def msiexec_with_log(self, action, package):
        """msiexec's status for one silent install, and its verbose log."""
        command = self.msiexec_command(action, package, "/qn")
        result = self.wine(*command, "/l*v", "C:\\msiexec.log")
        lines = result.stdout.split()
        assert lines and lines[-1].isdigit(), result.stdout + result.stderr
        with open(os.path.join(self.drive, "msiexec.log"), encoding="utf-8", errors="replace") as file:
            return int(lines[-1]), file.read()

    def products(self):
        """The installed programs, as the uninstaller lists them: (product code, name)."""
        listed = self.wine("uninstaller", "--list").stdout
        return [tuple(line.split("|||", 1)) for line in listed.splitlines() if "|||" in line]

    def uninstall_entry(self, product_code):
        key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product_code
        exported = self.wine("reg", "export", key, "C:\\entry.reg", "/y")
        assert exported.returncode == 0, exported.stdout + exported.stderr
        return registry_values(read(os.path.join(self.drive, "entry.reg")))

    def shortcuts(self):
        """Every Tessalune shortcut in the Start menus: all users' and each user's. Wine puts a per-machine
        package's in the user's, where Windows puts it in all users'."""
        menus = [os.path.join(self.drive, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs")]
        users = os.path.join(self.drive, "users")
        menus += [os.path.join(users, user, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs")
                  for user in sorted(os.listdir(users))]
        return [os.path.join(menu, "Tessalune.lnk") for menu in menus
                if os.path.exists(os.path.join(menu, "Tessalune.lnk"))]

    def program_folder(self):
        return self.unix(PROGRAM_FILES)

    def install_runtime(self):
        """The stand-in engine as the installed WebView2 Runtime, where the loaders find it."""
        engine = self.unix(RUNTIME_ENGINE)
        os.makedirs(os.path.dirname(engine))
        shutil.copyfile(STANDIN_RUNTIME, engine)
        edge_update = "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\"
        folder = RUNTIME_FOLDER.replace("\\", "\\\\")
        with open(os.path.join(self.drive, "runtime.reg"), "w", encoding="ascii", newline="") as file:
            file.write(f'Windows Registry Editor Version 5.00\r\n\r\n[{edge_update}Clients\\{RUNTIME_CLIENT}]\r\n'
                       f'"pv"="{RUNTIME_VERSION}"\r\n\r\n[{edge_update}ClientState\\{RUNTIME_CLIENT}]\r\n'
                       f'"EBWebView"="{folder}"\r\n')
        imported = self.wine("reg", "import", "C:\\runtime.reg")
        assert imported.returncode == 0, imported.stdout + imported.stderr

    def loaded_dlls(self, name):
        """Where the system loader took each DLL of this name from, in every start in this prefix that
        traced its loads."""
        loaded = []
        starts = self.path + ".starts"
        for log in sorted(os.listdir(starts)):
            with open(os.path.join(starts, log), encoding="utf-8", errors="replace") as file:
                for path, kind in LOADED_DLL.findall(file.read()):
                    path = re.sub(r"\\(.)", r"\1", path)
                    if path.lower().endswith("\\" + name.lower()):
                        loaded.append((path, kind))
        return loaded


class InstallerUnderWineTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        facts = build_facts()
        if not os.environ.get("DISPLAY"):
            raise unittest.SkipTest("no X display: run the tests through scripts/test, which starts Xvfb")
        for name, path in (("TESSALUNE_TEST_PROBE", PROBE), ("TESSALUNE_TEST_STANDIN_RUNTIME", STANDIN_RUNTIME)):
            if not os.path.isfile(path):
                raise unittest.SkipTest(f"no {name} to run the installed program with: {path!r}")
        if not WORK:
            raise unittest.SkipTest("no TESSALUNE_TEST_WORK folder for the prefixes")
        cls.folder = tempfile.mkdtemp(prefix="tessalune-installer-")
        # Version N and N+1 of one partner build: two builds that differ only in version. The newer
        # program is told apart by eight more bytes after its image, which Windows ignores. And version
        # N made again with other bytes, as a re-signed build under another company name would be:
        # its program and loader each carry other bytes after the image, where a signature goes.
        major, minor, patch = (int(part) for part in facts["version"].split("."))
        newer, again = f"{major}.{minor}.{patch + 1}", facts["version"]
        cls.builds = [
            {"version": facts["version"], "company": COMPANY, "program": facts["program"],
             "loader": facts["loaderImage"], "loaderKind": facts["loaderKind"]},
            {"version": newer, "company": COMPANY, "program": cls.extended(facts["program"], b"NEWER\0\0\0"),
             "loader": facts["loaderImage"]},
            {"version": again, "company": OTHER_COMPANY, "program": cls.extended(facts["program"], b"AGAIN\0\0\0"),
             "loader": cls.extended(facts["loaderImage"], b"AGAIN\0\0\0")},
        ]
        # The install row runs with each loader a release may carry: the build's, and ours where the
        # build carries Microsoft's.
        cls.each_loader = [0]
        if facts["loaderKind"] != "own" and os.path.isfile(OWN_LOADER):
            cls.builds.append({"version": facts["version"], "company": COMPANY, "program": facts["program"],
                               "loader": OWN_LOADER, "loaderKind": "own"})
            cls.each_loader.append(len(cls.builds) - 1)
        for index, build in enumerate(cls.builds):
            folder = os.path.join(cls.folder, str(index))
            os.mkdir(folder)
            result, build["package"] = make_package(
                folder, dict(facts, version=build["version"], companyName=build["company"]), build["program"],
                f"tessalune-{build['version']}.msi", loader=build["loader"])
            if result.returncode != 0:
                raise AssertionError(f"make-msi failed: {result.stderr}")
            build["productCode"] = properties(build["package"])["ProductCode"]
            build["facts"] = os.path.join(folder, "facts.json")
        cls.packages = [build["package"] for build in cls.builds]
        cls.product_codes = [build["productCode"] for build in cls.builds]
        cls.template = template_prefix()

    @classmethod
    def extended(cls, path, tail):
        """A copy of a file with more bytes after it."""
        copy = os.path.join(cls.folder, f"{len(os.listdir(cls.folder))}-{os.path.basename(path)}")
        with open(copy, "wb") as file:
            file.write(read(path) + tail)
        return copy

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def prefix(self, name):
        prefix = Prefix(self.template, os.path.join(WORK, "rows", name))
        self.addCleanup(prefix.close)
        return prefix

    def installed(self, prefix, which):
        """One product installed, build `which`, with its program, its loader and its shortcut."""
        build = self.builds[which]
        self.assertEqual(prefix.products(), [(build["productCode"], "Tessalune")])
        entry = prefix.uninstall_entry(build["productCode"])
        self.assertEqual((entry.get("DisplayName"), entry.get("DisplayVersion"), entry.get("Publisher")),
                         ("Tessalune", build["version"], build["company"]))
        self.assertEqual(sorted(os.listdir(prefix.program_folder())), [LOADER, "tessalune.exe"])
        for name, source in (("tessalune.exe", build["program"]), (LOADER, build["loader"])):
            with self.subTest(name):
                self.assertEqual(read(os.path.join(prefix.program_folder(), name)), read(source))
        shortcuts = prefix.shortcuts()
        self.assertEqual(len(shortcuts), 1, shortcuts)
        self.assertEqual(shortcut_paths(shortcuts[0]), (PROGRAM_FILES + "\\tessalune.exe", PROGRAM_FILES + "\\"))
        return shortcuts[0]

    def nothing_installed(self, prefix):
        self.assertEqual(prefix.products(), [])
        self.assertFalse(os.path.exists(prefix.program_folder()), "the program's folder is there")
        self.assertEqual(prefix.shortcuts(), [])

    def run_from_shortcut(self, prefix, shortcut, scenario):
        """Starts the installed program through its shortcut, with the stand-in engine as the installed
        runtime, and Wine saying where it loads each DLL from."""
        prefix.install_runtime()
        with open(os.path.join(prefix.drive, "scenario.txt"), "w", encoding="utf-8") as file:
            file.write(scenario)
        environment = {"TESSALUNE_STANDIN_SCENARIO": "C:\\scenario.txt", "TESSALUNE_STANDIN_TRACE": "C:\\trace.jsonl",
                       "WINEDEBUG": "-all,err+all,+loaddll"}
        return prefix.start("start", "/wait", "/unix", shortcut, environment=environment)

    def trace(self, prefix):
        checked = subprocess.run([TRACE_CHECK, os.path.join(prefix.drive, "trace.jsonl")], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        with open(os.path.join(prefix.drive, "trace.jsonl"), encoding="utf-8") as file:
            return [json.loads(line) for line in file]

    def test_a_silent_install_puts_the_program_its_loader_and_its_shortcut_in_place_and_the_program_starts(self):
        for which in self.each_loader:
            with self.subTest(self.builds[which]["loaderKind"]):
                prefix = self.prefix("install-" + self.builds[which]["loaderKind"])
                self.assertEqual(prefix.msiexec("/i", self.packages[which]), SUCCESS)
                shortcut = self.installed(prefix, which)

                program = self.run_from_shortcut(prefix, shortcut, "")
                window = prefix.wine(PROBE, "window", "webview", "60000", "caption=Tessalune")
                self.assertEqual(window.returncode, 0, window.stdout + window.stderr)
                self.assertEqual(json.loads(window.stdout)["caption"], "Tessalune")
                self.assertEqual(prefix.wine(PROBE, "close", "webview").returncode, 0)
                _, errors = program.communicate(timeout=120)
                self.assertEqual(program.returncode, 0, errors)
                # The system loaded the loader from the install folder and from nowhere else, and that
                # loader found the runtime: the copy the program carries was never mapped (it would
                # reach the runtime too, unseen by the system's loader).
                loaded = [(path.lower(), kind) for path, kind in prefix.loaded_dlls(LOADER)]
                self.assertEqual(loaded, [(f"{PROGRAM_FILES}\\{LOADER}".lower(), "native")])
                handover = self.trace(prefix)[0]
                self.assertEqual((handover["call"], handover["module"].lower()),
                                 ("CreateWebViewEnvironmentWithOptionsInternal", RUNTIME_ENGINE.lower()))

    def test_a_newer_version_replaces_the_older_in_place(self):
        prefix = self.prefix("upgrade")
        self.assertEqual(prefix.msiexec("/i", self.packages[0]), SUCCESS)
        self.installed(prefix, 0)
        self.assertEqual(prefix.msiexec("/i", self.packages[1]), SUCCESS)
        self.installed(prefix, 1)

    def test_a_package_of_the_same_version_with_other_bytes_replaces_the_installed_one(self):
        prefix = self.prefix("same-version")
        self.assertEqual(prefix.msiexec("/i", self.packages[0]), SUCCESS)
        self.installed(prefix, 0)
        self.assertEqual(prefix.msiexec("/i", self.packages[2]), SUCCESS)
        self.installed(prefix, 2)
        self.assertEqual(prefix.msiexec("/x", self.product_codes[2]), SUCCESS)
        self.nothing_installed(prefix)

    def test_an_older_version_is_refused_with_a_message_and_the_newer_stays(self):
        prefix = self.prefix("downgrade")
        self.assertEqual(prefix.msiexec("/i", self.packages[1]), SUCCESS)
        self.assertEqual(prefix.msiexec("/i", self.packages[0]), ERROR_INSTALL_FAILURE)
        self.installed(prefix, 1)
        # With the basic interface, the refusal is a message box that says why.
        refused = prefix.start(*prefix.msiexec_command("/i", self.packages[0], "/qb"))
        box = prefix.wine(PROBE, "messagebox", "60000")
        self.assertEqual(box.returncode, 0, box.stdout + box.stderr)
        self.assertEqual(json.loads(box.stdout)["text"], DOWNGRADE_MESSAGE)
        output, errors = refused.communicate(timeout=120)
        self.assertEqual(int(output.split()[-1]), ERROR_INSTALL_FAILURE, output + errors)
        self.installed(prefix, 1)

    def test_removal_takes_the_program_its_folder_and_shortcut_and_leaves_the_profile(self):
        prefix = self.prefix("uninstall")
        self.assertEqual(prefix.msiexec("/i", self.packages[0]), SUCCESS)
        program = self.run_from_shortcut(prefix, self.installed(prefix, 0), "close_after_navigate_ms=200\n")
        _, errors = program.communicate(timeout=120)
        self.assertEqual(program.returncode, 0, errors)
        # The engine makes the profile folder the program names; the stand-in does not, so the test
        # makes it, with something in it, where the program asked for it.
        profile = prefix.unix(self.trace(prefix)[0]["userDataFolder"])
        os.makedirs(profile)
        with open(os.path.join(profile, "Local State"), "w", encoding="utf-8") as file:
            file.write("{}")

        self.assertEqual(prefix.msiexec("/x", self.product_codes[0]), SUCCESS)
        self.nothing_installed(prefix)
        self.assertTrue(os.path.isdir(os.path.dirname(prefix.program_folder())), "Program Files itself went")
        self.assertEqual(read(os.path.join(profile, "Local State")), b"{}")

    def test_an_upgrade_that_fails_after_copying_its_files_as_wine_runs_it(self):
        # The upgrade, N+1, fails right after InstallFiles. Windows' Installer rolls the whole transaction
        # back, the removal of N included (the Windows lane's rollback row shows it); Wine's runs no
        # rollback. What shows here is the order Wine ran the actions in, and what it leaves.
        failing = os.path.join(self.folder, "failing-upgrade.msi")
        newer = self.builds[1]
        made = subprocess.run([MAKE_FAILING_UPGRADE, newer["facts"], newer["program"], newer["loader"], failing],
                              capture_output=True, text=True, env=dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH)), timeout=120)
        self.assertEqual(made.returncode, 0, made.stderr)
        prefix = self.prefix("failed-upgrade")
        self.assertEqual(prefix.msiexec("/i", self.packages[0]), SUCCESS)
        self.installed(prefix, 0)

        status, log = prefix.msiexec_with_log("/i", failing)
        self.assertIn(status, (ERROR_INSTALL_FAILURE, WINE_FUNCTION_FAILED))
        started = re.findall(r"^Action start [0-9:]+: (\w+)\.$", log, re.MULTILINE)
        # The removal comes right after InstallInitialize, before anything is written to the script; the
        # failing action after the files are copied.
        self.assertEqual(started[started.index("InstallInitialize") + 1], "RemoveExistingProducts", started)
        self.assertGreater(started.index("FailAfterFiles"), started.index("InstallFiles"), started)
        # Wine removes N outside any transaction and undoes nothing: neither version is left. Should this
        # fail because N is still there, Wine has learned to roll back, and this row can ask what
        # Windows does: N installed, byte for byte, and starting.
        self.assertEqual(prefix.products(), [])
        self.assertFalse(os.path.exists(os.path.join(prefix.program_folder(), "tessalune.exe")))

    def test_a_damaged_package_fails_with_the_installers_error_and_installs_nothing(self):
        whole = read(self.packages[0])
        cabinet = whole.index(b"MSCF")
        cases = {
            "a flipped byte in the compound file's header": (0, None),
            "a flipped byte in the cabinet's compressed data": (cabinet + 4096, None),
            "cut in half": (None, len(whole) // 2),
        }
        for name, (flip, length) in cases.items():
            with self.subTest(name):
                damaged = bytearray(whole[:length])
                if flip is not None:
                    damaged[flip] ^= 0xFF
                path = os.path.join(self.folder, "damaged.msi")
                with open(path, "wb") as file:
                    file.write(damaged)
                prefix = Prefix(self.template, os.path.join(WORK, "rows", "damaged"))
                try:
                    status = prefix.msiexec("/i", path)
                    self.assertIn(status, DAMAGED_PACKAGE)
                    self.nothing_installed(prefix)
                finally:
                    prefix.close()


if __name__ == "__main__":
    unittest.main()
