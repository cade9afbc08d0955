// tessalune.exe under Wine with the stand-in backed by a headless Chromium: the page fixture
// (tests/chromium/site/), served over HTTPS at the workspace's host, loads from the start address
// and calls the program through the bridge, and says what it saw from inside a real engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.h"
#include "tests/e2e/chromium_engine.h"
#include "tests/e2e/wine_session.h"
#include "tests/support/program_texts.h"

namespace tessalune::e2e {
namespace {

using namespace std::string_literals;

std::string startAddress() {
  return "https://" + std::string(workspaceHost) + "/#/start?partner_uuid=" + std::string(partnerUuid) +
         "&local_login=1";
}

std::string dumpEngine(const ChromiumEngine& engine, const WineSession& session) {
  return "\n--- engine's stderr ---\n" + engine.standardError() + "--- page's records ---\n" +
         readFile(session.folder() / "chromium" / "page.jsonl").substr(0, 20000) + dump(session);
}

// What a call the page made through the bridge came to, as the page saw it.
void expectAnswered(const JsonObject& record) {
  EXPECT_EQ(record.number("echoes"), 1);
  EXPECT_EQ(record.flag("echoIdentical"), true);
  EXPECT_EQ(record.flag("echoBeforeReply"), true);
  EXPECT_EQ(record.text("resolvedWith"), "null");
  EXPECT_EQ(record.text("entryAfter"), "undefined");
  EXPECT_TRUE(record.isNull("timedOut")) << record.text("timedOut").value_or("?");
}

class RealPage : public ProgramTest {
 protected:
  // Starts the engine with the plan, and the program linked to it.
  bool start(const std::string& plan) {
    ChromiumOptions chromium;
    chromium.plan = plan;
    engine = std::make_unique<ChromiumEngine>(session.folder() / "chromium", chromium);
    const std::optional<int> port = engine->waitForStandinPort();
    if (!port) {
      ADD_FAILURE() << "the Chromium engine did not come up: " << engine->standardError();
      return false;
    }
    ProgramOptions program;
    program.environment = {{"TESSALUNE_STANDIN_CHROMIUM", std::to_string(*port)}};
    session.start(program);
    return true;
  }

  // Plays the plan through the program to the page's end, closes the window, and gives the
  // page's records.
  std::vector<JsonObject> play(const std::string& plan) {
    if (!start(plan)) return {};
    EXPECT_TRUE(engine->waitForPageEnd()) << "the page never reported its end" << dumpEngine(*engine, session);
    session.probe({"close", "webview"});
    EXPECT_EQ(session.waitForExit(), 0) << dumpEngine(*engine, session);
    // The program's end closes the link, and with it the engine and its Chromium.
    EXPECT_EQ(engine->waitForExit(), 0) << dumpEngine(*engine, session);
    std::vector<JsonObject> records = engine->pageRecords();
    EXPECT_TRUE(recordsOfKind(records, "error").empty()) << dumpEngine(*engine, session);
    return records;
  }

  std::unique_ptr<ChromiumEngine> engine;
};

TEST_F(RealPage, TheRouterGetsTheStartRouteAndTheServerOnlyTheRootDocument) {
  const std::vector<JsonObject> loaded = recordsOfKind(play("start"), "loaded");
  ASSERT_EQ(loaded.size(), 1u) << dumpEngine(*engine, session);
  EXPECT_EQ(loaded[0].text("href"), startAddress());
  EXPECT_EQ(loaded[0].text("route"), "/start");
  EXPECT_EQ(loaded[0].text("parameters"), "partner_uuid,local_login");
  EXPECT_EQ(loaded[0].text("partnerUuid"), std::string(partnerUuid));
  EXPECT_EQ(loaded[0].text("localLogin"), "1");
  EXPECT_EQ(loaded[0].flag("bridgeAtFirstScript"), true);
  EXPECT_EQ(loaded[0].flag("webviewAtFirstScript"), true);

  // The document is asked for once, by its root path; nothing of the fragment reaches the server.
  const std::vector<JsonObject> requests = engine->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].text("url"), "/");
  EXPECT_EQ(std::ranges::count_if(requests, [](const JsonObject& r) { return r.text("url") == "/"; }), 1);
  for (const JsonObject& request : requests) {
    const std::string url = request.text("url").value_or("");
    EXPECT_EQ(url.find_first_of("#?"), std::string::npos) << url;
    EXPECT_EQ(url.find("partner_uuid"), std::string::npos) << url;
  }
}

TEST_F(RealPage, TheBridgeIsThereBeforeThePagesFirstScriptAfterANavigationToo) {
  const std::vector<JsonObject> records = play("navigation");
  const std::vector<JsonObject> loaded = recordsOfKind(records, "loaded");
  const std::vector<JsonObject> calls = recordsOfKind(records, "call");
  ASSERT_EQ(loaded.size(), 2u) << dumpEngine(*engine, session);
  ASSERT_EQ(calls.size(), 2u) << dumpEngine(*engine, session);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(loaded[i].text("page").value_or("?"));
    EXPECT_EQ(loaded[i].text("page"), i == 0 ? "start" : "second");
    EXPECT_EQ(loaded[i].flag("bridgeAtFirstScript"), true);
    EXPECT_EQ(loaded[i].flag("webviewAtFirstScript"), true);
    EXPECT_EQ(calls[i].text("page"), loaded[i].text("page"));
    expectAnswered(calls[i]);
  }
  EXPECT_EQ(loaded[1].text("href"), "https://" + std::string(workspaceHost) + "/second.html");
}

TEST_F(RealPage, EveryTextIsEchoedAsItWasSentAndEveryCallResolvedWithNull) {
  const std::vector<JsonObject> cases = recordsOfKind(play("texts"), "case");
  // The fixture's table, as the page reports it: texts that are calls, then texts that are none.
  const std::vector<std::string> calls{
      "Ascii",     "Accented",  "Emoji",          "LoneSurrogate",       "MegabyteCall",       "NegativeId",
      "NoId",      "NullText",  "KeysInCapitals", "RepeatedIdLaterWins", "LaterNullIdIgnored", "WhiteSpaceAround",
      "LargestId", "SmallestId"};
  const std::vector<std::string> noCalls{"NotJson",       "IdWithFraction",   "IdWithExponent", "IdAsString",
                                         "IdBeyondRange", "TextAfterTheCall", "Array",          "Empty"};
  std::vector<std::string> names;
  names.reserve(cases.size());
  for (const JsonObject& record : cases) names.push_back(record.text("name").value_or("?"));
  std::vector<std::string> expected = calls;
  expected.insert(expected.end(), noCalls.begin(), noCalls.end());
  ASSERT_EQ(names, expected) << dumpEngine(*engine, session);

  for (const JsonObject& record : cases) {
    SCOPED_TRACE(record.text("name").value_or("?"));
    if (record.flag("call") == true) {
      expectAnswered(record);
    } else {
      // Its echo, as sent, and no reply: not to it, nor under the id it looks like it has.
      EXPECT_EQ(record.number("echoes"), 1);
      EXPECT_EQ(record.flag("echoIdentical"), true);
      EXPECT_EQ(record.number("repliesToIt"), 0);
      EXPECT_EQ(record.flag("guardResolved"), false);
      EXPECT_TRUE(record.isNull("timedOut")) << record.text("timedOut").value_or("?");
    }
  }
  const auto megabyte =
      std::ranges::find_if(cases, [](const JsonObject& r) { return r.text("name") == "MegabyteCall"; });
  EXPECT_GT(megabyte->number("length").value_or(0), 1 << 20);

  // The program ran one reply for each call, and one for the call the page made after each text
  // that is none; each of those got its line.
  EXPECT_EQ(linesWithCall(session.trace(), "ExecuteScript").size(), calls.size() + noCalls.size());
  const std::vector<std::string> lines = session.standardErrorLines();
  EXPECT_EQ(lines.size(), noCalls.size()) << dump(session);
  for (const std::string& line : lines) EXPECT_TRUE(isLogLine(line, "invalid RPC message: .+")) << line;
}

TEST_F(RealPage, AThousandCallsInABurstAllResolveInOrder) {
  const std::vector<JsonObject> bursts = recordsOfKind(play("burst"), "burst");
  ASSERT_EQ(bursts.size(), 1u) << dumpEngine(*engine, session);
  const JsonObject& burst = bursts[0];
  EXPECT_EQ(burst.number("calls"), 1000);
  EXPECT_EQ(burst.number("resolved"), 1000);
  EXPECT_EQ(burst.flag("inOrder"), true);
  EXPECT_EQ(burst.flag("allNull"), true);
  EXPECT_EQ(burst.flag("echoesInOrder"), true);
  EXPECT_EQ(burst.flag("entriesCleared"), true);
  EXPECT_EQ(session.standardError(), "");
  // A figure for the record, from the page's first call to its last reply; not held to a bound here.
  const std::string rate = std::to_string(burst.number("callsPerSecond").value_or(0));
  RecordProperty("callsPerSecond", rate);
  std::cout << "1000 calls from the page resolved in " << burst.number("ms").value_or(0) << " ms: " << rate
            << " calls per second\n";
}

// Chromium's processes failing under the page, reported to the program as the engine's
// ProcessFailed event.
class RealEngineFailure : public RealPage {
 protected:
  // Reads the program's message box and presses the button with `label`.
  std::optional<JsonObject> answerBox(const std::string& label) {
    const ProbeAnswer box = session.probe({"messagebox", "30000", "press=" + label});
    if (box.exitStatus == 0 && box.answer) return box.answer;
    ADD_FAILURE() << "no message box with a " << label << " button: " << box.output << dumpEngine(*engine, session);
    return std::nullopt;
  }

  // The failures the engine reported, as the program's view raised them.
  std::vector<std::int64_t> raisedKinds() const {
    std::vector<std::int64_t> kinds;
    for (const JsonObject& line : linesWithCall(session.trace(), "processFailed")) {
      kinds.push_back(line.number("kind").value_or(-1));
    }
    return kinds;
  }

  std::size_t reloads() const { return linesWithCall(session.trace(), "Reload").size(); }

  // The page's bridge calls, one per load of the start document, each answered.
  void expectAnsweredOnEachLoad(std::size_t loads) {
    const std::vector<JsonObject> records = engine->pageRecords();
    EXPECT_TRUE(recordsOfKind(records, "error").empty()) << dumpEngine(*engine, session);
    const std::vector<JsonObject> calls = recordsOfKind(records, "call");
    ASSERT_EQ(calls.size(), loads) << dumpEngine(*engine, session);
    for (std::size_t i = 0; i < loads; ++i) {
      SCOPED_TRACE("load " + std::to_string(i + 1));
      EXPECT_EQ(calls[i].number("load"), static_cast<std::int64_t>(i + 1));
      expectAnswered(calls[i]);
    }
  }

  void closeAndExpectStatus0() {
    EXPECT_EQ(session.probe({"close", "webview"}).exitStatus, 0) << dumpEngine(*engine, session);
    EXPECT_EQ(session.waitForExit(), 0) << dumpEngine(*engine, session);
    EXPECT_EQ(engine->waitForExit(), 0) << dumpEngine(*engine, session);
  }
};

TEST_F(RealEngineFailure, ACrashedRendererIsReloadedAndTheBridgeWorksAgain) {
  ASSERT_TRUE(start("renderer-crash"));
  EXPECT_TRUE(engine->waitForPageEnd()) << "the page did not come back" << dumpEngine(*engine, session);
  closeAndExpectStatus0();

  EXPECT_EQ(raisedKinds(), std::vector<std::int64_t>{1}) << dumpEngine(*engine, session);
  const std::vector<JsonObject> reloaded = linesWithCall(session.trace(), "Reload");
  ASSERT_EQ(reloaded.size(), 1u) << dumpEngine(*engine, session);
  EXPECT_EQ(reloaded[0].flag("insideHandler"), true);
  EXPECT_EQ(recordsOfKind(engine->pageRecords(), "loaded").size(), 2u);
  expectAnsweredOnEachLoad(2);
  EXPECT_EQ(session.standardError(), "");
}

struct HangReply {
  const char* name;
  const char* button;
};

class HungRealPageTest : public RealEngineFailure, public ::testing::WithParamInterface<HangReply> {};

TEST_P(HungRealPageTest, TheQuestionComesAndItsAnswerIsCarriedOut) {
  const bool reload = GetParam().button == "Reload"s;
  ASSERT_TRUE(start("hang"));
  ASSERT_TRUE(engine->waitForRecord("hanging")) << dumpEngine(*engine, session);
  const auto hung = std::chrono::steady_clock::now();
  const std::optional<JsonObject> box = answerBox(GetParam().button);
  ASSERT_TRUE(box);
  // A figure for the record: from the page's last word to the question on the screen.
  std::cout << "the question came "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - hung).count()
            << " ms after the page started hanging\n";
  EXPECT_EQ(box->text("caption"), "Tessalune"s);
  EXPECT_TRUE(box->text("text").value_or("").starts_with(test::hungPageOpening)) << box->text("text").value_or("");
  EXPECT_EQ(box->text("ownerClass"), "webview"s);
  EXPECT_EQ(box->text("buttons"), "Reload|Wait"s);

  if (reload) {
    EXPECT_TRUE(engine->waitForPageEnd()) << "the page did not come back" << dumpEngine(*engine, session);
  } else {
    // The engine reports the silence again a few seconds later; the person chose to wait, so the
    // program asks nothing.
    EXPECT_TRUE(session.waitForTrace([](const std::vector<JsonObject>& trace) {
      return linesWithCall(trace, "processFailedHandled").size() >= 2;
    })) << dumpEngine(*engine, session);
    const ProbeAnswer again = session.probe({"messagebox", "1500"});
    EXPECT_TRUE(again.foundNothing()) << "asked again, or the probe gave no answer (status "
                                      << again.exitStatus.value_or(-1) << "): " << again.output
                                      << dumpEngine(*engine, session);
  }
  closeAndExpectStatus0();

  const std::vector<std::int64_t> kinds = raisedKinds();
  ASSERT_FALSE(kinds.empty());
  EXPECT_TRUE(std::ranges::all_of(kinds, [](std::int64_t kind) { return kind == 2; })) << dumpEngine(*engine, session);
  EXPECT_EQ(reloads(), reload ? 1u : 0u) << dumpEngine(*engine, session);
  expectAnsweredOnEachLoad(reload ? 2 : 1);
  EXPECT_EQ(session.standardError(), "");
  for (const JsonObject& event : engine->engineEvents()) {
    if (event.text("event") == "answeredAgain") {
      std::cout << "the renderer answered again " << event.number("afterMs").value_or(-1)
                << " ms after the probe was sent\n";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, HungRealPageTest,
                         ::testing::Values(HangReply{"Reload", "Reload"}, HangReply{"Wait", "Wait"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(RealEngineFailure, AKilledBrowserIsToldAndTheProgramEndsWithStatus1) {
  ASSERT_TRUE(start("browser-exit"));
  const std::optional<JsonObject> box = answerBox("OK");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text("caption"), "Tessalune"s);
  EXPECT_TRUE(box->text("text").value_or("").starts_with(test::engineStoppedOpening)) << box->text("text").value_or("");
  EXPECT_EQ(box->text("ownerClass"), "webview"s);
  EXPECT_EQ(session.waitForExit(), 1) << dumpEngine(*engine, session);
  // The program's end closed the link, which ends the engine as usual.
  EXPECT_EQ(engine->waitForExit(), 0) << dumpEngine(*engine, session);

  EXPECT_EQ(raisedKinds(), std::vector<std::int64_t>{0}) << dumpEngine(*engine, session);
  EXPECT_EQ(reloads(), 0u);
  expectAnsweredOnEachLoad(1);
  const std::vector<std::string> lines = session.standardErrorLines();
  ASSERT_EQ(lines.size(), 1u) << dumpEngine(*engine, session);
  EXPECT_TRUE(isLogLine(lines[0], regexEscape(test::browserExitedLine))) << lines[0];
}

struct BrokenChromium {
  const char* name;
  const char* chromium;
  const char* line;  // what the one line on standard error says
};

class BrokenChromiumTest : public ::testing::TestWithParam<BrokenChromium> {};

// Without a working Chromium the engine says what is missing in one line and ends: nothing waits.
TEST_P(BrokenChromiumTest, TheEngineNamesWhatFailedAndEnds) {
  const std::filesystem::path folder = std::filesystem::path(TESSALUNE_E2E_WORK_DIR) / currentTestName();
  std::filesystem::remove_all(folder);
  ChromiumEngine engine(folder, ChromiumOptions{.plan = "start", .chromium = GetParam().chromium});
  EXPECT_EQ(engine.waitForExit(), 1);
  const std::string error = engine.standardError();
  EXPECT_EQ(std::ranges::count(error, '\n'), 1) << error;
  EXPECT_TRUE(error.starts_with("chromium engine: ")) << error;
  EXPECT_NE(error.find(GetParam().line), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Chromium, BrokenChromiumTest,
    ::testing::Values(BrokenChromium{"Missing", "/nonexistent/chromium", "no Chromium at /nonexistent/chromium"},
                      BrokenChromium{"FailsToStart", "/bin/false", "Chromium at /bin/false did not start"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessalune::e2e
