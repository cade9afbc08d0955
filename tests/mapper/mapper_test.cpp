#include "mapper/mapper.h"

#include <windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/hex.h"
#include "tests/mapper/mapping.h"

namespace tessalune {
namespace {

using test::exported;
using test::Image;
using test::isFree;
using test::Layout;
using test::load;
using test::put;
using test::readImage;
using test::refusal;
using ::testing::StartsWith;

DWORD protectionAt(const void* address) {
  MEMORY_BASIC_INFORMATION region;
  VirtualQuery(address, &region, sizeof region);
  return region.Protect;
}

// Everything the sample DLL needs from its mapping, checked through its exports. Returns its base.
std::uint8_t* expectSampleWorks(const Mapper& module) {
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

constexpr std::uint16_t highEntropyVa = 0x20, dynamicBase = 0x40;
constexpr std::uint64_t fourGiB = 0x100000000, eightTiB = 0x80000000000;

// The sample DLL with other DLL characteristics (GNU ld sets both DYNAMIC_BASE and HIGH_ENTROPY_VA).
Image sampleAsking(std::uint16_t characteristics) {
  Image image = readImage(L"memory_sample.dll");
  const Layout layout(image);
  EXPECT_EQ(test::get<std::uint16_t>(image, layout.optional + 70) & (highEntropyVa | dynamicBase),
            highEntropyVa | dynamicBase);
  put<std::uint16_t>(image, layout.optional + 70, characteristics);
  return image;
}

// Where the system's loader would put it: a 64 KiB-aligned base above 4 GiB, the image below top.
void expectRandomBase(std::uint64_t base, const Layout& layout, std::uint64_t top) {
  EXPECT_EQ(base % 0x10000, 0u) << hex(base);
  EXPECT_GE(base, fourGiB) << hex(base);
  EXPECT_LE(base + layout.size, top) << hex(base);
  EXPECT_NE(base, reinterpret_cast<std::uintptr_t>(layout.base)) << "its preferred base";
}

// An image that asks for a randomized base gets one, in the wide range when it handles a
// high-entropy address space and below 8 TiB when it does not, and runs there; its preferred base
// is not even tried.
TEST(Mapper, AnImageAskingForARandomBaseGetsOneInTheHighRange) {
  const std::uint64_t top = test::highestUserAddress() + 1;
  struct Case {
    const char* name;
    std::uint16_t characteristics;
    std::uint64_t top;
  };
  for (const Case& c : {Case{"high entropy", highEntropyVa | dynamicBase, top},
                        Case{"without high entropy", dynamicBase, std::min(top, eightTiB)}}) {
    SCOPED_TRACE(c.name);
    const Image image = sampleAsking(c.characteristics);
    const Layout layout(image);
    ASSERT_TRUE(isFree(layout.base));
    const Mapper module = load(image);
    expectRandomBase(reinterpret_cast<std::uintptr_t>(expectSampleWorks(module)), layout, c.top);
    EXPECT_TRUE(isFree(layout.base));
  }
}

// In each fresh process the sample DLL lands at a base of its own, and works there.
TEST(Mapper, EveryProcessMapsItAtADifferentRandomBase) {
  const Layout layout(readImage(L"memory_sample.dll"));
  const auto mappings = test::mapInFreshProcesses(L"mapped_base_probe.exe", L"memory_sample.dll", 5);
  std::set<std::uint64_t> bases;
  for (const test::ProbedMapping& mapping : mappings) {
    EXPECT_EQ(mapping.answer, "5,relocated") << hex(mapping.base);
    expectRandomBase(mapping.base, layout, test::highestUserAddress() + 1);
    bases.insert(mapping.base);
  }
  EXPECT_EQ(bases.size(), mappings.size()) << ::testing::PrintToString(bases);
}

// HIGH_ENTROPY_VA alone asks for nothing: the image keeps its preferred base where it can.
TEST(Mapper, WithoutDynamicBaseMapsAtItsPreferredBaseWhenItIsFree) {
  const Image image = sampleAsking(highEntropyVa);
  const Layout layout(image);
  ASSERT_TRUE(isFree(layout.base));
  const Mapper module = load(image);
  EXPECT_EQ(expectSampleWorks(module), layout.base);
}

TEST(Mapper, WithoutDynamicBaseRelocatesWhenItsPreferredBaseIsTaken) {
  const Image image = sampleAsking(highEntropyVa);
  const Layout layout(image);
  // Reserved for the rest of the process: the module must not get its preferred base.
  // cppcheck-suppress leakReturnValNotUsed
  ASSERT_EQ(VirtualAlloc(layout.base, 0x10000, MEM_RESERVE, PAGE_NOACCESS), layout.base);
  const Mapper module = load(image);
  EXPECT_NE(expectSampleWorks(module), layout.base);
}

// An image whose relocations were stripped cannot move, whatever it asks: its preferred base or nothing.
TEST(Mapper, AnImageWithoutRelocationsRunsOnlyAtItsPreferredBase) {
  Image image = readImage(L"memory_sample.dll");
  const Layout layout(image);
  put<std::uint16_t>(image, layout.pe + 22,
                     test::get<std::uint16_t>(image, layout.pe + 22) | IMAGE_FILE_RELOCS_STRIPPED);
  ASSERT_TRUE(isFree(layout.base));
  const Mapper module = load(image);
  EXPECT_EQ(expectSampleWorks(module), layout.base);
  EXPECT_EQ(refusal(image), "its relocations were stripped and its base " +
                                hex(reinterpret_cast<std::uintptr_t>(layout.base)) + " is taken");
}

TEST(Mapper, LeavesNoPageWritableAndExecutable) {
  const Image image = readImage(L"memory_sample.dll");
  const Mapper module = load(image);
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

TEST(Mapper, RefusedEntryPointIsDetachedAndReleased) {
  EXPECT_EQ(refusal(readImage(L"memory_refusing.dll")), "its entry point refused to start");
  wchar_t detachedAt[20] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"REFUSING_ENTRY_DETACHED", detachedAt, 20), 0u);
  EXPECT_GT(GetEnvironmentVariableW(L"REFUSING_TLS_DETACHED", nullptr, 0), 0u);
  const auto base = static_cast<DWORD64>(std::wcstoull(detachedAt, nullptr, 16));
  EXPECT_TRUE(isFree(reinterpret_cast<void*>(base))) << "its memory was released";
  DWORD64 imageBase = 0;
  EXPECT_EQ(RtlLookupFunctionEntry(base + 0x1000, &imageBase, nullptr), nullptr) << "its function table was removed";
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

TEST(Mapper, BrokenImagesAreRefusedWithTheirReasonAndLeaveNothingBehind) {
  const Image original = test::atItsPreferredBase(readImage(L"memory_sample.dll"));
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

TEST(Mapper, UnreachableForwardersAreReasons) {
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
    const Mapper module = load(image);
    EXPECT_THAT(std::get<std::string>(module.find("sampleTickCount")), StartsWith(c.reason));
    EXPECT_EQ(exported<int (*)(int, int)>(module, "sampleAdd")(1, 1), 2) << "the rest of it works";
  }
}

using test::onNewThread;
using test::WaitingThread;

constexpr std::int32_t initialEpoch = INT_MIN;
constexpr std::uint64_t initialValue = 0x5EED0000CAFE0001;

// Static thread-local data, with its initial values, on the loading thread, on a thread that was
// there before the load and on one started after it; each thread has its own copy.
TEST(Mapper, EveryThreadGetsItsOwnStaticThreadLocalData) {
  WaitingThread older;
  older.call([] {});  // it has started and run before the load
  const Mapper module = load(readImage(L"memory_tls.dll"));
  const auto epoch = exported<std::int32_t (*)()>(module, "tlsEpoch");
  const auto value = exported<std::uint64_t (*)()>(module, "tlsValue");
  const auto setValue = exported<void (*)(std::uint64_t)>(module, "tlsSetValue");

  EXPECT_EQ(epoch(), initialEpoch);
  EXPECT_EQ(value(), initialValue);
  setValue(1);
  std::int32_t olderEpoch = 0, newEpoch = 0;
  std::uint64_t olderValue = 0, newValue = 0;
  older.call([&] {
    olderEpoch = epoch();
    olderValue = value();
    setValue(2);
  });
  onNewThread([&] {
    newEpoch = epoch();
    newValue = value();
  });
  EXPECT_EQ(olderEpoch, initialEpoch) << "a thread older than the image";
  EXPECT_EQ(olderValue, initialValue);
  EXPECT_EQ(newEpoch, initialEpoch) << "a thread newer than the image";
  EXPECT_EQ(newValue, initialValue);
  EXPECT_EQ(value(), 1u) << "the loading thread kept its own";
  older.call([&] { olderValue = value(); });
  EXPECT_EQ(olderValue, 2u);
}

// Microsoft's runtime guards a function-local static with the thread's epoch: it initialises once
// and every thread sees it initialised, the older and newer ones included.
TEST(Mapper, GuardedStaticIsInitialisedOnceForEveryThread) {
  WaitingThread older;
  const Mapper module = load(readImage(L"memory_tls.dll"));
  const auto once = exported<int (*)()>(module, "tlsOnceValue");
  int onOlder = 0;
  older.call([&] { onOlder = once(); });
  EXPECT_EQ(onOlder, 42);
  std::vector<int> seen(4);
  std::vector<std::thread> threads;
  threads.reserve(seen.size());
  for (int& s : seen) threads.emplace_back([&s, once] { s = once(); });
  for (std::thread& t : threads) t.join();
  EXPECT_THAT(seen, ::testing::Each(42));
  EXPECT_EQ(once(), 42);
  EXPECT_EQ(exported<int (*)()>(module, "tlsOnceInitialisations")(), 1);
}

// As the system loader does for its DLLs: a thread's start and end reach the image's TLS callbacks
// and entry point, on that thread.
TEST(Mapper, ThreadsStartingAndEndingNotifyTheImage) {
  const Mapper module = load(readImage(L"memory_tls.dll"));
  const auto attaches = exported<LONG (*)()>(module, "tlsThreadAttaches");
  const auto detaches = exported<LONG (*)()>(module, "tlsThreadDetaches");
  const auto callbacks = exported<LONG (*)()>(module, "tlsCallbackAttaches");
  const LONG attachesBefore = attaches(), detachesBefore = detaches(), callbacksBefore = callbacks();
  onNewThread([] {});
  EXPECT_EQ(attaches() - attachesBefore, 1);
  EXPECT_EQ(callbacks() - callbacksBefore, 1);
  EXPECT_EQ(detaches() - detachesBefore, 1);
}

// The program's room for thread-local data is one image's: a second one is refused while the first
// holds it.
TEST(Mapper, OneImageAtATimeHoldsTheThreadLocalRoom) {
  const Image image = readImage(L"memory_tls.dll");
  const Mapper first = load(image);
  EXPECT_EQ(refusal(image), "another image mapped from memory holds the room for thread-local data");
  EXPECT_EQ(exported<std::int32_t (*)()>(first, "tlsEpoch")(), initialEpoch);
}

// An image that took the room (its start values passed the check) and then refused to start gives
// it back: the next image with thread-local data gets it.
TEST(Mapper, AnImageThatFailedToStartGivesTheThreadLocalRoomBack) {
  EXPECT_EQ(refusal(readImage(L"memory_tls_refusing.dll")), "its entry point refused to start");
  const Mapper module = load(readImage(L"memory_tls.dll"));
  EXPECT_EQ(exported<std::int32_t (*)()>(module, "tlsEpoch")(), initialEpoch);
  EXPECT_EQ(exported<std::uint64_t (*)()>(module, "tlsValue")(), initialValue);
}

// Hundreds of threads start and end while the image is being mapped and after it: every one that
// runs its code sees its start values and the guarded static initialised once, and the process goes on.
TEST(Mapper, ThreadsStartingAndEndingAroundTheMappingSeeTheStartValues) {
  const Image image = readImage(L"memory_tls.dll");
  std::optional<Mapper> module;
  std::int32_t (*epoch)() = nullptr;
  std::uint64_t (*value)() = nullptr;
  int (*once)() = nullptr;
  const test::Churn churn = test::churnThreadsWhileMapping(
      [&] {
        module = load(image);
        epoch = exported<std::int32_t (*)()>(*module, "tlsEpoch");
        value = exported<std::uint64_t (*)()>(*module, "tlsValue");
        once = exported<int (*)()>(*module, "tlsOnceValue");
      },
      [&] { return epoch() == initialEpoch && value() == initialValue && once() == 42; }, 300);
  EXPECT_GE(churn.ranImageCode, 300) << "of " << churn.started << " threads started";
  EXPECT_EQ(churn.sawStartValues, churn.ranImageCode);
  EXPECT_EQ(exported<int (*)()>(*module, "tlsOnceInitialisations")(), 1);
}

// Thread-local data the program does not carry is refused with the reason, before anything of the
// image runs: other start values than the ones the build wrote into this program's template (the DLL
// with one byte changed), data larger than the room, alignment the program cannot give, a template
// the image does not let be read.
TEST(Mapper, ThreadLocalDataTheProgramDoesNotCarryIsRefused) {
  const Image original = test::atItsPreferredBase(readImage(L"memory_tls.dll"));
  const Layout layout(original);
  const std::size_t directory = layout.fileOffset(original, layout.directoryRva(original, 9));
  const std::uint32_t templateRva = layout.tlsTemplate(original);
  const std::size_t values = layout.fileOffset(original, templateRva);
  struct Case {
    const char* name;
    std::function<void(Image&)> change;
    std::string reason;  // what the reason starts with
  };
  const Case cases[] = {
      {"another start value", [&](Image& image) { image[values + 9] ^= 0x40; },
       "its thread-local start values are not the ones this program was built with: they differ at byte 9"},
      {"a large zero fill", [&](Image& image) { put<std::uint32_t>(image, directory + 32, 0x10000); },
       "its 65560 bytes of thread-local data do not fit the 64 this program keeps for them"},
      {"a page alignment", [&](Image& image) { put<std::uint32_t>(image, directory + 36, 0x00D00000); },
       "its thread-local data needs 4096-byte alignment, more than the 16 this program can give"},
      {"a template that cannot be read",
       [&](Image& image) {
         put<std::uint32_t>(image, layout.sectionOf(image, templateRva) + 36, IMAGE_SCN_CNT_INITIALIZED_DATA);
       },
       "TLS template at rva " + hex(templateRva) + " is not in a readable section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = original;
    c.change(image);
    EXPECT_THAT(refusal(image), StartsWith(c.reason));
    EXPECT_TRUE(isFree(layout.base)) << "nothing of it is left mapped";
  }
  const Mapper module = load(original);
  EXPECT_EQ(exported<std::int32_t (*)()>(module, "tlsEpoch")(), initialEpoch) << "the refusals left the room free";
}

// GNU ld fills neither directory: point them at the tables the DLL exports, as Microsoft's linker would.
Image tablesImage() {
  Image image = readImage(L"memory_tables.dll");
  const Layout layout(image);
  auto planned = planImage(image);
  const auto& exports = std::get<ImagePlan>(planned).exports;
  const auto rvaOf = [&](const char* name) { return std::get<std::uint32_t>(*findExport(exports, name)); };
  put<std::uint32_t>(image, layout.directoryEntry(13), rvaOf("delayImportTable"));
  put<std::uint32_t>(image, layout.directoryEntry(13) + 4, 64);
  put<std::uint32_t>(image, layout.directoryEntry(10), rvaOf("loadConfigTable"));
  put<std::uint32_t>(image, layout.directoryEntry(10) + 4, 0x80);
  return image;
}

// Delay-loaded imports are resolved with the others, from the system directory, before the image
// runs: its own delay-load helper, which would search elsewhere later, is never reached.
TEST(Mapper, DelayLoadedImportsAreResolvedAtLoad) {
  ASSERT_EQ(GetModuleHandleW(L"shlwapi.dll"), nullptr) << "the test needs it not loaded yet";
  const Mapper module = load(tablesImage());
  const HMODULE shlwapi = GetModuleHandleW(L"shlwapi.dll");
  ASSERT_NE(shlwapi, nullptr);
  EXPECT_EQ(exported<HMODULE (*)()>(module, "tablesDelayedModule")(), shlwapi);
  const auto isRelative = exported<BOOL (*)(LPCWSTR)>(module, "tablesPathIsRelative");
  EXPECT_EQ(isRelative(L"folder\\file"), TRUE) << "0xdead: the call went to the unresolved target";
  EXPECT_EQ(isRelative(L"C:\\folder"), FALSE);
}

// The load configuration is checked and otherwise left to the image: its guard check pointer keeps
// the image's own target.
TEST(Mapper, LoadConfigurationIsLeftToTheImage) {
  Image image = tablesImage();
  const Mapper module = load(image);
  EXPECT_EQ(exported<const void* (*)()>(module, "tablesGuardCheck")(),
            reinterpret_cast<const void*>(exported<void (*)()>(module, "tablesCheckNothing")));
  // A security cookie outside the image is a reason.
  const Layout layout(image);
  const std::size_t config = layout.fileOffset(image, layout.directoryRva(image, 10));
  put<std::uint64_t>(image, config + 0x58, 0x10);
  EXPECT_EQ(refusal(image), "security cookie at address 0x10 lies outside the image");
}

}  // namespace
}  // namespace tessalune
