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
from installer_files import (DOWNGRADE_MESSAGE, EPOCH, FACTS as FACTS_PATH, build_facts, derived,  # noqa: E402
                             make_package, properties, summary, table)
from project_files import ROOT, read  # noqa: E402

SBOM = os.path.join(ROOT, "scripts", "sbom")


def cabinet_file_date(package):
    """The date and time of the one file in the package's cabinet, as its CFFILE entry holds them (DOS
    format, two-second steps)."""
    cabinet = subprocess.run(["msiinfo", "extract", package, "tessalune.cab"], check=True, capture_output=True).stdout
    files_at = struct.unpack_from("<I", cabinet, 0x10)[0]
    date, clock = struct.unpack_from("<HH", cabinet, files_at + 10)
    return datetime.datetime(1980 + (date >> 9), (date >> 5) & 15, date & 31, clock >> 11, (clock >> 5) & 63,
                             (clock & 31) * 2)


class InstallerPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.facts = build_facts()
        cls.program = cls.facts["program"]

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tessalune-msi-")
        self.addCleanup(shutil.rmtree, self.work)

    def package(self, name="tessalune.msi", program=None, folder=None, environment=None, **changes):
        folder = folder or self.work
        os.makedirs(folder, exist_ok=True)
        result, path = make_package(folder, dict(self.facts, **changes), program or self.program, name,
                                    environment=environment)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        return path

    def test_the_package_installs_one_program_and_one_shortcut_per_machine_and_nothing_else(self):
        package = self.package()
        host, partner, version = self.facts["workspaceHost"], self.facts["partnerUuid"], self.facts["version"]
        found = properties(package)
        expected = {"ProductName": "Tessalune", "Manufacturer": self.facts["companyName"], "ProductVersion": version,
                    "ProductCode": derived("product", host, partner, version),
                    "UpgradeCode": derived("upgrade", host, partner), "ALLUSERS": "1", "ARPNOMODIFY": "1"}
        self.assertEqual({name: found.get(name) for name in expected}, expected)

        self.assertEqual(table(package, "Component"), [{
            "Component": "Program", "ComponentId": derived("component", host, partner, "tessalune.exe"),
            "Directory_": "INSTALLDIR", "Attributes": "256", "Condition": "", "KeyPath": "tessalune.exe"}])
        self.assertEqual(table(package, "File"), [{
            "File": "tessalune.exe", "Component_": "Program", "FileName": "tessalune.exe",
            "FileSize": str(os.path.getsize(self.program)), "Version": version + ".0", "Language": "1033",
            "Attributes": "512", "Sequence": "1"}])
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

        # Upgrades: an older version is replaced, a newer one refuses the install with a message.
        self.assertEqual(sorted((row["VersionMin"], row["VersionMax"], row["ActionProperty"])
                                for row in table(package, "Upgrade")),
                         [("", version, "WIX_UPGRADE_DETECTED"), (version, "", "WIX_DOWNGRADE_DETECTED")])
        self.assertEqual(table(package, "LaunchCondition"),
                         [{"Condition": "NOT WIX_DOWNGRADE_DETECTED", "Description": DOWNGRADE_MESSAGE}])
        information = summary(package)
        self.assertEqual(information["Template"], "x64;1033")
        self.assertEqual(information["Author"], self.facts["companyName"])

    def test_identifiers_follow_the_host_partner_and_version(self):
        longer = os.path.join(self.work, "longer.exe")
        with open(longer, "wb") as file:
            file.write(read(self.program) + b"\0" * 8)
        cases = {
            "as built": {},
            "the host in other letter case": {"workspaceHost": self.facts["workspaceHost"].upper()},
            "another partner": {"partnerUuid": "0123456789ABCDEF0123456789ABCDEF"},
            "another host": {"workspaceHost": "workspace.example.org"},
            "the next version": {"version": "1.0.1"},
            "the largest version a package carries": {"version": "255.255.65535"},
            "another program": {"program": longer},
        }
        codes = {}
        for name, changes in cases.items():
            with self.subTest(name):
                changes = dict(changes)
                program = changes.pop("program", None)
                package = self.package(f"{len(codes)}.msi", program=program, **changes)
                found = properties(package)
                codes[name] = (found["UpgradeCode"], found["ProductCode"], summary(package)["Revision number (UUID)"])
                self.assertEqual(found["ProductVersion"], changes.get("version", self.facts["version"]))
        upgrade = {name: code[0] for name, code in codes.items()}
        product = {name: code[1] for name, code in codes.items()}
        package_code = {name: code[2] for name, code in codes.items()}
        # One partner build keeps its upgrade code across versions; no two partner builds share one.
        self.assertEqual(len({upgrade[n] for n in ("as built", "the host in other letter case", "the next version",
                                                   "the largest version a package carries", "another program")}), 1)
        self.assertEqual(len({upgrade["as built"], upgrade["another partner"], upgrade["another host"]}), 3)
        # A version has its own product code; the same version's package keeps it, whatever it holds.
        self.assertEqual(product["another program"], product["as built"])
        self.assertEqual(len({product["as built"], product["the next version"],
                              product["the largest version a package carries"]}), 3)
        # Every package that differs has its own package code.
        self.assertEqual(len(set(package_code.values())), len(cases) - 1)  # letter case aside, all differ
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
        self.assertEqual(cabinet_file_date(first), given.replace(tzinfo=None))

    def test_the_bill_of_materials_names_the_package_and_the_program_in_it_by_digest(self):
        package = self.package()
        output = os.path.join(self.work, "sbom.json")
        result = subprocess.run([SBOM, FACTS_PATH, self.program, self.program, output, package, package],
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
                                 "tessalune:msi-product-code": derived("product", host, partner, self.facts["version"]),
                                 "tessalune:msi-upgrade-code": derived("upgrade", host, partner)})
        [inside] = component["components"]
        self.assertEqual((inside["name"], inside["hashes"]),
                         ("tessalune.exe", [{"alg": "SHA-256", "content": hashlib.sha256(read(self.program)).hexdigest()}]))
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
