#include "common/ascii.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tessalune {
namespace {

// The characters either side of each range, and letters from outside ASCII, in narrow and UTF-16
// text: a class that tested a bit rather than a range would take '@' or '[' for a letter.
TEST(Ascii, ClassifiesAndFoldsOnlyAsciiDigitsAndLetters) {
  const struct {
    char16_t c;
    bool digit, letter;
    char16_t lower;
  } cases[] = {
      {u'/', false, false, u'/'},
      {u'0', true, false, u'0'},
      {u'9', true, false, u'9'},
      {u':', false, false, u':'},
      {u'@', false, false, u'@'},
      {u'A', false, true, u'a'},
      {u'M', false, true, u'm'},
      {u'Z', false, true, u'z'},
      {u'[', false, false, u'['},
      {u'`', false, false, u'`'},
      {u'a', false, true, u'a'},
      {u'z', false, true, u'z'},
      {u'{', false, false, u'{'},
      {u'\0', false, false, u'\0'},
      {u'\u00C0', false, false, u'\u00C0'},
      {u'\uFF21', false, false, u'\uFF21'},  // FULLWIDTH LATIN CAPITAL LETTER A
      {u'\u0660', false, false, u'\u0660'},  // ARABIC-INDIC DIGIT ZERO
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.c));
    EXPECT_EQ(ascii::isDigit(c.c), c.digit);
    EXPECT_EQ(ascii::isLetter(c.c), c.letter);
    EXPECT_EQ(ascii::toLower(c.c), c.lower);
    if (c.c < 0x80) {
      const char narrow = static_cast<char>(c.c);
      EXPECT_EQ(ascii::isDigit(narrow), c.digit);
      EXPECT_EQ(ascii::isLetter(narrow), c.letter);
      EXPECT_EQ(ascii::toLower(narrow), static_cast<char>(c.lower));
    }
  }
  // Bytes of UTF-8 sequences are negative chars here: neither letters nor changed.
  EXPECT_FALSE(ascii::isLetter('\xC3'));
  EXPECT_EQ(ascii::toLower('\xC3'), '\xC3');
}

// The edges of each range of digits, and of the printable ones: one past any of them would take a
// control character into a name, or a letter past 'f' into an escaped code unit.
TEST(Ascii, ReadsHexDigitsAndPrintableCharactersAtTheEdgesOfTheirRanges) {
  const struct {
    char c;
    int hex;
    bool printable;
  } cases[] = {
      {'/', -1, true},     {'0', 0, true},    {'9', 9, true},      {':', -1, true}, {'@', -1, true},
      {'A', 10, true},     {'F', 15, true},   {'G', -1, true},     {'`', -1, true}, {'a', 10, true},
      {'f', 15, true},     {'g', -1, true},   {' ', -1, true},     {'~', -1, true}, {'\x1F', -1, false},
      {'\x7F', -1, false}, {'\0', -1, false}, {'\xC3', -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.c));
    EXPECT_EQ(ascii::hexValue(c.c), c.hex);
    EXPECT_EQ(ascii::isPrintable(c.c), c.printable);
    EXPECT_EQ(ascii::hexValue(static_cast<char16_t>(static_cast<unsigned char>(c.c))), c.hex);
  }
  EXPECT_FALSE(ascii::isPrintable(u'\u00C3'));
}

TEST(Ascii, EqualsIgnoringCaseFoldsLettersOnly) {
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"https://", "HTTPS://", true},
      {"Workspace.Tessalune.Example", "workspace.tessalune.example", true},
      {"", "", true},
      {"id", "ID", true},
      {"id", "idx", false},
      {"ids", "id", false},
      {"[", "{", false},  // 0x5B and 0x7B differ only in the bit that case is
      {"@", "`", false},
      {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä: not ASCII, not folded
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii::equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(ascii::equalsIgnoringCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace tessalune
