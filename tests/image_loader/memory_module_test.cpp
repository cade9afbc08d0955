#include "image_loader/memory_module.h"

#include <windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <objbase.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/programs.h"

namespace tessalune {
namespace {

using ::testing::StartsWith;
using Image = std::vector<std::uint8_t>;

Image readImage(const wchar_t* name) {
  Image image = test::readFileBytes(test::ownProgramPath().parent_path() / name);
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
  std::size_t directoryEntry(int index) const { return optional + 112 + 8 * static_cast<std::size_t>(index); }
  std::uint32_t directoryRva(const Image& image, int index) const {
    return get<std::uint32_t>(image, directoryEntry(index));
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

// A thread that runs one function on request, so that a test can call into an image from a thread
// that existed before the image was mapped.
class WaitingThread {
 public:
  WaitingThread() : thread_(CreateThread(nullptr, 0, run, this, 0, nullptr)) {}
  WaitingThread(const WaitingThread&) = delete;
  WaitingThread& operator=(const WaitingThread&) = delete;
  ~WaitingThread() {
    call(nullptr);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(request_);
    CloseHandle(done_);
  }
  // Runs it on the thread and waits; the last call ends the thread.
  void call(std::function<void()> work) {
    work_ = std::move(work);
    SetEvent(request_);
    WaitForSingleObject(done_, INFINITE);
  }

 private:
  static DWORD WINAPI run(void* self) {
    auto* const waiting = static_cast<WaitingThread*>(self);
    for (;;) {
      WaitForSingleObject(waiting->request_, INFINITE);
      const bool last = !waiting->work_;
      if (waiting->work_) waiting->work_();
      waiting->work_ = nullptr;
      SetEvent(waiting->done_);
      if (last) return 0;
    }
  }

  HANDLE request_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::function<void()> work_;
  HANDLE thread_;
};

void onNewThread(const std::function<void()>& work) { std::thread(work).join(); }

constexpr std::int32_t initialEpoch = INT_MIN;
constexpr std::uint64_t initialValue = 0x5EED0000CAFE0001;

// Static thread-local data, with its initial values, on the loading thread, on a thread that was
// there before the load and on one started after it; each thread has its own copy.
TEST(MemoryModule, EveryThreadGetsItsOwnStaticThreadLocalData) {
  WaitingThread older;
  older.call([] {});  // it has started and run before the load
  const MemoryModule module = load(readImage(L"memory_tls.dll"));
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
TEST(MemoryModule, GuardedStaticIsInitialisedOnceForEveryThread) {
  WaitingThread older;
  const MemoryModule module = load(readImage(L"memory_tls.dll"));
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
TEST(MemoryModule, ThreadsStartingAndEndingNotifyTheImage) {
  const MemoryModule module = load(readImage(L"memory_tls.dll"));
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
// holds it, and an image that failed to start gives it back.
TEST(MemoryModule, OneImageAtATimeHoldsTheThreadLocalRoom) {
  const Image image = readImage(L"memory_tls.dll");
  const MemoryModule first = load(image);
  EXPECT_EQ(refusal(image), "another image mapped from memory holds the room for thread-local data");
  EXPECT_EQ(exported<std::int32_t (*)()>(first, "tlsEpoch")(), initialEpoch);
}

// Thread-local data the program has no room for is refused with its size or its alignment.
TEST(MemoryModule, ThreadLocalDataThatDoesNotFitIsRefused) {
  const Image original = readImage(L"memory_tls.dll");
  const Layout layout(original);
  const std::size_t directory = layout.fileOffset(original, layout.directoryRva(original, 9));
  struct Case {
    const char* name;
    std::size_t field;
    std::uint32_t value;
    std::string reason;
  };
  const Case cases[] = {
      {"a large zero fill", 32, 0x10000,
       "its 65560 bytes of thread-local data do not fit the 64 this program keeps for them"},
      {"a page alignment", 36, 0x00D00000,
       "its thread-local data needs 4096-byte alignment, more than the 16 this program can give"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = original;
    put<std::uint32_t>(image, directory + c.field, c.value);
    EXPECT_EQ(refusal(image), c.reason);
    EXPECT_TRUE(isFree(layout.base));
  }
  const MemoryModule module = load(original);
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
TEST(MemoryModule, DelayLoadedImportsAreResolvedAtLoad) {
  ASSERT_EQ(GetModuleHandleW(L"shlwapi.dll"), nullptr) << "the test needs it not loaded yet";
  const MemoryModule module = load(tablesImage());
  const HMODULE shlwapi = GetModuleHandleW(L"shlwapi.dll");
  ASSERT_NE(shlwapi, nullptr);
  EXPECT_EQ(exported<HMODULE (*)()>(module, "tablesDelayedModule")(), shlwapi);
  const auto isRelative = exported<BOOL (*)(LPCWSTR)>(module, "tablesPathIsRelative");
  EXPECT_EQ(isRelative(L"folder\\file"), TRUE) << "0xdead: the call went to the unresolved target";
  EXPECT_EQ(isRelative(L"C:\\folder"), FALSE);
}

// The load configuration is checked and otherwise left to the image: its guard check pointer keeps
// the image's own target.
TEST(MemoryModule, LoadConfigurationIsLeftToTheImage) {
  Image image = tablesImage();
  const MemoryModule module = load(image);
  EXPECT_EQ(exported<const void* (*)()>(module, "tablesGuardCheck")(),
            reinterpret_cast<const void*>(exported<void (*)()>(module, "tablesCheckNothing")));
  // A security cookie outside the image is a reason.
  const Layout layout(image);
  const std::size_t config = layout.fileOffset(image, layout.directoryRva(image, 10));
  put<std::uint64_t>(image, config + 0x58, 0x10);
  EXPECT_EQ(refusal(image), "security cookie at address 0x10 lies outside the image");
}

// Microsoft's own loader, a real image of Microsoft's compiler and runtime, mapped and run on the
// loading thread, an older thread and a newer one.
TEST(MemoryModule, MapsMicrosoftsLoader) {
#ifndef TESSALUNE_MICROSOFT_LOADER_FOUND
  GTEST_SKIP() << "Microsoft's WebView2 SDK cannot be used: " << TESSALUNE_MICROSOFT_LOADER_MISSING;
#else
  WaitingThread older;
  older.call([] {});
  const Image image = readImage(L"microsoft-loader\\WebView2Loader.dll");
  const MemoryModule module = load(image);
  using Compare = HRESULT(STDAPICALLTYPE*)(LPCWSTR, LPCWSTR, int*);
  using Available = HRESULT(STDAPICALLTYPE*)(LPCWSTR, LPWSTR*);
  const auto compare = exported<Compare>(module, "CompareBrowserVersions");
  const auto available = exported<Available>(module, "GetAvailableCoreWebView2BrowserVersionString");
  const auto ask = [&] {
    int order = 0;
    LPWSTR version = nullptr;
    const HRESULT compared = compare(L"120.0.2210.91", L"121.0.0.0", &order);
    const HRESULT found = available(nullptr, &version);
    if (version) CoTaskMemFree(version);
    return std::make_tuple(compared, order, found);
  };
  const auto onLoading = ask();
  EXPECT_EQ(std::get<0>(onLoading), S_OK);
  EXPECT_EQ(std::get<1>(onLoading), -1);
  const HRESULT found = std::get<2>(onLoading);
  EXPECT_TRUE(found == S_OK || found == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << std::hex << found;
  decltype(ask()) onOlder, onNewer;
  older.call([&] { onOlder = ask(); });
  onNewThread([&] { onNewer = ask(); });
  EXPECT_EQ(onOlder, onLoading);
  EXPECT_EQ(onNewer, onLoading);

  // Its runtime replaced the default security cookie on its own, as it does wherever the system
  // loader has not.
  const ImagePlan plan = std::get<ImagePlan>(planImage(image));
  const auto* const base =
      reinterpret_cast<const std::uint8_t*>(exported<void (*)()>(module, "CompareBrowserVersions")) -
      std::get<std::uint32_t>(*findExport(plan.exports, "CompareBrowserVersions"));
  const Layout layout(image);
  const std::size_t config = layout.fileOffset(image, layout.directoryRva(image, 10));
  const std::uint64_t cookieRva =
      get<std::uint64_t>(image, config + 0x58) - get<std::uint64_t>(image, layout.optional + 24);
  EXPECT_EQ(get<std::uint64_t>(image, layout.fileOffset(image, static_cast<std::uint32_t>(cookieRva))),
            0x2B992DDFA232u);
  std::uint64_t cookie = 0;
  std::memcpy(&cookie, base + cookieRva, sizeof cookie);
  EXPECT_NE(cookie, 0x2B992DDFA232u);
#endif
}

}  // namespace
}  // namespace tessalune
