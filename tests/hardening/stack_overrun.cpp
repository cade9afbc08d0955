// A program built as tessalune.exe is, that writes a number of bytes into a 16-byte buffer on its
// stack, for the test that a write past it ends the process rather than letting it run on.
//   stack_overrun stack BYTES   byte by byte: the stack check must catch it when the function returns
//   stack_overrun copy BYTES    with memcpy: the checked copy must refuse it before a byte is written
//   stack_overrun guard         writes its stack guard, in hexadecimal, to standard output
// It ends with status 0 when the bytes fit, 2 on a bad command line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "overrun.h"

// NOLINTNEXTLINE(bugprone-reserved-identifier): the compiler's name
extern "C" std::uintptr_t __stack_chk_guard;

namespace {

// No stack check of its own: the one byte past the buffer would land in the space the compiler
// leaves before its guard, unseen by it, so the checked copy alone can stop it.
[[gnu::noinline]] __attribute__((no_stack_protector)) void copyBytes(std::size_t count) {
  static const char source[256] = {};
  char buffer[tessalune::test::overrunBufferSize];
  if (count > sizeof source) std::abort();
  // The compiler knows the buffer's size here, so the fortified memcpy checks it.
  std::memcpy(buffer, source, count);
  asm volatile("" : : "r"(buffer) : "memory");
}

}  // namespace

int main(int argc, char** argv) {
  detachMarkLoaded();
  if (argc == 2 && std::string_view(argv[1]) == "guard") {
    std::printf("%llx\n", static_cast<unsigned long long>(__stack_chk_guard));
    return 0;
  }
  if (argc != 3) return 2;
  const std::string_view how = argv[1];
  char* end = nullptr;
  const unsigned long count = std::strtoul(argv[2], &end, 10);
  if (*end != '\0') return 2;
  if (how == "stack") {
    tessalune::test::writeBytes(count);
  } else if (how == "copy") {
    copyBytes(count);
  } else {
    return 2;
  }
  return 0;
}
