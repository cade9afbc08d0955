#include "own_loader/version_resource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "own_loader/fixed_text.h"

namespace tessalune::fallback {
namespace {

// A version resource as the resource compiler lays it out, file version 120.0.2210.91.
std::vector<std::uint8_t> versionResource() {
  std::vector<std::uint8_t> bytes;
  const auto put16 = [&](std::uint32_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  };
  const auto put32 = [&](std::uint32_t value) {
    put16(value & 0xFFFF);
    put16(value >> 16);
  };
  put16(92);  // wLength: the whole block, here no children
  put16(52);  // wValueLength: sizeof(VS_FIXEDFILEINFO)
  put16(0);   // wType: binary
  for (const char16_t c : std::u16string_view(u"VS_VERSION_INFO")) put16(c);
  put16(0);
  put16(0);  // padding to a 4-byte boundary
  put32(0xFEEF04BD);
  put32(0x00010000);
  put32((120u << 16) | 0);    // dwFileVersionMS
  put32((2210u << 16) | 91);  // dwFileVersionLS
  put32((1u << 16) | 2);      // dwProductVersionMS: not the one read
  put32((3u << 16) | 4);
  for (int i = 0; i < 7; ++i) put32(0);
  return bytes;
}

TEST(VersionResource, GivesTheFileVersion) {
  const std::vector<std::uint8_t> resource = versionResource();
  Version version{};
  ASSERT_TRUE(versionFromResource(resource.data(), resource.size(), version));
  FixedText<32> text;
  ASSERT_TRUE(text.appendVersion(version));
  EXPECT_EQ(std::u16string(text.text()), u"120.0.2210.91");
}

TEST(VersionResource, RejectsTruncatedOrForeignBlocks) {
  const std::vector<std::uint8_t> good = versionResource();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"cut inside the fixed part", std::vector(good.begin(), good.end() - 1)});
  auto wrongKey = good;
  wrongKey[6] = 'X';
  cases.push_back({"another key", wrongKey});
  auto wrongSignature = good;
  wrongSignature[40] ^= 1;
  cases.push_back({"wrong signature", wrongSignature});
  auto shortValue = good;
  shortValue[2] = 51;
  cases.push_back({"value shorter than VS_FIXEDFILEINFO", shortValue});
  auto shortBlock = good;
  shortBlock[0] = 91;
  cases.push_back({"block length shorter than its fixed part", shortBlock});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Version version{};
    EXPECT_FALSE(versionFromResource(c.bytes.data(), c.bytes.size(), version));
  }
  Version version{};
  EXPECT_FALSE(versionFromResource(nullptr, 92, version));
}

}  // namespace
}  // namespace tessalune::fallback
