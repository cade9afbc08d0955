// tessalune.exe under Wine with the stand-in engine, its window minimised, restored and maximised as a
// person does it with the caption's buttons: minimised, the view is hidden and its bounds are left as
// they were; restored or maximised, it is fitted to the window again and shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/wine_session.h"

namespace tessalune::e2e {
namespace {

using namespace std::string_literals;

// 80% of the 1920x1080 screen that the tests' display has.
constexpr std::int64_t clientWidth = 1536;
constexpr std::int64_t clientHeight = 864;

bool navigated(const std::vector<JsonObject>& trace) { return !linesWithCall(trace, "Navigate").empty(); }

class WindowState : public ProgramTest {
 protected:
  // Presses the caption's button (`how`: minimize, maximize, restore) and waits until the stand-in has
  // seen the window become `kind`: the trace's lines from the press to there.
  std::vector<JsonObject> press(const std::string& how, const std::string& kind) {
    const std::size_t before = session.trace().size();
    const ProbeAnswer posted = session.probe({"show", "webview", how});
    EXPECT_EQ(posted.exitStatus, 0) << posted.output;
    const auto reached = [&](const std::vector<JsonObject>& trace) {
      return std::any_of(
          trace.begin() + static_cast<std::ptrdiff_t>(std::min(before, trace.size())), trace.end(),
          [&](const JsonObject& line) { return line.text("call") == "windowSized"s && line.text("kind") == kind; });
    };
    EXPECT_TRUE(session.waitForTrace(reached)) << "the window never became " << kind << dump(session);
    const std::vector<JsonObject> trace = session.trace();
    return {trace.begin() + static_cast<std::ptrdiff_t>(std::min(before, trace.size())), trace.end()};
  }

  // The window's client size as another process sees it.
  std::pair<std::int64_t, std::int64_t> clientSize() {
    const ProbeAnswer window = session.probe({"window", "webview", "5000"});
    EXPECT_TRUE(window.answer) << window.output;
    if (!window.answer) return {};
    return {window.answer->number("clientWidth").value_or(-1), window.answer->number("clientHeight").value_or(-1)};
  }
};

// Where in `lines` the first line with `call` is; the end when none has it.
std::vector<JsonObject>::const_iterator first(const std::vector<JsonObject>& lines, const std::string& call) {
  return std::ranges::find_if(lines, [&](const JsonObject& line) { return line.text("call") == call; });
}

void expectFittedThenShown(const std::vector<JsonObject>& lines, std::int64_t width, std::int64_t height,
                           const std::string& context) {
  const auto bounds = first(lines, "put_Bounds");
  const auto shown = first(lines, "put_IsVisible");
  ASSERT_NE(bounds, lines.end()) << context;
  ASSERT_NE(shown, lines.end()) << context;
  EXPECT_LT(bounds, shown) << "shown before it was fitted" << context;
  const JsonObject& last = *std::ranges::find_if(
      lines.rbegin(), lines.rend(), [](const JsonObject& line) { return line.text("call") == "put_Bounds"s; });
  EXPECT_EQ(last.number("left"), 0) << context;
  EXPECT_EQ(last.number("top"), 0) << context;
  EXPECT_EQ(last.number("right"), width) << context;
  EXPECT_EQ(last.number("bottom"), height) << context;
  EXPECT_EQ(shown->number("value"), 1) << context;
  EXPECT_EQ(shown->flag("windowMinimised"), false) << context;
  EXPECT_EQ(std::ranges::count(lines, "put_IsVisible"s, [](const JsonObject& line) { return line.text("call"); }), 1)
      << context;
}

TEST_F(WindowState, MinimisedTheViewIsHiddenWithItsBoundsKeptAndComesBackFittedWhenRestoredOrMaximised) {
  session.start();
  ASSERT_TRUE(session.waitForTrace(navigated)) << dump(session);

  // Hidden inside the minimising WM_SIZE, and no bounds at all: not the 0x0 of a minimised client area.
  const std::vector<JsonObject> minimised = press("minimize", "minimized");
  const auto hidden = first(minimised, "put_IsVisible");
  ASSERT_NE(hidden, minimised.end()) << "the view was left visible" << dump(session);
  EXPECT_EQ(hidden->number("value"), 0);
  EXPECT_EQ(hidden->flag("windowMinimised"), true);
  EXPECT_EQ(first(minimised, "put_Bounds"), minimised.end()) << dump(session);
  EXPECT_EQ(first(minimised, "windowSized")->flag("viewVisible"), false);

  const std::vector<JsonObject> restored = press("restore", "restored");
  expectFittedThenShown(restored, clientWidth, clientHeight, dump(session));
  EXPECT_EQ(first(restored, "windowSized")->flag("viewVisible"), true);

  // Maximised from a shown view: fitted to the larger client area, and still shown.
  const std::vector<JsonObject> maximised = press("maximize", "maximized");
  const auto [width, height] = clientSize();
  EXPECT_GT(width, clientWidth) << "the window was not maximised";
  const auto bounds = std::ranges::find_if(maximised.rbegin(), maximised.rend(),
                                           [](const JsonObject& line) { return line.text("call") == "put_Bounds"s; });
  ASSERT_NE(bounds, maximised.rend()) << dump(session);
  EXPECT_EQ(bounds->number("right"), width);
  EXPECT_EQ(bounds->number("bottom"), height);
  EXPECT_EQ(first(maximised, "put_IsVisible"), maximised.end()) << dump(session);
  EXPECT_EQ(first(maximised, "windowSized")->flag("viewVisible"), true);

  // Minimised from maximised and back: the maximised size again, hidden and shown once each.
  const std::vector<JsonObject> minimisedAgain = press("minimize", "minimized");
  EXPECT_EQ(first(minimisedAgain, "put_Bounds"), minimisedAgain.end()) << dump(session);
  EXPECT_EQ(first(minimisedAgain, "windowSized")->flag("viewVisible"), false);
  const std::vector<JsonObject> backToMaximised = press("restore", "maximized");
  expectFittedThenShown(backToMaximised, width, height, dump(session));

  EXPECT_EQ(session.probe({"close", "webview"}).exitStatus, 0);
  EXPECT_EQ(session.waitForExit(), 0) << dump(session);
  EXPECT_EQ(session.standardError(), "");
}

// Minimised while the engine starts: the view comes into a minimised window, and is shown only once
// the window is restored, fitted to it then.
TEST_F(WindowState, MinimisedDuringTheStartTheViewIsFirstShownWhenTheWindowIsRestored) {
  // The completions wait long enough for the window, shown before the engine starts, to be minimised.
  session.writeScenario("delay_ms=3000\n");
  session.start();
  const ProbeAnswer shown = session.probe({"window", "webview", "20000"});
  ASSERT_EQ(shown.exitStatus, 0) << shown.output << dump(session);
  ASSERT_EQ(session.probe({"show", "webview", "minimize"}).exitStatus, 0);
  ASSERT_TRUE(session.waitForTrace(navigated)) << dump(session);
  const std::vector<JsonObject> started = session.trace();

  // Hidden while its settings were applied, and still hidden: the window is minimised.
  const std::vector<JsonObject> visibility = linesWithCall(started, "put_IsVisible");
  ASSERT_EQ(visibility.size(), 1u) << dump(session);
  EXPECT_EQ(visibility[0].number("value"), 0);
  EXPECT_EQ(visibility[0].flag("windowMinimised"), true) << "the window was minimised too late" << dump(session);

  const std::vector<JsonObject> restored = press("restore", "restored");
  const auto [width, height] = clientSize();
  expectFittedThenShown(restored, width, height, dump(session));

  EXPECT_EQ(session.probe({"close", "webview"}).exitStatus, 0);
  EXPECT_EQ(session.waitForExit(), 0) << dump(session);
  EXPECT_EQ(session.standardError(), "");
}

}  // namespace
}  // namespace tessalune::e2e
