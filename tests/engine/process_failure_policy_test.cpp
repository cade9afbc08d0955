#include "engine/process_failure_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/program_texts.h"

namespace tessalune {
namespace {

using namespace std::chrono_literals;
using Action = FailureAction;
using TimePoint = ProcessFailurePolicy::TimePoint;

// A story is told in steps, each at a moment after the start: an event of a kind (empty: the kind
// could not be read) with what the policy must decide, or the person's answer to the open question.
struct Step {
  std::chrono::milliseconds at;
  std::optional<std::int32_t> kind;
  std::optional<Action> expected;
  std::optional<HangAnswer> answer;
};

Step event(std::chrono::milliseconds at, std::optional<std::int32_t> kind, Action expected) {
  return {at, kind, expected, std::nullopt};
}
Step answer(std::chrono::milliseconds at, HangAnswer given) { return {at, std::nullopt, std::nullopt, given}; }

struct Story {
  const char* name;
  std::vector<Step> steps;
};

constexpr std::int32_t exited = renderProcessExited;
constexpr std::int32_t hung = renderProcessUnresponsive;
constexpr HangAnswer reload = HangAnswer::reload;
constexpr HangAnswer wait = HangAnswer::wait;

TEST(ProcessFailurePolicy, DecidesByKindBudgetAndSpacing) {
  const Story stories[] = {
      {"renderer exits back to back: three reloads, then the error page stays",
       {event(0ms, exited, Action::reload), event(0ms, exited, Action::reload), event(0ms, exited, Action::reload),
        event(0ms, exited, Action::leaveErrorPage), event(59'999ms, exited, Action::leaveErrorPage)}},
      {"a reload stops counting 60 s after it was made",
       {event(0ms, exited, Action::reload), event(10s, exited, Action::reload), event(20s, exited, Action::reload),
        event(59'999ms, exited, Action::leaveErrorPage), event(60s, exited, Action::reload),
        event(69'999ms, exited, Action::leaveErrorPage), event(70s, exited, Action::reload)}},
      {"refused exits spend nothing of the budget",
       {event(0ms, exited, Action::reload), event(1s, exited, Action::reload), event(2s, exited, Action::reload),
        event(3s, exited, Action::leaveErrorPage), event(30s, exited, Action::leaveErrorPage),
        event(60s, exited, Action::reload), event(61s, exited, Action::reload), event(62s, exited, Action::reload),
        event(63s, exited, Action::leaveErrorPage)}},
      {"any 60 s holds at most three, however they are spread",
       {event(0ms, exited, Action::reload), event(50s, exited, Action::reload), event(100s, exited, Action::reload),
        event(105s, exited, Action::reload), event(109s, exited, Action::leaveErrorPage),
        event(110s, exited, Action::reload), event(159s, exited, Action::leaveErrorPage)}},
      {"reports while the question is open ask nothing more, however long it stays open",
       {event(0ms, hung, Action::askReloadOrWait), event(5s, hung, Action::none), event(45s, hung, Action::none),
        answer(90s, wait), event(100s, hung, Action::none)}},
      {"after Wait, only a report 30 s or more after the answer asks again",
       {event(0ms, hung, Action::askReloadOrWait), answer(10s, wait), event(15s, hung, Action::none),
        event(39'999ms, hung, Action::none), event(40s, hung, Action::askReloadOrWait), answer(40s, wait),
        event(45s, hung, Action::none), event(100s, hung, Action::askReloadOrWait)}},
      {"after Reload, the next report asks at once",
       {event(0ms, hung, Action::askReloadOrWait), answer(2s, reload), event(3s, hung, Action::askReloadOrWait),
        answer(3s, reload), event(3s, hung, Action::askReloadOrWait)}},
      {"the reload budget and the question keep apart",
       {event(0ms, exited, Action::reload), event(0ms, exited, Action::reload), event(0ms, exited, Action::reload),
        event(1s, hung, Action::askReloadOrWait), answer(2s, reload), event(3s, exited, Action::leaveErrorPage),
        event(4s, hung, Action::askReloadOrWait)}},
      {"a renderer exit while the question is open is still reloaded",
       {event(0ms, hung, Action::askReloadOrWait), event(1s, exited, Action::reload), event(2s, hung, Action::none)}},
      {"the engine's end, whatever came before",
       {event(0ms, hung, Action::askReloadOrWait), event(1s, browserProcessExited, Action::endProgram)}},
      {"other kinds and unreadable ones are only noted",
       {event(0ms, 3, Action::note), event(0ms, 6, Action::note), event(0ms, 9, Action::note),
        event(0ms, 42, Action::note), event(0ms, -1, Action::note), event(0ms, std::nullopt, Action::note),
        event(0ms, exited, Action::reload)}},
  };
  for (const Story& story : stories) {
    SCOPED_TRACE(story.name);
    ProcessFailurePolicy policy;
    const TimePoint start{};
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1));
      if (step.answer) {
        policy.answered(*step.answer, start + step.at);
      } else {
        EXPECT_EQ(policy.decide(step.kind, start + step.at), step.expected);
      }
    }
  }
}

TEST(ProcessFailureLines, SayWhatHappenedInOneLine) {
  EXPECT_EQ(browserProcessExitedLine, test::browserExitedLine);
  EXPECT_EQ(reloadBudgetSpentLine(), test::reloadBudgetSpentLine);
  EXPECT_EQ(otherProcessFailedLine(6, 0), "WebView2 process failed (kind 6); left to the engine");
  EXPECT_EQ(otherProcessFailedLine(-1, 0), "WebView2 process failed (kind -1); left to the engine");
  EXPECT_EQ(otherProcessFailedLine(std::nullopt, 0x80004005),
            "WebView2 process failed (kind unreadable, 80004005); left to the engine");
}

}  // namespace
}  // namespace tessalune
