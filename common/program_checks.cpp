// What a program or DLL linked with the C runtime needs besides the guard (stack_guard.cpp): the
// guard seeded before any code of ours runs, and the failure routines of the checked copies that
// _FORTIFY_SOURCE makes of mingw-w64's string functions. Linked into every such image
// (cmake/hardening.cmake), never into our own loader, which seeds at its entry point and makes
// no library calls.
#include <windows.h>

#include <cstring>

#include "common/stack_guard.h"

namespace {

// A TLS callback: the system calls it before the image's entry point, so before the C runtime's
// start-up and the static constructors, the first code of ours that could check its stack. It runs
// again for every thread, when there is nothing left to seed.
__attribute__((no_stack_protector)) void NTAPI seedAtProcessStart(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_PROCESS_ATTACH && !tessalune::seedStackGuard()) tessalune::fastFail(FAST_FAIL_GS_COOKIE_INIT);
}

}  // namespace

extern "C" {

// The C runtime's TLS directory lists the callbacks in the .CRT$XL* sections, in name order: this one
// before mingw-w64's own (.CRT$XLC and on), and the linker keeps it.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): the system reads it from the image
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK tessaluneSeedStackGuard = seedAtProcessStart;

// A copy that does not fit its destination, found before a byte is written.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name mingw-w64's headers call
// Its first declaration, in <string.h>, says noreturn in GCC's form, which the standard one must match.
__attribute__((noreturn)) void __chk_fail() { tessalune::fastFail(FAST_FAIL_RANGE_CHECK_FAILURE); }

// The checked forms GCC calls for mingw-w64's fortified <string.h> where it cannot prove at compile
// time that a copy fits: `room` is the size of the destination as the compiler knows it.
// NOLINTBEGIN(bugprone-reserved-identifier): the compiler's names
void* __memcpy_chk(void* to, const void* from, std::size_t size, std::size_t room) {
  if (size > room) __chk_fail();
  return std::memcpy(to, from, size);
}

void* __memmove_chk(void* to, const void* from, std::size_t size, std::size_t room) {
  if (size > room) __chk_fail();
  return std::memmove(to, from, size);
}

void* __mempcpy_chk(void* to, const void* from, std::size_t size, std::size_t room) {
  if (size > room) __chk_fail();
  return static_cast<char*>(std::memcpy(to, from, size)) + size;
}

void* __memset_chk(void* to, int value, std::size_t size, std::size_t room) {
  if (size > room) __chk_fail();
  return std::memset(to, value, size);
}

char* __strcpy_chk(char* to, const char* from, std::size_t room) {
  const std::size_t size = std::strlen(from) + 1;
  if (size > room) __chk_fail();
  return static_cast<char*>(std::memcpy(to, from, size));
}

char* __strcat_chk(char* to, const char* from, std::size_t room) {
  const std::size_t kept = std::strlen(to);
  const std::size_t added = std::strlen(from) + 1;
  if (kept >= room || added > room - kept) __chk_fail();
  std::memcpy(to + kept, from, added);
  return to;
}

// Written out rather than calling strncpy: this object is in every image, and the call would import
// strncpy into each, used or not.
char* __strncpy_chk(char* to, const char* from, std::size_t size, std::size_t room) {
  if (size > room) __chk_fail();
  const std::size_t copied = strnlen(from, size);
  std::memcpy(to, from, copied);
  std::memset(to + copied, 0, size - copied);
  return to;
}

char* __strncat_chk(char* to, const char* from, std::size_t size, std::size_t room) {
  const std::size_t kept = std::strlen(to);
  const std::size_t added = strnlen(from, size);
  if (kept >= room || added >= room - kept) __chk_fail();
  std::memcpy(to + kept, from, added);
  to[kept + added] = '\0';
  return to;
}
// NOLINTEND(bugprone-reserved-identifier)

}  // extern "C"
