// tessalune.exe under Wine with the stand-in engine when the engine's processes fail: what it calls on
// the view, the message boxes another process sees and answers, the lines and how the program ends.
// The engine delivers nothing while a handler is on the stack, so every box comes after the handler
// returned; a box inside one would leave a reentrancy line in the trace, which fails any test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/wine_session.h"
#include "tests/support/program_texts.h"

namespace tessalune::e2e {
namespace {

using namespace std::string_literals;

// Long enough for Wine to show a box, short enough to say that none came.
const std::string boxBound = "20000";
const std::string noBoxBound = "1500";

// Rows of the case tables print as their names in failure messages.
template <class Row>
  requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// What the program asked of the engine after Navigate: the stand-in's own lines (the events it
// raised, its closing of the window) left out.
std::vector<std::string> programCallsAfterNavigate(const std::vector<JsonObject>& trace) {
  static const std::set<std::string> standinsOwn{"processFailed",       "processFailedHandled", "closeWindow",
                                                 "webMessageReceived",  "navigationStarting",   "navigationCompleted",
                                                 "webMessageDiscarded", "scriptForNewDocument", "messageBox"};
  std::vector<std::string> calls = callsOf(trace);
  const auto navigate = std::ranges::find(calls, "Navigate");
  EXPECT_NE(navigate, calls.end());
  std::vector<std::string> after;
  for (auto call = navigate == calls.end() ? navigate : navigate + 1; call != calls.end(); ++call) {
    if (!standinsOwn.contains(*call)) after.push_back(*call);
  }
  return after;
}

std::size_t countOf(const std::vector<std::string>& calls, std::string_view call) {
  return static_cast<std::size_t>(std::ranges::count(calls, call));
}

class ProcessFailure : public ProgramTest {
 protected:
  // Reads the message box the program shows and presses the button with `label`.
  std::optional<JsonObject> answerBox(const std::string& label) {
    const ProbeAnswer box = session.probe({"messagebox", boxBound, "press=" + label});
    if (box.exitStatus == 0 && box.answer) return box.answer;
    ADD_FAILURE() << "no message box with a " << label << " button: " << box.output << dump(session);
    return std::nullopt;
  }

  void expectNoBox() {
    const ProbeAnswer box = session.probe({"messagebox", noBoxBound});
    EXPECT_TRUE(box.foundNothing()) << "no answer that no message box appeared (status " << box.exitStatus.value_or(-1)
                                    << "): " << box.output << dump(session);
  }

  bool waitForHandled(std::size_t count) {
    return session.waitForTrace([&](const std::vector<JsonObject>& trace) {
      return linesWithCall(trace, "processFailedHandled").size() >= count;
    });
  }

  // Closes the window from outside, and expects the ordinary end.
  void closeAndExpectStatus0() {
    EXPECT_EQ(session.probe({"close", "webview"}).exitStatus, 0) << dump(session);
    EXPECT_EQ(session.waitForExit(), 0) << dump(session);
  }
};

// Each handler returned before the next event came, and the question came after the first returned.
void expectEachHandlerReturnedAtOnce(const std::vector<JsonObject>& trace) {
  std::vector<std::string> events;
  for (const std::string& call : callsOf(trace)) {
    if (call == "processFailed" || call == "processFailedHandled") events.push_back(call);
  }
  ASSERT_EQ(events.size() % 2, 0u);
  for (std::size_t i = 0; i < events.size(); ++i)
    EXPECT_EQ(events[i], i % 2 == 0 ? "processFailed" : "processFailedHandled");
}

void expectReloadsOutsideHandlers(const std::vector<JsonObject>& trace) {
  for (const JsonObject& reload : linesWithCall(trace, "Reload")) EXPECT_EQ(reload.flag("insideHandler"), false);
}

void expectQuestionBox(const JsonObject& box) {
  EXPECT_EQ(box.text("caption"), "Tessalune"s);
  EXPECT_EQ(box.text("text"), test::hungPageQuestion());
  EXPECT_EQ(box.text("ownerClass"), "webview"s);
  EXPECT_EQ(box.text("buttons"), "Reload|Wait"s);
}

TEST_F(ProcessFailure, TheHandlerIsRegisteredAfterTheOtherFive) {
  session.writeScenario("close_after_navigate_ms=0\n");
  session.start();
  EXPECT_EQ(session.waitForExit(), 0) << dump(session);
  // The whole start, add_ProcessFailed last of the registrations.
  expectEngineStart(session, "CreateCoreWebView2EnvironmentWithOptions");
  const std::vector<JsonObject> registered = linesWithCall(session.trace(), "add_ProcessFailed");
  ASSERT_EQ(registered.size(), 1u) << dump(session);
  EXPECT_EQ(registered[0].flag("handlerAnswers"), true);
}

TEST_F(ProcessFailure, RendererExitsAreReloadedThreeTimesThenTheErrorPageStays) {
  session.writeScenario(
      "process_failed=1\nprocess_failed=1\nprocess_failed=1\nprocess_failed=1\nprocess_failed=1\n"
      "then=close_window\n");
  session.start();
  EXPECT_EQ(session.waitForExit(), 0) << dump(session);

  const std::vector<JsonObject> trace = session.trace();
  EXPECT_EQ(programCallsAfterNavigate(trace), (std::vector<std::string>(3, "Reload"))) << dump(session);
  for (const JsonObject& reload : linesWithCall(trace, "Reload")) EXPECT_EQ(reload.flag("insideHandler"), true);
  // Each event's handler returned before the next came: nothing waited for anyone.
  EXPECT_EQ(linesWithCall(trace, "processFailedHandled").size(), 5u) << dump(session);

  const std::vector<std::string> lines = session.standardErrorLines();
  ASSERT_EQ(lines.size(), 2u) << dump(session);
  for (const std::string& line : lines) EXPECT_TRUE(isLogLine(line, regexEscape(test::reloadBudgetSpentLine))) << line;
}

TEST_F(ProcessFailure, OtherKindsAndUnreadableOnesWriteOneLineEachAndCallNothing) {
  struct Row {
    std::string scenario;
    std::string line;
  };
  const std::vector<Row> rows{
      {"process_failed=3", "WebView2 process failed (kind 3); left to the engine"},
      {"process_failed=4", "WebView2 process failed (kind 4); left to the engine"},
      {"process_failed=6", "WebView2 process failed (kind 6); left to the engine"},
      {"process_failed=9", "WebView2 process failed (kind 9); left to the engine"},
      {"process_failed=42", "WebView2 process failed (kind 42); left to the engine"},
      {"process_failed=-1", "WebView2 process failed (kind -1); left to the engine"},
      {"process_failed=2147483647", "WebView2 process failed (kind 2147483647); left to the engine"},
      {"process_failed_unreadable=0x80004005",
       "WebView2 process failed (kind unreadable, 80004005); left to the engine"},
      {"process_failed_unreadable=0x8007000e",
       "WebView2 process failed (kind unreadable, 8007000e); left to the engine"},
  };
  std::string scenario;
  for (const Row& row : rows) scenario += row.scenario + "\n";
  session.writeScenario(scenario + "then=close_window\n");
  session.start();
  EXPECT_EQ(session.waitForExit(), 0) << dump(session);

  const std::vector<JsonObject> trace = session.trace();
  EXPECT_EQ(programCallsAfterNavigate(trace), std::vector<std::string>{}) << dump(session);
  for (const JsonObject& event : linesWithCall(trace, "processFailed")) EXPECT_EQ(event.number("openBoxes"), 0);
  const std::vector<std::string> lines = session.standardErrorLines();
  ASSERT_EQ(lines.size(), rows.size()) << dump(session);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(isLogLine(lines[i], regexEscape(rows[i].line))) << lines[i];
}

struct Answer {
  const char* name;
  const char* button;
  std::size_t reloads;
};

class HungPageAnswerTest : public ProcessFailure, public ::testing::WithParamInterface<Answer> {};

TEST_P(HungPageAnswerTest, TheQuestionIsOwnedByTheWindowAndItsAnswerIsCarriedOut) {
  session.writeScenario("process_failed=2\n");
  session.start();
  const std::optional<JsonObject> box = answerBox(GetParam().button);
  ASSERT_TRUE(box);
  expectQuestionBox(*box);
  ASSERT_TRUE(waitForHandled(1)) << dump(session);
  closeAndExpectStatus0();

  const std::vector<JsonObject> trace = session.trace();
  EXPECT_EQ(programCallsAfterNavigate(trace), std::vector<std::string>(GetParam().reloads, "Reload")) << dump(session);
  // The answer is carried out from the task that asked, once the handler had long returned.
  expectReloadsOutsideHandlers(trace);
  expectEachHandlerReturnedAtOnce(trace);
  EXPECT_EQ(session.standardError(), "");
}

INSTANTIATE_TEST_SUITE_P(Buttons, HungPageAnswerTest,
                         ::testing::Values(Answer{"Reload", "Reload", 1}, Answer{"Wait", "Wait", 0}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ProcessFailure, ReportsWhileTheQuestionIsOpenAskNothingMore) {
  // The question opens as soon as the first report's handler returned; the second and third come
  // half a second apart, while it is open, and their handlers return at once.
  session.writeScenario("page_event_interval_ms=500\nprocess_failed=2\nprocess_failed=2\nprocess_failed=2\n");
  session.start();
  ASSERT_TRUE(waitForHandled(3)) << dump(session);
  const std::optional<JsonObject> box = answerBox("Wait");
  ASSERT_TRUE(box);
  expectQuestionBox(*box);
  expectNoBox();
  closeAndExpectStatus0();

  const std::vector<JsonObject> trace = session.trace();
  expectEachHandlerReturnedAtOnce(trace);
  std::vector<std::int64_t> openBoxes;
  for (const JsonObject& event : linesWithCall(trace, "processFailed")) {
    openBoxes.push_back(event.number("openBoxes").value_or(-1));
  }
  EXPECT_EQ(openBoxes, (std::vector<std::int64_t>{0, 1, 1})) << dump(session);
  EXPECT_EQ(programCallsAfterNavigate(trace), std::vector<std::string>{}) << dump(session);
  EXPECT_EQ(session.standardError(), "");
}

struct NextReport {
  const char* name;
  const char* firstAnswer;
  bool asksAgain;
};

class NextReportTest : public ProcessFailure, public ::testing::WithParamInterface<NextReport> {};

TEST_P(NextReportTest, SecondsAfterTheAnswer) {
  // The stand-in raises the second report three seconds after the first one's handler returned: after
  // the answer, which the probe gives as soon as the box is there, but which takes a Wine start of its
  // own, and that alone can take longer than a second on a busy machine.
  session.writeScenario("page_event_interval_ms=3000\nprocess_failed=2\nprocess_failed=2\n");
  session.start();
  ASSERT_TRUE(answerBox(GetParam().firstAnswer));
  if (GetParam().asksAgain) {
    const std::optional<JsonObject> again = answerBox("Wait");
    ASSERT_TRUE(again);
    expectQuestionBox(*again);
  }
  ASSERT_TRUE(waitForHandled(2)) << dump(session);
  expectNoBox();
  closeAndExpectStatus0();

  const std::vector<JsonObject> trace = session.trace();
  const std::vector<JsonObject> events = linesWithCall(trace, "processFailed");
  ASSERT_EQ(events.size(), 2u) << dump(session);
  EXPECT_EQ(events[1].number("openBoxes"), 0);
  EXPECT_EQ(countOf(programCallsAfterNavigate(trace), "Reload"), GetParam().asksAgain ? 1u : 0u) << dump(session);
  expectReloadsOutsideHandlers(trace);
  expectEachHandlerReturnedAtOnce(trace);
  EXPECT_EQ(session.standardError(), "");
}

INSTANTIATE_TEST_SUITE_P(Spacing, NextReportTest,
                         ::testing::Values(NextReport{"AfterWaitAsksNothing", "Wait", false},
                                           NextReport{"AfterReloadAsksAgain", "Reload", true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ProcessFailure, RepliesRunWhileTheQuestionIsOpen) {
  // The page's call comes half a second after the report, while the question is open: its reply is
  // queued with a thread message, which the box's modal loop would lose but for the program's filter.
  session.writeScenario("page_event_interval_ms=500\nprocess_failed=2\npage_message={\"id\":1,\"method\":\"m\"}\n");
  session.start();
  ASSERT_TRUE(session.waitForTrace([](const std::vector<JsonObject>& trace) {
    return !linesWithCall(trace, "ExecuteScript").empty();
  })) << dump(session);
  const std::optional<JsonObject> box = answerBox("Wait");
  ASSERT_TRUE(box);
  expectQuestionBox(*box);
  closeAndExpectStatus0();

  const std::vector<JsonObject> trace = session.trace();
  const std::vector<JsonObject> replies = linesWithCall(trace, "ExecuteScript");
  ASSERT_EQ(replies.size(), 1u) << dump(session);
  EXPECT_EQ(replies[0].flag("insideHandler"), false);
  // The question was open as the reply ran: its box's loop ran it, the program's own being held up
  // in the box until the answer.
  EXPECT_EQ(replies[0].number("openBoxes"), 1) << dump(session);
  const std::vector<std::string> calls = callsOf(trace);
  EXPECT_LT(std::ranges::find(calls, "processFailedHandled"), std::ranges::find(calls, "messageBox")) << dump(session);
  EXPECT_LT(std::ranges::find(calls, "messageBox"), std::ranges::find(calls, "ExecuteScript")) << dump(session);
  EXPECT_EQ(session.standardError(), "");
}

TEST_F(ProcessFailure, AHangReportJustBeforeTheEngineWentAsksNothing) {
  // Both reports reach the program back to back, ahead of the question's turn: by then the engine is
  // gone, and the person learns that rather than being asked about a page that no longer exists.
  session.writeScenario("process_failed=2\nprocess_failed=0\n");
  session.start();
  const std::optional<JsonObject> box = answerBox("OK");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text("text"), test::engineStoppedMessage());
  EXPECT_EQ(session.waitForExit(), 1) << dump(session);

  const std::vector<JsonObject> trace = session.trace();
  expectEachHandlerReturnedAtOnce(trace);
  EXPECT_EQ(linesWithCall(trace, "processFailed").size(), 2u) << dump(session);
  // The one box the program showed: never the question, not even for a moment before the other.
  const std::vector<JsonObject> boxes = linesWithCall(trace, "messageBox");
  ASSERT_EQ(boxes.size(), 1u) << dump(session);
  EXPECT_EQ(boxes[0].text("text"), test::engineStoppedMessage());
  EXPECT_EQ(programCallsAfterNavigate(trace), std::vector<std::string>{}) << dump(session);
  const std::vector<std::string> lines = session.standardErrorLines();
  ASSERT_EQ(lines.size(), 1u) << dump(session);
  EXPECT_TRUE(isLogLine(lines[0], regexEscape(test::browserExitedLine))) << lines[0];
}

TEST_F(ProcessFailure, ClosingTheWindowWhileTheQuestionIsOpenReloadsNothing) {
  session.writeScenario("process_failed=2\n");
  session.start();
  ASSERT_EQ(session.probe({"window", "#32770", boxBound}).exitStatus, 0) << dump(session);
  closeAndExpectStatus0();
  EXPECT_EQ(programCallsAfterNavigate(session.trace()), std::vector<std::string>{}) << dump(session);
  EXPECT_EQ(session.standardError(), "");
}

TEST_F(ProcessFailure, BrowserProcessExitTellsThePersonThenEndsWithStatus1WithoutCallingTheView) {
  // A reply is still queued when the engine goes; the window is resized while the message is shown.
  session.writeScenario("page_message={\"id\":1,\"method\":\"m\"}\nprocess_failed=0\n");
  session.start();
  ASSERT_EQ(session.probe({"window", "#32770", boxBound}).exitStatus, 0) << dump(session);
  EXPECT_EQ(session.probe({"resize", "webview", "900", "700"}).exitStatus, 0) << dump(session);
  const std::optional<JsonObject> box = answerBox("OK");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text("caption"), "Tessalune"s);
  EXPECT_EQ(box->text("text"), test::engineStoppedMessage());
  EXPECT_EQ(box->text("ownerClass"), "webview"s);
  EXPECT_EQ(box->text("buttons"), "OK"s);
  EXPECT_EQ(session.waitForExit(), 1) << dump(session);

  const std::vector<std::string> lines = session.standardErrorLines();
  ASSERT_EQ(lines.size(), 1u) << dump(session);
  EXPECT_TRUE(isLogLine(lines[0], regexEscape(test::browserExitedLine))) << lines[0];
  // The echo went before; the handler returned before the box came; after the engine's end, nothing
  // at all: no reply, no bounds.
  const std::vector<std::string> calls = callsOf(session.trace());
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(std::vector(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"processFailed", "processFailedHandled", "messageBox"}))
      << dump(session);
  EXPECT_EQ(countOf(calls, "PostWebMessageAsString"), 1u) << dump(session);
}

TEST_F(ProcessFailure, AWindowClosedBeforeTheEngineStoppedMessageCameStillEndsWithStatus1) {
  // The close comes in the same turn as the engine's end, before the task that would tell the person.
  session.writeScenario("process_failed=0\nthen=close_window\n");
  session.start();
  EXPECT_EQ(session.waitForExit(), 1) << dump(session);
  const std::vector<std::string> lines = session.standardErrorLines();
  ASSERT_EQ(lines.size(), 1u) << dump(session);
  EXPECT_TRUE(isLogLine(lines[0], regexEscape(test::browserExitedLine))) << lines[0];
  EXPECT_EQ(programCallsAfterNavigate(session.trace()), std::vector<std::string>{}) << dump(session);
}

}  // namespace
}  // namespace tessalune::e2e
