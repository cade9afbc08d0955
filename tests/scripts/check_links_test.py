"""scripts/check-links over a small checkout of its own: clean as written, and each broken link or
section reference, made one at a time, named by its file and line. The fixture spells the documents'
folder and the README's name otherwise (DOCS/, README_MD), so that the repository's own check does not
read these texts as references; they are put right as the files are written. Besides the links: a
source path written as code, a count of presets, a remark about the past."""

import os
import subprocess
import tempfile
import textwrap
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHECKER = os.path.join(ROOT, "scripts", "check-links")

# Links by GitHub's anchor rules (apostrophe, code marks and brackets dropped; the second of two
# equal headings), an image, a web address, a link inside a fence that is no link, and references
# from code and a script, one of them wrapped over a comment's lines.
FIXTURE = {
    "README.md": """\
        # Project

        ![shot](DOCS/shot.png)
        See [the guide](DOCS/guide.md), [its start](DOCS/guide.md#getting-started),
        [Microsoft's part](DOCS/guide.md#microsofts-sdk-v2), [the second notes](DOCS/guide.md#notes-1),
        [elsewhere](https://example.com/x#y) and [the top](#project).
        Two presets build `src/main.cpp`, in `build/` (made, not kept).

        ```
        [not a link](elsewhere.md)
        ```
        """,
    "DOCS/guide.md": """\
        # Guide

        ## Getting started

        ## Microsoft's `SDK` (v2)

        ## Notes

        ## Notes

        Back to [the project](../README_MD.md#project), or [the start](#getting-started).
        """,
    "DOCS/shot.png": "",
    "CMakePresets.json": '{"configurePresets": [{"name": "native"}, {"name": "windows"}]}',
    "src/main.cpp": """\
        // Why it starts so (DOCS/guide.md: "Getting started"); the second notes: DOCS/guide.md#notes-1.
        // The project's own words (README_MD, "Project"; README_MD.md#project).
        int main() { return 0; }
        """,
    "scripts/run": """\
        # As "Microsoft's SDK (v2)" in
        # DOCS/guide.md says.
        """,
}

# (what is broken, file, text before, text after, the one finding it must give)
BROKEN = [
    ("a linked file missing", "README.md", "(DOCS/guide.md)", "(DOCS/gide.md)",
     "README.md:4: link to DOCS/gide.md: there is no DOCS/gide.md"),
    ("an image missing", "README.md", "DOCS/shot.png", "DOCS/shot.jpg",
     "README.md:3: link to DOCS/shot.jpg: there is no DOCS/shot.jpg"),
    ("an anchor in another file missing", "README.md", "#getting-started)", "#starting)",
     "README.md:4: link to DOCS/guide.md#starting: DOCS/guide.md has no heading #starting"),
    ("an anchor that keeps the apostrophe", "README.md", "#microsofts-sdk-v2", "#microsoft's-sdk-v2",
     "README.md:5: link to DOCS/guide.md#microsoft's-sdk-v2: DOCS/guide.md has no heading #microsoft's-sdk-v2"),
    ("a third of two equal headings", "README.md", "#notes-1", "#notes-2",
     "README.md:5: link to DOCS/guide.md#notes-2: DOCS/guide.md has no heading #notes-2"),
    ("an anchor in the same file missing", "DOCS/guide.md", "(#getting-started)", "(#getting-going)",
     "DOCS/guide.md:11: link to #getting-going: this file has no heading #getting-going"),
    ("a link up and out to a heading gone", "DOCS/guide.md", "README_MD.md#project", "README_MD.md#projects",
     "DOCS/guide.md:11: link to ../README_MD.md#projects: ../README_MD.md has no heading #projects"),
    ("a section named after its document, gone", "src/main.cpp", ': "Getting started"', ': "Getting going"',
     'src/main.cpp:1: section "Getting going" of DOCS/guide.md: it has no such heading'),
    ("a section of the README, gone", "src/main.cpp", '"Project"', '"Hardening"',
     'src/main.cpp:2: section "Hardening" of README: it has no such heading'),
    ("a section wrapped over a comment's lines, gone", "scripts/run", "(v2)", "(v3)",
     'scripts/run:1: section "Microsoft\'s SDK (v3)" of DOCS/guide.md: it has no such heading'),
    ("a document mentioned that is not there", "src/main.cpp", "DOCS/guide.md: ", "DOCS/guides.md: ",
     "src/main.cpp:1: DOCS/guides.md: there is no DOCS/guides.md"),
    ("the README's anchor in code, gone", "src/main.cpp", "md#project", "md#projects",
     "src/main.cpp:2: README_MD.md#projects: README_MD.md has no heading #projects"),
    ("a document's anchor in code, gone", "src/main.cpp", "#notes-1", "#notes-2",
     "src/main.cpp:1: DOCS/guide.md#notes-2: DOCS/guide.md has no heading #notes-2"),
    ("a source path written as code, renamed", "README.md", "`src/main.cpp`", "`src/start.cpp`",
     "README.md:7: `src/start.cpp`: there is no such file or folder"),
    ("a count of presets the presets file does not give", "README.md", "Two presets", "Three presets",
     'README.md:7: "Three presets": CMakePresets.json has 2 configure presets'),
    # Spelled in two parts, so that the repository's own check does not read them here.
    ("a remark about the code's past", "src/main.cpp", "Why it starts so", "Why it has " "always started so",
     'src/main.cpp:1: "has ' 'always": a remark about the past, which git keeps'),
]


def spelled(text):
    return text.replace("DOCS/", "docs/").replace("README_MD", "README")


def check(files):
    with tempfile.TemporaryDirectory(prefix="tessalune-check-links-") as root:
        for name, text in files.items():
            path = os.path.join(root, spelled(name))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as file:
                file.write(spelled(textwrap.dedent(text)))
        return subprocess.run([CHECKER, root], capture_output=True, text=True, check=False)


class CheckLinksTest(unittest.TestCase):
    def test_the_fixture_as_written_points_everywhere(self):
        result = check(FIXTURE)
        self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_each_broken_reference_is_named_by_its_file_and_line(self):
        for what, name, before, after, finding in BROKEN:
            with self.subTest(what):
                self.assertIn(before, FIXTURE[name])
                files = dict(FIXTURE, **{name: FIXTURE[name].replace(before, after, 1)})
                result = check(files)
                self.assertEqual((result.returncode, result.stderr.splitlines()), (1, [f"check-links: {spelled(finding)}"]))


if __name__ == "__main__":
    unittest.main()
