// Linked into the start-up benchmark's copies of the programs (tessalune_timeline.exe and
// minimal_host.exe, bench/CMakeLists.txt): two of the start's steps stamped from inside, alike in
// both, as the stand-in stamps the others, each written to standard output as a line
// {"NAME":N}, N the microseconds since the process's creation.
//   mainSinceProcessStartUs    the first line of main: GCC has main call __main, the static
//                              constructors' runner, on its first line, and mingw-w64's start calls
//                              it once just before main, the C runtime's start done; linked with
//                              -Wl,--wrap=__main, that first call comes here
//   shownSinceProcessStartUs   the window shown: the first ShowWindow's return. Wine tells another
//                              process's WinEvent hook of a window's creation but not of its showing,
//                              so it cannot be watched from outside
#include <windows.h>

#include "bench/reference_report.h"
#include "tests/standin/process_measure.h"

namespace {

void stamp(const char* name) { tessalune::bench::report({{name, standin::measureProcess().sinceStartUs}}); }

BOOL WINAPI stampedShowWindow(HWND window, int how) {
  static const auto showWindow = reinterpret_cast<decltype(&stampedShowWindow)>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "ShowWindow")));
  static bool stamped = false;
  const BOOL wasVisible = showWindow(window, how);
  if (!stamped) {
    stamped = true;
    stamp("shownSinceProcessStartUs");
  }
  return wasVisible;
}

}  // namespace

extern "C" {

// NOLINTNEXTLINE(bugprone-reserved-identifier): the linker's name for the wrapped function
void __real___main();

// NOLINTNEXTLINE(bugprone-reserved-identifier): the linker's name for the wrapper
void __wrap___main() {
  static bool stamped = false;
  if (!stamped) {
    stamped = true;
    stamp("mainSinceProcessStartUs");
  }
  __real___main();
}

// The slot through which code compiled against windows.h calls ShowWindow, defined here instead of by
// user32's import library.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cppcoreguidelines-avoid-non-const-global-variables): the slot's name
decltype(&stampedShowWindow) __imp_ShowWindow = stampedShowWindow;

}  // extern "C"
