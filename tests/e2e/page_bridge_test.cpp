// tessalune.exe under Wine with the stand-in engine: the view's settings, its answers to permission
// requests, and the page bridge (echoes and reply scripts), as the engine sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.h"
#include "tests/e2e/wine_session.h"
#include "tests/support/json_string.h"

namespace tessalune::e2e {
namespace {

using namespace std::string_literals;

// Bounds a run whose program never gets as far as the test waits for: the stand-in closes the
// window then, and the assertions say what was missing.
constexpr std::string_view closeAnywayAfter = "close_after_navigate_ms=10000\n";

// Rows of the case tables print as their names in failure messages.
template <class Row>
  requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// The script that answers call `id` with null.
std::string replyScript(std::string_view id) {
  return "window._rpc["s + std::string(id) + "].resolve(null); window._rpc[" + std::string(id) + "] = undefined";
}

// A page_message_quoted line, which carries any text whole: white space, line breaks and all.
std::string pageMessageLine(std::string_view text) { return "page_message_quoted=" + test::jsonString(text) + "\n"; }

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Where each call of interest stands in the trace.
std::vector<std::size_t> positionsOf(const std::vector<JsonObject>& trace, std::string_view call) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].text("call") == call) positions.push_back(i);
  }
  return positions;
}

std::vector<std::string> textsOf(const std::vector<JsonObject>& lines, std::string_view member) {
  std::vector<std::string> texts;
  texts.reserve(lines.size());
  for (const JsonObject& line : lines) texts.push_back(line.text(member).value_or("<not a text>"));
  return texts;
}

// Every string the engine handed over (TryGetWebMessageAsString, get_Uri, ...) came back through
// CoTaskMemFree exactly once.
void expectEveryHandedStringFreed(const std::vector<JsonObject>& trace) {
  std::map<std::int64_t, std::string> handed;
  std::map<std::int64_t, int> frees;
  for (const JsonObject& line : trace) {
    const std::optional<std::int64_t> number = line.number("string");
    if (!number) continue;
    const std::string call = line.text("call").value_or("?");
    if (call == "CoTaskMemFree") {
      ++frees[*number];
    } else {
      handed[*number] = call;
    }
  }
  EXPECT_FALSE(trace.empty());
  for (const auto& [number, call] : handed) {
    EXPECT_EQ(frees[number], 1) << "string " << number << " from " << call;
  }
  // The stand-in traces only frees of strings it handed out.
  for (const auto& [number, count] : frees) EXPECT_TRUE(handed.contains(number)) << "string " << number;
}

void expectNoUnexpectedCalls(const std::vector<JsonObject>& trace) {
  for (const JsonObject& line : trace) EXPECT_FALSE(line.has("unexpected")) << line.text("call").value_or("?");
}

class PageBridge : public ProgramTest {
 protected:
  // Runs the program with the scenario to its end, and expects the ordinary end.
  std::vector<JsonObject> runToClose(const std::string& scenario) {
    session.writeScenario(scenario);
    session.start();
    EXPECT_EQ(session.waitForExit(), 0) << dump(session);
    return session.trace();
  }
};

TEST_F(PageBridge, SettingsSwitchOffContextMenusAndDevToolsOnceTheViewIsFitted) {
  const std::vector<JsonObject> trace = runToClose("close_after_navigate_ms=0\n");
  EXPECT_EQ(session.standardError(), "");
  expectNoUnexpectedCalls(trace);

  const std::vector<std::string> calls = callsOf(trace);
  const auto firstBounds = std::ranges::find(calls, "put_Bounds");
  const auto navigate = std::ranges::find(calls, "Navigate");
  ASSERT_NE(navigate, calls.end()) << dump(session);
  ASSERT_LT(firstBounds, navigate) << dump(session);
  // Right after the view is fitted and hidden until they are in, and nothing else of the settings
  // before the page is asked for.
  const std::vector<std::string> settings{"get_Settings", "put_AreDefaultContextMenusEnabled",
                                          "put_AreDevToolsEnabled"};
  ASSERT_GE(navigate - firstBounds, 5) << dump(session);
  EXPECT_EQ(firstBounds[1], "put_IsVisible") << dump(session);
  EXPECT_EQ(std::vector(firstBounds + 2, firstBounds + 5), settings) << dump(session);
  for (const std::string& call : settings) EXPECT_EQ(std::ranges::count(calls, call), 1) << call;
  for (const std::string_view put : {"put_AreDefaultContextMenusEnabled", "put_AreDevToolsEnabled"}) {
    const std::vector<JsonObject> lines = linesWithCall(trace, put);
    ASSERT_EQ(lines.size(), 1u) << put;
    EXPECT_EQ(lines[0].number("value"), 0) << put;
  }
}

TEST_F(PageBridge, PermissionRequestsGetTheirStateInsideTheHandler) {
  struct Request {
    int kind;
    std::string address;
    std::int64_t state;
  };
  const std::string host(workspaceHost);
  const std::vector<Request> requests{
      {6, "https://" + host + "/", 1},
      {6, "https://" + upper(host) + "/#/start?partner_uuid=x", 1},
      {6, "https://" + host + ":443/docs", 1},
      {6, "http://" + host + "/", 0},
      {6, "https://" + host + ":8443/", 0},
      {6, "https://elsewhere.example/", 0},
      {6, "https://" + host + ".elsewhere.example/", 0},
      {2, "https://" + host + "/", 0},   // camera
      {3, "https://" + host + "/", 0},   // location
      {13, "https://" + host + "/", 0},  // a kind from a later runtime
      {99, "https://" + host + "/", 0},  // a kind no runtime has
  };
  std::string scenario = "close_after_navigate_ms=200\n";
  for (const Request& request : requests) {
    scenario += "permission_request=" + std::to_string(request.kind) + " " + request.address + "\n";
  }
  const std::vector<JsonObject> trace = runToClose(scenario);
  EXPECT_EQ(session.standardError(), "");
  expectNoUnexpectedCalls(trace);
  expectEveryHandedStringFreed(trace);

  // Each request gets one answer, before the next request comes.
  const std::vector<std::size_t> asked = positionsOf(trace, "permissionRequested");
  ASSERT_EQ(asked.size(), requests.size()) << dump(session);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(std::to_string(requests[i].kind) + " " + requests[i].address);
    const std::size_t end = i + 1 < asked.size() ? asked[i + 1] : trace.size();
    std::vector<JsonObject> answers;
    for (std::size_t line = asked[i]; line < end; ++line) {
      if (trace[line].text("call") == "put_State") answers.push_back(trace[line]);
    }
    ASSERT_EQ(answers.size(), 1u) << dump(session);
    EXPECT_EQ(answers[0].number("state"), requests[i].state);
    EXPECT_EQ(answers[0].flag("insideHandler"), true);
  }
}

// One page call and what the program must make of it: the reply's id, or none for an invalid call.
struct PageCall {
  std::string text;
  std::optional<std::string> replyId;
};

TEST_F(PageBridge, CallsAreEchoedAndValidOnesAnsweredInOrder) {
  const std::vector<PageCall> calls{
      {R"({"id":7,"method":"workspace.anything","params":[]})", "7"},
      {R"({"id":-12,"method":"m"})", "-12"},
      {R"({"method":"m","params":[1]})", "0"},
      {"null", "0"},
      {" \t{\"ID\":5,\"Method\":\"m\",\"Params\":[1,\"x\",{\"a\":[null]}]}\r\n ", "5"},
      {R"({"iD":8})", "8"},
      {R"({"id":9223372036854775807,"method":"m"})", "9223372036854775807"},
      {R"({"id":-9223372036854775808})", "-9223372036854775808"},
      {R"({"id":1,"id":2,"method":"m"})", "2"},
      {R"({"id":3,"id":null,"method":"m","method":null})", "3"},
      {R"({"id":4,"params":[1],"params":null})", "4"},
      {R"({"id":null,"method":null,"params":null})", "0"},
      {R"({"id":6,"method":"m","other":{"x":[1,2]},"more":"\u00e9"})", "6"},
      {"{\"id\":11,\"method\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}", "11"},
      // Invalid: one line each, the echo, and no reply.
      {R"({"id":7.0})", std::nullopt},
      {R"({"id":7e0})", std::nullopt},
      {R"({"id":9223372036854775808})", std::nullopt},
      {R"({"id":"7"})", std::nullopt},
      {R"({"id":true})", std::nullopt},
      {R"({"id":1,"params":{}})", std::nullopt},
      {R"({"id":1,"params":"x"})", std::nullopt},
      {R"({"id":1,"method":5})", std::nullopt},
      {"not json", std::nullopt},
      {R"({"id":1} trailing)", std::nullopt},
      {R"({"id":1}{"id":2})", std::nullopt},
      {R"({"id":1,)", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {R"("{\"id\":1}")", std::nullopt},
      {"42", std::nullopt},
      {"true", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      // Last, a valid call: once its reply has run, any reply to the calls above would have too.
      {R"({"id":99,"method":"last"})", "99"},
  };
  std::string scenario;
  std::size_t replies = 0;
  std::size_t invalid = 0;
  for (const PageCall& call : calls) {
    scenario += pageMessageLine(call.text);
    call.replyId ? ++replies : ++invalid;
  }
  scenario += "close_after_scripts=" + std::to_string(replies) + "\n" + std::string(closeAnywayAfter);
  const std::vector<JsonObject> trace = runToClose(scenario);
  expectNoUnexpectedCalls(trace);
  expectEveryHandedStringFreed(trace);

  const std::vector<JsonObject> echoes = linesWithCall(trace, "PostWebMessageAsString");
  std::vector<std::string> sent;
  sent.reserve(calls.size());
  for (const PageCall& call : calls) sent.push_back(call.text);
  EXPECT_EQ(textsOf(echoes, "message"), sent) << dump(session);
  for (const JsonObject& echo : echoes) EXPECT_EQ(echo.flag("insideHandler"), true);

  const std::vector<JsonObject> scripts = linesWithCall(trace, "ExecuteScript");
  std::vector<std::string> expectedScripts;
  for (const PageCall& call : calls) {
    if (call.replyId) expectedScripts.push_back(replyScript(*call.replyId));
  }
  EXPECT_EQ(textsOf(scripts, "script"), expectedScripts) << dump(session);
  for (const JsonObject& script : scripts) {
    EXPECT_TRUE(script.isNull("handler"));
    // A reply runs from the program's loop, never inside the handler that received the call.
    EXPECT_EQ(script.flag("insideHandler"), false);
  }

  // Each reply comes after its own call's echo.
  const std::vector<std::size_t> echoAt = positionsOf(trace, "PostWebMessageAsString");
  const std::vector<std::size_t> scriptAt = positionsOf(trace, "ExecuteScript");
  std::size_t reply = 0;
  for (std::size_t i = 0; i < calls.size() && i < echoAt.size(); ++i) {
    if (!calls[i].replyId || reply >= scriptAt.size()) continue;
    EXPECT_LT(echoAt[i], scriptAt[reply]) << calls[i].text;
    ++reply;
  }

  const std::vector<std::string> lines = session.standardErrorLines();
  EXPECT_EQ(lines.size(), invalid) << dump(session);
  for (const std::string& line : lines) EXPECT_TRUE(isLogLine(line, "invalid RPC message: .+")) << line;
}

struct NoText {
  const char* name;
  const char* scenario;
};

class NoTextTest : public PageBridge, public ::testing::WithParamInterface<NoText> {};

// The failed TryGetWebMessageAsString hands over nothing, or leaves a string behind that is neither
// read (it would be echoed) nor freed (the stand-in would say so on standard error).
TEST_P(NoTextTest, MessageThatIsNoTextIsAnInvalidCall) {
  const std::string sentinel = R"({"id":2,"method":"after"})";
  const std::vector<JsonObject> trace =
      runToClose(GetParam().scenario + "page_message_nonstring={\"id\":1,\"method\":\"m\"}\n"s +
                 pageMessageLine(sentinel) + "close_after_scripts=1\n" + std::string(closeAnywayAfter));
  expectNoUnexpectedCalls(trace);
  expectEveryHandedStringFreed(trace);
  EXPECT_EQ(linesWithCall(trace, "TryGetWebMessageAsString").size(), 2u) << dump(session);

  const std::vector<std::string> lines = session.standardErrorLines();
  ASSERT_EQ(lines.size(), 1u) << dump(session);
  EXPECT_TRUE(isLogLine(lines[0], "invalid RPC message: .+")) << lines[0];
  EXPECT_EQ(textsOf(linesWithCall(trace, "ExecuteScript"), "script"), std::vector{replyScript("2")}) << dump(session);

  // There is no text to echo: an empty one or none both do. Which one the program chose is recorded.
  const std::vector<std::string> echoes = textsOf(linesWithCall(trace, "PostWebMessageAsString"), "message");
  const bool emptyEcho = echoes == std::vector{""s, sentinel};
  EXPECT_TRUE(emptyEcho || echoes == std::vector{sentinel}) << dump(session);
  RecordProperty("nonTextEcho", emptyEcho ? "empty" : "none");
}

INSTANTIATE_TEST_SUITE_P(FailedRead, NoTextTest,
                         ::testing::Values(NoText{"NothingHandedOver", ""},
                                           NoText{"AStringLeftBehind", "failures_fill_out=1\n"}),
                         [](const auto& row) { return std::string(row.param.name); });

struct TwoCalls {
  const char* name;
  unsigned intervalMs;
};

class TwoCallsTest : public PageBridge, public ::testing::WithParamInterface<TwoCalls> {};

TEST_P(TwoCallsTest, EachReplyFollowsItsOwnEchoAndTheRepliesKeepTheCallsOrder) {
  const std::vector<JsonObject> trace =
      runToClose(pageMessageLine(R"({"id":1,"method":"first"})") + pageMessageLine(R"({"id":2,"method":"second"})") +
                 "page_event_interval_ms=" + std::to_string(GetParam().intervalMs) + "\nclose_after_scripts=2\n" +
                 std::string(closeAnywayAfter));
  EXPECT_EQ(session.standardError(), "");
  const std::vector<std::size_t> echoes = positionsOf(trace, "PostWebMessageAsString");
  const std::vector<std::size_t> replies = positionsOf(trace, "ExecuteScript");
  ASSERT_EQ(echoes.size(), 2u) << dump(session);
  ASSERT_EQ(replies.size(), 2u) << dump(session);
  EXPECT_EQ(trace[echoes[0]].text("message"), R"({"id":1,"method":"first"})");
  EXPECT_EQ(trace[replies[0]].text("script"), replyScript("1"));
  EXPECT_EQ(trace[replies[1]].text("script"), replyScript("2"));
  EXPECT_LT(echoes[0], echoes[1]);
  EXPECT_LT(echoes[0], replies[0]);
  EXPECT_LT(echoes[1], replies[1]);
  // Spaced calls: the first reply doesn't wait for the second call.
  if (GetParam().intervalMs > 0) {
    EXPECT_LT(replies[0], echoes[1]) << dump(session);
  }
  RecordProperty("order", echoes[1] < replies[0] ? "echo1 echo2 reply1 reply2" : "echo1 reply1 echo2 reply2");
}

INSTANTIATE_TEST_SUITE_P(Timing, TwoCallsTest, ::testing::Values(TwoCalls{"BackToBack", 0}, TwoCalls{"Spaced", 300}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PageBridge, ABurstOfThousandsIsEchoedAndAnsweredInOrder) {
  constexpr int burst = 3000;
  const std::vector<JsonObject> trace =
      runToClose("page_burst=" + std::to_string(burst) + "\nclose_after_scripts=" + std::to_string(burst) +
                 "\nclose_after_navigate_ms=25000\n");
  EXPECT_EQ(session.standardError(), "");
  expectEveryHandedStringFreed(trace);

  const std::vector<JsonObject> received = linesWithCall(trace, "webMessageReceived");
  const std::vector<JsonObject> scripts = linesWithCall(trace, "ExecuteScript");
  ASSERT_EQ(received.size(), static_cast<std::size_t>(burst));
  EXPECT_EQ(textsOf(linesWithCall(trace, "PostWebMessageAsString"), "message"), textsOf(received, "message"));
  std::vector<std::string> expectedScripts;
  for (int id = 1; id <= burst; ++id) expectedScripts.push_back(replyScript(std::to_string(id)));
  ASSERT_EQ(textsOf(scripts, "script"), expectedScripts);

  const std::vector<std::size_t> echoAt = positionsOf(trace, "PostWebMessageAsString");
  const std::vector<std::size_t> scriptAt = positionsOf(trace, "ExecuteScript");
  for (int i = 0; i < burst; ++i) ASSERT_LT(echoAt[i], scriptAt[i]) << "call " << i + 1;

  // From the first message handed to the program to the last reply it ran, through the real
  // executable and the stand-in's trace; reported, not asserted.
  const std::int64_t spanUs =
      scripts.back().number("elapsedUs").value_or(0) - received.front().number("elapsedUs").value_or(0);
  if (spanUs > 0) {
    const auto perSecond = static_cast<std::int64_t>(burst * 1'000'000.0 / static_cast<double>(spanUs));
    RecordProperty("messagesPerSecond", std::to_string(perSecond));
    std::cout << burst << " calls echoed and answered in " << spanUs / 1000 << " ms: " << perSecond
              << " messages per second\n";
  }
}

struct ModalLoop {
  const char* name;
  const char* kind;
};

class ModalLoopTest : public PageBridge, public ::testing::WithParamInterface<ModalLoop> {};

TEST_P(ModalLoopTest, AReplyQueuedBeforeTheLoopRunsWhileItIsOpen) {
  // The loop opens in the same turn as the call, so the reply is still queued when it starts. The
  // stand-in ends it once a script has run, or after the bound; then it closes the window.
  const std::vector<JsonObject> trace =
      runToClose(pageMessageLine(R"({"id":1,"method":"m"})") + "then=" + GetParam().kind +
                 "\nthen=close_window\nmodal_loop_bound_ms=3000\n");
  EXPECT_EQ(session.standardError(), "");
  const std::vector<JsonObject> scripts = linesWithCall(trace, "ExecuteScript");
  ASSERT_EQ(scripts.size(), 1u) << dump(session);
  EXPECT_EQ(scripts[0].text("script"), replyScript("1"));
  EXPECT_EQ(scripts[0].flag("inModalLoop"), true) << dump(session);

  const std::vector<JsonObject> ended = linesWithCall(trace, "modalLoopEnded");
  ASSERT_EQ(ended.size(), 1u) << dump(session);
  EXPECT_EQ(ended[0].text("endedBy"), "script"s) << dump(session);
  EXPECT_EQ(ended[0].number("scriptsInside"), 1);
}

INSTANTIATE_TEST_SUITE_P(Loops, ModalLoopTest,
                         ::testing::Values(ModalLoop{"MessageBox", "message_box"},
                                           ModalLoop{"KeyboardMove", "move_loop"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PageBridge, RepliesStillQueuedWhenTheWindowClosesNeverRun) {
  // Both calls reach the program before its loop turns; the window closes in the same turn as the
  // second, with both replies queued.
  const std::vector<JsonObject> trace = runToClose(pageMessageLine(R"({"id":1,"method":"m"})") +
                                                   pageMessageLine(R"({"id":2,"method":"m"})") + "then=close_window\n");
  EXPECT_EQ(session.standardError(), "");
  EXPECT_EQ(linesWithCall(trace, "PostWebMessageAsString").size(), 2u) << dump(session);
  const std::vector<std::size_t> closed = positionsOf(trace, "closeWindow");
  ASSERT_EQ(closed.size(), 1u) << dump(session);
  const std::vector<std::size_t> scripts = positionsOf(trace, "ExecuteScript");
  EXPECT_TRUE(std::ranges::none_of(scripts, [&](std::size_t at) { return at > closed[0]; })) << dump(session);
  const auto beforeClose = std::ranges::count_if(scripts, [&](std::size_t at) { return at < closed[0]; });
  RecordProperty("repliesBeforeClose", std::to_string(beforeClose));
}

}  // namespace
}  // namespace tessalune::e2e
