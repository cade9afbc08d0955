"""scripts/make-msi over the facts of a real build, read back with msitools: what the package installs
and under which identity, the same bytes from the same inputs wherever and whenever it is made, company
names carried as written, and one line and no file for what a package cannot carry.

    TESSALUNE_TEST_FACTS=<build>/release-facts.json python3 -m unittest installer_package_test
"""
import datetime
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from installer_files import (DOWNGRADE_MESSAGE, EPOCH, FACTS as FACTS_PATH, LOADER, build_facts,  # noqa: E402
                             derived, make_package, properties, summary, table)
from project_files import ROOT, read  # noqa: E402

SBOM = os.path.join(ROOT, "scripts", "sbom")
MAKE_MSI = os.path.join(ROOT, "scripts", "make-msi")
PLACEHOLDER = "{00000000-0000-0000-0000-000000000000}"


def check_package(package):
    """make-msi's consistency rules over a package: its status and what it said."""
    result = subprocess.run([MAKE_MSI, "--check-package", package], capture_output=True, text=True, timeout=60)
    return result.returncode, result.stdout + result.stderr


def cabinet_file_dates(package):
    """The date and time of each file in the package's cabinet, as its CFFILE entries hold them (DOS
    format, two-second steps)."""
    cabinet = subprocess.run(["msiinfo", "extract", package, "tessalune.cab"], check=True, capture_output=True).stdout
    at = struct.unpack_from("<I", cabinet, 0x10)[0]
    dates = []
    for _ in range(struct.unpack_from("<H", cabinet, 0x1C)[0]):
        date, clock = struct.unpack_from("<HH", cabinet, at + 10)
        dates.append(datetime.datetime(1980 + (date >> 9), (date >> 5) & 15, date & 31, clock >> 11,
                                       (clock >> 5) & 63, (clock & 31) * 2))
        at = cabinet.index(b"\0", at + 16) + 1
    return dates


class InstallerPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.facts = build_facts()
        cls.program = cls.facts["program"]

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tessalune-msi-")
        self.addCleanup(shutil.rmtree, self.work)

    def package(self, name="tessalune.msi", program=None, folder=None, environment=None, loader=None, **changes):
        folder = folder or self.work
        os.makedirs(folder, exist_ok=True)
        result, path = make_package(folder, dict(self.facts, **changes), program or self.program, name,
                                    environment=environment, loader=loader)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        return path

    def test_the_package_installs_the_program_its_loader_and_one_shortcut_per_machine_and_nothing_else(self):
        package = self.package()
        host, partner, version = self.facts["workspaceHost"], self.facts["partnerUuid"], self.facts["version"]
        found = properties(package)
        expected = {"ProductName": "Tessalune", "Manufacturer": self.facts["companyName"], "ProductVersion": version,
                    "UpgradeCode": derived("upgrade", host, partner), "ALLUSERS": "1", "ARPNOMODIFY": "1"}
        self.assertEqual({name: found.get(name) for name in expected}, expected)

        self.assertEqual(table(package, "Component"), [
            {"Component": "Program", "ComponentId": derived("component", host, partner, "tessalune.exe"),
             "Directory_": "INSTALLDIR", "Attributes": "256", "Condition": "", "KeyPath": "tessalune.exe"},
            {"Component": "Loader", "ComponentId": derived("component", host, partner, LOADER),
             "Directory_": "INSTALLDIR", "Attributes": "256", "Condition": "", "KeyPath": LOADER}])
        # Microsoft's loader carries its package's version and US English in its version resource; ours
        # carries none.
        microsoft = self.facts["loaderKind"] == "microsoft"
        loader_version, loader_language = (self.facts["loaderPackageVersion"], "1033") if microsoft else ("", "")
        self.assertEqual(table(package, "File"), [
            {"File": "tessalune.exe", "Component_": "Program", "FileName": "tessalune.exe",
             "FileSize": str(os.path.getsize(self.program)), "Version": version + ".0", "Language": "1033",
             "Attributes": "512", "Sequence": "1"},
            {"File": LOADER, "Component_": "Loader", "FileName": LOADER,
             "FileSize": str(os.path.getsize(self.facts["loaderImage"])), "Version": loader_version,
             "Language": loader_language, "Attributes": "512", "Sequence": "2"}])
        # The Installer compares versioned files by version: hashes are for the unversioned only.
        self.assertEqual([row["File_"] for row in table(package, "MsiFileHash")], [] if microsoft else [LOADER])
        # The installed version is removed inside the install's transaction, before anything else is
        # written to its script.
        sequence = sorted((int(row["Sequence"]), row["Action"]) for row in table(package, "InstallExecuteSequence"))
        actions = [action for _, action in sequence]
        self.assertEqual(actions[actions.index("InstallInitialize") + 1], "RemoveExistingProducts", sequence)
        self.assertEqual([row["Component_"] for row in table(package, "FeatureComponents")], ["Program", "Loader"])
        directories = {row["Directory"]: (row["Directory_Parent"], row["DefaultDir"]) for row in table(package, "Directory")}
        self.assertEqual(directories["INSTALLDIR"], ("ProgramFiles64Folder", "Tessalune"))
        shortcuts = table(package, "Shortcut")
        self.assertEqual(len(shortcuts), 1, shortcuts)
        self.assertEqual({key: shortcuts[0][key] for key in ("Directory_", "Name", "Component_", "Target", "WkDir")},
                         {"Directory_": "ProgramMenuFolder", "Name": "Tessalune", "Component_": "Program",
                          "Target": "[#tessalune.exe]", "WkDir": "INSTALLDIR"})
        for empty in ("CustomAction", "Registry", "RemoveFile", "CreateFolder", "ServiceInstall", "Binary", "Icon"):
            with self.subTest(empty):
                self.assertEqual(table(package, empty), [])

        # Upgrades: an older version or another package of the same one is replaced (1 migrates the
        # features, 512 takes in the maximum); a newer one is only detected (2), from above the version
        # (no 256), and refuses the install with a message.
        self.assertEqual(sorted((row["VersionMin"], row["VersionMax"], row["Attributes"], row["ActionProperty"])
                                for row in table(package, "Upgrade")),
                         [("", version, "513", "WIX_UPGRADE_DETECTED"), (version, "", "2", "WIX_DOWNGRADE_DETECTED")])
        self.assertEqual(table(package, "LaunchCondition"),
                         [{"Condition": "NOT WIX_DOWNGRADE_DETECTED", "Description": DOWNGRADE_MESSAGE}])
        information = summary(package)
        self.assertEqual(information["Template"], "x64;1033")
        self.assertEqual(information["Author"], self.facts["companyName"])

    def test_identifiers_follow_the_host_partner_version_and_contents(self):
        longer = os.path.join(self.work, "longer.exe")
        with open(longer, "wb") as file:
            file.write(read(self.program) + b"\0" * 8)
        other_loader = os.path.join(self.work, "other-loader.dll")
        with open(other_loader, "wb") as file:
            file.write(read(self.facts["loaderImage"]) + b"\0" * 8)
        cases = {
            "as built": {},
            "the host in other letter case": {"workspaceHost": self.facts["workspaceHost"].upper()},
            "another partner": {"partnerUuid": "0123456789ABCDEF0123456789ABCDEF"},
            "another host": {"workspaceHost": "workspace.example.org"},
            "the next version": {"version": "1.0.1"},
            "the largest version a package carries": {"version": "255.255.65535"},
            "another program": {"program": longer},
            "another loader": {"loader": other_loader},
            "another company name": {"companyName": "Another Partner GmbH"},
            "another time": {"epoch": EPOCH + 3600},
        }
        codes = {}
        for name, changes in cases.items():
            with self.subTest(name):
                changes = dict(changes)
                program, loader = changes.pop("program", None), changes.pop("loader", None)
                epoch = changes.pop("epoch", EPOCH)
                folder = os.path.join(self.work, str(len(codes)))
                os.mkdir(folder)
                result, package = make_package(folder, dict(self.facts, **changes), program or self.program,
                                               loader=loader, epoch=epoch)
                self.assertEqual(result.returncode, 0, result.stderr)
                found = properties(package)
                codes[name] = (found["UpgradeCode"], found["ProductCode"], summary(package)["Revision number (UUID)"])
                self.assertEqual(found["ProductVersion"], changes.get("version", self.facts["version"]))
        upgrade = {name: code[0] for name, code in codes.items()}
        product = {name: code[1] for name, code in codes.items()}
        package_code = {name: code[2] for name, code in codes.items()}
        # One partner build keeps its upgrade code across versions and contents; no two partner builds
        # share one.
        same_partner = [name for name in cases if name not in ("another partner", "another host")]
        self.assertEqual(len({upgrade[name] for name in same_partner}), 1)
        self.assertEqual(len({upgrade["as built"], upgrade["another partner"], upgrade["another host"]}), 3)
        # Every package that differs is another product, of the same version too (so that it can replace
        # the installed one), and has its own package code; the letter case of the host changes nothing.
        self.assertEqual(len(set(product.values())), len(cases) - 1)
        self.assertEqual(len(set(package_code.values())), len(cases) - 1)
        self.assertEqual(product["the host in other letter case"], product["as built"])
        self.assertEqual(package_code["the host in other letter case"], package_code["as built"])

    def test_the_same_inputs_give_the_same_bytes_in_any_folder_zone_and_hour(self):
        first = self.package(environment=dict(os.environ, TZ="UTC"))
        time.sleep(1.1)  # a clock read anywhere would show as a difference
        elsewhere = os.path.join(self.work, "another", "folder", "further", "down")
        os.makedirs(elsewhere)
        copy = os.path.join(elsewhere, "program.exe")
        shutil.copyfile(self.program, copy)
        os.utime(copy, (0, 0))
        second = self.package(program=copy, folder=elsewhere, environment=dict(os.environ, TZ="Pacific/Kiritimati"))
        self.assertEqual(read(first), read(second))
        # The one time it holds is the one it was given, in the summary and the cabinet alike.
        information = summary(first)
        given = datetime.datetime.fromtimestamp(EPOCH, datetime.timezone.utc)
        self.assertEqual((information["Created"], information["Last saved"]), (given.strftime("%a %b %d %H:%M:%S %Y"),) * 2)
        self.assertEqual(cabinet_file_dates(first), [given.replace(tzinfo=None)] * 2)

    def test_the_bill_of_materials_names_the_package_and_the_files_in_it_by_digest(self):
        package = self.package()
        loader = self.facts["loaderImage"]
        output = os.path.join(self.work, "sbom.json")
        result = subprocess.run([SBOM, FACTS_PATH, self.program, self.program, loader, output, package, package],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(output, encoding="utf-8") as file:
            document = json.load(file)
        component = next(c for c in document["components"] if c["bom-ref"] == "tessalune-msi")
        digest = hashlib.sha256(read(package)).hexdigest()
        self.assertEqual((component["name"], component["version"]), ("tessalune.msi", self.facts["version"]))
        self.assertEqual(component["hashes"], [{"alg": "SHA-256", "content": digest}])
        found = {p["name"]: p["value"] for p in component["properties"]}
        host, partner = self.facts["workspaceHost"], self.facts["partnerUuid"]
        self.assertEqual(found, {"tessalune:unsigned-sha256": digest, "tessalune:authenticode-signed": "false",
                                 "tessalune:msi-product-code": properties(package)["ProductCode"],
                                 "tessalune:msi-upgrade-code": derived("upgrade", host, partner)})
        inside = {c["name"]: (c["hashes"][0]["content"], c["properties"]) for c in component["components"]}
        self.assertEqual(inside, {
            "tessalune.exe": (hashlib.sha256(read(self.program)).hexdigest(),
                              [{"name": "tessalune:install-path", "value": "[ProgramFiles64Folder]Tessalune\\tessalune.exe"}]),
            LOADER: (hashlib.sha256(read(loader)).hexdigest(),
                     [{"name": "tessalune:install-path", "value": f"[ProgramFiles64Folder]Tessalune\\{LOADER}"}])})
        self.assertIn("wixl", [tool["name"] for tool in document["metadata"]["tools"]["components"]])

    def test_company_names_reach_the_package_as_written(self):
        cases = [
            ("quotes, markup and the preprocessor's dollar", "O'Reilly \"Média\" & <Söhne> $(env.HOME) $$ 100%", "1252"),
            ("central European", "Łódź Sp. z o.o.", "1250"),
            ("Cyrillic", "ООО «Яндекс»", "1251"),
            ("Japanese", "漢字株式会社", "932"),
        ]
        for name, company, codepage in cases:
            with self.subTest(name):
                package = self.package(f"{codepage}.msi", companyName=company)
                self.assertEqual(properties(package)["Manufacturer"], company)
                self.assertEqual(summary(package)["Author"], company)
                dump = subprocess.run(["msiinfo", "export", package, "_ForceCodepage"], check=True,
                                      capture_output=True, text=True).stdout
                self.assertEqual(dump.split()[0], codepage)

    def test_what_a_package_cannot_carry_gets_one_line_and_no_file(self):
        missing_loader = os.path.join(self.work, "missing", LOADER)
        empty = os.path.join(self.work, "an-empty-folder")
        os.mkdir(empty)
        without_wixl = dict(os.environ, PATH=empty)
        without_time = {key: value for key, value in os.environ.items() if key != "SOURCE_DATE_EPOCH"}
        cases = [
            ("a major version past 255", {"version": "256.0.0"}, None, EPOCH,
             "the version 256.0.0 is more than a Windows Installer package can carry"),
            ("a minor version past 255", {"version": "1.256.0"}, None, EPOCH, "the version 1.256.0 is more than"),
            ("a patch past 65535", {"version": "1.0.65536"}, None, EPOCH, "the version 1.0.65536 is more than"),
            ("a character no code page holds", {"companyName": "Smile 😀 GmbH"}, None, EPOCH,
             "the company name 'Smile 😀 GmbH' holds '😀' \\(U\\+1F600\\), which no Windows code page holds"),
            ("scripts no one code page holds together", {"companyName": "Łódź 漢字"}, None, EPOCH,
             "the company name .Łódź 漢字. mixes scripts that no one Windows code page holds together"),
            ("no wixl", {}, without_wixl, EPOCH, "wixl is not installed \\(scripts/setup installs it\\)"),
            ("no time", {}, without_time, None, "SOURCE_DATE_EPOCH must be set"),
            ("a time before the first a cabinet holds", {}, None, 86400, "SOURCE_DATE_EPOCH 86400 is before 1980"),
            ("no loader DLL", {"loaderImage": missing_loader}, None, EPOCH,
             f"the loader DLL {missing_loader} does not exist"),
        ]
        for name, changes, environment, epoch, message in cases:
            with self.subTest(name):
                folder = os.path.join(self.work, name.replace(" ", "-"))
                os.mkdir(folder)
                result, _ = make_package(folder, dict(self.facts, **changes), self.program, epoch=epoch,
                                         environment=environment)
                self.assertEqual(result.returncode, 1)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertRegex(lines[0], "^make-msi: " + message)
                self.assertEqual(os.listdir(folder), ["facts.json"], "something was left beside the package")

    def test_each_consistency_rule_stops_a_package_with_its_fault_put_back(self):
        package = self.package()
        version = self.facts["version"]
        self.assertEqual(check_package(package), (0, ""))
        information = summary(package)
        author, code = information["Author"], information["Revision number (UUID)"]

        def query(*statements):
            return [["-q", statement] for statement in statements]

        def summary_with(author=author, template="x64;1033", code=code):
            return [["-s", "Tessalune", author, template, code]]

        def upgrade_row(attributes, version_min="", version_max="", name="WIX_UPGRADE_DETECTED"):
            upgrade = properties(package)["UpgradeCode"]
            return query(f"DELETE FROM `Upgrade` WHERE `ActionProperty` = '{name}'",
                         "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMin`, `VersionMax`, `Attributes`, `ActionProperty`) "
                         f"VALUES ('{upgrade}', '{version_min}', '{version_max}', {attributes}, '{name}')")

        removal = "the old version is removed inside the install's transaction"
        hashes = "hash rows only for unversioned files"
        upgrades = "the upgrade rows remove older versions and this one and find newer ones"
        summary_rule = "the summary information describes a compressed x64 package of the manufacturer"
        set_removal = "UPDATE `InstallExecuteSequence` SET `Sequence` = {} WHERE `Action` = 'RemoveExistingProducts'"
        cases = [
            ("the removal after InstallValidate, where wixl puts it", query(set_removal.format(1401)), removal,
             "InstallExecuteSequence RemoveExistingProducts at 1401, InstallInitialize at 1500"),
            ("the removal after InstallFinalize", query(set_removal.format(6601)), removal,
             "RemoveExistingProducts at 6601"),
            ("an action between InstallInitialize and the removal",
             query(set_removal.format(1502), "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) "
                   "VALUES ('AllocateRegistrySpace', 1501)"), removal,
             "InstallExecuteSequence AllocateRegistrySpace at 1501, between InstallInitialize (1500) and "
             "RemoveExistingProducts (1502)"),
            ("the program hashed, as wixl writes it",
             query("INSERT INTO `MsiFileHash` (`File_`, `Options`, `HashPart1`, `HashPart2`, `HashPart3`, `HashPart4`) "
                   "VALUES ('tessalune.exe', 0, 1, 2, 3, 4)"), hashes,
             f"MsiFileHash tessalune.exe, a file of version {version}.0"),
            ("a hash row of no file",
             query("INSERT INTO `MsiFileHash` (`File_`, `Options`, `HashPart1`, `HashPart2`, `HashPart3`, `HashPart4`) "
                   "VALUES ('gone.dll', 0, 1, 2, 3, 4)"), hashes, "MsiFileHash gone.dll, which is no file of the package"),
            ("a versioned file with no language, as the loader was",
             query("UPDATE `File` SET `Language` = '' WHERE `File` = 'tessalune.exe'"),
             "a versioned file names its language", f"File tessalune.exe, version {version}.0, with no language"),
            ("the same version left out of the upgrade row (no 512)", upgrade_row(1, version_max=version), upgrades,
             f"Upgrade WIX_UPGRADE_DETECTED (VersionMin '', VersionMax '{version}', Attributes 1)"),
            ("the upgrade row stopping below the version", upgrade_row(513, version_max="0.0.1"), upgrades,
             "VersionMax '0.0.1'"),
            ("the downgrade row taking in the version itself (256)",
             upgrade_row(258, version_min=version, name="WIX_DOWNGRADE_DETECTED"), upgrades,
             f"Upgrade WIX_DOWNGRADE_DETECTED (VersionMin '{version}', VersionMax '', Attributes 258)"),
            ("an upgrade property the install's server side never sees",
             query("UPDATE `Property` SET `Value` = 'WIX_DOWNGRADE_DETECTED' WHERE `Property` = 'SecureCustomProperties'"),
             upgrades, "Upgrade WIX_UPGRADE_DETECTED, not a public property"),
            ("the product code left at its placeholder",
             query(f"UPDATE `Property` SET `Value` = '{PLACEHOLDER}' WHERE `Property` = 'ProductCode'"),
             "the product code is an upper-case GUID of its own", f"Property ProductCode '{PLACEHOLDER}'"),
            ("a product code in lower case",
             query("UPDATE `Property` SET `Value` = '{0123abcd-0000-0000-0000-000000000000}' WHERE `Property` = 'ProductCode'"),
             "the product code is an upper-case GUID of its own", "{0123abcd-"),
            ("the package code left at its placeholder", summary_with(code=PLACEHOLDER),
             "the package code is an upper-case GUID of its own", f"_SummaryInformation package code '{PLACEHOLDER}'"),
            ("a 32-bit package's template", summary_with(template="Intel;1033"), summary_rule,
             "_SummaryInformation template 'Intel;1033', not 'x64;1033'"),
            ("another author than the manufacturer", summary_with(author="Someone Else"), summary_rule,
             f"_SummaryInformation author 'Someone Else', not '{author}'"),
        ]
        for name, faults, rule, row in cases:
            with self.subTest(name):
                faulty = os.path.join(self.work, "faulty.msi")
                shutil.copyfile(package, faulty)
                for fault in faults:
                    subprocess.run(["msibuild", faulty, *fault], check=True, capture_output=True)
                status, message = check_package(faulty)
                self.assertEqual(status, 1)
                self.assertEqual(len(message.splitlines()), 1, message)
                self.assertTrue(message.startswith(f"make-msi: the package breaks the rule '{rule}"), message)
                self.assertIn(row, message)

    def test_a_package_that_breaks_a_rule_is_never_written(self):
        # A wixl that writes a 32-bit template, which nothing after it rewrites.
        real = shutil.which("wixl")
        tools = os.path.join(self.work, "tools")
        os.mkdir(tools)
        with open(os.path.join(tools, "wixl"), "w", encoding="utf-8") as file:
            file.write(f'#!/bin/sh\n"{real}" "$@" || exit\nmsibuild package.msi -s Tessalune Tessalune "Intel;1033" >/dev/null\n')
        os.chmod(os.path.join(tools, "wixl"), 0o755)
        folder = os.path.join(self.work, "out")
        os.mkdir(folder)
        result, _ = make_package(folder, self.facts, self.program,
                                 environment=dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"]))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines(), [
            "make-msi: the package breaks the rule 'the summary information describes a compressed x64 package of the "
            "manufacturer (ICE80)': _SummaryInformation template 'Intel;1033', not 'x64;1033'"])
        self.assertEqual(os.listdir(folder), ["facts.json"], "something was left beside the package")


if __name__ == "__main__":
    unittest.main()
