#include "common/little_endian.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tessalune {
namespace {

using littleEndian::read16;
using littleEndian::read32;
using littleEndian::read64;

// The lowest byte first, at any offset, and bytes with their top bit set stay unsigned: a sign
// carried into the higher bytes would turn 0xFF 0xFF into far more than 0xFFFF.
TEST(LittleEndian, ReadsTheLowestByteFirstAtAnyOffset) {
  static constexpr std::uint8_t bytes[] = {0x4D, 0x5A, 0x90, 0x00, 0x03, 0x00, 0x00,
                                           0x00, 0x04, 0x80, 0xFF, 0xFF, 0xFF};
  const struct {
    std::size_t at;
    std::uint16_t value16;
    std::uint32_t value32;
  } cases[] = {
      {0, 0x5A4D, 0x00905A4D}, {1, 0x905A, 0x0300905A}, {4, 0x0003, 0x00000003},
      {8, 0x8004, 0xFFFF8004}, {9, 0xFF80, 0xFFFFFF80},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read16(bytes, c.at), c.value16) << c.at;
    EXPECT_EQ(read32(bytes, c.at), c.value32) << c.at;
  }
  EXPECT_EQ(read16(bytes, 11), 0xFFFF);
  EXPECT_EQ(read64(bytes, 0), 0x0000000300905A4Du);
  EXPECT_EQ(read64(bytes, 5), 0xFFFFFF8004000000u);
  static_assert(read32(bytes, 0) == 0x00905A4D, "worked out without a library call");
}

}  // namespace
}  // namespace tessalune
