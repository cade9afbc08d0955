#include "common/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace tessalune {
namespace {

TEST(Hex8, LowercaseAtLeastEightDigits) {
  const struct {
    std::uint32_t value;
    std::string_view expected;
  } cases[] = {
      {0, "00000000"},          {1, "00000001"},          {0xABCDEF, "00abcdef"},
      {0x80004005, "80004005"}, {0x8007000E, "8007000e"}, {0xFFFFFFFF, "ffffffff"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex8(c.value), c.expected);
}

// Offsets and addresses in refusals: every digit the value needs, no more, however wide it is.
TEST(Hex, PrefixedWithTheDigitsTheValueNeeds) {
  const struct {
    std::uint64_t value;
    std::string_view expected;
  } cases[] = {
      {0, "0x0"},
      {0xF, "0xf"},
      {0x10, "0x10"},
      {0x3C, "0x3c"},
      {0x8664, "0x8664"},
      {0xFFFFFFFF, "0xffffffff"},
      {0x100000000, "0x100000000"},
      {0x0123456789ABCDEF, "0x123456789abcdef"},
      {0x8000000000000000, "0x8000000000000000"},
      {0xFFFFFFFFFFFFFFFF, "0xffffffffffffffff"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(c.value), c.expected);
}

// Zeros in front only up to the width asked for, and never more than 64 bits have digits.
TEST(HexDigits, PadsToTheWidthAskedForUpToSixteen) {
  const struct {
    std::uint64_t value;
    std::size_t minimumDigits;
    std::string_view expected;
  } cases[] = {
      {0, 0, "0"},
      {0xAB, 1, "ab"},
      {0xAB, 2, "ab"},
      {0xAB, 4, "00ab"},
      {0x12345, 4, "12345"},
      {0, 16, "0000000000000000"},
      {1, 20, "0000000000000001"},
      {0xFFFFFFFFFFFFFFFF, 8, "ffffffffffffffff"},
  };
  for (const auto& c : cases) EXPECT_EQ(hexDigits(c.value, c.minimumDigits).view(), c.expected) << c.value;
  static_assert(hexDigits(0x2A, 4).view() == "002a", "worked out without allocation or a library call");
}

}  // namespace
}  // namespace tessalune
