#include "mapper/image_base.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>

namespace tessalune {
namespace {

constexpr std::uint64_t fourGiB = 0x100000000;
constexpr std::uint64_t windowsTop = 0x7FFFFFFEFFFF;  // the highest user address of 64-bit Windows 8.1 and later
constexpr std::uint64_t windows7Top = 0x7FFFFFEFFFF;  // and before it: 8 TiB
constexpr std::uint64_t granule = 0x10000;

ImagePlan asking(bool dynamicBase, bool highEntropy, bool relocatable = true) {
  ImagePlan plan;
  plan.imageSize = 0x2F000;
  plan.dynamicBase = dynamicBase;
  plan.highEntropy = highEntropy;
  plan.relocatable = relocatable;
  return plan;
}

// The last base leaves the whole image below the top, rounded down to 64 KiB.
TEST(ImageBase, RangeFollowsWhatTheImageAsksAndTheAddressSpace) {
  struct Case {
    const char* name = "";
    ImagePlan plan;
    std::uint64_t highestAddress = 0;
    std::optional<BaseRange> range;
  };
  const Case cases[] = {
      {"high entropy", asking(true, true), windowsTop, BaseRange{fourGiB, 0x7FFFFFFC0000}},
      {"without high entropy: below 8 TiB", asking(true, false), windowsTop, BaseRange{fourGiB, 0x7FFFFFD0000}},
      {"high entropy in an 8 TiB space", asking(true, true), windows7Top, BaseRange{fourGiB, 0x7FFFFFC0000}},
      {"without high entropy in a space smaller than 8 TiB", asking(true, false), 0x3FFFFFFFFFF,
       BaseRange{fourGiB, 0x3FFFFFD0000}},
      {"no dynamic base: its preferred base first", asking(false, true), windowsTop, std::nullopt},
      {"relocations stripped: it cannot move", asking(true, true, false), windowsTop, std::nullopt},
      {"no room above 4 GiB", asking(true, true), fourGiB + 0x2EFFE, std::nullopt},
      {"just room for one base", asking(true, true), fourGiB + 0x2F000 - 1, BaseRange{fourGiB, fourGiB}},
  };
  for (const Case& c : cases) EXPECT_EQ(randomBaseRange(c.plan, c.highestAddress), c.range) << c.name;
}

TEST(ImageBase, EveryRandomNumberPicksAnAlignedBaseInTheRange) {
  const BaseRange range{fourGiB, fourGiB + 9 * granule};  // ten bases
  struct Case {
    std::uint64_t random, base;
  };
  for (const Case& c : {Case{0, fourGiB}, Case{9, range.highest}, Case{10, fourGiB}, Case{13, fourGiB + 3 * granule},
                        Case{UINT64_MAX, fourGiB + 5 * granule}}) {
    EXPECT_EQ(baseIn(range, c.random), c.base) << c.random;
  }
}

// The base chooser as the mapper draws from it, many times over from a seeded generator: every base
// is the chooser's own 64 KiB-aligned choice (the mapper's reservation would round a misaligned one
// down unseen), lies in the range with the whole image below the top, and lands above 8 TiB only
// for an image that handles a high-entropy address space, which gets such bases most of the time.
TEST(ImageBase, DrawnBasesGoAbove8TiBOnlyForAnImageThatAsks) {
  constexpr std::uint64_t eightTiB = 0x80000000000;
  constexpr int draws = 100'000;
  struct Case {
    const char* name;
    bool highEntropy;
    int atLeastAbove8TiB;
    int atMostAbove8TiB;
  };
  // Of the high-entropy range's 128 TiB, all but the first 8 lie above: 15 bases in 16.
  for (const Case& c : {Case{"high entropy", true, draws * 9 / 10, draws}, Case{"without", false, 0, 0}}) {
    const ImagePlan plan = asking(true, c.highEntropy);
    const std::optional<BaseRange> range = randomBaseRange(plan, windowsTop);
    ASSERT_TRUE(range) << c.name;
    std::mt19937_64 random(20261218);
    int above = 0;
    for (int i = 0; i < draws; ++i) {
      const std::uint64_t base = baseIn(*range, random());
      ASSERT_EQ(base % granule, 0u) << c.name << ": " << base;
      ASSERT_GE(base, fourGiB) << c.name;
      ASSERT_LE(base + plan.imageSize, c.highEntropy ? windowsTop + 1 : eightTiB) << c.name << ": " << base;
      if (base >= eightTiB) ++above;
    }
    EXPECT_GE(above, c.atLeastAbove8TiB) << c.name;
    EXPECT_LE(above, c.atMostAbove8TiB) << c.name;
  }
}

}  // namespace
}  // namespace tessalune
