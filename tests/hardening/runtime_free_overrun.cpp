// A program built as the fallback loader is, without a C runtime and with the loader's own stack
// guard, that writes a number of bytes into a 16-byte buffer on its stack:
//   runtime_free_overrun BYTES
// It ends with status 0 when the bytes fit, 2 on a bad command line or without a guard.
#include <windows.h>

#include <cstddef>

#include "fallback_loader/stack_guard.h"

namespace {

constexpr std::size_t bufferSize = 16;

// The number at the end of the command line; -1 when there is none.
long long trailingNumber(const wchar_t* line) {
  const wchar_t* end = line;
  while (*end) ++end;
  const wchar_t* start = end;
  while (start > line && start[-1] >= L'0' && start[-1] <= L'9') --start;
  if (start == end || end - start > 6) return -1;
  long long number = 0;
  for (const wchar_t* digit = start; digit < end; ++digit) number = number * 10 + (*digit - L'0');
  return number;
}

// Hides where the pointer points from the compiler, which could otherwise reason that a write past the
// buffer never happens and leave it out.
char* opaque(char* pointer) {
  asm volatile("" : "+r"(pointer));
  return pointer;
}

[[gnu::noinline]] void writeBytes(std::size_t count) {
  char buffer[bufferSize];
  char* target = opaque(buffer);
  for (std::size_t i = 0; i < count; ++i) target[i] = 'x';
  asm volatile("" : : "r"(target) : "memory");
}

}  // namespace

// Seeds the guard as the loader's entry does, and so has no stack check itself.
extern "C" __attribute__((no_stack_protector)) void programEntry() {
  const long long count = trailingNumber(GetCommandLineW());
  if (count < 0 || !tessalune::fallback::seedStackGuard()) ExitProcess(2);
  writeBytes(static_cast<std::size_t>(count));
  ExitProcess(0);
}
