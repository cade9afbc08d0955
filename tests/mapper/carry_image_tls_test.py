"""The build step that writes a carried image's thread-local start values into a linked program
(cmake/carry_image_tls.py), run on copies of what this build linked: mapper_tests.exe, which
carries memory_tls.dll's values, with its link map, and where Microsoft's SDK was restored,
tessalune_microsoft_loader.exe with Microsoft's loader."""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

STEP = os.environ["TESSALUNE_TEST_STEP"]
PROGRAM = os.environ["TESSALUNE_TEST_PROGRAM"]
PROGRAM_MAP = os.environ["TESSALUNE_TEST_MAP"]
IMAGE = os.environ["TESSALUNE_TEST_IMAGE"]
IMAGE_WITHOUT_TLS = os.environ["TESSALUNE_TEST_IMAGE_WITHOUT_TLS"]
MICROSOFT_PROGRAM = os.environ.get("TESSALUNE_TEST_MICROSOFT_PROGRAM", "")
MICROSOFT_MAP = os.environ.get("TESSALUNE_TEST_MICROSOFT_MAP", "")
MICROSOFT_IMAGE = os.environ.get("TESSALUNE_TEST_MICROSOFT_IMAGE", "")
# The room as the build names and sizes it (cmake/image_tls_room.cmake): the start marker and the
# region after it.
ROOM_SYMBOL = os.environ["TESSALUNE_TEST_ROOM_SYMBOL"]
ROOM = int(os.environ["TESSALUNE_TEST_ROOM_SIZE"])

sys.path.insert(0, os.path.dirname(STEP))
from carry_image_tls import PeFile  # noqa: E402  (where the fixtures' bytes lie, read as the step reads them)

# memory_tls.dll's start values as tls_dll.cpp declares them and GNU ld lays them out: its start
# marker, its value (0x5EED0000CAFE0001) at offset 8, its epoch (INT_MIN) at offset 16, then zero to the
# end of the room.
MEMORY_TLS_VALUES = bytes.fromhex("0000000000000000" "0100feca0000ed5e" "0000008000000000") + bytes(ROOM - 24)
# Microsoft's loader's: its runtime's epoch (INT_MIN) at offset 4.
MICROSOFT_VALUES = bytes.fromhex("0000000000000080") + bytes(ROOM - 8)
JUNK_CHECKSUM = 0x0BADC0DE


def read(path):
    with open(path, "rb") as file:
        return bytearray(file.read())


def write(path, data):
    with open(path, "wb") as file:
        file.write(data)


def template_offset(data):
    """The file offset of a program's or image's TLS template, and the directory's file offset."""
    pe = PeFile(bytes(data), "fixture")
    rva = pe.directory(9)[0]
    directory = pe.file_offset(rva, 40, "the TLS directory")
    start = struct.unpack_from("<Q", data, directory)[0] - pe.image_base
    return pe.file_offset(start, 1, "the TLS template"), directory


def checksum_offset(data):
    return PeFile(bytes(data), "fixture").checksum_offset


def pe_checksum(data):
    """The PE checksum as Windows' CheckSumMappedFile defines it: the file's 16-bit words, the
    checksum field left out, added with each carry folded straight back in, plus the file's length."""
    skip = checksum_offset(data)
    padded = bytes(data[:skip]) + bytes(4) + bytes(data[skip + 4:]) + bytes(len(data) % 2)
    total = 0
    for word, in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def section_header_of(data, offset):
    """The file offset of the header of the section whose file data holds offset."""
    pe_offset = struct.unpack_from("<I", data, 0x3C)[0]
    count, = struct.unpack_from("<H", data, pe_offset + 6)
    table = pe_offset + 24 + struct.unpack_from("<H", data, pe_offset + 20)[0]
    for header in range(table, table + 40 * count, 40):
        raw_size, raw_offset = struct.unpack_from("<II", data, header + 16)
        if raw_offset <= offset < raw_offset + raw_size:
            return header
    raise AssertionError("no section holds that offset")


class CarryImageTls(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="carry-image-tls-")
        self.addCleanup(shutil.rmtree, self.folder)

    def copy(self, source, name=None):
        path = os.path.join(self.folder, name or os.path.basename(source))
        shutil.copyfile(source, path)
        return path

    def fresh(self, program):
        """A copy of a linked program as the link left it, its marker and room still zero, with a junk
        checksum for the step to mend."""
        data = read(program)
        offset, _ = template_offset(data)
        data[offset:offset + ROOM] = bytes(ROOM)
        struct.pack_into("<I", data, checksum_offset(data), JUNK_CHECKSUM)
        path = os.path.join(self.folder, "fresh-" + os.path.basename(program))
        write(path, data)
        return path

    def run_step(self, program, image, map_path=PROGRAM_MAP):
        return subprocess.run(
            [sys.executable, STEP, "--image", image, "--map", map_path, "--room", ROOM_SYMBOL, program],
            capture_output=True, text=True, check=False)

    def expect_carried(self, fresh, program, values):
        """The program is the fresh copy with these values over its marker and room, and the checksum
        of the result; nothing else changed."""
        data = read(program)
        offset, _ = template_offset(data)
        self.assertEqual(bytes(data[offset:offset + ROOM]), values)
        checksum = checksum_offset(data)
        self.assertEqual(struct.unpack_from("<I", data, checksum)[0], pe_checksum(data))
        for start, end in sorted([(offset, offset + ROOM), (checksum, checksum + 4)], reverse=True):
            del data[start:end]
            del fresh[start:end]
        self.assertEqual(data, fresh)

    def test_a_fresh_link_gets_the_start_values_and_a_mended_checksum_and_a_second_run_changes_nothing(self):
        program = self.fresh(PROGRAM)
        fresh = read(program)
        self.assertEqual(self.run_step(program, IMAGE).returncode, 0)
        self.expect_carried(fresh, program, MEMORY_TLS_VALUES)
        self.assertEqual(read(program), read(PROGRAM), "the build's program went through the same step")
        again = self.run_step(program, IMAGE)
        self.assertEqual((again.returncode, again.stderr), (0, ""))
        self.assertEqual(read(program), read(PROGRAM))

    def test_an_image_without_thread_local_data_leaves_the_room_zero(self):
        program = self.fresh(PROGRAM)
        before = read(program)
        self.assertEqual(self.run_step(program, IMAGE_WITHOUT_TLS).returncode, 0)
        self.assertEqual(read(program), before)

    @unittest.skipUnless(MICROSOFT_PROGRAM, "Microsoft's WebView2 SDK was not restored")
    def test_microsofts_loader_puts_its_epoch_at_offset_four(self):
        program = self.fresh(MICROSOFT_PROGRAM)
        fresh = read(program)
        self.assertEqual(self.run_step(program, MICROSOFT_IMAGE, MICROSOFT_MAP).returncode, 0)
        self.expect_carried(fresh, program, MICROSOFT_VALUES)
        self.assertEqual(read(program), read(MICROSOFT_PROGRAM))

    def test_what_cannot_be_carried_stops_the_build_with_one_line_and_leaves_no_program(self):
        image = read(IMAGE)
        template, directory = template_offset(image)
        with open(PROGRAM_MAP, encoding="utf-8") as file:
            program_map = file.read()

        def changed_image(name, change):
            data = bytearray(image)
            change(data)
            path = os.path.join(self.folder, name + ".dll")
            write(path, data)
            return path, PROGRAM_MAP

        def changed_map(name, pattern, replacement):
            text, count = re.subn(pattern, replacement, program_map, flags=re.MULTILINE)
            self.assertEqual(count, 1, pattern)
            path = os.path.join(self.folder, name + ".map")
            write(path, text.encode())
            return IMAGE, path

        def room_moved(found):
            address = int(found[2], 16) + 8
            return f"{found[1]}*fill*         {found[2]}        0x8 \n{found[1]}.tls$AAB       0x{address:016x}"

        cases = [
            ("a zero fill too large",
             changed_image("large", lambda d: struct.pack_into("<I", d, directory + 32, 0x10000)),
             "its 65560 bytes of thread-local data do not fit the 64 the program keeps for them"),
            ("a page alignment",
             changed_image("aligned", lambda d: struct.pack_into("<I", d, directory + 36, 0x00D00000)),
             "its thread-local data needs 4096-byte alignment, more than the 16 the program can give"),
            ("a template that cannot be read",
             changed_image("unreadable", lambda d: struct.pack_into("<I", d, section_header_of(d, template) + 36, 0x40)),
             "is not in a readable section"),
            ("a room after padding", changed_map("padded", r"^( )\.tls\$AAB\s+(0x[0-9a-f]+)", room_moved),
             "does not follow the start marker: *fill* lies between them"),
            ("no room in the link", changed_map("roomless", re.escape(ROOM_SYMBOL) + "$", "somethingElse"),
             f"has no {ROOM_SYMBOL} in the link map"),
            ("a marker that is not the template's start",
             changed_map("moved", r"(0x[0-9a-f]+)(\s+_tls_start)$", lambda f: f"0x{int(f[1], 16) + 16:016x}{f[2]}"),
             "_tls_start is at"),
        ]
        for name, (image_path, map_path), reason in cases:
            with self.subTest(name):
                program = self.fresh(PROGRAM)
                result = self.run_step(program, image_path, map_path)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(image_path, result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertFalse(os.path.exists(program), "no program is left to refuse its image at run time")

    def test_a_program_that_carries_other_values_is_not_overwritten(self):
        # Already carrying memory_tls.dll's values: another image's are not written over them.
        program = self.copy(PROGRAM)
        image = read(IMAGE)
        template, _ = template_offset(image)
        image[template + 9] ^= 0x40
        other = os.path.join(self.folder, "other.dll")
        write(other, image)
        result = self.run_step(program, other)
        self.assertEqual(result.returncode, 1)
        self.assertIn("hold bytes that are neither zero nor these start values", result.stderr)


if __name__ == "__main__":
    unittest.main()
