#include "desktop_shell/screen.h"

#include <windows.h>

#include "common/log.h"
#include "common/log_lines.h"
#include "common/system_library.h"

namespace tessalune {

ScreenSize getScreenSize() {
  using GetSystemMetricsFunction = int(WINAPI*)(int);
  HMODULE user32 = loadSystemLibrary(L"user32.dll");
  const auto getSystemMetrics = user32 ? reinterpret_cast<GetSystemMetricsFunction>(
                                             reinterpret_cast<void*>(GetProcAddress(user32, "GetSystemMetrics")))
                                       : nullptr;
  // Windows always has both; without them the program cannot size its window at all.
  if (getSystemMetrics == nullptr) logFatal(logLines::systemMetricsMissing);
  return {getSystemMetrics(SM_CXSCREEN), getSystemMetrics(SM_CYSCREEN)};
}

}  // namespace tessalune
