#include "own_loader/version.h"

#include <gtest/gtest.h>

#include "tests/own_loader/printable.h"

namespace tessalune::fallback {
namespace {

TEST(CompareVersions, OrdersByEachPartInTurnIgnoringChannelNames) {
  const struct {
    const char16_t *a, *b;
    int expected;
  } cases[] = {
      {u"120.0.2210.91", u"120.0.2210.91", 0},
      {u"120.0.2210.91", u"120.0.2210.92", -1},
      {u"121.0.0.0", u"120.9.9999.9999", 1},
      {u"120.0.2210.91", u"120.0.999.91", 1},  // numbers, not text: 2210 > 999
      {u"86.0.616.0", u"86.0.616", 0},         // missing trailing parts are 0
      {u"94", u"94.0.0.0", 0},
      {u"120.0.2210.91 beta", u"120.0.2210.91", 0},
      {u"120.0.2210.91 canary", u"120.0.2210.90 dev", 1},
      {u"4294967295.0.0.0", u"4294967294.0.0.0", 1},
      {u"007.1.0.0", u"7.1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.a) + " vs " + printable(c.b));
    Version a{}, b{};
    ASSERT_TRUE(parseVersion(c.a, a));
    ASSERT_TRUE(parseVersion(c.b, b));
    EXPECT_EQ(compareVersions(a, b), c.expected);
    EXPECT_EQ(compareVersions(b, a), -c.expected);
  }
}

// Microsoft's loader reads a version as far as it goes: what follows the numbers, whatever it is, is
// not looked at, and a part that does not start with a digit ends the version.
TEST(ParseVersion, ReadsTheNumbersAtTheStartAsMicrosoftsLoaderDoes) {
  const struct {
    const char16_t* text = nullptr;
    Version expected;
  } cases[] = {
      {u"120.0.2210.91", {{120, 0, 2210, 91}}},
      {u"120.0.2210.91beta", {{120, 0, 2210, 91}}},
      {u"120.0.2210.91\tbeta", {{120, 0, 2210, 91}}},
      {u"1.2.3.4.5", {{1, 2, 3, 4}}},
      {u"120.0.x.91", {{120, 0, 0, 0}}},
      {u"120.", {{120, 0, 0, 0}}},
      {u"1..2", {{1, 0, 0, 0}}},
      {u"1,0", {{1, 0, 0, 0}}},
      {u"1.+2", {{1, 0, 0, 0}}},
      {u"4294967296.0.0.0", {{4294967295, 0, 0, 0}}},  // a part too large counts as the largest
      {u"99999999999999999999.1", {{4294967295, 1, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.text));
    Version version{};
    ASSERT_TRUE(parseVersion(c.text, version));
    EXPECT_EQ(compareVersions(version, c.expected), 0);
  }
}

TEST(ParseVersion, RejectsTextThatDoesNotStartWithADigit) {
  const char16_t* cases[] = {
      nullptr,     u"", u" ", u" 120.0.0.0", u"beta", u".120", u"+1.0", u"-1.0",
      u"\uff11.0",  // a fullwidth digit is not a digit here
  };
  for (const char16_t* text : cases) {
    SCOPED_TRACE(printable(text));
    Version version{{7, 7, 7, 7}};
    EXPECT_FALSE(parseVersion(text, version));
    // A failed parse leaves the caller's value alone.
    EXPECT_EQ(compareVersions(version, Version{{7, 7, 7, 7}}), 0);
  }
}

TEST(UsableRuntimeVersion, NeedsAVersionNoOlderThan86_0_616_0) {
  const struct {
    const char16_t* folderName;
    bool usable;
  } cases[] = {
      {nullptr, false},  // no version folder recorded: not installed
      {u"", false},
      {u"0.0.0.0", false},
      {u"Application", false},
      {u"86.0.615.999", false},
      {u"85.9999.9999.9999", false},
      {u"1.0.0.0", false},
      {u"86.0.616.0", true},
      {u"86.0.616.1", true},
      {u"120.0.2210.91", true},
      {u"120.0", true},
      {u"120.0.x.91", true},  // 120.0.0.0, as Microsoft's loader reads it
      {u"999.0.0.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.folderName));
    EXPECT_EQ(isUsableRuntimeVersion(c.folderName), c.usable);
  }
}

}  // namespace
}  // namespace tessalune::fallback
