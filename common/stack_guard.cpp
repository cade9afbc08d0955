// The guard, its seed and the failed check's ending, for images with or without the C runtime (our
// own loader links none).
#include "common/stack_guard.h"

#include <windows.h>
#include <ntsecapi.h>

#include <cstdint>
#include <limits>

extern "C" {

// Zero until seeded.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the compiler's name
std::uintptr_t __stack_chk_guard = 0;

// A failed check ends as code of Microsoft's compiler ends on a failed cookie check.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the compiler's name
[[noreturn]] void __stack_chk_fail() { tessalune::fastFail(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE); }

}  // extern "C"

namespace tessalune {

// RtlGenRandom (advapi32's SystemFunction036) is the generator Microsoft's rand_s draws from: the
// system's own, with no crypto provider to load and set up. advapi32 is loaded at every start anyway
// (ole32 and the engine's loader need it).
bool systemRandom(void* out, std::size_t size) {
  return size <= std::numeric_limits<ULONG>::max() && RtlGenRandom(out, static_cast<ULONG>(size)) != FALSE;
}

// Zero is the guard of an image never seeded: a draw of it (one in 2^64) counts as none.
bool seedStackGuard() { return systemRandom(&__stack_chk_guard, sizeof __stack_chk_guard) && __stack_chk_guard != 0; }

void fastFail(unsigned code) {
  asm volatile("int $0x29" : : "c"(code) : "memory");
  __builtin_unreachable();
}

}  // namespace tessalune
