// A DLL that leaves a mark when the process it is loaded in detaches it: the file that
// TESSALUNE_TEST_DETACH_MARK names, made as the process ends. An ordinary exit detaches every DLL; a
// fast fail ends the process at once and detaches none, so the overrun programs, which load it,
// show by the mark how they ended, whatever their exit status says.
#include <windows.h>

namespace {

wchar_t markPath[MAX_PATH] = L"";

}  // namespace

// What the programs call, so that they import the DLL and the system loads it before their first line.
extern "C" __declspec(dllexport) void detachMarkLoaded() {}

// NOLINTNEXTLINE(readability-identifier-naming): the system's name
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    const DWORD length = GetEnvironmentVariableW(L"TESSALUNE_TEST_DETACH_MARK", markPath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) markPath[0] = L'\0';
  } else if (reason == DLL_PROCESS_DETACH && markPath[0] != L'\0') {
    const HANDLE mark = CreateFileW(markPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
  }
  return TRUE;
}
