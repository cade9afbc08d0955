#include "browser_window/memory_module.h"

#include <windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessalune {
namespace {

using ::testing::StartsWith;
using Image = std::vector<std::uint8_t>;

Image readImage(const wchar_t* name) {
  wchar_t program[MAX_PATH];
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::ifstream in(std::filesystem::path(program).parent_path() / name, std::ios::binary);
  Image image{std::istreambuf_iterator<char>(in), {}};
  if (image.empty()) throw std::runtime_error("missing test image");
  return image;
}

template <typename T>
T get(const Image& image, std::size_t at) {
  T value;
  std::memcpy(&value, image.data() + at, sizeof value);
  return value;
}

template <typename T>
void put(Image& image, std::size_t at, T value) {
  std::memcpy(image.data() + at, &value, sizeof value);
}

// Where the PE headers keep what the tests look at or break.
struct Layout {
  explicit Layout(const Image& image)
      : pe(get<std::uint32_t>(image, 0x3C)),
        optional(pe + 24),
        sections(optional + get<std::uint16_t>(image, pe + 20)),
        sectionCount(get<std::uint16_t>(image, pe + 6)),
        base(reinterpret_cast<std::uint8_t*>(get<std::uint64_t>(image, optional + 24))),
        size(get<std::uint32_t>(image, optional + 56)) {}

  std::size_t fileOffset(const Image& image, std::uint32_t rva) const {
    for (std::size_t i = 0; i < sectionCount; ++i) {
      const std::size_t header = sections + 40 * i;
      const auto start = get<std::uint32_t>(image, header + 12);
      if (rva >= start && rva - start < get<std::uint32_t>(image, header + 16)) {
        return rva - start + get<std::uint32_t>(image, header + 20);
      }
    }
    throw std::runtime_error("rva outside the file");
  }
  std::uint32_t directoryRva(const Image& image, int index) const {
    return get<std::uint32_t>(image, optional + 112 + 8 * static_cast<std::size_t>(index));
  }

  std::size_t pe, optional, sections, sectionCount;
  std::uint8_t* base;
  std::uint32_t size;
};

bool isFree(const void* address) {
  MEMORY_BASIC_INFORMATION region;
  return VirtualQuery(address, &region, sizeof region) == sizeof region && region.State == MEM_FREE;
}

DWORD protectionAt(const void* address) {
  MEMORY_BASIC_INFORMATION region;
  VirtualQuery(address, &region, sizeof region);
  return region.Protect;
}

MemoryModule load(const Image& image) {
  auto loaded = MemoryModule::load(image);
  if (auto* reason = std::get_if<std::string>(&loaded)) throw std::runtime_error("load failed: " + *reason);
  return std::get<MemoryModule>(std::move(loaded));
}

template <typename Function>
Function exported(const MemoryModule& module, std::string_view name) {
  auto found = module.find(name);
  if (auto* reason = std::get_if<std::string>(&found)) throw std::runtime_error(*reason);
  return reinterpret_cast<Function>(reinterpret_cast<std::uintptr_t>(std::get<FARPROC>(found)));
}

std::string refusal(const Image& image) {
  auto loaded = MemoryModule::load(image);
  return std::holds_alternative<std::string>(loaded) ? std::get<std::string>(loaded) : "it loaded";
}

// Everything the sample DLL needs from its mapping, checked through its exports. Returns its base.
std::uint8_t* expectSampleWorks(const MemoryModule& module) {
  EXPECT_EQ(exported<int (*)(int, int)>(module, "sampleAdd")(2, 3), 5);
  EXPECT_EQ(exported<int (*)()>(module, "sampleConstructed")(), 1234) << "static constructors ran";
  EXPECT_EQ(exported<int (*)()>(module, "sampleCatch")(), 1) << "an exception was thrown and caught inside";
  int* const stored = exported<int* (*)()>(module, "sampleStoredTarget")();
  EXPECT_EQ(stored, exported<int* (*)()>(module, "sampleTargetAddress")()) << "relocations applied";
  EXPECT_EQ(*stored, 7);
  EXPECT_EQ(exported<unsigned long (*)(unsigned long)>(module, "sampleNetworkOrder")(0x01020304), 0x04030201u);
  EXPECT_EQ(exported<unsigned short (*)(unsigned short)>(module, "sampleNetworkOrderShort")(0x0102), 0x0201u);
  EXPECT_EQ(exported<DWORD (*)()>(module, "sampleProcessId")(), GetCurrentProcessId());
  EXPECT_TRUE(exported<BOOL (*)()>(module, "sampleTlsBeforeEntry")()) << "the TLS callback ran before the entry point";
  EXPECT_TRUE(exported<BOOL (*)()>(module, "sampleEntryGotImageBase")());
  EXPECT_EQ(reinterpret_cast<FARPROC>(exported<void (*)()>(module, "sampleTickCount")),
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount"));
  EXPECT_EQ(std::get<std::string>(module.find("sampleMissing")), "it exports no function sampleMissing");
  return static_cast<std::uint8_t*>(exported<void* (*)()>(module, "sampleImageBase")());
}

TEST(MemoryModule, MapsAtItsPreferredBaseWhenItIsFree) {
  const Image image = readImage(L"memory_sample.dll");
  const Layout layout(image);
  ASSERT_TRUE(isFree(layout.base));
  const MemoryModule module = load(image);
  EXPECT_EQ(expectSampleWorks(module), layout.base);
}

TEST(MemoryModule, RelocatesWhenItsPreferredBaseIsTaken) {
  const Image image = readImage(L"memory_sample.dll");
  const Layout layout(image);
  // Reserved for the rest of the process: the module must not get its preferred base.
  // cppcheck-suppress leakReturnValNotUsed
  ASSERT_EQ(VirtualAlloc(layout.base, 0x10000, MEM_RESERVE, PAGE_NOACCESS), layout.base);
  const MemoryModule module = load(image);
  EXPECT_NE(expectSampleWorks(module), layout.base);
}

TEST(MemoryModule, LeavesNoPageWritableAndExecutable) {
  const Image image = readImage(L"memory_sample.dll");
  const MemoryModule module = load(image);
  std::uint8_t* const base = expectSampleWorks(module);
  EXPECT_EQ(protectionAt(base), static_cast<DWORD>(PAGE_READONLY)) << "headers";
  EXPECT_EQ(protectionAt(reinterpret_cast<void*>(exported<void (*)()>(module, "sampleAdd"))),
            static_cast<DWORD>(PAGE_EXECUTE_READ));
  EXPECT_EQ(protectionAt(exported<int* (*)()>(module, "sampleTargetAddress")()), static_cast<DWORD>(PAGE_READWRITE));
  const std::uint8_t* const end = base + Layout(image).size;
  for (const std::uint8_t* at = base; at < end;) {
    MEMORY_BASIC_INFORMATION region;
    ASSERT_EQ(VirtualQuery(at, &region, sizeof region), sizeof region);
    EXPECT_EQ(region.Protect & (PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY), 0u) << "at offset " << at - base;
    at = static_cast<const std::uint8_t*>(region.BaseAddress) + region.RegionSize;
  }
}

TEST(MemoryModule, RefusedEntryPointIsDetachedAndReleased) {
  const Image image = readImage(L"memory_refusing.dll");
  const Layout layout(image);
  ASSERT_TRUE(isFree(layout.base));
  EXPECT_EQ(refusal(image), "its entry point refused to start");
  EXPECT_GT(GetEnvironmentVariableW(L"REFUSING_ENTRY_DETACHED", nullptr, 0), 0u);
  EXPECT_GT(GetEnvironmentVariableW(L"REFUSING_TLS_DETACHED", nullptr, 0), 0u);
  EXPECT_TRUE(isFree(layout.base)) << "its memory was released";
  DWORD64 imageBase = 0;
  const auto code = reinterpret_cast<DWORD64>(layout.base) + 0x1000;
  EXPECT_EQ(RtlLookupFunctionEntry(code, &imageBase, nullptr), nullptr) << "its function table was removed";
}

std::size_t replaceAll(Image& image, std::string_view from, std::string_view to) {
  const auto sameByte = [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); };
  std::size_t count = 0;
  for (auto at = image.begin(); (at = std::search(at, image.end(), from.begin(), from.end(), sameByte)) != image.end();
       ++count) {
    at = std::copy(to.begin(), to.end(), at);
  }
  return count;
}

TEST(MemoryModule, BrokenImagesAreRefusedWithTheirReasonAndLeaveNothingBehind) {
  const Image original = readImage(L"memory_sample.dll");
  const Layout layout(original);
  const std::string ordinalEight("\x08\0\0\0\0\0\0\x80", 8);
  const std::string ordinalBad("\x0F\x27\0\0\0\0\0\x80", 8);  // #9999
  struct Case {
    const char* name;
    std::function<void(Image&)> breakIt;
    std::string reason;  // what the reason starts with
  };
  const Case cases[] = {
      {"truncated", [](Image& image) { image.resize(0x200); }, "its headers of 0x"},
      {"bad e_lfanew", [](Image& image) { put<std::uint32_t>(image, 0x3C, 0x7FFFFFF0); },
       "its PE header at 0x7ffffff0 runs past the end of the file"},
      {"a section past the end",
       [&](Image& image) { put<std::uint32_t>(image, layout.sections + 20, static_cast<std::uint32_t>(image.size())); },
       "section .text at rva 0x1000 has data at file offset"},
      {"the wrong machine", [&](Image& image) { put<std::uint16_t>(image, layout.pe + 4, 0x14C); },
       "built for machine 0x14c, not x64"},
      {"an overflowing relocation block",
       [&](Image& image) {
         put<std::uint32_t>(image, layout.fileOffset(image, layout.directoryRva(image, 5)) + 4, 0xFFFFFFF0);
       },
       "relocation block at rva 0x"},
      {"a missing function",
       [](Image& image) { ASSERT_EQ(replaceAll(image, "GetCurrentProcessId", "GetCurrentProcessIx"), 1u); },
       "KERNEL32.dll has no function GetCurrentProcessIx"},
      {"a missing ordinal", [&](Image& image) { ASSERT_EQ(replaceAll(image, ordinalEight, ordinalBad), 2u); },
       "ws2_32.dll has no function #9999"},
      {"a missing library", [](Image& image) { ASSERT_EQ(replaceAll(image, "ws2_32.dll", "ws2_3x.dll"), 1u); },
       "library ws2_3x.dll could not be loaded: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = original;
    c.breakIt(image);
    EXPECT_THAT(refusal(image), StartsWith(c.reason));
    EXPECT_TRUE(isFree(layout.base)) << "its memory was released";
  }
}

TEST(MemoryModule, UnreachableForwardersAreReasons) {
  struct Case {
    const char* forwarder;
    std::string reason;
  };
  for (const Case& c : {Case{"kernel3x.GetTickCount",
                             "its export sampleTickCount forwards to kernel3x.dll, "
                             "which could not be loaded: "},
                        Case{"kernel32.GetTickCounx",
                             "its export sampleTickCount forwards to kernel32.dll, "
                             "which has no function GetTickCounx"}}) {
    Image image = readImage(L"memory_sample.dll");
    ASSERT_EQ(replaceAll(image, "kernel32.GetTickCount", c.forwarder), 1u);
    const MemoryModule module = load(image);
    EXPECT_THAT(std::get<std::string>(module.find("sampleTickCount")), StartsWith(c.reason));
    EXPECT_EQ(exported<int (*)(int, int)>(module, "sampleAdd")(1, 1), 2) << "the rest of it works";
  }
}

}  // namespace
}  // namespace tessalune
