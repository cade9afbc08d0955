#include "own_loader/fixed_text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace tessalune::fallback {
namespace {

TEST(FixedText, JoinsPathElementsWithOneSeparator) {
  FixedText<128> path;
  ASSERT_TRUE(path.append(u"C:\\Program Files (x86)\\"));
  ASSERT_TRUE(path.appendPathElement(u"\\Microsoft\\EdgeWebView\\Application"));
  ASSERT_TRUE(path.appendPathElement(u"120.0.2210.91"));
  ASSERT_TRUE(path.appendPathElement(u"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"));
  EXPECT_EQ(std::u16string(path.text()),
            u"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91\\EBWebView\\x64\\"
            u"EmbeddedBrowserWebView.dll");
}

// Room for seven characters: what fits goes in whole, what does not is refused whole, and the text
// is then what it was, with no part of the refused text (nor a separator for it) left at its end.
TEST(FixedText, TakesWhatFitsWholeAndRefusesTheRestWhole) {
  using Text = FixedText<8>;
  const struct {
    const char* name;
    std::u16string_view before;
    bool (*append)(Text&);
    bool taken;
    std::u16string_view after;
  } cases[] = {
      {"text that fills it", u"", [](Text& t) { return t.append(u"1234567"); }, true, u"1234567"},
      {"text one too long", u"", [](Text& t) { return t.append(u"12345678"); }, false, u""},
      {"text one too long after some", u"12345", [](Text& t) { return t.append(u"678"); }, false, u"12345"},
      {"a character that fills it", u"123456", [](Text& t) { return t.append(u'7'); }, true, u"1234567"},
      {"a character when full", u"1234567", [](Text& t) { return t.append(u'8'); }, false, u"1234567"},
      {"an empty text when full", u"1234567", [](Text& t) { return t.append(u""); }, true, u"1234567"},
      {"an element and its separator", u"C:\\a", [](Text& t) { return t.appendPathElement(u"\\bc"); }, true,
       u"C:\\a\\bc"},
      {"an element after a separator", u"C:\\a\\", [](Text& t) { return t.appendPathElement(u"bc"); }, true,
       u"C:\\a\\bc"},
      {"an element whose separator does not fit", u"C:\\a\\b", [](Text& t) { return t.appendPathElement(u"c"); }, false,
       u"C:\\a\\b"},
      {"an element too long", u"C:\\a", [](Text& t) { return t.appendPathElement(u"bcd"); }, false, u"C:\\a"},
      {"a version that fills it", u"",
       [](Text& t) {
         return t.appendVersion({{1, 2, 3, 4}});
       },
       true, u"1.2.3.4"},
      {"a version one too long", u"",
       [](Text& t) {
         return t.appendVersion({{10, 2, 3, 4}});
       },
       false, u""},
      {"a version after some", u"v",
       [](Text& t) {
         return t.appendVersion({{1, 2, 3, 4}});
       },
       false, u"v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Text text;
    ASSERT_TRUE(text.append(c.before));
    EXPECT_EQ(c.append(text), c.taken);
    EXPECT_EQ(text.view(), c.after);
    EXPECT_EQ(std::u16string_view(text.text()), c.after) << "the text ends where its size says";
  }
}

TEST(FixedText, HoldsTheLongestVersionInFortyFourCharacters) {
  const Version longest{{4294967295, 4294967295, 4294967295, 4294967295}};
  FixedText<44> fits;
  ASSERT_TRUE(fits.appendVersion(longest));
  EXPECT_EQ(fits.view(), u"4294967295.4294967295.4294967295.4294967295");
  FixedText<43> tooSmall;
  EXPECT_FALSE(tooSmall.appendVersion(longest));
  EXPECT_TRUE(tooSmall.empty());
  FixedText<8> zero;
  ASSERT_TRUE(zero.appendVersion({}));
  EXPECT_EQ(zero.view(), u"0.0.0.0");
}

}  // namespace
}  // namespace tessalune::fallback
