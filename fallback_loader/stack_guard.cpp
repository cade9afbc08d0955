// Stack cookies without a C runtime. With -fstack-protector-strong, GCC has every function that keeps
// an array, or a local whose address is taken, store a guard value between its locals and its return
// address on entry and compare it on the way out. It expects the runtime to define the guard
// (__stack_chk_guard, one value for the whole image) and the routine a failed check calls
// (__stack_chk_fail); a program gets both from GCC's libssp, which the loader cannot link, as it
// links no runtime at all. So they are defined here, as Microsoft's runtime defines its own cookie:
// a random value set at the entry point, and a failure that ends the process at once.
#include "fallback_loader/stack_guard.h"

#include <windows.h>
#include <ntsecapi.h>

#include <cstdint>

extern "C" {

// Zero until the entry point seeds it.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the compiler's name
std::uintptr_t __stack_chk_guard = 0;

// Windows' fast fail (__fastfail, which mingw-w64 does not provide): the process ends at once with
// STATUS_STACK_BUFFER_OVERRUN, and no handler runs on the overwritten stack. Code of Microsoft's
// compiler ends the same way on a failed cookie check.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the compiler's name
[[noreturn]] void __stack_chk_fail() {
  asm volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE) : "memory");
  __builtin_unreachable();
}

}  // extern "C"

namespace tessalune::fallback {

// RtlGenRandom (advapi32's SystemFunction036) is the system's cryptographic generator, the one
// Microsoft's rand_s draws from; the loader imports advapi32 anyway.
bool seedStackGuard() { return RtlGenRandom(&__stack_chk_guard, sizeof __stack_chk_guard) != FALSE; }

}  // namespace tessalune::fallback
