#include "mapper/pe_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/files.h"

namespace tessalune {
namespace {

using ::testing::Contains;
using ::testing::Field;
using Bytes = std::vector<std::uint8_t>;

// A small PE32+ DLL written field by field, so that each case below changes one thing. Sections'
// data sit in the file at offsets other than their rvas: reading one for the other shows.
constexpr std::uint64_t imageBase = 0x180000000;
constexpr std::uint32_t imageSize = 0x6000;
constexpr std::size_t fileSize = 0x1200;
constexpr std::size_t peHeader = 0x80;
constexpr std::size_t fileHeader = peHeader + 4;
constexpr std::size_t optionalHeader = fileHeader + 20;
constexpr std::size_t dataDirectory(std::size_t index) { return optionalHeader + 112 + 8 * index; }
constexpr std::size_t sectionHeader(std::size_t index) { return optionalHeader + 240 + 40 * index; }

struct SectionLayout {
  const char* name;
  std::uint32_t rva, virtualSize, fileOffset, fileSize, characteristics;
};
constexpr SectionLayout layout[] = {
    {".text", 0x1000, 0x100, 0x400, 0x200, 0x60000020},   // code, execute + read
    {".rdata", 0x2000, 0x800, 0x600, 0x800, 0x40000040},  // read
    {".data", 0x3000, 0x200, 0xE00, 0x200, 0xC0000040},   // read + write
    {".bss", 0x4000, 0x100, 0, 0, 0xC0000080},            // read + write, no file data
    {".reloc", 0x5000, 0x20, 0x1000, 0x200, 0x42000040},  // read, discardable
};
enum : int { text, rdata, data, bss, reloc };

// Rvas of what the fixture holds.
constexpr std::uint32_t entry = 0x1000, tlsCallback = 0x1010;
constexpr std::uint32_t importTable = 0x2000, kernel32Lookup = 0x2100, ws2Lookup = 0x2120;
constexpr std::uint32_t kernel32Name = 0x2200, ws2Name = 0x2210, tickCountName = 0x2300, sleepName = 0x2320;
constexpr std::uint32_t exportTable = 0x2400, exportTableSize = 0x200, exportFunctions = 0x2440, exportNames = 0x2460,
                        exportOrdinals = 0x2480;
constexpr std::uint32_t exceptionTable = 0x2600, tlsDirectory = 0x2640, unwindInfo = 0x2700;
constexpr std::uint32_t kernel32Slots = 0x3000, ws2Slots = 0x3020;
constexpr std::uint32_t tlsTemplate = 0x3100, tlsIndex = 0x3110, tlsCallbacks = 0x3120, storedPointer = 0x3180;
constexpr std::uint32_t delayImportTable = 0x2740, delayNameTable = 0x2780, guardCheckPointer = 0x2790,
                        shlwapiName = 0x27A0, loadConfig = 0x2680;
constexpr std::uint32_t delayHandleSlot = 0x3040, delaySlots = 0x3050, securityCookie = 0x3060;
constexpr std::uint32_t relocationTable = 0x5000, relocationTableSize = 32;
constexpr std::uint64_t ordinalThunk = 0x8000000000000000;

std::size_t at(std::uint32_t rva) {
  for (const SectionLayout& section : layout) {
    if (rva >= section.rva && rva < section.rva + section.fileSize) return rva - section.rva + section.fileOffset;
  }
  throw std::logic_error("the fixture has no file data at that rva");
}

template <typename T>
void put(Bytes& image, std::size_t offset, T value) {
  std::memcpy(image.data() + offset, &value, sizeof value);
}

void putText(Bytes& image, std::size_t offset, std::string_view text) {
  std::memcpy(image.data() + offset, text.data(), text.size());
  image[offset + text.size()] = 0;
}

Bytes goodImage() {
  Bytes image(fileSize);
  put<std::uint16_t>(image, 0, 0x5A4D);
  put<std::uint32_t>(image, 0x3C, peHeader);
  put<std::uint32_t>(image, peHeader, 0x4550);
  put<std::uint16_t>(image, fileHeader, 0x8664);
  put<std::uint16_t>(image, fileHeader + 2, std::size(layout));
  put<std::uint16_t>(image, fileHeader + 16, 240);
  put<std::uint16_t>(image, fileHeader + 18, 0x2022);  // DLL, executable, large-address aware
  put<std::uint16_t>(image, optionalHeader, 0x20B);
  put<std::uint32_t>(image, optionalHeader + 16, entry);
  put<std::uint64_t>(image, optionalHeader + 24, imageBase);
  put<std::uint32_t>(image, optionalHeader + 32, 0x1000);
  put<std::uint32_t>(image, optionalHeader + 36, 0x200);
  put<std::uint32_t>(image, optionalHeader + 56, imageSize);
  put<std::uint32_t>(image, optionalHeader + 60, 0x400);
  put<std::uint32_t>(image, optionalHeader + 108, 16);
  const auto directory = [&](int index, std::uint32_t rva, std::uint32_t size) {
    put(image, dataDirectory(index), rva);
    put(image, dataDirectory(index) + 4, size);
  };
  directory(0, exportTable, exportTableSize);
  directory(1, importTable, 3 * 20);
  directory(3, exceptionTable, 12);
  directory(5, relocationTable, relocationTableSize);
  directory(9, tlsDirectory, 40);
  directory(10, loadConfig, 0x80);
  directory(13, delayImportTable, 64);
  for (int i = 0; i < static_cast<int>(std::size(layout)); ++i) {
    const SectionLayout& section = layout[i];
    std::memcpy(image.data() + sectionHeader(i), section.name, std::strlen(section.name));
    put(image, sectionHeader(i) + 8, section.virtualSize);
    put(image, sectionHeader(i) + 12, section.rva);
    put(image, sectionHeader(i) + 16, section.fileSize);
    put(image, sectionHeader(i) + 20, section.fileOffset);
    put(image, sectionHeader(i) + 36, section.characteristics);
  }
  image[at(entry)] = 0xC3;
  image[at(tlsCallback)] = 0xC3;

  const auto descriptor = [&](std::size_t index, std::uint32_t lookup, std::uint32_t name, std::uint32_t slots) {
    const std::size_t offset = at(importTable) + 20 * index;
    put(image, offset, lookup);
    put(image, offset + 12, name);
    put(image, offset + 16, slots);
  };
  descriptor(0, kernel32Lookup, kernel32Name, kernel32Slots);
  descriptor(1, ws2Lookup, ws2Name, ws2Slots);
  for (const std::uint32_t table : {kernel32Lookup, kernel32Slots}) {
    put<std::uint64_t>(image, at(table), tickCountName);
    put<std::uint64_t>(image, at(table) + 8, sleepName);
  }
  put<std::uint64_t>(image, at(ws2Lookup), ordinalThunk | 8);
  put<std::uint64_t>(image, at(ws2Slots), ordinalThunk | 8);
  putText(image, at(kernel32Name), "kernel32.dll");
  putText(image, at(ws2Name), "ws2_32.dll");
  putText(image, at(tickCountName) + 2, "GetTickCount");
  putText(image, at(sleepName) + 2, "Sleep");

  put<std::uint32_t>(image, at(exportTable) + 12, 0x2490);
  put<std::uint32_t>(image, at(exportTable) + 16, 1);
  put<std::uint32_t>(image, at(exportTable) + 20, 3);
  put<std::uint32_t>(image, at(exportTable) + 24, 3);
  put<std::uint32_t>(image, at(exportTable) + 28, exportFunctions);
  put<std::uint32_t>(image, at(exportTable) + 32, exportNames);
  put<std::uint32_t>(image, at(exportTable) + 36, exportOrdinals);
  putText(image, at(0x2490), "fixture.dll");
  const std::uint32_t functions[] = {entry, 0x24C0, 0x24E0};
  const std::uint32_t names[] = {0x24A0, 0x24A8, 0x24B0};
  for (std::size_t i = 0; i < 3; ++i) {
    put(image, at(exportFunctions) + 4 * i, functions[i]);
    put(image, at(exportNames) + 4 * i, names[i]);
    put<std::uint16_t>(image, at(exportOrdinals) + 2 * i, static_cast<std::uint16_t>(i));
  }
  putText(image, at(0x24A0), "alpha");
  putText(image, at(0x24A8), "beta");
  putText(image, at(0x24B0), "gamma");
  putText(image, at(0x24C0), "kernel32.GetTickCount");
  putText(image, at(0x24E0), "ws2_32.#9");

  put<std::uint32_t>(image, at(exceptionTable), entry);
  put<std::uint32_t>(image, at(exceptionTable) + 4, entry + 1);
  put<std::uint32_t>(image, at(exceptionTable) + 8, unwindInfo);
  put<std::uint32_t>(image, at(unwindInfo), 1);

  // The C runtime's markers: eight zero bytes of template.
  put<std::uint64_t>(image, at(tlsDirectory), imageBase + tlsTemplate);
  put<std::uint64_t>(image, at(tlsDirectory) + 8, imageBase + tlsTemplate + 8);
  put<std::uint64_t>(image, at(tlsDirectory) + 16, imageBase + tlsIndex);
  put<std::uint64_t>(image, at(tlsDirectory) + 24, imageBase + tlsCallbacks);
  put<std::uint64_t>(image, at(tlsCallbacks), imageBase + tlsCallback);
  put<std::uint64_t>(image, at(storedPointer), imageBase + entry);

  // One delay-loaded function, and the empty descriptor that ends the list.
  put<std::uint32_t>(image, at(delayImportTable), 1);  // rva-based
  put<std::uint32_t>(image, at(delayImportTable) + 4, shlwapiName);
  put<std::uint32_t>(image, at(delayImportTable) + 8, delayHandleSlot);
  put<std::uint32_t>(image, at(delayImportTable) + 12, delaySlots);
  put<std::uint32_t>(image, at(delayImportTable) + 16, delayNameTable);
  put<std::uint64_t>(image, at(delayNameTable), sleepName);
  putText(image, at(shlwapiName), "shlwapi.dll");

  // A load configuration as far as the guard's dispatch pointer.
  put<std::uint32_t>(image, at(loadConfig), 0x80);
  put<std::uint64_t>(image, at(loadConfig) + 0x58, imageBase + securityCookie);
  put<std::uint64_t>(image, at(loadConfig) + 0x70, imageBase + guardCheckPointer);

  // Every address stored in the image, in two blocks padded with absolute entries.
  const std::uint16_t relocations[] = {0x2000, 0, 16, 0, 0xA640, 0xA648, 0xA650, 0xA658,  // page, size, entries
                                       0x3000, 0, 16, 0, 0xA120, 0xA180, 0x0000, 0x0000};
  std::memcpy(image.data() + at(relocationTable), relocations, sizeof relocations);
  return image;
}

ImagePlan goodPlan() {
  ImagePlan plan;
  plan.preferredBase = imageBase;
  plan.imageSize = imageSize;
  plan.headersSize = 0x400;
  plan.sections = {{".text", 0x1000, 0x1000, 0x400, 0x100, PageAccess::executeRead},
                   {".rdata", 0x2000, 0x1000, 0x600, 0x800, PageAccess::readOnly},
                   {".data", 0x3000, 0x1000, 0xE00, 0x200, PageAccess::readWrite},
                   {".bss", 0x4000, 0x1000, 0, 0, PageAccess::readWrite},
                   {".reloc", 0x5000, 0x1000, 0x1000, 0x20, PageAccess::readOnly}};
  plan.relocations = {0x2640, 0x2648, 0x2650, 0x2658, tlsCallbacks, storedPointer};
  plan.imports = {{"kernel32.dll", {{kernel32Slots, "GetTickCount"}, {kernel32Slots + 8, "Sleep"}}},
                  {"ws2_32.dll", {{ws2Slots, std::uint16_t{8}}}},
                  {"shlwapi.dll", {{delaySlots, "Sleep"}}, delayHandleSlot}};
  plan.exceptionTable = exceptionTable;
  plan.exceptionEntries = 1;
  plan.tlsCallbacks = {tlsCallback};
  plan.entryPoint = entry;
  plan.exports = {{"alpha", entry},
                  {"beta", ExportForwarder{"kernel32.dll", "GetTickCount"}},
                  {"gamma", ExportForwarder{"ws2_32.dll", std::uint16_t{9}}}};
  return plan;
}

std::string reasonFor(const Bytes& image) {
  const auto planned = planImage(image);
  return std::holds_alternative<std::string>(planned) ? std::get<std::string>(planned) : "it was planned";
}

TEST(PeImage, PlansAGoodImage) {
  const auto planned = planImage(goodImage());
  ASSERT_TRUE(std::holds_alternative<ImagePlan>(planned)) << std::get<std::string>(planned);
  EXPECT_EQ(std::get<ImagePlan>(planned), goodPlan());
}

struct Damage {
  const char* what;
  std::function<void(Bytes&)> apply;
  std::string reason;
};

void expectRefused(const std::vector<Damage>& cases) {
  for (const Damage& damage : cases) {
    Bytes image = goodImage();
    damage.apply(image);
    EXPECT_EQ(reasonFor(image), damage.reason) << damage.what;
  }
}

template <typename T>
std::function<void(Bytes&)> set(std::size_t offset, T value) {
  return [=](Bytes& image) { put(image, offset, value); };
}

TEST(PeImage, RefusesBrokenHeaders) {
  expectRefused({
      {"empty", [](Bytes& image) { image.clear(); }, "it is 0 bytes long, too short for a DOS header"},
      {"cut inside the DOS header", [](Bytes& image) { image.resize(0x3F); },
       "it is 63 bytes long, too short for a DOS header"},
      {"cut inside the PE header", [](Bytes& image) { image.resize(0x90); },
       "its PE header at 0x80 runs past the end of the file (0x90 bytes)"},
      {"cut inside the optional header", [](Bytes& image) { image.resize(0x100); },
       "its optional header runs past the end of the file"},
      {"cut inside the headers", [](Bytes& image) { image.resize(0x300); },
       "its headers of 0x400 bytes run past the end of the file (0x300 bytes)"},
      {"no MZ", set<std::uint16_t>(0, 0x5A4E), "it has no MZ signature"},
      {"e_lfanew past the end", set<std::uint32_t>(0x3C, 0x11F0),
       "its PE header at 0x11f0 runs past the end of the file (0x1200 bytes)"},
      {"e_lfanew that wraps in 32 bits", set<std::uint32_t>(0x3C, 0xFFFFFFF0),
       "its PE header at 0xfffffff0 runs past the end of the file (0x1200 bytes)"},
      {"no PE signature", set<std::uint32_t>(peHeader, 0x4551), "it has no PE signature at 0x80"},
      {"32-bit machine", set<std::uint16_t>(fileHeader, 0x14C), "built for machine 0x14c, not x64"},
      {"ARM64 machine", set<std::uint16_t>(fileHeader, 0xAA64), "built for machine 0xaa64, not x64"},
      {"PE32", set<std::uint16_t>(optionalHeader, 0x10B), "it is a PE32 image, not PE32+"},
      {"unknown magic", set<std::uint16_t>(optionalHeader, 0x107), "its optional header magic 0x107 is not PE32+"},
      {"no optional header", set<std::uint16_t>(fileHeader + 16, 0), "it has no optional header"},
      {"short optional header", set<std::uint16_t>(fileHeader + 16, 100),
       "its optional header of 100 bytes is too short"},
      {"optional header without room for its directories", set<std::uint16_t>(fileHeader + 16, 112 + 8 * 15),
       "its optional header is too short for its 16 data directories"},
      {"an executable", set<std::uint16_t>(fileHeader + 18, 0x0022), "it is not a DLL"},
      {"section alignment not a power of two", set<std::uint32_t>(optionalHeader + 32, 0x1800),
       "its section alignment 0x1800 is not a power of two"},
      {"no section alignment", set<std::uint32_t>(optionalHeader + 32, 0),
       "its section alignment 0x0 is not a power of two"},
      {"image size zero", set<std::uint32_t>(optionalHeader + 56, 0), "its image size is zero"},
      {"image base at the top of the address space", set<std::uint64_t>(optionalHeader + 24, 0xFFFFFFFFFFFFF000),
       "its image base 0xfffffffffffff000 leaves no room for it"},
      {"headers past the file", set<std::uint32_t>(optionalHeader + 60, 0x2000),
       "its headers of 0x2000 bytes run past the end of the file (0x1200 bytes)"},
      {"headers too small for the section table", set<std::uint32_t>(optionalHeader + 60, 0x200),
       "its headers of 0x200 bytes do not hold its 5 section headers"},
      {"65535 sections", set<std::uint16_t>(fileHeader + 2, 0xFFFF),
       "its headers of 0x400 bytes do not hold its 65535 section headers"},
      {"a directory past the image", set<std::uint32_t>(dataDirectory(5) + 4, 0x1001),
       "its relocation table at rva 0x5000 runs past the image (0x6000 bytes)"},
      {"a directory whose end wraps in 32 bits",
       [](Bytes& image) {
         put<std::uint32_t>(image, dataDirectory(2), 0xFFFFFFF0);
         put<std::uint32_t>(image, dataDirectory(2) + 4, 0x20);
       },
       "its resource table at rva 0xfffffff0 runs past the image (0x6000 bytes)"},
  });
}

TEST(PeImage, RefusesBrokenSections) {
  expectRefused({
      {"data past the end of the file", set<std::uint32_t>(sectionHeader(data) + 20, 0x1100),
       "section .data at rva 0x3000 has data at file offset 0x1100 that runs past the end of the file (0x1200 bytes)"},
      {"file data whose end wraps in 32 bits", set<std::uint32_t>(sectionHeader(data) + 20, 0xFFFFFF00),
       "section .data at rva 0x3000 has data at file offset 0xffffff00 that runs past the end of the file (0x1200 "
       "bytes)"},
      {"a file cut inside the last section", [](Bytes& image) { image.resize(0x1010); },
       "section .reloc at rva 0x5000 has data at file offset 0x1000 that runs past the end of the file (0x1010 bytes)"},
      {"past the image", set<std::uint32_t>(sectionHeader(reloc) + 8, 0x1001),
       "section .reloc at rva 0x5000 runs past the image (0x6000 bytes)"},
      {"a virtual size that wraps in 32 bits", set<std::uint32_t>(sectionHeader(reloc) + 8, 0xFFFFF000),
       "section .reloc at rva 0x5000 runs past the image (0x6000 bytes)"},
      {"overlapping the one before", set<std::uint32_t>(sectionHeader(rdata) + 8, 0x1001),
       "section .data at rva 0x3000 overlaps the headers or the section before it"},
      {"inside the headers", set<std::uint32_t>(optionalHeader + 60, 0x1200),
       "section .text at rva 0x1000 overlaps the headers or the section before it"},
      {"out of order", set<std::uint32_t>(sectionHeader(bss) + 12, 0x2000),
       "section .bss at rva 0x2000 overlaps the headers or the section before it"},
      {"not aligned", set<std::uint32_t>(sectionHeader(bss) + 12, 0x4100),
       "section .bss at rva 0x4100 is not aligned to its section alignment 0x1000"},
      {"writable code", set<std::uint32_t>(sectionHeader(text) + 36, 0xE0000020),
       "section .text is both writable and executable"},
      {"executable data", set<std::uint32_t>(sectionHeader(data) + 36, 0xE0000040),
       "section .data is both writable and executable"},
      {"writable code with a name that is not text",
       [](Bytes& image) {
         put<std::uint64_t>(image, sectionHeader(text), 0x0A7478657401);
         put<std::uint32_t>(image, sectionHeader(text) + 36, 0xE0000020);
       },
       "section ?text? is both writable and executable"},
  });
}

TEST(PeImage, SubPageAlignmentOnlyWhereProtectionsNeedNoSharedPage) {
  Bytes lowAligned = goodImage();
  put<std::uint32_t>(lowAligned, optionalHeader + 32, 0x200);
  const auto planned = planImage(lowAligned);
  ASSERT_TRUE(std::holds_alternative<ImagePlan>(planned)) << std::get<std::string>(planned);
  EXPECT_EQ(std::get<ImagePlan>(planned).sections[0].size, 0x200u);

  expectRefused({
      {"code on the headers' page",
       [](Bytes& image) {
         put<std::uint32_t>(image, optionalHeader + 32, 0x200);
         put<std::uint32_t>(image, sectionHeader(text) + 12, 0x400);
       },
       "its section alignment 0x200 puts the headers and section .text on one page, and they need different "
       "protections"},
      {"data on the read-only data's page",
       [](Bytes& image) {
         put<std::uint32_t>(image, optionalHeader + 32, 0x200);
         put<std::uint32_t>(image, sectionHeader(data) + 12, 0x2800);
       },
       "its section alignment 0x200 puts section .rdata and section .data on one page, and they need different "
       "protections"},
  });
  // Neighbours that ask for the same protection may share a page.
  put<std::uint32_t>(lowAligned, sectionHeader(bss) + 12, 0x3200);
  EXPECT_EQ(reasonFor(lowAligned), "it was planned");
}

TEST(PeImage, RefusesBrokenRelocations) {
  const std::size_t firstBlock = at(relocationTable);
  const std::size_t secondBlock = firstBlock + 16;
  expectRefused({
      {"a block size that overflows the table", set<std::uint32_t>(secondBlock + 4, 0xFFFFFFF8),
       "relocation block at rva 0x5010 runs past the relocation table"},
      {"a block size one entry too long", set<std::uint32_t>(secondBlock + 4, 18),
       "relocation block at rva 0x5010 runs past the relocation table"},
      {"a block header cut by the table's end", set<std::uint32_t>(dataDirectory(5) + 4, 20),
       "relocation block at rva 0x5010 runs past the relocation table"},
      {"a block too short for its header", set<std::uint32_t>(firstBlock + 4, 4),
       "relocation block at rva 0x5000 has an invalid size 0x4"},
      {"a block of an odd size", set<std::uint32_t>(firstBlock + 4, 15),
       "relocation block at rva 0x5000 has an invalid size 0xf"},
      {"a 32-bit relocation", set<std::uint16_t>(firstBlock + 8, 0x3640),
       "relocation at rva 0x2640 has unsupported type 3"},
      {"an unknown type", set<std::uint16_t>(firstBlock + 8, 0xF640),
       "relocation at rva 0x2640 has unsupported type 15"},
      {"an address past the image", set<std::uint32_t>(secondBlock, 0x5FF0),
       "relocation at rva 0x6110 points past the image"},
      {"an address whose last bytes leave the image",
       [=](Bytes& image) {
         put<std::uint32_t>(image, secondBlock, 0x5000);
         put<std::uint16_t>(image, secondBlock + 8, 0xAFFC);
       },
       "relocation at rva 0x5ffc points past the image"},
      {"a page rva that wraps in 32 bits", set<std::uint32_t>(secondBlock, 0xFFFFFFF0),
       "relocation at rva 0x100000110 points past the image"},
      {"a table outside the file's data", set<std::uint32_t>(dataDirectory(5), 0x4000),
       "relocation table at rva 0x4000 lies outside the image's data"},
      {"a table longer than its section's data", set<std::uint32_t>(dataDirectory(5) + 4, 0x40),
       "relocation table at rva 0x5000 runs past its section"},
  });
}

TEST(PeImage, RelocationsStrippedMeansItCannotMove) {
  Bytes image = goodImage();
  put<std::uint16_t>(image, fileHeader + 18, 0x2023);
  const auto planned = planImage(image);
  ASSERT_TRUE(std::holds_alternative<ImagePlan>(planned));
  EXPECT_FALSE(std::get<ImagePlan>(planned).relocatable);
}

// DYNAMIC_BASE and HIGH_ENTROPY_VA, each read on its own from the optional header's DLL characteristics.
TEST(PeImage, ReadsWhetherItAsksForARandomBase) {
  struct Case {
    std::uint16_t characteristics;
    bool dynamicBase, highEntropy;
  };
  for (const Case& c :
       {Case{0x0160, true, true}, Case{0x0140, true, false}, Case{0x0120, false, true}, Case{0xFF9F, false, false}}) {
    Bytes image = goodImage();
    put<std::uint16_t>(image, optionalHeader + 70, c.characteristics);
    const ImagePlan plan = std::get<ImagePlan>(planImage(image));
    EXPECT_EQ(plan.dynamicBase, c.dynamicBase) << std::hex << c.characteristics;
    EXPECT_EQ(plan.highEntropy, c.highEntropy) << std::hex << c.characteristics;
  }
}

TEST(PeImage, RefusesBrokenImports) {
  const std::size_t ws2Descriptor = at(importTable) + 20;
  expectRefused({
      {"a name rva outside the image", set<std::uint64_t>(at(kernel32Lookup), 0x7FFF0000),
       "import hint of kernel32.dll at rva 0x7fff0000 lies outside the image's data"},
      {"a name in the zero-filled data", set<std::uint64_t>(at(kernel32Lookup), 0x4000),
       "import hint of kernel32.dll at rva 0x4000 lies outside the image's data"},
      {"a name cut by its section's end",
       [](Bytes& image) {
         put<std::uint64_t>(image, at(kernel32Lookup), 0x27F8);
         std::memset(image.data() + at(0x27F8), 'x', 8);
       },
       "import name of kernel32.dll at rva 0x27fa runs past its section"},
      {"an empty name", set<std::uint8_t>(at(sleepName) + 2, 0),
       "import name of kernel32.dll at rva 0x2322 is not a printable name"},
      {"a name that is not text", set<std::uint8_t>(at(sleepName) + 3, 0x07),
       "import name of kernel32.dll at rva 0x2322 is not a printable name"},
      {"a name thunk above 32 bits", set<std::uint64_t>(at(kernel32Lookup), 0x100002300),
       "import thunk 0x100002300 of kernel32.dll is neither a name nor an ordinal"},
      {"ordinal zero", set<std::uint64_t>(at(ws2Lookup), ordinalThunk),
       "import of #0 from ws2_32.dll is not a valid ordinal"},
      {"an ordinal above 16 bits", set<std::uint64_t>(at(ws2Lookup), ordinalThunk | 0x10000),
       "import of #65536 from ws2_32.dll is not a valid ordinal"},
      {"thunks that run off their section",
       [](Bytes& image) {
         put<std::uint32_t>(image, at(importTable), 0x27F8);
         put<std::uint64_t>(image, at(0x27F8), tickCountName);
       },
       "import thunk of kernel32.dll at rva 0x2800 lies outside the image's data"},
      {"a thunk table outside the image", set<std::uint32_t>(at(importTable), 0xFFFFFFF8),
       "import thunk of kernel32.dll at rva 0xfffffff8 lies outside the image's data"},
      {"an address table past the image", set<std::uint32_t>(ws2Descriptor + 16, 0x5FFC),
       "import address slot at rva 0x5ffc lies past the image"},
      {"a library name outside the image", set<std::uint32_t>(ws2Descriptor + 12, 0x9000),
       "import library name at rva 0x9000 lies outside the image's data"},
      {"a library name with a path", [](Bytes& image) { putText(image, at(ws2Name), "..\\a.dll"); },
       "import library name \"..\\a.dll\" is not a plain file name"},
      {"a library name with a drive", [](Bytes& image) { putText(image, at(ws2Name), "c:a.dll"); },
       "import library name \"c:a.dll\" is not a plain file name"},
      {"a library without an address table", set<std::uint32_t>(ws2Descriptor + 16, 0),
       "imports from ws2_32.dll have no address table"},
      {"descriptors with no end before their section's",
       [](Bytes& image) {
         put<std::uint32_t>(image, dataDirectory(1), 0x27E0);
         put<std::uint32_t>(image, dataDirectory(1) + 4, 20);
         put<std::uint32_t>(image, at(0x27E0) + 12, kernel32Name);
         put<std::uint32_t>(image, at(0x27E0) + 16, kernel32Slots);
       },
       "import descriptor at rva 0x27f4 runs past its section"},
  });
}

TEST(PeImage, ImportsWithoutALookupTableUseTheAddressTable) {
  Bytes image = goodImage();
  put<std::uint32_t>(image, at(importTable), 0);
  const auto planned = planImage(image);
  ASSERT_TRUE(std::holds_alternative<ImagePlan>(planned)) << std::get<std::string>(planned);
  EXPECT_EQ(std::get<ImagePlan>(planned).imports, goodPlan().imports);
}

void renameExport(Bytes& image, std::uint32_t index, std::string_view name) {
  const std::uint32_t rva = 0x2500 + 0x20 * index;
  putText(image, at(rva), name);
  put<std::uint32_t>(image, at(exportNames) + 4 * std::size_t{index}, rva);
}

TEST(PeImage, RefusesBrokenExports) {
  expectRefused({
      {"a directory cut by its section", set<std::uint32_t>(dataDirectory(0), 0x27F0),
       "export directory at rva 0x27f0 runs past its section"},
      {"names out of order", [](Bytes& image) { renameExport(image, 1, "zeta"); },
       "its export names are not sorted: \"gamma\" follows \"zeta\""},
      {"a name twice", [](Bytes& image) { renameExport(image, 1, "alpha"); },
       "its export names are not sorted: \"alpha\" follows \"alpha\""},
      {"names sorted without regard to case", [](Bytes& image) { renameExport(image, 0, "Zulu"); }, "it was planned"},
      {"a name outside the image", set<std::uint32_t>(at(exportNames) + 4, 0x7000),
       "export name at rva 0x7000 lies outside the image's data"},
      {"an ordinal index past the functions", set<std::uint16_t>(at(exportOrdinals) + 2, 3),
       "export \"beta\" refers to function 3 of 3"},
      {"a function past the image", set<std::uint32_t>(at(exportFunctions), imageSize),
       "export \"alpha\" at rva 0x6000 lies outside the image"},
      {"a function at rva zero", set<std::uint32_t>(at(exportFunctions), 0),
       "export \"alpha\" at rva 0x0 lies outside the image"},
      {"a huge function count", set<std::uint32_t>(at(exportTable) + 20, 0xFFFFFFFF),
       "export address table at rva 0x2440 runs past its section"},
      {"a huge name count", set<std::uint32_t>(at(exportTable) + 24, 0xFFFFFFFF),
       "export name table at rva 0x2460 runs past its section"},
      {"a name table outside the image", set<std::uint32_t>(at(exportTable) + 32, 0xFFFFFFFC),
       "export name table at rva 0xfffffffc lies outside the image's data"},
      {"an ordinal table cut by its section", set<std::uint32_t>(at(exportTable) + 36, 0x27FC),
       "export ordinal table at rva 0x27fc runs past its section"},
  });
}

TEST(PeImage, ReadsForwardersAndRefusesMalformedOnes) {
  struct Case {
    std::string text;
    std::optional<ExportForwarder> forwarder;  // none: refused
  };
  const Case cases[] = {
      {"kernel32.GetTickCount", ExportForwarder{"kernel32.dll", "GetTickCount"}},
      {"NTDLL.RtlAllocateHeap", ExportForwarder{"NTDLL.dll", "RtlAllocateHeap"}},
      {"ws2_32.#9", ExportForwarder{"ws2_32.dll", std::uint16_t{9}}},
      {"ws2_32.#65535", ExportForwarder{"ws2_32.dll", std::uint16_t{65535}}},
      {"api-ms-win-core-synch-l1-2-0.Sleep", ExportForwarder{"api-ms-win-core-synch-l1-2-0.dll", "Sleep"}},
      {"my.lib.Function", ExportForwarder{"my.lib.dll", "Function"}},
      {"kernel32", std::nullopt},
      {"kernel32.", std::nullopt},
      {".GetTickCount", std::nullopt},
      {"ws2_32.#", std::nullopt},
      {"ws2_32.#0", std::nullopt},
      {"ws2_32.#65536", std::nullopt},
      {"ws2_32.#99999999999", std::nullopt},
      {"ws2_32.#9a", std::nullopt},
      {"ws2_32.#-1", std::nullopt},
      {"..\\evil.Function", std::nullopt},
      {"c:evil.Function", std::nullopt},
      {"sub/evil.Function", std::nullopt},
  };
  for (const Case& c : cases) {
    Bytes image = goodImage();
    putText(image, at(0x2500), c.text);
    put<std::uint32_t>(image, at(exportFunctions) + 4, 0x2500);
    const auto planned = planImage(image);
    if (c.forwarder) {
      ASSERT_TRUE(std::holds_alternative<ImagePlan>(planned)) << c.text << ": " << std::get<std::string>(planned);
      EXPECT_EQ(std::get<ImagePlan>(planned).exports[1].target, ExportTarget(*c.forwarder)) << c.text;
    } else {
      EXPECT_EQ(reasonFor(image),
                "export \"beta\" forwards to \"" + c.text + "\", which is not LIB.Function or LIB.#ordinal");
    }
  }
}

TEST(PeImage, AFunctionJustOutsideTheExportTableIsNoForwarder) {
  Bytes image = goodImage();
  put<std::uint32_t>(image, dataDirectory(0) + 4, 0xC0);  // the table now ends where beta's text starts
  const auto planned = planImage(image);
  ASSERT_TRUE(std::holds_alternative<ImagePlan>(planned)) << std::get<std::string>(planned);
  EXPECT_EQ(std::get<ImagePlan>(planned).exports[1].target, ExportTarget(std::uint32_t{0x24C0}));
}

TEST(PeImage, RefusesBrokenExceptionTableTlsAndEntryPoint) {
  expectRefused({
      {"an exception table of a partial entry", set<std::uint32_t>(dataDirectory(3) + 4, 13),
       "its exception table of 0xd bytes is not a whole number of entries"},
      {"an exception entry ending past the image", set<std::uint32_t>(at(exceptionTable) + 4, imageSize + 1),
       "exception table entry at rva 0x2600 points outside the image"},
      {"an exception entry ending before it begins", set<std::uint32_t>(at(exceptionTable) + 4, entry),
       "exception table entry at rva 0x2600 points outside the image"},
      {"unwind data past the image", set<std::uint32_t>(at(exceptionTable) + 8, imageSize - 2),
       "exception table entry at rva 0x2600 points outside the image"},
      {"an exception table cut by its section", set<std::uint32_t>(dataDirectory(3), 0x27F8),
       "exception table at rva 0x27f8 runs past its section"},
      {"a TLS callback past the image", set<std::uint64_t>(at(tlsCallbacks), imageBase + imageSize),
       "TLS callback at address 0x180006000 lies outside the image"},
      {"a TLS callback below the image", set<std::uint64_t>(at(tlsCallbacks), 0x1010),
       "TLS callback at address 0x1010 lies outside the image"},
      {"a TLS callback in data", set<std::uint64_t>(at(tlsCallbacks), imageBase + storedPointer),
       "TLS callback at rva 0x3180 is not in its code"},
      {"a TLS callback list outside the image", set<std::uint64_t>(at(tlsDirectory) + 24, 0x10),
       "TLS callback list at address 0x10 lies outside the image"},
      {"a TLS callback list without an end",
       [](Bytes& image) {
         put<std::uint64_t>(image, at(tlsDirectory) + 24, imageBase + 0x31F8);
         put<std::uint64_t>(image, at(0x31F8), imageBase + tlsCallback);
       },
       "TLS callback list at rva 0x3200 lies outside the image's data"},
      {"TLS data that ends before it starts", set<std::uint64_t>(at(tlsDirectory) + 8, imageBase + tlsTemplate - 1),
       "its TLS data ends before it starts"},
      {"TLS data outside the image",
       [](Bytes& image) {
         put<std::uint64_t>(image, at(tlsDirectory), 0x1000);
         put<std::uint64_t>(image, at(tlsDirectory) + 8, 0x1008);
       },
       "TLS data at address 0x1000 lies outside the image"},
      {"a TLS directory cut by its section", set<std::uint32_t>(dataDirectory(9), 0x27F0),
       "TLS directory at rva 0x27f0 runs past its section"},
      {"an entry point in data", set<std::uint32_t>(optionalHeader + 16, storedPointer),
       "entry point at rva 0x3180 is not in its code"},
      {"an entry point past the image", set<std::uint32_t>(optionalHeader + 16, 0xFFFFFFFF),
       "entry point at rva 0xffffffff is not in its code"},
  });
}

// The C runtime's TLS directory spans its two markers and nothing else; beyond them is thread-local
// data, planned with what each thread's copy needs.
TEST(PeImage, PlansStaticThreadLocalDataBeyondTheRuntimeMarkers) {
  struct Case {
    const char* what = nullptr;
    std::uint64_t size = 0;
    std::uint8_t firstByte = 0;
    std::uint32_t zeroFill = 0;
    std::uint32_t characteristics = 0;
    std::optional<ImageTls> tls;
  };
  const Case cases[] = {
      {"no template", 0, 0, 0, 0, std::nullopt},
      {"the markers", 8, 0, 0, 0, std::nullopt},
      {"a marker without padding", 1, 0, 0, 0, std::nullopt},
      {"one more byte", 9, 0, 0, 0, ImageTls{tlsTemplate, 9, 0, tlsIndex, 1}},
      {"an initialised value", 8, 5, 0, 0, ImageTls{tlsTemplate, 8, 0, tlsIndex, 1}},
      {"only zero fill", 0, 0, 4, 0, ImageTls{tlsTemplate, 0, 4, tlsIndex, 1}},
      {"16-byte alignment", 8, 5, 0, 0x00500000, ImageTls{tlsTemplate, 8, 0, tlsIndex, 16}},
      {"page alignment", 8, 5, 0, 0x00D00000, ImageTls{tlsTemplate, 8, 0, tlsIndex, 4096}},
  };
  for (const Case& c : cases) {
    Bytes image = goodImage();
    put<std::uint64_t>(image, at(tlsDirectory) + 8, imageBase + tlsTemplate + c.size);
    put<std::uint32_t>(image, at(tlsDirectory) + 32, c.zeroFill);
    put<std::uint32_t>(image, at(tlsDirectory) + 36, c.characteristics);
    image[at(tlsTemplate)] = c.firstByte;
    const auto planned = planImage(image);
    ASSERT_TRUE(std::holds_alternative<ImagePlan>(planned)) << c.what << ": " << std::get<std::string>(planned);
    EXPECT_EQ(std::get<ImagePlan>(planned).tls, c.tls) << c.what;
  }
}

TEST(PeImage, RefusesBrokenThreadLocalDataDelayImportsAndLoadConfiguration) {
  const auto withData = [](const std::function<void(Bytes&)>& more) {
    return [more](Bytes& image) {
      image[at(tlsTemplate)] = 5;
      more(image);
    };
  };
  const std::size_t delay = at(delayImportTable);
  expectRefused({
      {"an invalid TLS alignment", withData(set<std::uint32_t>(at(tlsDirectory) + 36, 0x00F00000)),
       "its TLS alignment field 0xf is not valid"},
      {"a TLS index outside the image", withData(set<std::uint64_t>(at(tlsDirectory) + 16, 0x10)),
       "TLS index at address 0x10 lies outside the image"},
      {"a TLS index in read-only data", withData(set<std::uint64_t>(at(tlsDirectory) + 16, imageBase + 0x2000)),
       "TLS index at rva 0x2000 is not in writable data"},
      {"a TLS index on the last bytes of its section",
       withData(set<std::uint64_t>(at(tlsDirectory) + 16, imageBase + 0x3FFE)),
       "TLS index at rva 0x3ffe is not in writable data"},
      {"a huge template", set<std::uint64_t>(at(tlsDirectory) + 8, imageBase + tlsTemplate + 0x7FFFFFFF),
       "TLS data at rva 0x3100 runs past its section"},
      {"a template in a section that cannot be read", withData(set<std::uint32_t>(sectionHeader(data) + 36, 0x40)),
       "TLS template at rva 0x3100 is not in a readable section"},
      {"delay imports in the old format", set<std::uint32_t>(delay, 0),
       "its delay imports use the old address-based format"},
      {"a delay-loaded path", [](Bytes& image) { putText(image, at(shlwapiName), "C:\\x.dll"); },
       "delay import library name \"C:\\x.dll\" is not a plain file name"},
      {"a delay library name outside the image", set<std::uint32_t>(delay + 4, 0x7000),
       "delay import library name at rva 0x7000 lies outside the image's data"},
      {"no module handle slot", set<std::uint32_t>(delay + 8, 0),
       "delay imports from shlwapi.dll have their module handle slot outside the image"},
      {"a module handle slot past the image", set<std::uint32_t>(delay + 8, imageSize - 4),
       "delay imports from shlwapi.dll have their module handle slot outside the image"},
      {"no name table", set<std::uint32_t>(delay + 16, 0),
       "delay imports from shlwapi.dll have no address or name table"},
      {"no address table", set<std::uint32_t>(delay + 12, 0),
       "delay imports from shlwapi.dll have no address or name table"},
      {"a name table without an end",
       [=](Bytes& image) {
         put<std::uint32_t>(image, delay + 16, 0x27F8);
         put<std::uint64_t>(image, at(0x27F8), sleepName);
       },
       "delay import name of shlwapi.dll at rva 0x2800 lies outside the image's data"},
      {"a delay slot past the image", set<std::uint32_t>(delay + 12, imageSize - 4),
       "delay import slot at rva 0x5ffc lies past the image"},
      {"a delay import by ordinal 0", set<std::uint64_t>(at(delayNameTable), ordinalThunk),
       "import of #0 from shlwapi.dll is not a valid ordinal"},
      {"a delay descriptor list without an end",
       [=](Bytes& image) {
         std::memcpy(image.data() + at(0x27E0), image.data() + delay, 32);
         put<std::uint32_t>(image, dataDirectory(13), 0x27E0);
       },
       "delay import descriptor at rva 0x2800 lies outside the image's data"},
      {"a load configuration longer than its section",
       [](Bytes& image) {
         put<std::uint32_t>(image, at(0x27C0), 0x80);
         put<std::uint32_t>(image, dataDirectory(10), 0x27C0);
       },
       "load configuration at rva 0x27c0 runs past its section"},
      {"a load configuration size past its section", set<std::uint32_t>(at(loadConfig), 0x1000),
       "load configuration at rva 0x2680 runs past its section"},
      {"a security cookie outside the image", set<std::uint64_t>(at(loadConfig) + 0x58, 0x10),
       "security cookie at address 0x10 lies outside the image"},
      {"a security cookie in read-only data", set<std::uint64_t>(at(loadConfig) + 0x58, imageBase + 0x2000),
       "security cookie at rva 0x2000 is not in writable data"},
      {"a security cookie on the image's last bytes",
       set<std::uint64_t>(at(loadConfig) + 0x58, imageBase + imageSize - 4),
       "security cookie at rva 0x5ffc runs past the image"},
      {"a guard check pointer outside the image", set<std::uint64_t>(at(loadConfig) + 0x70, imageBase + imageSize),
       "guard check function pointer at address 0x180006000 lies outside the image"},
      {"a guard dispatch pointer outside the image", set<std::uint64_t>(at(loadConfig) + 0x78, 0x20),
       "guard dispatch function pointer at address 0x20 lies outside the image"},
  });
}

// A short load configuration ends before the fields it does not have: they are not read.
TEST(PeImage, ShortLoadConfigurationIsPlanned) {
  for (const std::uint32_t size : {0u, 4u, 0x40u, 0x5Cu, 0x60u}) {
    Bytes image = goodImage();
    put<std::uint32_t>(image, at(loadConfig), size);
    put<std::uint64_t>(image, at(loadConfig) + 0x58, size >= 0x60 ? imageBase + securityCookie : 0x10);
    put<std::uint64_t>(image, at(loadConfig) + 0x70, 0x10);
    EXPECT_EQ(reasonFor(image), "it was planned") << size;
  }
}

TEST(PeImage, AnImageNeedsNoneOfItsOptionalTables) {
  Bytes image = goodImage();
  for (const int directory : {0, 1, 3, 5, 9, 10, 13}) put<std::uint64_t>(image, dataDirectory(directory), 0);
  put<std::uint32_t>(image, optionalHeader + 16, 0);
  put<std::uint32_t>(image, optionalHeader + 108, 0);
  const auto planned = planImage(image);
  ASSERT_TRUE(std::holds_alternative<ImagePlan>(planned)) << std::get<std::string>(planned);
  ImagePlan expected = goodPlan();
  expected.relocations.clear();
  expected.imports.clear();
  expected.exceptionTable = expected.exceptionEntries = 0;
  expected.tlsCallbacks.clear();
  expected.entryPoint = 0;
  expected.exports.clear();
  EXPECT_EQ(std::get<ImagePlan>(planned), expected);
}

// Wherever the file ends, the parser either refuses it or, once every section's data is whole,
// plans it; it never reads past the end (the sanitizers watch).
TEST(PeImage, EveryTruncationIsRefusedUntilTheDataIsWhole) {
  const Bytes image = goodImage();
  const std::size_t whole = layout[reloc].fileOffset + layout[reloc].virtualSize;
  for (std::size_t size = 0; size <= image.size(); ++size) {
    const auto planned = planImage(std::span(image).first(size));
    EXPECT_EQ(std::holds_alternative<ImagePlan>(planned), size >= whole) << "cut at " << size;
  }
}

TEST(PeImage, FindsExportsByBinarySearch) {
  std::vector<ImageExport> exports;
  exports.reserve(1000);
  for (int i = 0; i < 1000; ++i) exports.push_back({"f" + std::to_string(100000 + 2 * i), std::uint32_t(i)});
  for (int i = 0; i < 1000; ++i) {
    const ExportTarget* found = findExport(exports, "f" + std::to_string(100000 + 2 * i));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, ExportTarget(std::uint32_t(i)));
    EXPECT_EQ(findExport(exports, "f" + std::to_string(100001 + 2 * i)), nullptr);
  }
  for (const char* missing : {"", "a", "f", "f1000000", "z", "f100000\x01"}) {
    EXPECT_EQ(findExport(exports, missing), nullptr) << missing;
  }
  EXPECT_EQ(findExport({}, "f100000"), nullptr);

  const ImagePlan plan = goodPlan();
  EXPECT_EQ(*findExport(plan.exports, "gamma"), ExportTarget(ExportForwarder{"ws2_32.dll", std::uint16_t{9}}));
  EXPECT_EQ(findExport(plan.exports, "Alpha"), nullptr) << "names are compared exactly";
}

// DLLs the cross toolchain built: the fixture above is only as good as its likeness to them.
class BuiltImage : public ::testing::Test {
 protected:
  static Bytes read(const char* name) {
    const std::filesystem::path path = std::filesystem::path(TESSALUNE_WINDOWS_BIN) / name;
    const std::optional<std::string> file = test::tryReadFile(path);
    if (!file) ADD_FAILURE() << "build the windows preset first: " << path;
    return file ? Bytes(file->begin(), file->end()) : Bytes{};
  }
  static ImagePlan plan(const char* name) {
    auto planned = planImage(read(name));
    if (auto* reason = std::get_if<std::string>(&planned)) ADD_FAILURE() << name << ": " << *reason;
    return std::holds_alternative<ImagePlan>(planned) ? std::get<ImagePlan>(std::move(planned)) : ImagePlan{};
  }
};

TEST_F(BuiltImage, SampleDllPlansItsImportsExportsAndCallbacks) {
  const ImagePlan sample = plan("memory_sample.dll");
  const auto ws2 = std::ranges::find(sample.imports, "ws2_32.dll", &ImportedLibrary::name);
  ASSERT_NE(ws2, sample.imports.end());
  ASSERT_EQ(ws2->functions.size(), 2u);
  EXPECT_EQ(ws2->functions[0].symbol, ImageSymbol(std::uint16_t{8}));
  EXPECT_EQ(ws2->functions[1].symbol, ImageSymbol(std::uint16_t{9}));
  EXPECT_EQ(ws2->functions[1].slot, ws2->functions[0].slot + 8);
  EXPECT_THAT(sample.imports, Contains(Field(&ImportedLibrary::name, "KERNEL32.dll")));
  const ExportTarget* forwarded = findExport(sample.exports, "sampleTickCount");
  ASSERT_NE(forwarded, nullptr);
  EXPECT_EQ(*forwarded, ExportTarget(ExportForwarder{"kernel32.dll", "GetTickCount"}));
  ASSERT_NE(findExport(sample.exports, "sampleAdd"), nullptr);
  EXPECT_TRUE(std::holds_alternative<std::uint32_t>(*findExport(sample.exports, "sampleAdd")));
  EXPECT_GE(sample.tlsCallbacks.size(), 3u) << "the C runtime's and the sample's own";
  EXPECT_FALSE(sample.relocations.empty());
  EXPECT_GT(sample.exceptionEntries, 0u);
  EXPECT_NE(sample.entryPoint, 0u);
  EXPECT_TRUE(
      std::ranges::none_of(sample.sections, [](const ImageSection& s) { return s.access == PageAccess::none; }));
}

TEST_F(BuiltImage, StandInLoaderExportsTheEnvironmentFunction) {
  const ImagePlan loader = plan("WebView2Loader.dll");
  const ExportTarget* function = findExport(loader.exports, "CreateCoreWebView2EnvironmentWithOptions");
  ASSERT_NE(function, nullptr);
  EXPECT_TRUE(std::holds_alternative<std::uint32_t>(*function));
}

// Microsoft's loader, as its headers describe it: thread-local data (its runtime's epoch, INT_MIN),
// two delay-loaded libraries, and a load configuration that passes the checks.
TEST(MicrosoftImage, PlansItsThreadLocalDataAndDelayLoadedImports) {
  if (std::string_view(TESSALUNE_MICROSOFT_LOADER).empty()) {
    GTEST_SKIP() << "Microsoft's WebView2 SDK cannot be used: " << TESSALUNE_MICROSOFT_LOADER_MISSING;
  }
  const Bytes image = test::readFileBytes(TESSALUNE_MICROSOFT_LOADER);
  const auto planned = planImage(image);
  ASSERT_TRUE(std::holds_alternative<ImagePlan>(planned)) << std::get<std::string>(planned);
  const ImagePlan& plan = std::get<ImagePlan>(planned);
  ASSERT_TRUE(plan.tls);
  EXPECT_EQ(plan.tls->templateSize + plan.tls->zeroFill, 8u);
  EXPECT_LE(plan.tls->alignment, 16u);
  const auto delayed = [](const ImportedLibrary& library) { return library.handleSlot != 0; };
  EXPECT_EQ(std::ranges::count_if(plan.imports, delayed), 2);
  EXPECT_THAT(plan.imports, Contains(Field(&ImportedLibrary::name, "ole32.dll")));
  EXPECT_NE(findExport(plan.exports, "CreateCoreWebView2EnvironmentWithOptions"), nullptr);
}

TEST_F(BuiltImage, ExecutableIsNotADll) {
  EXPECT_EQ(std::get<std::string>(planImage(read("tessalune.exe"))), "it is not a DLL");
}

}  // namespace
}  // namespace tessalune
