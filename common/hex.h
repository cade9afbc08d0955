#pragma once
// Numbers in lowercase hexadecimal, for diagnostics: error codes as eight digits, offsets, sizes and
// addresses behind "0x" with as few digits as they need. hexDigits is header-only and free of any
// library call, for our runtime-free loader too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessalune {

struct HexDigits {
  char digits[16];
  std::size_t size;
  constexpr std::string_view view() const { return {digits, size}; }
};

// At least `minimumDigits` digits (at most 16), zeros in front.
constexpr HexDigits hexDigits(std::uint64_t value, std::size_t minimumDigits = 1) {
  std::size_t size = 1;
  while (size < 16 && (size < minimumDigits || value >> (4 * size) != 0)) ++size;
  HexDigits hex{{}, size};
  for (std::size_t i = size; i > 0; --i) {
    hex.digits[i - 1] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  }
  return hex;
}

// "%08x": eight digits always hold 32 bits, so "at least eight" is exactly eight.
std::string hex8(std::uint32_t value);

// "0x" and the digits the value needs: "0x0", "0x3c", "0xffffffffffffffff".
std::string hex(std::uint64_t value);

}  // namespace tessalune
