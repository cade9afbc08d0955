// A DLL that needs every part of the mapping to work: base relocations, imports by name and by
// ordinal, a TLS callback, static constructors, a C++ exception, and (in sample.def) a forwarded
// export.
#include <windows.h>

#include <stdexcept>
#include <string>

// Winsock's byte order functions, imported by ordinal only (ws2_32_ordinals.def).
extern "C" unsigned long WINAPI htonl(unsigned long value);
extern "C" unsigned short WINAPI htons(unsigned short value);

// The linker's name for the start of this module's own image.
extern "C" IMAGE_DOS_HEADER __ImageBase;  // NOLINT(bugprone-reserved-identifier)

namespace {

int constructedValue = 0;
struct Constructed {
  Constructed() { constructedValue = 1234; }
} constructed;

int target = 7;
// Stored, not computed from the instruction pointer: this address in the data needs a relocation.
int* volatile storedTarget = &target;

volatile bool tlsAttached = false;
bool tlsBeforeEntry = false;
HINSTANCE entryInstance = nullptr;

void NTAPI onTlsEvent(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_PROCESS_ATTACH) tlsAttached = true;
}

[[gnu::noinline]] void throwInside(const char* what) { throw std::runtime_error(what); }

}  // namespace

// Between the C runtime's own callbacks, which bracket the list (.CRT$XLA and .CRT$XLZ).
extern "C" {
[[gnu::section(".CRT$XLB"), gnu::used]] PIMAGE_TLS_CALLBACK sampleTlsCallback = onTlsEvent;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    entryInstance = instance;
    tlsBeforeEntry = tlsAttached;
  }
  return TRUE;
}

extern "C" {

int sampleAdd(int a, int b) { return a + b; }

int sampleConstructed() { return constructedValue; }

// 1 when an exception thrown inside the DLL was caught there with its message intact.
int sampleCatch() {
  try {
    throwInside("inside");
  } catch (const std::runtime_error& error) {
    return std::string(error.what()) == "inside" ? 1 : 2;
  }
  return 0;
}

int* sampleStoredTarget() { return storedTarget; }
int* sampleTargetAddress() { return &target; }

unsigned long sampleNetworkOrder(unsigned long value) { return htonl(value); }
unsigned short sampleNetworkOrderShort(unsigned short value) { return htons(value); }

DWORD sampleProcessId() { return GetCurrentProcessId(); }

BOOL sampleTlsBeforeEntry() { return tlsBeforeEntry; }
BOOL sampleEntryGotImageBase() { return entryInstance == reinterpret_cast<HINSTANCE>(&__ImageBase); }
void* sampleImageBase() { return &__ImageBase; }

}  // extern "C"
