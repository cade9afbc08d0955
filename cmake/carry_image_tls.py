#!/usr/bin/env python3
"""Writes the start values of a carried image's static thread-local data into a linked program's own
TLS template, right after the link and before anything signs the program.

  carry_image_tls.py --image DLL --map LINK_MAP --room SYMBOL PROGRAM

A program cannot give an image it maps from memory a TLS index of its own; its mapper
(mapper/image_threads.cpp) gives the image the program's index, and so the image's code reads
its variables at the start of the program's block in every thread. The system fills each thread's
block from the program's template, so the template must begin with the image's start values. It
begins with mingw-w64's start marker (_tls_start: 8 zero bytes in section .tls of the C runtime's
tlssup.o, used only for its address), and the program puts its room (SYMBOL, in .tls$AAB) right
after it: the build names the room (cmake/image_tls_room.cmake), and its size is what the link gave
it. No section order can place bytes inside the marker, and Microsoft's loader keeps its epoch at
offset 4, so this step writes them into the linked file.

It proves the layout from the link map of the very link (the marker is where the TLS directory says
the template starts, the room follows it with no byte between, both lie inside the template), takes
only bytes that are still zero from the link or already hold these values, writes the image's
template and zero fill there, zeroes the rest of the room and updates the PE checksum. An image
without thread-local data leaves the room zero. Anything it cannot prove, or start values that
cannot be placed (too large, aligned beyond 16, a template not in readable data), is one line on
standard error naming the image and the reason, and status 1; the program file is removed then, so
that no program that would refuse its image at run time is left behind.
"""
import argparse
import os
import re
import struct
import sys

MARKER_SYMBOL = "_tls_start"
BLOCK_ALIGNMENT = 16  # each thread's block comes from the process heap
TLS_DIRECTORY = 9
MARKERS_SIZE = 8  # a C runtime's TLS data with nothing but its two markers: zero bytes, padded

SECTION_READ = 0x40000000
SECTION_WRITE = 0x80000000


class Refusal(Exception):
    pass


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


class PeFile:
    """The headers of a PE32+ x64 file and its sections, enough to find data by rva."""

    def __init__(self, data, what):
        self.data = data
        self.what = what
        if len(data) < 0x40 or data[:2] != b"MZ":
            raise Refusal(f"{what} is not a PE file")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if pe + 24 > len(data) or data[pe:pe + 4] != b"PE\0\0":
            raise Refusal(f"{what} has no PE signature")
        machine, section_count = struct.unpack_from("<HH", data, pe + 4)
        optional_size = struct.unpack_from("<H", data, pe + 20)[0]
        self.optional = pe + 24
        if machine != 0x8664 or optional_size < 112 or struct.unpack_from("<H", data, self.optional)[0] != 0x20B:
            raise Refusal(f"{what} is not a PE32+ x64 image")
        self.image_base = struct.unpack_from("<Q", data, self.optional + 24)[0]
        section_alignment = struct.unpack_from("<I", data, self.optional + 32)[0]
        self.image_size = struct.unpack_from("<I", data, self.optional + 56)[0]
        self.directory_count = min(struct.unpack_from("<I", data, self.optional + 108)[0], 16)
        self.checksum_offset = self.optional + 64
        self.sections = []
        table = self.optional + optional_size
        for i in range(section_count):
            header = table + 40 * i
            if header + 40 > len(data):
                raise Refusal(f"{what} has a section table that runs past the end of the file")
            virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", data, header + 8)
            characteristics = struct.unpack_from("<I", data, header + 36)[0]
            extent = virtual_size or raw_size
            self.sections.append({
                "name": data[header:header + 8].rstrip(b"\0").decode("ascii", "replace"),
                "rva": rva,
                "size": min(align_up(extent, section_alignment or 1), max(self.image_size - rva, 0)),
                "file_size": min(raw_size, extent),
                "file_offset": raw_offset,
                "characteristics": characteristics,
            })

    def directory(self, index):
        if index >= self.directory_count:
            return 0, 0
        return struct.unpack_from("<II", self.data, self.optional + 112 + 8 * index)

    def section_of(self, rva, size):
        for section in self.sections:
            if section["rva"] <= rva and rva + size <= section["rva"] + section["size"]:
                return section
        return None

    def file_offset(self, rva, size, what):
        """Where the file holds the image's bytes [rva, rva + size)."""
        for section in self.sections:
            if section["rva"] <= rva and rva + size <= section["rva"] + section["file_size"]:
                offset = section["file_offset"] + rva - section["rva"]
                if offset + size <= len(self.data):
                    return offset
        raise Refusal(f"{what} at rva {rva:#x} lies outside the data of {self.what}")

    def rva_of(self, address, what):
        if not self.image_base <= address < self.image_base + self.image_size:
            raise Refusal(f"{what} at address {address:#x} lies outside {self.what}")
        return address - self.image_base

    def tls_directory(self):
        """(template start, template end, index address, zero fill, characteristics), or None."""
        rva, size = self.directory(TLS_DIRECTORY)
        if rva == 0 or size == 0:
            return None
        offset = self.file_offset(rva, 40, "the TLS directory")
        start, end, index, _callbacks, zero_fill, characteristics = struct.unpack_from("<QQQQII", self.data, offset)
        return start, end, index, zero_fill, characteristics


def image_start_values(image):
    """The bytes every thread's block must begin with for the image, and their alignment; None when
    its TLS data is the C runtime's markers alone, which nothing reads (as the mapper sees it)."""
    directory = image.tls_directory()
    if directory is None:
        return None
    start, end, index, zero_fill, characteristics = directory
    if end < start:
        raise Refusal("its TLS data ends before it starts")
    template = b""
    template_rva = 0
    if end != start:
        template_rva = image.rva_of(start, "its TLS template")
        offset = image.file_offset(template_rva, end - start, "its TLS template")
        template = image.data[offset:offset + end - start]
    if zero_fill == 0 and len(template) <= MARKERS_SIZE and not any(template):
        return None
    if template:
        section = image.section_of(template_rva, len(template))
        if section is None or not section["characteristics"] & (SECTION_READ | SECTION_WRITE):
            raise Refusal(f"its TLS template at rva {template_rva:#x} is not in a readable section")
    field = characteristics >> 20 & 0xF
    if field == 0xF:
        raise Refusal(f"its TLS alignment field {field:#x} is not valid")
    alignment = 1 if field == 0 else 1 << (field - 1)
    index_rva = image.rva_of(index, "its TLS index")
    section = image.section_of(index_rva, 4)
    if section is None or not section["characteristics"] & SECTION_WRITE:
        raise Refusal(f"its TLS index at rva {index_rva:#x} is not in writable data")
    return template + bytes(zero_fill), alignment


# An input section in a GNU ld map: " NAME  0xADDRESS  0xSIZE [FILE]", its name alone on a line of
# its own when it is long; "*fill*" is padding the linker put between input sections.
INPUT_SECTION = re.compile(r"^ (\S+)(?:\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)(?:\s+(.*))?)?$")
ADDRESS_AND_SIZE = re.compile(r"^\s+0x([0-9a-fA-F]+)\s+0x([0-9a-fA-F]+)(?:\s+(.*))?$")
SYMBOL = re.compile(r"^\s+0x([0-9a-fA-F]+)\s+(\S+)$")


def tls_input_sections(map_text):
    """The input sections of the output section .tls, in address order, each with its symbols."""
    lines = map_text.splitlines()
    try:
        first = next(i for i, line in enumerate(lines) if re.match(r"^\.tls\s", line))
    except StopIteration:
        raise Refusal("the link map has no .tls section") from None
    entries = []
    pending = None
    for line in lines[first + 1:]:
        if line and not line[0].isspace():
            break  # the next output section
        if pending is not None:
            found = ADDRESS_AND_SIZE.match(line)
            if found:
                entries.append({"name": pending, "address": int(found[1], 16), "size": int(found[2], 16),
                                "origin": found[3] or "", "symbols": {}})
            pending = None
            continue
        found = INPUT_SECTION.match(line)
        if found and not found[1].startswith("*("):
            if found[2] is None:
                pending = found[1]
            else:
                entries.append({"name": found[1], "address": int(found[2], 16), "size": int(found[3], 16),
                                "origin": found[4] or "", "symbols": {}})
            continue
        found = SYMBOL.match(line)
        if found and entries and "=" not in line:
            entries[-1]["symbols"][found[2]] = int(found[1], 16)
    return entries


def room_of(map_text, room_symbol, template_start, template_end):
    """The start marker and the room after it, as the link laid them out: their size from the start
    of the template. Refuses any other layout."""
    entries = [entry for entry in tls_input_sections(map_text) if entry["size"] > 0]

    def holding(symbol):
        return next((i for i, entry in enumerate(entries) if symbol in entry["symbols"]), None)

    marker = holding(MARKER_SYMBOL)
    room = holding(room_symbol)
    if marker is None or room is None:
        missing = MARKER_SYMBOL if marker is None else room_symbol
        raise Refusal(f"the program's TLS template has no {missing} in the link map: it links no room for an "
                      "image's thread-local data")
    found = entries[marker]["symbols"][MARKER_SYMBOL]
    if not found == entries[marker]["address"] == template_start:
        raise Refusal(f"{MARKER_SYMBOL} is at {found:#x}, but the program's TLS template starts at "
                      f"{template_start:#x}")
    room_start = template_start + entries[marker]["size"]
    if room != marker + 1 or not entries[room]["symbols"][room_symbol] == entries[room]["address"] == room_start:
        between = entries[marker + 1] if marker + 1 < len(entries) else None
        what = f"{between['name']} {between['origin']}".strip() if between and room != marker + 1 else "a gap"
        raise Refusal(f"the room ({room_symbol}) does not follow the start marker: {what} lies between them")
    end = entries[room]["address"] + entries[room]["size"]
    if end > template_end:
        raise Refusal(f"the room ({room_symbol}) runs past the end of the program's TLS template")
    return entries[marker]["size"], end - template_start


def pe_checksum(data, checksum_offset):
    words = bytearray(data)
    words[checksum_offset:checksum_offset + 4] = bytes(4)
    if len(words) % 2:
        words.append(0)
    total = sum(memoryview(words).cast("H"))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def carry(program_path, map_path, image_path, room_symbol):
    with open(image_path, "rb") as file:
        image = PeFile(file.read(), os.path.basename(image_path))
    values = image_start_values(image)
    with open(program_path, "rb") as file:
        data = bytearray(file.read())
    program = PeFile(bytes(data), os.path.basename(program_path))
    directory = program.tls_directory()
    if directory is None:
        raise Refusal("the program has no TLS directory")
    start, end = directory[0], directory[1]
    with open(map_path, encoding="utf-8", errors="replace") as file:
        marker_size, room_size = room_of(file.read(), room_symbol, start, end)
    wanted = bytes(room_size)
    if values is not None:
        start_values, alignment = values
        if len(start_values) > room_size:
            raise Refusal(f"its {len(start_values)} bytes of thread-local data do not fit the {room_size} the "
                          "program keeps for them")
        if alignment > BLOCK_ALIGNMENT:
            raise Refusal(f"its thread-local data needs {alignment}-byte alignment, more than the {BLOCK_ALIGNMENT} "
                          "the program can give")
        wanted = start_values + bytes(room_size - len(start_values))
    offset = program.file_offset(program.rva_of(start, "the TLS template"), room_size, "the TLS template")
    held = bytes(data[offset:offset + room_size])
    if any(held) and held != wanted:
        raise Refusal(f"the program's start marker ({marker_size} bytes) and room hold bytes that are neither zero "
                      "nor these start values")
    if held == wanted:
        return
    data[offset:offset + room_size] = wanted
    if struct.unpack_from("<I", data, program.checksum_offset)[0] != 0:
        struct.pack_into("<I", data, program.checksum_offset, pe_checksum(data, program.checksum_offset))
    temporary = program_path + ".tls-values"
    with open(temporary, "wb") as file:
        file.write(data)
    os.chmod(temporary, os.stat(program_path).st_mode)
    os.replace(temporary, program_path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--image", required=True, help="the DLL whose start values the program carries")
    parser.add_argument("--map", required=True, help="the link map of the program's link")
    parser.add_argument("--room", required=True, help="the symbol of the program's room for the values")
    parser.add_argument("program", help="the linked program, changed in place")
    arguments = parser.parse_args()
    try:
        carry(arguments.program, arguments.map, arguments.image, arguments.room)
    except (Refusal, OSError, struct.error) as refusal:
        reason = "a PE header runs past the end of its file" if isinstance(refusal, struct.error) else refusal
        print(f"error: {arguments.program}: the thread-local start values of {arguments.image} cannot be carried: "
              f"{reason}", file=sys.stderr)
        try:
            os.remove(arguments.program)
        except OSError:
            pass
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
