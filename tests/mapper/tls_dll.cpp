// A DLL with static thread-local data, reached the way Microsoft's compiler reaches it: the thread's
// TLS pointer array (gs:[0x58]) at the image's TLS index, plus the variable's offset in the template.
// Its values are not zero, as Microsoft's runtime's epoch is not, so a thread whose block was never
// filled reads a wrong value. It also counts the thread notifications it gets.
// Built twice: memory_tls.dll, and memory_tls_refusing.dll, whose entry point refuses to start.
#include <windows.h>

#include <climits>
#include <cstdint>

extern "C" {
// The C runtime's TLS directory and index, as the linker laid them out in this DLL.
extern const IMAGE_TLS_DIRECTORY _tls_used;  // NOLINT(bugprone-reserved-identifier)
extern ULONG _tls_index;                     // NOLINT(bugprone-reserved-identifier)
}

namespace {

// In the template after the runtime's start marker (.tls); the numbers are the initial values.
[[gnu::section(".tls$AAB"), gnu::used]] alignas(8) std::int32_t threadEpoch = INT_MIN;
[[gnu::section(".tls$AAB"), gnu::used]] alignas(8) std::uint64_t threadValue = 0x5EED0000CAFE0001;

template <typename T>
T& onThisThread(T& variable) {
  std::uint8_t** blocks = nullptr;
  asm("movq %%gs:0x58, %0" : "=r"(blocks));
  const auto offset =
      reinterpret_cast<std::uintptr_t>(&variable) - static_cast<std::uintptr_t>(_tls_used.StartAddressOfRawData);
  return *reinterpret_cast<T*>(blocks[_tls_index] + offset);
}

volatile LONG threadAttaches = 0;
volatile LONG threadDetaches = 0;
volatile LONG callbackAttaches = 0;

void NTAPI onTlsEvent(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH) InterlockedIncrement(&callbackAttaches);
}

// Microsoft's guard for a function-local static, in small: a thread whose epoch is below the guard
// takes the locked path, which initialises the static once and brings the thread's epoch up to
// date. A thread whose epoch read 0 instead of INT_MIN would skip straight to an uninitialised value.
SRWLOCK onceLock = SRWLOCK_INIT;
std::int32_t globalEpoch = INT_MIN;
std::int32_t onceGuard = 0;  // 0: never initialised
int onceInitialisations = 0;
int onceValue = 0;

}  // namespace

extern "C" {
[[gnu::section(".CRT$XLB"), gnu::used]] PIMAGE_TLS_CALLBACK tlsSampleCallback = onTlsEvent;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
#ifdef REFUSE_TO_START
  // Built as memory_tls_refusing.dll: the same start values, and a start that fails after the mapper
  // gave it the room for them.
  if (reason == DLL_PROCESS_ATTACH) return FALSE;
#endif
  if (reason == DLL_THREAD_ATTACH) InterlockedIncrement(&threadAttaches);
  if (reason == DLL_THREAD_DETACH) InterlockedIncrement(&threadDetaches);
  return TRUE;
}

extern "C" {

std::int32_t tlsEpoch() { return onThisThread(threadEpoch); }
std::uint64_t tlsValue() { return onThisThread(threadValue); }
void tlsSetValue(std::uint64_t value) { onThisThread(threadValue) = value; }

int tlsOnceValue() {
  std::int32_t& epoch = onThisThread(threadEpoch);
  if (onceGuard > epoch) {
    AcquireSRWLockExclusive(&onceLock);
    if (onceGuard == 0) {
      onceValue = 42;
      ++onceInitialisations;
      onceGuard = ++globalEpoch;
    }
    epoch = globalEpoch;
    ReleaseSRWLockExclusive(&onceLock);
  }
  return onceValue;
}
int tlsOnceInitialisations() { return onceInitialisations; }

LONG tlsThreadAttaches() { return threadAttaches; }
LONG tlsThreadDetaches() { return threadDetaches; }
LONG tlsCallbackAttaches() { return callbackAttaches; }

}  // extern "C"
