// The driver's reading of trace lines: a misread escape or number would make every end-to-end
// assertion on it meaningless.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/json_object.h"
#include "tests/support/json_string.h"

namespace tessalune::test {
namespace {

TEST(JsonObjectReader, ReadsEveryKindOfMember) {
  const auto line =
      parseJsonObject(R"( {"call":"put_Bounds","left":-8,"right":1536,"on":true,"off":false,"handler":null,)"
                      R"("path":"C:\\e2e\\x.exe","quoted":"a\"b\/c\n\t","accented":"Z\u00fcrich \ud83d\ude00"} )");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text("call"), "put_Bounds");
  EXPECT_EQ(line->number("left"), -8);
  EXPECT_EQ(line->number("right"), 1536);
  EXPECT_EQ(line->flag("on"), true);
  EXPECT_EQ(line->flag("off"), false);
  EXPECT_TRUE(line->isNull("handler"));
  EXPECT_EQ(line->text("path"), "C:\\e2e\\x.exe");
  EXPECT_EQ(line->text("quoted"), "a\"b/c\n\t");
  EXPECT_EQ(line->text("accented"), "Z\xC3\xBCrich \xF0\x9F\x98\x80");
  // A member of another kind reads as absent rather than as a converted value.
  EXPECT_EQ(line->text("left"), std::nullopt);
  EXPECT_FALSE(line->isNull("missing"));
  EXPECT_TRUE(parseJsonObject("{}"));
}

TEST(JsonObjectReader, ReadsRawNonAsciiAndTheWholeIntegerRange) {
  const auto line = parseJsonObject(
      "{\"raw\":\"Z\xC3\xBCrich \xF0\x9F\x98\x80\",\"high\":9223372036854775807,"
      "\"low\":-9223372036854775808,\"zero\":-0}");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text("raw"), "Z\xC3\xBCrich \xF0\x9F\x98\x80");
  EXPECT_EQ(line->number("high"), INT64_MAX);
  EXPECT_EQ(line->number("low"), INT64_MIN);
  EXPECT_EQ(line->number("zero"), 0);
}

TEST(JsonObjectReader, RejectsWhatIsNotOneFlatObject) {
  for (const char* text : {"", "{", R"({"a":1)", R"({"a":1,})", R"({"a":1} x)", R"({"a":1}{"b":2})", R"({"a":{"b":1}})",
                           R"({"a":[1]})", R"({"a":"\x"})", R"({"a":"\ud83d"})", R"({"a":"cut)", "{\"a\":\"raw\ttab\"}",
                           R"({"a":1,"a":2})", R"({"a":tru})", R"({a:1})",
                           // Numbers that are not 64-bit integers would read as some other value.
                           R"({"a":1.5})", R"({"a":7.0})", R"({"a":1e3})", R"({"a":9223372036854775808})",
                           R"({"a":-9223372036854775809})", R"({"a":01})",
                           // Text that is not UTF-8, or a surrogate that pairs with nothing.
                           "{\"a\":\"\xFF\"}", "{\"a\":\"\xC3\"}", R"({"a":"\udc00"})", R"({"a":"\ud83d\u0041"})"}) {
    EXPECT_FALSE(parseJsonObject(text)) << text;
  }
}

// What a test quotes for the stand-in must reach it as it was: every byte, the ones JSON escapes too.
TEST(JsonString, ReadsBackAsTheTextItQuotes) {
  for (const std::string& text : {std::string(""), std::string("plain"), std::string("quote \" backslash \\ slash /"),
                                  std::string("line\nbreak\r\ttab\b\f"), std::string("nul\0inside", 10),
                                  std::string("\x01\x1F\x7F"), std::string("Z\xC3\xBCrich \xF0\x9F\x98\x80")}) {
    const auto line = parseJsonObject("{\"text\":" + jsonString(text) + "}");
    ASSERT_TRUE(line) << jsonString(text);
    EXPECT_EQ(line->text("text"), text) << jsonString(text);
  }
}

}  // namespace
}  // namespace tessalune::test
