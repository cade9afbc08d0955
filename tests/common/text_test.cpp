#include "common/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tessalune {
namespace {

using namespace std::string_literals;

constexpr char16_t bad = 0xFFFD;

TEST(Utf8ToUtf16, DecodesValidText) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"Tessalune", u"Tessalune"},
      {"a\0b"s, u"a\0b"s},                  // NULs are the caller's business
      {"\x7F", u"\u007F"},                  // last 1-byte
      {"\xC2\x80", u"\u0080"},              // first 2-byte
      {"\xDF\xBF", u"\u07FF"},              // last 2-byte
      {"\xE0\xA0\x80", u"\u0800"},          // first 3-byte
      {"\xED\x9F\xBF", u"\uD7FF"},          // just below the surrogates
      {"\xEE\x80\x80", u"\uE000"},          // just above them
      {"\xEF\xBF\xBF", u"\uFFFF"},          // last 3-byte
      {"\xF0\x90\x80\x80", u"\U00010000"},  // first 4-byte
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},  // last code point
      {"caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80!", u"café €😀!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.utf8));
    EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16);
  }
}

TEST(Utf8ToUtf16, ReplacesEachMaximalSubpartOfBadInput) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"\x80", {bad}},  // stray continuation byte
      {"\xBF\x80", {bad, bad}},
      {"\xFF", {bad}},  // never a lead byte
      {"\xC3", {bad}},  // truncated at the end
      {"\xE2\x82", {bad}},
      {"\xF0\x9F\x98", {bad}},
      {"\xE2\x82x", {bad, u'x'}},                 // broken off by an ASCII byte
      {"\xF0\x9F\x98\xE2\x82\xAC", {bad, u'€'}},  // ... or by a new lead byte
      {"\xC3\xC3\xA9", {bad, u'é'}},
      {"\xC0\xAF", {bad, bad}},  // overlong 2-byte
      {"\xC1\xBF", {bad, bad}},
      {"\xE0\x80\xAF", {bad, bad, bad}},           // overlong 3-byte
      {"\xF0\x80\x80\xAF", {bad, bad, bad, bad}},  // overlong 4-byte
      {"\xED\xA0\x80", {bad, bad, bad}},           // encoded high surrogate
      {"\xED\xBF\xBF", {bad, bad, bad}},           // encoded low surrogate
      {"\xF4\x90\x80\x80", {bad, bad, bad, bad}},  // above U+10FFFF
      {"\xF5\x80\x80\x80", {bad, bad, bad, bad}},
      {"\xF8\x88\x80\x80\x80", {bad, bad, bad, bad, bad}},
      // The Unicode Standard's own example of substitution by maximal subparts.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", {u'a', bad, bad, bad, u'b', bad, u'c', bad, bad, u'd'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.utf8));
    EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16);
  }
}

TEST(Utf16ToUtf8, EncodesTextAndReplacesUnpairedSurrogates) {
  const struct {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"a\0b"s, "a\0b"s},
      {u"\u007F\u0080", "\x7F\xC2\x80"},
      {u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
      {u"\uD7FF\uE000\uFFFF", "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
      {u"\U00010000", "\xF0\x90\x80\x80"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {{0xD800}, "\xEF\xBF\xBD"},                                  // high at the end
      {{0xD83D, u'x'}, "\xEF\xBF\xBDx"},                           // high before a non-surrogate
      {{0xDE00}, "\xEF\xBF\xBD"},                                  // lone low
      {{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},              // pair in the wrong order
      {{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // first high unpaired
      {{0xD83D, 0xDE00, 0xDE00}, "\xF0\x9F\x98\x80\xEF\xBF\xBD"},  // second low unpaired
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.utf16));
    EXPECT_EQ(utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(TextConversion, EveryCodePointSurvivesTheRoundTrip) {
  std::u16string all;
  for (char32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) continue;
    if (codePoint < 0x10000) {
      all.push_back(static_cast<char16_t>(codePoint));
    } else {
      all.push_back(static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF)));
    }
  }
  const std::string utf8 = utf16ToUtf8(all);
  // 128 one-byte, 1920 two-byte, 61440 three-byte (surrogates excluded), 1048576 four-byte.
  EXPECT_EQ(utf8.size(), 128u + 1920u * 2 + 61440u * 3 + 1048576u * 4);
  EXPECT_TRUE(utf8ToUtf16(utf8) == all);
  EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(utf8)), utf8);
}

}  // namespace
}  // namespace tessalune
