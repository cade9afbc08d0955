#include "own_loader/fixed_text.h"

namespace tessalune::fallback {

bool appendWhole(char16_t* buffer, std::size_t capacity, std::size_t& size, std::u16string_view text) {
  if (text.size() >= capacity - size) return false;
  for (const char16_t c : text) buffer[size++] = c;
  buffer[size] = u'\0';
  return true;
}

}  // namespace tessalune::fallback
