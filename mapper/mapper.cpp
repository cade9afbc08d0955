#include "mapper/mapper.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/hex.h"
#include "common/stack_guard.h"
#include "common/system_error.h"
#include "common/system_library.h"
#include "common/wide_text.h"
#include "mapper/image_base.h"
#include "mapper/image_threads.h"

namespace tessalune {
namespace {

using EntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, void*);

constexpr int randomBaseAttempts = 8;

std::string symbolText(const ImageSymbol& symbol) {
  if (const auto* ordinal = std::get_if<std::uint16_t>(&symbol))
    return std::string("#").append(std::to_string(*ordinal));
  return std::get<std::string>(symbol);
}

// GetProcAddress takes an ordinal in the place of the name's pointer.
LPCSTR procedureName(const ImageSymbol& symbol) {
  if (const auto* ordinal = std::get_if<std::uint16_t>(&symbol)) return MAKEINTRESOURCEA(*ordinal);
  return std::get<std::string>(symbol).c_str();
}

template <typename Function>
Function codeAt(std::uint8_t* base, std::uint32_t rva) {
  return reinterpret_cast<Function>(reinterpret_cast<std::uintptr_t>(base + rva));
}

std::uint8_t* pointerTo(std::uint64_t address) {
  return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

std::uint64_t highestUserAddress() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return reinterpret_cast<std::uintptr_t>(system.lpMaximumApplicationAddress);
}

DWORD pageProtection(PageAccess access) {
  switch (access) {
    case PageAccess::none: return PAGE_NOACCESS;
    case PageAccess::readOnly: return PAGE_READONLY;
    case PageAccess::readWrite: return PAGE_READWRITE;
    case PageAccess::execute: return PAGE_EXECUTE;
    case PageAccess::executeRead: return PAGE_EXECUTE_READ;
  }
  std::abort();
}

// One load, step by step. Until it is kept, everything it has taken is given back on destruction,
// newest first: the room for thread-local data, the function table, the libraries loaded for its
// imports, its memory.
class Loading {
 public:
  explicit Loading(const ImagePlan& plan) : plan_(plan) {}
  Loading(const Loading&) = delete;
  Loading& operator=(const Loading&) = delete;

  ~Loading() {
    if (kept_) return;
    if (tlsInstalled_) releaseImageTls();
    if (functionTable_) RtlDeleteFunctionTable(functionTable_);
    for (auto library = libraries_.rbegin(); library != libraries_.rend(); ++library) FreeLibrary(*library);
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
  }

  // A random base where the image asks for one, as the system's loader gives it; else its preferred
  // base, moved only where that is taken and it can be.
  std::optional<std::string> reserve() {
    if (const auto range = randomBaseRange(plan_, highestUserAddress())) {
      // Parts of the range are always taken (the program, the system's DLLs, stacks, heaps): a few
      // tries, then wherever the system puts it.
      for (int attempt = 0; attempt < randomBaseAttempts && !base_; ++attempt) {
        std::uint64_t random = 0;
        if (systemRandom(&random, sizeof random)) base_ = allocate(pointerTo(baseIn(*range, random)));
      }
    } else {
      auto* const preferred = pointerTo(plan_.preferredBase);
      base_ = allocate(preferred);
      if (!plan_.relocatable && base_ != preferred)
        return "its relocations were stripped and its base " + hex(plan_.preferredBase) + " is taken";
    }
    if (!base_) base_ = allocate(nullptr);
    if (base_) return std::nullopt;
    const DWORD error = GetLastError();
    return "no memory for its " + hex(plan_.imageSize) + " bytes: " + systemMessage(error);
  }

  // The memory came zeroed, which is what the parts of sections beyond their file data must be.
  void copy(std::span<const std::uint8_t> image) {
    std::memcpy(base_, image.data(), plan_.headersSize);
    for (const ImageSection& section : plan_.sections) {
      if (section.fileSize != 0) std::memcpy(base_ + section.rva, image.data() + section.fileOffset, section.fileSize);
    }
  }

  void relocate() {
    const std::uint64_t offset = reinterpret_cast<std::uintptr_t>(base_) - plan_.preferredBase;
    if (offset == 0) return;
    for (const std::uint32_t rva : plan_.relocations) {
      std::uint64_t address = 0;
      std::memcpy(&address, base_ + rva, sizeof address);
      address += offset;
      std::memcpy(base_ + rva, &address, sizeof address);
    }
  }

  std::optional<std::string> resolveImports() {
    for (const ImportedLibrary& library : plan_.imports) {
      const HMODULE module = loadSystemLibrary(widen(library.name).c_str());
      if (!module) {
        const DWORD error = GetLastError();
        return "library " + library.name + " could not be loaded: " + systemMessage(error);
      }
      libraries_.push_back(module);
      if (library.handleSlot != 0) {
        const auto handle = reinterpret_cast<std::uintptr_t>(module);
        std::memcpy(base_ + library.handleSlot, &handle, sizeof handle);
      }
      for (const ImportedFunction& function : library.functions) {
        const FARPROC address = GetProcAddress(module, procedureName(function.symbol));
        if (!address) return library.name + " has no function " + symbolText(function.symbol);
        const auto value = reinterpret_cast<std::uintptr_t>(address);
        std::memcpy(base_ + function.slot, &value, sizeof value);
      }
    }
    return std::nullopt;
  }

  // Without it, no exception thrown inside the image could be unwound: C++ exceptions and SEH both
  // find their handlers through this table.
  std::optional<std::string> registerExceptionTable() {
    if (plan_.exceptionEntries == 0) return std::nullopt;
    auto* const table = reinterpret_cast<PRUNTIME_FUNCTION>(base_ + plan_.exceptionTable);
    if (!RtlAddFunctionTable(table, plan_.exceptionEntries, reinterpret_cast<DWORD64>(base_))) {
      return "the system refused its exception table";
    }
    functionTable_ = table;
    return std::nullopt;
  }

  // Before the image's code first runs, on this thread or any other: every thread's block already
  // holds its start values, or the image is refused.
  std::optional<std::string> installTls() {
    if (!plan_.tls) return std::nullopt;
    if (auto reason = installImageTls(base_, *plan_.tls)) return reason;
    tlsInstalled_ = true;
    return std::nullopt;
  }

  // The headers and any gap read-only, then each section as it asks; the plan never has a page
  // that is both writable and executable.
  std::optional<std::string> protect() {
    DWORD previous = 0;
    if (!VirtualProtect(base_, plan_.imageSize, PAGE_READONLY, &previous)) {
      const DWORD error = GetLastError();
      return "its headers could not be made read-only: " + systemMessage(error);
    }
    for (const ImageSection& section : plan_.sections) {
      if (section.size == 0) continue;
      if (!VirtualProtect(base_ + section.rva, section.size, pageProtection(section.access), &previous)) {
        const DWORD error = GetLastError();
        return "section " + section.name + " could not be protected: " + systemMessage(error);
      }
    }
    FlushInstructionCache(GetCurrentProcess(), base_, plan_.imageSize);
    return std::nullopt;
  }

  std::optional<std::string> start() {
    notifyTls(DLL_PROCESS_ATTACH);
    if (plan_.entryPoint == 0) {
      notifyImageOfThreads(base_, plan_.tlsCallbacks, 0);
      return std::nullopt;
    }
    const auto entry = codeAt<EntryPoint>(base_, plan_.entryPoint);
    const auto instance = reinterpret_cast<HINSTANCE>(base_);
    if (entry(instance, DLL_PROCESS_ATTACH, nullptr)) {
      notifyImageOfThreads(base_, plan_.tlsCallbacks, plan_.entryPoint);
      return std::nullopt;
    }
    // As after a refused LoadLibrary: the image hears that it is detached before its memory goes,
    // so that it can undo what it set up in the process (critical sections, handlers).
    entry(instance, DLL_PROCESS_DETACH, nullptr);
    notifyTls(DLL_PROCESS_DETACH);
    return "its entry point refused to start";
  }

  std::uint8_t* keep() {
    kept_ = true;
    return base_;
  }

 private:
  std::uint8_t* allocate(std::uint8_t* at) const {
    return static_cast<std::uint8_t*>(VirtualAlloc(at, plan_.imageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  }

  void notifyTls(DWORD reason) const {
    for (const std::uint32_t rva : plan_.tlsCallbacks) codeAt<PIMAGE_TLS_CALLBACK>(base_, rva)(base_, reason, nullptr);
  }

  const ImagePlan& plan_;
  std::uint8_t* base_ = nullptr;
  std::vector<HMODULE> libraries_;
  PRUNTIME_FUNCTION functionTable_ = nullptr;
  bool tlsInstalled_ = false;
  bool kept_ = false;
};

}  // namespace

std::variant<Mapper, std::string> Mapper::load(std::span<const std::uint8_t> image) {
  auto planned = planImage(image);
  if (auto* reason = std::get_if<std::string>(&planned)) return std::move(*reason);
  ImagePlan& plan = std::get<ImagePlan>(planned);
  Loading loading(plan);
  if (auto reason = loading.reserve()) return std::move(*reason);
  loading.copy(image);
  loading.relocate();
  for (const auto step : {&Loading::resolveImports, &Loading::registerExceptionTable, &Loading::installTls,
                          &Loading::protect, &Loading::start}) {
    if (auto reason = (loading.*step)()) return std::move(*reason);
  }
  return Mapper(loading.keep(), std::move(plan.exports));
}

std::variant<FARPROC, std::string> Mapper::find(std::string_view name) const {
  const ExportTarget* target = findExport(exports_, name);
  if (!target) return "it exports no function " + std::string(name);
  if (const auto* rva = std::get_if<std::uint32_t>(target)) return codeAt<FARPROC>(base_, *rva);
  const auto& forwarder = std::get<ExportForwarder>(*target);
  const std::string forwards = "its export " + std::string(name) + " forwards to " + forwarder.library;
  // The library stays loaded: the caller keeps the address.
  const HMODULE library = loadSystemLibrary(widen(forwarder.library).c_str());
  if (!library) {
    const DWORD error = GetLastError();
    return forwards + ", which could not be loaded: " + systemMessage(error);
  }
  if (const FARPROC address = GetProcAddress(library, procedureName(forwarder.symbol))) return address;
  return forwards + ", which has no function " + symbolText(forwarder.symbol);
}

}  // namespace tessalune
