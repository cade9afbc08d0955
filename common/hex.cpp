#include "common/hex.h"

namespace tessalune {

std::string hex8(std::uint32_t value) { return std::string(hexDigits(value, 8).view()); }

std::string hex(std::uint64_t value) {
  std::string text = "0x";
  text += hexDigits(value).view();
  return text;
}

}  // namespace tessalune
