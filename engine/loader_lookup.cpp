#include "engine/loader_lookup.h"

#include <string>
#include <utility>
#include <variant>

#include "common/log_lines.h"
#include "common/system_error.h"
#include "engine/carried_loader.h"
#include "mapper/mapper.h"

namespace tessalune {
namespace {

constexpr char environmentFunctionName[] = "CreateCoreWebView2EnvironmentWithOptions";

// Only the program's own folder and the system directory: the current directory and PATH are
// anyone's to drop a DLL into, and a planted loader would run its code inside the program.
constexpr DWORD loaderSearch = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;

struct DiskLibrary {
  HMODULE module;
  DWORD error;
};

const DiskLibrary& diskLibrary() {
  static const DiskLibrary library = [] {
    HMODULE module = LoadLibraryExW(L"WebView2Loader", nullptr, loaderSearch);
    return DiskLibrary{module, module ? ERROR_SUCCESS : GetLastError()};
  }();
  return library;
}

const LoaderLookup& lookupOnDisk() {
  static const LoaderLookup lookup = []() -> LoaderLookup {
    const DiskLibrary& library = diskLibrary();
    if (!library.module) return {nullptr, systemMessage(library.error)};
    auto function = reinterpret_cast<CreateCoreWebView2EnvironmentWithOptionsFunction>(
        reinterpret_cast<void*>(GetProcAddress(library.module, environmentFunctionName)));
    if (!function) {
      return {nullptr, std::string(logLines::loaderEntryMissing) + systemMessage(GetLastError())};
    }
    return {function, {}};
  }();
  return lookup;
}

// The carried loader, loaded from memory without writing a file.
LoaderLookup mapCarriedLoader() {
  auto loaded = Mapper::load(carriedLoader());
  if (auto* reason = std::get_if<std::string>(&loaded)) return {nullptr, std::move(*reason)};
  auto found = std::get<Mapper>(loaded).find(environmentFunctionName);
  if (auto* reason = std::get_if<std::string>(&found)) return {nullptr, std::move(*reason)};
  return {reinterpret_cast<CreateCoreWebView2EnvironmentWithOptionsFunction>(
              reinterpret_cast<void*>(std::get<FARPROC>(found))),
          {}};
}

}  // namespace

LoaderLookup findEnvironmentFunction() {
  const LoaderLookup& disk = lookupOnDisk();
  if (disk.function) return disk;
  static const LoaderLookup fallback = mapCarriedLoader();
  if (fallback.function) return fallback;
  return {nullptr, std::string(logLines::loaderNotOnDisk) + disk.error + std::string(logLines::loaderNotInMemory) +
                       fallback.error};
}

}  // namespace tessalune
