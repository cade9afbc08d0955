#include "page/page_call.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tessalune {
namespace {

using namespace std::string_literals;
using ::testing::HasSubstr;

struct Accepted {
  std::string text;
  std::int64_t id;
  std::string method;
  std::string params;
};

TEST(DecodePageCall, AcceptsCallsByTheRules) {
  const std::string fourHundredDigits(400, '9');
  const Accepted cases[] = {
      {R"({"id":7,"method":"greet","params":[]})", 7, "greet", "[]"},
      {R"({"id":-7,"method":"m"})", -7, "m", "[]"},
      {R"({"method":"m","params":[1]})", 0, "m", "[1]"},  // no id: 0
      {"{}", 0, "", "[]"},
      {"null", 0, "", "[]"},
      {" \t\r\n null \n", 0, "", "[]"},
      {R"( { "id" : 7 , "params" : [ "x" ] } )", 7, "", R"([ "x" ])"},
      // Keys whatever their letter case.
      {R"({"ID":7,"Method":"m","Params":[true]})", 7, "m", "[true]"},
      {R"({"iD":1,"METHOD":"x","pArAmS":[]})", 1, "x", "[]"},
      {R"({"\u0069d":5})", 5, "", "[]"},  // an escaped key is its text
      {R"({"id ":5,"Id2":6,"methods":"x"})", 0, "", "[]"},
      // Ids at the edges.
      {R"({"id":-0})", 0, "", "[]"},
      {R"({"id":9223372036854775807})", std::numeric_limits<std::int64_t>::max(), "", "[]"},
      {R"({"id":-9223372036854775808})", std::numeric_limits<std::int64_t>::min(), "", "[]"},
      // A repeated key applies again; null leaves id and method, and empties params.
      {R"({"id":1,"id":2})", 2, "", "[]"},
      {R"({"id":1,"id":null})", 1, "", "[]"},
      {R"({"id":null})", 0, "", "[]"},
      {R"({"method":"a","METHOD":null})", 0, "a", "[]"},
      {R"({"method":"a","method":"b"})", 0, "b", "[]"},
      {R"({"params":[1],"params":null})", 0, "", "[]"},
      {R"({"params":[1],"Params":[2,3]})", 0, "", "[2,3]"},
      {R"({"params":[1],"id":1,"params":[[2]],"x":[3]})", 1, "", "[[2]]"},
      // Other keys are ignored with whatever they hold, keys named like ours inside them too.
      {R"({"x":{"id":"no","params":5,"method":[]},"y":[{"id":1}],"id":3})", 3, "", "[]"},
      {R"({"x":{"params":[1]},"params":[{"params":[2]}]})", 0, "", R"([{"params":[2]}])"},
      // Method strings are decoded; params are kept as written.
      {R"({"method":"a\nb\u00e9\ud83d\ude00\/\u0000"})", 0, "a\nb\xC3\xA9\xF0\x9F\x98\x80/\0"s, "[]"},
      {R"({"params":[ 1 , -2.5e3 ,"a\"b\\u00e9" ,true,false,null, {"k" : [1, {"x":null}] } , [ ] ,{},"" ] })", 0, "",
       R"([ 1 , -2.5e3 ,"a\"b\\u00e9" ,true,false,null, {"k" : [1, {"x":null}] } , [ ] ,{},"" ])"},
      {"{\"params\":[\n\t[[[]]],\r\n\"\xE2\x82\xAC\"\n]}", 0, "", "[\n\t[[[]]],\r\n\"\xE2\x82\xAC\"\n]"},
      // JSON that RapidJSON alone would refuse: an escaped high surrogate without its low half, which
      // JSON.stringify writes for a broken string, and numbers beyond a double. The params are the
      // page's text, not the copy the reader was given.
      {R"({"params":["\ud800","x\udbff\u0041",1e400,-1E+999],"method":"\ud83d"})", 0, "\xEF\xBF\xBD",
       R"(["\ud800","x\udbff\u0041",1e400,-1E+999])"},
      {R"({"params":[)" + fourHundredDigits + R"(],"id":3})", 3, "", "[" + fourHundredDigits + "]"},
      {R"({"params":["\ud800\ud83d\ude00"],"id":4})", 4, "", R"(["\ud800\ud83d\ude00"])"},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.text);
    const DecodedPageCall decoded = decodePageCall(c.text);
    const auto* call = std::get_if<PageCall>(&decoded);
    ASSERT_NE(call, nullptr) << std::get<PageCallError>(decoded).description;
    EXPECT_EQ(call->id, c.id);
    EXPECT_EQ(call->method, c.method);
    EXPECT_EQ(call->params, c.params);
  }
}

struct Rejected {
  std::string text;
  std::string description;  // a part of it
};

TEST(DecodePageCall, RejectsEverythingElseWithADescription) {
  const Rejected cases[] = {
      // Not JSON, or more than one value.
      {"", "The document is empty. (offset 0)"},
      {" \n ", "The document is empty."},
      {"nul", "Invalid value."},
      {"{'id':1}", "Missing a name for object member."},
      {R"({"id":1,})", "Missing a name for object member."},
      {R"({"id":01})", "Missing a comma"},
      {R"({"id":+1})", "Invalid value."},
      {R"({"id":NaN})", "Invalid value."},
      {R"(/*c*/{})", "Invalid value."},
      {R"({"id":1)", "Missing a comma or '}'"},
      {R"({"params":[1,2})", "Missing a comma or ']'"},
      {"{\"method\":\"a\nb\"}", "Invalid escape character in string."},  // a raw line break in a string
      {"\xEF\xBB\xBFnull", "Invalid value."},                            // a byte order mark
      {R"({"params":["\ud800"])", "Missing a comma or '}'"},             // the surrogate is read; the brace is missing
      {R"({"id":1} x)", "trailing text after the value (offset 9)"},
      {"{}{}", "trailing text after the value (offset 2)"},
      {"null null", "trailing text after the value"},
      {"{}\0"s, "trailing text after the value (offset 2)"},
      {"{}\0{}"s, "trailing text after the value (offset 2)"},
      {"x{}", "Invalid value."},
      // JSON of the wrong shape.
      {"[1]", "not a JSON object or null"},
      {R"("text")", "not a JSON object or null"},
      {"7", "not a JSON object or null"},
      {"true", "not a JSON object or null"},
      {R"({"id":7.0})", "id is not an integer"},
      {R"({"id":7e0})", "id is not an integer"},
      {R"({"id":7E0})", "id is not an integer"},
      {R"({"id":-7.5})", "id is not an integer"},
      {R"({"id":1e400})", "id is not an integer"},
      {R"({"id":"7"})", "id is not an integer"},
      {R"({"id":"\ud800"})", "id is not an integer"},
      {R"({"id":true})", "id is not an integer"},
      {R"({"id":{}})", "id is not an integer"},
      {R"({"id":[7]})", "id is not an integer"},
      {R"({"id":9223372036854775808})", "id is beyond the signed 64-bit range"},
      {R"({"id":-9223372036854775809})", "id is beyond the signed 64-bit range"},
      {R"({"id":)" + std::string(400, '1') + "}", "id is beyond the signed 64-bit range"},
      {R"({"method":5})", "method is not a string"},
      {R"({"method":true})", "method is not a string"},
      {R"({"method":["m"]})", "method is not a string"},
      {R"({"method":{}})", "method is not a string"},
      {R"({"params":{}})", "params is not an array"},
      {R"({"params":"[]"})", "params is not an array"},
      {R"({"params":5})", "params is not an array"},
      {R"({"params":false})", "params is not an array"},
      // A later valid value does not make up for an earlier wrong one.
      {R"({"id":"1","id":1})", "id is not an integer"},
  };
  for (const Rejected& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    const DecodedPageCall decoded = decodePageCall(c.text);
    ASSERT_TRUE(std::holds_alternative<PageCallError>(decoded));
    EXPECT_THAT(std::get<PageCallError>(decoded).description, HasSubstr(c.description));
  }
}

TEST(DecodePageCall, AMillionLevelsDeepGetAVerdictWithoutRecursion) {
  constexpr std::size_t depth = 1'000'000;
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');

  const std::string closedText = R"({"id":1,"params":[)" + nested + R"(,2]})";
  const DecodedPageCall closed = decodePageCall(closedText);
  const auto* call = std::get_if<PageCall>(&closed);
  ASSERT_NE(call, nullptr);
  EXPECT_TRUE(call->params == "[" + nested + ",2]");

  const DecodedPageCall open = decodePageCall(R"({"id":1,"params":[)" + std::string(depth, '['));
  ASSERT_TRUE(std::holds_alternative<PageCallError>(open));
  EXPECT_THAT(std::get<PageCallError>(open).description, HasSubstr("(offset 1000018)"));

  const DecodedPageCall objects = decodePageCall(R"({"x":)" + std::string(depth, '[') + "{");
  EXPECT_TRUE(std::holds_alternative<PageCallError>(objects));
}

TEST(DecodePageCall, TensOfMegabytesAreReadWhole) {
  std::string big(32 << 20, 'a');
  for (std::size_t i = 0; i < big.size(); i += 4096) big.replace(i, 6, "\\u00e9");
  const std::string element = '"' + big + '"';
  const std::string text = R"({"method":"save","params":[)" + element + R"(,{}],"id":9})";
  const DecodedPageCall decoded = decodePageCall(text);
  const auto* call = std::get_if<PageCall>(&decoded);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->id, 9);
  // A view into the text: tens of megabytes are not copied.
  EXPECT_EQ(call->params.data(), text.data() + text.find('['));
  EXPECT_TRUE(call->params == "[" + element + ",{}]");
}

TEST(ReplyScript, NamesTheCallByItsIdTwice) {
  const struct {
    std::int64_t id;
    std::string result;
    std::string script;
  } cases[] = {
      {7, "null", "window._rpc[7].resolve(null); window._rpc[7] = undefined"},
      {0, "null", "window._rpc[0].resolve(null); window._rpc[0] = undefined"},
      {-7, "null", "window._rpc[-7].resolve(null); window._rpc[-7] = undefined"},
      {std::numeric_limits<std::int64_t>::max(), "null",
       "window._rpc[9223372036854775807].resolve(null); window._rpc[9223372036854775807] = undefined"},
      {std::numeric_limits<std::int64_t>::min(), "null",
       "window._rpc[-9223372036854775808].resolve(null); window._rpc[-9223372036854775808] = undefined"},
      {12, R"({"a":[1]})", R"(window._rpc[12].resolve({"a":[1]}); window._rpc[12] = undefined)"},
  };
  for (const auto& c : cases) EXPECT_EQ(replyScript(c.id, c.result), c.script);
}

// The call step as the window runs it: what is looked up, what reaches the host function, what is
// queued, and what is logged instead.
TEST(AnswerPageCall, LooksUpTheMethodRunsItAndQueuesTheReplyOrLogsWhyNot) {
  const struct {
    std::string text;
    std::vector<std::string> lookedUp;
    std::vector<std::string> paramsSeen;  // one entry per call of the host function
    std::vector<std::string> replies;
    std::string logged;
  } cases[] = {
      {R"({"id":7,"method":"save","params":[1,"two"]})",
       {"save"},
       {R"([1,"two"])"},
       {R"(window._rpc[7].resolve({"saved":true}); window._rpc[7] = undefined)"},
       ""},
      // The host offers no such method: null, and its params are never handed to anything.
      {R"({"id":-3,"method":"missing","params":[{"deep":[1]}]})",
       {"missing"},
       {},
       {"window._rpc[-3].resolve(null); window._rpc[-3] = undefined"},
       ""},
      {"null", {""}, {}, {"window._rpc[0].resolve(null); window._rpc[0] = undefined"}, ""},
      {R"({"id":"seven"})", {}, {}, {}, "invalid RPC message: "},
      {"", {}, {}, {}, "invalid RPC message: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> lookedUp, paramsSeen, replies;
    ::testing::internal::CaptureStderr();
    answerPageCall(
        c.text,
        [&](std::string_view method) {
          lookedUp.emplace_back(method);
          if (method != "save") return HostFunction();
          return HostFunction([&](std::string_view params) {
            paramsSeen.emplace_back(params);
            return std::string(R"({"saved":true})");
          });
        },
        [&](std::string script) { replies.push_back(std::move(script)); });
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lookedUp, c.lookedUp);
    EXPECT_EQ(paramsSeen, c.paramsSeen);
    EXPECT_EQ(replies, c.replies);
    if (c.logged.empty()) {
      EXPECT_EQ(logged, "");
    } else {
      EXPECT_THAT(logged, HasSubstr(c.logged));
    }
  }
}

}  // namespace
}  // namespace tessalune
