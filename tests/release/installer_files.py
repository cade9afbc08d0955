"""What the installer tests share: a package made by scripts/make-msi from a build's facts (changed as a
case needs), read back with msitools, and the identifiers the package must carry, derived here the
way docs/release.md says, not the way the script does it."""
import json
import os
import shutil
import subprocess
import unittest
import uuid

from project_files import ROOT

MAKE_MSI = os.path.join(ROOT, "scripts", "make-msi")
FACTS = os.environ.get("TESSALUNE_TEST_FACTS", "")
# A commit's time, 2023-11-14 22:13:20 UTC.
EPOCH = 1700000000
NAMESPACE = uuid.UUID("bcc07975-62b2-4d5c-8240-e90c3402731d")
DOWNGRADE_MESSAGE = "A newer version of Tessalune is already installed."
LOADER = "WebView2Loader.dll"


def derived(kind, host, partner, *more):
    name = " ".join((kind, host.lower(), partner, *more))
    return "{" + str(uuid.uuid5(NAMESPACE, name)).upper() + "}"


def build_facts():
    """The build's facts, or the reason the installer tests cannot run."""
    if not os.path.isfile(FACTS):
        raise unittest.SkipTest(f"no build facts: TESSALUNE_TEST_FACTS={FACTS!r}")
    for tool in ("wixl", "msiinfo", "msidump"):
        if shutil.which(tool) is None:
            raise unittest.SkipTest(f"{tool} is not installed (scripts/setup installs wixl and msitools)")
    with open(FACTS, encoding="utf-8") as file:
        return json.load(file)


def make_package(folder, facts, program, name="tessalune.msi", epoch=EPOCH, environment=None, loader=None):
    """Runs make-msi on these facts, with the build's carried loader unless given another; gives its result
    and the package's path."""
    facts_path = os.path.join(folder, "facts.json")
    with open(facts_path, "w", encoding="utf-8") as file:
        json.dump(facts, file, ensure_ascii=False)
    output = os.path.join(folder, name)
    run_environment = dict(os.environ if environment is None else environment)
    if epoch is not None:
        run_environment["SOURCE_DATE_EPOCH"] = str(epoch)
    result = subprocess.run([MAKE_MSI, facts_path, program, loader or facts["loaderImage"], output],
                            capture_output=True, text=True,
                            env=run_environment, timeout=120)
    return result, output


def table(package, name):
    """A table's rows as dictionaries. msiinfo exports a line of column names, one of column types and
    one naming the table, then a line a row, its fields apart by tabs."""
    text = subprocess.run(["msiinfo", "export", package, name], check=True, capture_output=True,
                          encoding="utf-8").stdout
    lines = text.replace("\r\n", "\n").split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def properties(package):
    return {row["Property"]: row["Value"] for row in table(package, "Property")}


def summary(package):
    # msiinfo shows times in the local zone.
    text = subprocess.run(["msiinfo", "suminfo", package], check=True, capture_output=True, encoding="utf-8",
                          env=dict(os.environ, TZ="UTC")).stdout
    return dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)
