// Linked into a copy of the program ahead of kernel32's import library, so that the program's calls
// to GetModuleFileNameW come here: the system does not give the program its own file name.
#include <windows.h>

namespace {

DWORD WINAPI refuseModuleFileName(HMODULE, LPWSTR, DWORD) {
  SetLastError(ERROR_ACCESS_DENIED);
  return 0;
}

}  // namespace

// The slot through which code compiled against windows.h calls the function.
extern "C" {
// NOLINTNEXTLINE(bugprone-reserved-identifier,cppcoreguidelines-avoid-non-const-global-variables): the slot's name
decltype(&refuseModuleFileName) __imp_GetModuleFileNameW = refuseModuleFileName;
}
