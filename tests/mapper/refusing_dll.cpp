// A DLL whose entry point refuses to start. Its memory is gone once the load has failed, so it
// leaves word of the detach notifications it got, and of where it was mapped, in the process's
// environment.
#include <windows.h>

#include <cstdint>

namespace {

void NTAPI onTlsEvent(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_PROCESS_DETACH) SetEnvironmentVariableW(L"REFUSING_TLS_DETACHED", L"1");
}

}  // namespace

// Between the C runtime's own callbacks, which bracket the list (.CRT$XLA and .CRT$XLZ).
extern "C" {
[[gnu::section(".CRT$XLB"), gnu::used]] PIMAGE_TLS_CALLBACK refusingTlsCallback = onTlsEvent;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) {
    wchar_t base[17] = {};  // in hexadecimal
    auto value = reinterpret_cast<std::uintptr_t>(instance);
    for (int digit = 15; digit >= 0; --digit, value >>= 4) base[digit] = L"0123456789abcdef"[value & 0xF];
    SetEnvironmentVariableW(L"REFUSING_ENTRY_DETACHED", base);
  }
  return reason != DLL_PROCESS_ATTACH;
}

extern "C" __declspec(dllexport) int refusingNothing() { return 0; }
