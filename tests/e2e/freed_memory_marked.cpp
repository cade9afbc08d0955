// Linked into a copy of the program ahead of the C++ runtime's own: every block the program frees is
// overwritten first, as a debugging heap does, so that an object freed while the engine still holds it
// no longer looks like itself (tests/standin/held_handlers.h).
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Through volatile: a store to memory about to be freed is otherwise dropped as dead.
void overwrite(void* block, std::size_t size) {
  auto* bytes = static_cast<volatile unsigned char*>(block);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0xDD;
}

}  // namespace

// The runtime's operator new stays: it takes its blocks from malloc, and they go back there.
// NOLINTBEGIN(misc-new-delete-overloads,cppcoreguidelines-no-malloc)
void operator delete(void* block) noexcept {
  if (block != nullptr) overwrite(block, _msize(block));
  std::free(block);
}

void operator delete(void* block, std::size_t size) noexcept {
  if (block != nullptr) overwrite(block, size);
  std::free(block);
}
// NOLINTEND(misc-new-delete-overloads,cppcoreguidelines-no-malloc)
