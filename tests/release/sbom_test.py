"""scripts/sbom over the facts of a real build: every entry comes from the machine (the commit from git,
versions from dpkg, digests and a DLL's version from the files), and the same inputs give the same
document.

    TESSALUNE_TEST_FACTS=<build>/release-facts.json TESSALUNE_TEST_VERSIONED_DLL=<a DLL with a version
    resource> TESSALUNE_TEST_VERSIONED_DLL_VERSION=<its file version> python3 -m unittest sbom_test
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from project_files import ROOT, read  # noqa: E402

SBOM = os.path.join(ROOT, "scripts", "sbom")
FACTS = os.environ.get("TESSALUNE_TEST_FACTS", "")
VERSIONED_DLL = os.environ.get("TESSALUNE_TEST_VERSIONED_DLL", "")
VERSIONED_DLL_VERSION = os.environ.get("TESSALUNE_TEST_VERSIONED_DLL_VERSION", "")
RUNTIME_PACKAGES = {"mingw-w64-x86-64-dev", "g++-mingw-w64-x86-64-posix", "gcc-mingw-w64-x86-64-posix", "rapidjson-dev"}


def sha256(path):
    return hashlib.sha256(read(path)).hexdigest()


def installed_version(package):
    return subprocess.run(["dpkg-query", "--show", "--showformat=${Version}", package], check=True,
                          capture_output=True, text=True).stdout


class SbomTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(FACTS):
            raise unittest.SkipTest(f"no build facts: TESSALUNE_TEST_FACTS={FACTS!r}")
        with open(FACTS, encoding="utf-8") as file:
            cls.facts = json.load(file)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tessalune-sbom-")
        self.addCleanup(shutil.rmtree, self.work)

    def generate(self, program=None, name="sbom.json", loader=None, **changes):
        facts = dict(self.facts, **changes)
        facts_path = os.path.join(self.work, "facts.json")
        with open(facts_path, "w", encoding="utf-8") as file:
            json.dump(facts, file)
        output = os.path.join(self.work, name)
        result = subprocess.run([SBOM, facts_path, program or facts["program"], facts["program"],
                                 loader or facts["loaderImage"], output],
                                capture_output=True, text=True, timeout=60)
        return result, output

    def document(self, **changes):
        result, output = self.generate(**changes)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(output, encoding="utf-8") as file:
            return json.load(file)

    def loader(self, document):
        return next(c for c in document["components"] if c["description"].startswith("WebView2 loader"))

    def test_the_program_and_our_code_at_its_commit(self):
        document = self.document()
        self.assertEqual((document["bomFormat"], document["specVersion"]), ("CycloneDX", "1.5"))
        program = document["metadata"]["component"]
        self.assertEqual((program["name"], program["version"]), ("tessalune", self.facts["version"]))
        self.assertEqual(program["hashes"], [{"alg": "SHA-256", "content": sha256(self.facts["program"])}])
        head = subprocess.run(["git", "-C", ROOT, "rev-parse", "HEAD"], capture_output=True, text=True).stdout.strip()
        self.assertEqual(program["pedigree"]["commits"][0]["uid"], head)
        properties = {p["name"]: p["value"] for p in program["properties"]}
        self.assertEqual(properties["tessalune:authenticode-signed"], "false")
        self.assertEqual(properties["tessalune:unsigned-sha256"], sha256(self.facts["program"]))

    def test_the_runtimes_are_the_installed_packages_at_their_versions(self):
        packages = {c["name"]: c for c in self.document()["components"] if c.get("supplier") == {"name": "Debian"}}
        self.assertEqual(set(packages), RUNTIME_PACKAGES)
        for name, component in packages.items():
            with self.subTest(name):
                self.assertEqual(component["version"], installed_version(name))
                self.assertTrue(component["purl"].startswith(f"pkg:deb/debian/{name}@{component['version']}?arch="))

    def test_each_kind_of_carried_loader_with_its_version_and_digest(self):
        if not os.path.isfile(VERSIONED_DLL):
            self.skipTest(f"no DLL with a version resource: {VERSIONED_DLL!r}")
        own_image = self.facts["loaderImage"] if self.facts["loaderKind"] == "own" else None
        cases = [
            ("a DLL by path", {"loaderKind": "file", "loaderImage": VERSIONED_DLL},
             os.path.basename(VERSIONED_DLL), VERSIONED_DLL_VERSION, None),
            ("Microsoft's", {"loaderKind": "microsoft", "loaderImage": VERSIONED_DLL, "loaderPackageVersion": "1.0.4314.35"},
             "Microsoft.Web.WebView2", "1.0.4314.35", "pkg:nuget/Microsoft.Web.WebView2@1.0.4314.35"),
        ]
        if own_image:
            cases.append(("our own", {}, "tessalune-own-loader", self.facts["version"], None))
        for name, changes, component_name, version, purl in cases:
            with self.subTest(name):
                loader = self.loader(self.document(**changes))
                image = changes.get("loaderImage", own_image)
                self.assertEqual((loader["name"], loader["version"]), (component_name, version))
                self.assertEqual(loader["hashes"], [{"alg": "SHA-256", "content": sha256(image)}])
                self.assertEqual(loader.get("purl"), purl)

    def test_a_signed_program_is_named_as_such_and_the_document_is_reproducible(self):
        signed = os.path.join(self.work, "tessalune.exe")
        with open(signed, "wb") as target:
            target.write(read(self.facts["program"]) + b"\0" * 8)  # stands in for a signature
        first, first_path = self.generate(program=signed, name="first.json")
        second, second_path = self.generate(program=signed, name="second.json")
        self.assertEqual((first.returncode, second.returncode), (0, 0), first.stderr + second.stderr)
        self.assertEqual(read(first_path), read(second_path))
        with open(first_path, encoding="utf-8") as file:
            program = json.load(file)["metadata"]["component"]
        properties = {p["name"]: p["value"] for p in program["properties"]}
        self.assertEqual(properties["tessalune:authenticode-signed"], "true")
        self.assertEqual(program["hashes"][0]["content"], sha256(signed))
        self.assertEqual(properties["tessalune:unsigned-sha256"], sha256(self.facts["program"]))

    def test_the_loader_shipped_beside_the_program_by_digest_and_whether_the_release_signed_it(self):
        image = self.facts["loaderImage"]
        signed = os.path.join(self.work, "WebView2Loader.dll")
        with open(signed, "wb") as target:
            target.write(read(image) + b"\0" * 8)  # stands in for a signature
        for name, shipped, signed_by_release in (("as carried", image, "false"), ("signed", signed, "true")):
            with self.subTest(name):
                document = self.document(loader=shipped)
                properties = {p["name"]: p["value"] for p in self.loader(document)["properties"]}
                self.assertEqual(self.loader(document)["hashes"], [{"alg": "SHA-256", "content": sha256(image)}])
                self.assertEqual({key: properties[key] for key in properties if key != "tessalune:file-version"},
                                 {"tessalune:shipped-file": "WebView2Loader.dll", "tessalune:shipped-sha256": sha256(shipped),
                                  "tessalune:authenticode-signed-by-release": signed_by_release})
                tools = [tool["name"] for tool in document["metadata"]["tools"]["components"]]
                self.assertEqual("osslsigncode" in tools, signed_by_release == "true", tools)

    def test_a_carried_loader_that_is_not_there_gets_one_line_and_no_document(self):
        result, output = self.generate(loaderImage=os.path.join(self.work, "missing.dll"))
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertIn("sbom: the build names no carried loader file", result.stderr)
        self.assertEqual(sorted(os.listdir(self.work)), ["facts.json"])


if __name__ == "__main__":
    unittest.main()
