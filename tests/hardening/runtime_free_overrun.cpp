// A program built as our own loader is, without a C runtime and with the loader's stack
// guard, that writes a number of bytes into a 16-byte buffer on its stack:
//   runtime_free_overrun BYTES
// It ends with status 0 when the bytes fit, 2 on a bad command line or without a guard.
#include <windows.h>

#include <cstddef>

#include "common/stack_guard.h"
#include "overrun.h"

namespace {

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

}  // namespace

// Seeds the guard as the loader's entry does, and so has no stack check itself.
extern "C" __attribute__((no_stack_protector)) void programEntry() {
  detachMarkLoaded();
  const long long count = trailingNumber(GetCommandLineW());
  if (count < 0 || !tessalune::seedStackGuard()) ExitProcess(2);
  tessalune::test::writeBytes(static_cast<std::size_t>(count));
  ExitProcess(0);
}
