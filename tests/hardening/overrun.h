// What both overrun programs do: write a number of bytes into a 16-byte buffer on the stack. Header
// only, so that the program built without a C runtime can take it as well.
#pragma once

#include <cstddef>

// detach_mark.dll's: called first, so that the program imports it.
extern "C" __declspec(dllimport) void detachMarkLoaded();

namespace tessalune::test {

inline constexpr std::size_t overrunBufferSize = 16;

// Hides where the pointer points from the compiler, which could otherwise reason that a write past the
// buffer never happens and leave it out.
inline char* opaque(char* pointer) {
  asm volatile("" : "+r"(pointer));
  return pointer;
}

[[gnu::noinline]] inline void writeBytes(std::size_t count) {
  char buffer[overrunBufferSize];
  char* target = opaque(buffer);
  for (std::size_t i = 0; i < count; ++i) target[i] = 'x';
  asm volatile("" : : "r"(target) : "memory");
}

}  // namespace tessalune::test
