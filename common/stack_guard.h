// The stack checks' guard and failure of our own, in every image we build (docs/hardening.md).
// With -fstack-protector-strong, GCC has every function that keeps an array, or a local whose address
// is taken, store a guard value between its locals and its return address on entry and compare it on
// the way out. It expects the image to define the guard (__stack_chk_guard) and the routine a failed
// check calls (__stack_chk_fail); they are defined here rather than taken from GCC's libssp, which
// asks the legacy crypto provider for its seed before the program's first line.
#pragma once

#include <cstddef>

namespace tessalune {

// Fills `size` bytes at `out` from the system's random number generator; false when it gave none.
bool systemRandom(void* out, std::size_t size);

// Sets the image's stack guard to a random value; false when the system gave none. Call it before any
// function with a stack check runs, from a function that has none itself: a check on its way out
// would compare the new value with the one it stored on entry.
__attribute__((no_stack_protector)) bool seedStackGuard();

// Ends the process at once with STATUS_STACK_BUFFER_OVERRUN, `code` saying why (FAST_FAIL_...), as
// __fastfail does (mingw-w64 does not provide it). No handler runs, on a stack that may be overwritten.
[[noreturn]] void fastFail(unsigned code);

}  // namespace tessalune
