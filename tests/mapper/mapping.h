// What the mapper's tests share: images read from bin/, their headers looked at and broken, loads
// and refusals, and threads to run image code on.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "mapper/mapper.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"

namespace tessalune::test {

using Image = std::vector<std::uint8_t>;

inline Image readImage(const wchar_t* name) {
  Image image = readFileBytes(ownProgramPath().parent_path() / name);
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

  // The section header that holds rva.
  std::size_t sectionOf(const Image& image, std::uint32_t rva) const {
    for (std::size_t i = 0; i < sectionCount; ++i) {
      const std::size_t header = sections + 40 * i;
      const auto start = get<std::uint32_t>(image, header + 12);
      if (rva >= start && rva - start < get<std::uint32_t>(image, header + 16)) return header;
    }
    throw std::runtime_error("rva outside the file");
  }
  std::size_t fileOffset(const Image& image, std::uint32_t rva) const {
    const std::size_t header = sectionOf(image, rva);
    return rva - get<std::uint32_t>(image, header + 12) + get<std::uint32_t>(image, header + 20);
  }
  std::size_t directoryEntry(int index) const { return optional + 112 + 8 * static_cast<std::size_t>(index); }
  std::uint32_t directoryRva(const Image& image, int index) const {
    return get<std::uint32_t>(image, directoryEntry(index));
  }
  // The rva of its TLS template, from its TLS directory.
  std::uint32_t tlsTemplate(const Image& image) const {
    const std::size_t directory = fileOffset(image, directoryRva(image, 9));
    return static_cast<std::uint32_t>(get<std::uint64_t>(image, directory) - reinterpret_cast<std::uintptr_t>(base));
  }

  std::size_t pe, optional, sections, sectionCount;
  std::uint8_t* base;
  std::uint32_t size;
};

// The image as if built without DYNAMIC_BASE: the mapper tries its preferred base first, where a
// test can see that a refused load gave its memory back.
inline Image atItsPreferredBase(Image image) {
  const Layout layout(image);
  put<std::uint16_t>(image, layout.optional + 70,
                     get<std::uint16_t>(image, layout.optional + 70) & ~IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE);
  return image;
}

inline bool isFree(const void* address) {
  MEMORY_BASIC_INFORMATION region;
  return VirtualQuery(address, &region, sizeof region) == sizeof region && region.State == MEM_FREE;
}

inline Mapper load(const Image& image) {
  auto loaded = Mapper::load(image);
  if (auto* reason = std::get_if<std::string>(&loaded)) throw std::runtime_error("load failed: " + *reason);
  return std::get<Mapper>(std::move(loaded));
}

template <typename Function>
Function exported(const Mapper& module, std::string_view name) {
  auto found = module.find(name);
  if (auto* reason = std::get_if<std::string>(&found)) throw std::runtime_error(*reason);
  return reinterpret_cast<Function>(reinterpret_cast<std::uintptr_t>(std::get<FARPROC>(found)));
}

inline std::string refusal(const Image& image) {
  auto loaded = Mapper::load(image);
  return std::holds_alternative<std::string>(loaded) ? std::get<std::string>(loaded) : "it loaded";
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

// The last address a process may use, as the system says.
inline std::uint64_t highestUserAddress() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return reinterpret_cast<std::uintptr_t>(system.lpMaximumApplicationAddress);
}

struct ProbedMapping {
  std::uint64_t base;
  std::string answer;  // what its code answered there, as mapped_base_probe prints it
};

// The DLL mapped by a mapped_base_probe beside this program, in count fresh processes one after another.
inline std::vector<ProbedMapping> mapInFreshProcesses(const wchar_t* probe, const wchar_t* dll, int count) {
  std::vector<ProbedMapping> mappings;
  for (int run = 0; run < count; ++run) {
    const ChildEnd end = runProgram(
        {.commandLine = commandLine({(ownProgramPath().parent_path() / probe).wstring(), dll}), .boundMs = 60'000});
    std::istringstream output(end.output);
    std::string base, answer;
    if (!end.started || !end.inTime || end.exitCode != 0 || !(output >> base >> answer))
      throw std::runtime_error("the probe failed (status " + std::to_string(end.exitCode) + "): " + end.output);
    mappings.push_back({std::stoull(base, nullptr, 16), answer});
  }
  return mappings;
}

inline void onNewThread(const std::function<void()>& work) { std::thread(work).join(); }

struct Churn {
  int started = 0;         // threads started, all of which have ended
  int ranImageCode = 0;    // of them, those that found the image mapped and ran its code
  int sawStartValues = 0;  // of those, the ones whose check passed
};

// Keeps short-lived threads starting and ending, from two threads at once, while map runs on this
// thread and after it, until afterMap of them have run image code (or 30 s have passed). Each one
// looks for the image for a moment after it starts, so that some that started during the mapping
// run its code too; one that finds it mapped runs check, which says whether the thread saw its start
// values.
inline Churn churnThreadsWhileMapping(const std::function<void()>& map, const std::function<bool()>& check,
                                      int afterMap) {
  std::atomic<bool> mapped = false, stop = false;
  std::atomic<int> started = 0, ran = 0, saw = 0;
  const auto worker = [&] {
    for (int look = 0; look < 3 && !mapped; ++look) Sleep(1);
    if (!mapped) return;
    ++ran;
    if (check()) ++saw;
  };
  const auto spawner = [&] {
    std::deque<std::thread> alive;
    while (!stop) {
      alive.emplace_back(worker);
      ++started;
      if (alive.size() > 8) {
        alive.front().join();
        alive.pop_front();
      }
    }
    for (std::thread& thread : alive) thread.join();
  };
  std::thread spawners[] = {std::thread(spawner), std::thread(spawner)};
  const auto stopAll = [&] {
    stop = true;
    for (std::thread& thread : spawners) thread.join();
  };
  while (started < 100) Sleep(1);
  try {
    map();
  } catch (...) {
    stopAll();
    throw;
  }
  mapped = true;
  const ULONGLONG deadline = GetTickCount64() + 30000;
  while (ran < afterMap && GetTickCount64() < deadline) Sleep(1);
  stopAll();
  return {started, ran, saw};
}

}  // namespace tessalune::test
