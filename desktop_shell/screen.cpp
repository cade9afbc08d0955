#include "desktop_shell/screen.h"

#include <windows.h>

#include <string>

#include "common/log.h"
#include "common/log_lines.h"

namespace tessalune {
namespace {

// Windows' own user32.dll, never a copy from the program's folder, the current directory or PATH.
HMODULE loadSystemUser32() {
  static const bool searchFlagsSupported = [] {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    return kernel32 != nullptr && GetProcAddress(kernel32, "AddDllDirectory") != nullptr;
  }();
  if (searchFlagsSupported) return LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);

  std::wstring path(MAX_PATH, L'\0');
  const UINT length = GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
  path.resize(length);
  path += L"\\user32.dll";
  return LoadLibraryExW(path.c_str(), nullptr, 0);
}

}  // namespace

ScreenSize getScreenSize() {
  using GetSystemMetricsFunction = int(WINAPI*)(int);
  HMODULE user32 = loadSystemUser32();
  const auto getSystemMetrics = user32 ? reinterpret_cast<GetSystemMetricsFunction>(
                                             reinterpret_cast<void*>(GetProcAddress(user32, "GetSystemMetrics")))
                                       : nullptr;
  // Windows always has both; without them the program cannot size its window at all.
  if (getSystemMetrics == nullptr) logFatal(logLines::systemMetricsMissing);
  return {getSystemMetrics(SM_CXSCREEN), getSystemMetrics(SM_CYSCREEN)};
}

}  // namespace tessalune
