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
        # Microsoft's loader carries its package's version in its version resource; ours carries none.
        loader_version = self.facts["loaderPackageVersion"] if self.facts["loaderKind"] == "microsoft" else ""
        self.assertEqual(table(package, "File"), [
            {"File": "tessalune.exe", "Component_": "Program", "FileName": "tessalune.exe",
             "FileSize": str(os.path.getsize(self.program)), "Version": version + ".0", "Language": "1033",
             "Attributes": "512", "Sequence": "1"},
            {"File": LOADER, "Component_": "Loader", "FileName": LOADER,
             "FileSize": str(os.path.getsize(self.facts["loaderImage"])), "Version": loader_version, "Language": "",
             "Attributes": "512", "Sequence": "2"}])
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


if __name__ == "__main__":
    unittest.main()
