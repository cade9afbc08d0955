// The view's ProcessFailed handling against tiny fake engine objects, a fake clock, a queue for the
// UI thread's later turns and scripted answers to the question: the reload budget, the spacing of the
// question, its re-entry while open, the lines, and the end when the engine is gone; each box put
// only after the handler returned.
#include "engine/process_failure_handling.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/log.h"
#include "tests/support/files.h"
#include "tests/support/program_texts.h"
#include "tests/webview2/fake_unknown.h"

namespace tessalune {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using TimePoint = ProcessFailurePolicy::TimePoint;

// Calls on the fakes and diagnostic lines share standard error, so their order shows; each line is
// written whole, as the logger writes.
void record(std::string_view what) {
  const std::string line = std::string(what) + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// Standard error goes to a file while it lives; take() gives the lines written since the last take.
class CapturedStandardError {
 public:
  CapturedStandardError() : original_(GetStdHandle(STD_ERROR_HANDLE)), file_(temporaryFile()) {
    SetStdHandle(STD_ERROR_HANDLE, file_);
  }
  ~CapturedStandardError() {
    SetStdHandle(STD_ERROR_HANDLE, original_);
    CloseHandle(file_);
  }
  CapturedStandardError(const CapturedStandardError&) = delete;
  CapturedStandardError& operator=(const CapturedStandardError&) = delete;

  std::vector<std::string> take() {
    std::string text;
    char buffer[512];
    DWORD got = 0;
    LARGE_INTEGER at{};
    at.QuadPart = read_;
    SetFilePointerEx(file_, at, nullptr, FILE_BEGIN);
    while (ReadFile(file_, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    read_ += static_cast<LONGLONG>(text.size());
    // Later writes go to the end.
    SetFilePointerEx(file_, LARGE_INTEGER{}, nullptr, FILE_END);
    return test::splitLines(text);
  }

 private:
  // Gone with its handle.
  static HANDLE temporaryFile() {
    wchar_t folder[MAX_PATH]{};
    wchar_t path[MAX_PATH]{};
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"pf", 0, path);
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  }

  HANDLE original_;
  HANDLE file_;
  LONGLONG read_ = 0;
};

using fake::noInterface;
using fake::oneReference;

struct FakeView : ICoreWebView2 {
  // cppcheck-suppress uninitDerivedMemberVar ; the braces set the base's lpVtbl
  FakeView() : ICoreWebView2{&vtable} {}
  static HRESULT STDMETHODCALLTYPE reload(ICoreWebView2*) {
    record("Reload");
    return S_OK;
  }
  static inline const Vtbl vtable = [] {
    Vtbl slots{};  // the slots the handling must not call stay null
    slots.unknown = {noInterface, oneReference, oneReference};
    slots.Reload = reload;
    return slots;
  }();
};

// What one event's arguments say: a kind, or a failure to read it, or success without a word.
struct Event {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  HRESULT readResult = S_OK;
  bool saysKind = true;
};
constexpr Event exited{COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED};
constexpr Event hung{COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE};
constexpr Event browserGone{COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED};
Event kind(std::int32_t value) { return {static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(value)}; }

struct FakeArgs : ICoreWebView2ProcessFailedEventArgs {
  // cppcheck-suppress uninitDerivedMemberVar ; the braces set the base's lpVtbl
  explicit FakeArgs(Event said) : ICoreWebView2ProcessFailedEventArgs{&vtable}, event(said) {}
  Event event;
  static HRESULT STDMETHODCALLTYPE getKind(ICoreWebView2ProcessFailedEventArgs* self,
                                           COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
    const Event& event = static_cast<FakeArgs*>(self)->event;
    if (SUCCEEDED(event.readResult) && event.saysKind) *kind = event.kind;
    return event.readResult;
  }
  static inline const Vtbl vtable = [] {
    Vtbl slots{};
    slots.unknown = {noInterface, oneReference, oneReference};
    slots.get_ProcessFailedKind = getKind;
    return slots;
  }();
};

LocalTime fixedLocalTime() { return {2026, 12, 15, 12, 0, 0}; }
std::string line(std::string_view message) { return "2026/12/15 12:00:00 " + std::string(message); }

// How the person answers one question: when, with what, and the events the engine raises while the
// box is still open.
struct Answer {
  std::chrono::milliseconds at;
  HangAnswer answer;
  std::vector<Event> meanwhile = {};
};

// One event at a moment after the start, and everything that happened while it was handled.
struct Step {
  std::chrono::milliseconds at;
  Event event;
  std::vector<std::string> happened;
};

struct Story {
  const char* name;
  std::vector<Step> steps;
  std::deque<Answer> answers = {};
};

// The handling with its fakes around it: the view, the clock, the UI thread's queue, and the person
// who answers. A question or a message put while a handler is on the stack says so in its record: the
// engine delivers nothing while one is, so a box there would leave it on the stack for good.
class Rig {
 public:
  explicit Rig(std::deque<Answer> answers) : answers_(std::move(answers)) {}
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // The events' handlers, one after another as the engine raises events queued back to back, then
  // the loop's next turns, which run what they queued.
  void raise(std::chrono::milliseconds at, std::initializer_list<Event> events) {
    now_ = TimePoint{} + at;
    for (const Event& event : events) raise(event);
    runQueued();
  }
  void raise(std::chrono::milliseconds at, Event event) { raise(at, {event}); }
  bool allAnswered() const { return answers_.empty(); }

 private:
  void raise(Event event) {
    FakeArgs args(event);
    ++handlersRunning_;
    handling_.onProcessFailed(&view_, &args);
    --handlersRunning_;
  }

  void runQueued() {
    while (!queued_.empty()) {
      const std::function<void()> task = std::move(queued_.front());
      queued_.pop_front();
      task();
    }
  }

  std::string where(std::string_view what) const {
    return std::string(what) + (handlersRunning_ > 0 ? " inside the handler" : "");
  }

  // The box's loop lets the engine raise more events before the person answers, and runs what their
  // handlers queued, as the window's queue is run inside modal loops.
  HangAnswer ask() {
    record(where("ask"));
    if (answers_.empty()) {
      ADD_FAILURE() << "asked once too often";
      return HangAnswer::wait;
    }
    const Answer given = answers_.front();
    answers_.pop_front();
    for (const Event& event : given.meanwhile) raise(event);
    runQueued();
    now_ = TimePoint{} + given.at;
    return given.answer;
  }

  TimePoint now_{};
  std::deque<Answer> answers_;
  std::deque<std::function<void()>> queued_;
  int handlersRunning_ = 0;
  FakeView view_;
  ProcessFailureHandling handling_{
      {.askReloadOrWait = [this] { return ask(); }, .tellEngineStopped = [this] { record(where("tell")); }},
      [this] { return now_; },
      [this](std::function<void()> task) { queued_.push_back(std::move(task)); }};
};

class ProcessFailed : public ::testing::Test {
 protected:
  void SetUp() override { setLogClock(fixedLocalTime); }
  void TearDown() override { setLogClock(nullptr); }
};

TEST_F(ProcessFailed, ReloadBudgetAndQuestionSpacingAgainstAFakeClock) {
  const std::string spent = line(test::reloadBudgetSpentLine);
  const Story stories[] = {
      {"three reloads within any 60 s, then the error page stays",
       {{0s, exited, {"Reload"}},
        {1s, exited, {"Reload"}},
        {2s, exited, {"Reload"}},
        {3s, exited, {spent}},
        {59'999ms, exited, {spent}},
        {60s, exited, {"Reload"}},
        {60s, exited, {spent}},
        {61s, exited, {"Reload"}}}},
      {"after Wait, a report asks again only 30 s or more after the answer",
       {{0s, hung, {"ask"}},
        {15s, hung, {}},
        {39'999ms, hung, {}},
        {40s, hung, {"ask", "Reload"}},
        {41s, hung, {"ask"}}},
       {{10s, HangAnswer::wait}, {40s, HangAnswer::reload}, {41s, HangAnswer::wait}}},
      {"reports while the box is open ask nothing; a renderer exit meanwhile is still reloaded; after Reload the "
       "next report asks at once",
       {{0s, hung, {"ask", "Reload", "Reload"}}, {5s, hung, {"ask"}}},
       {{3s, HangAnswer::reload, {hung, exited, hung}}, {6s, HangAnswer::wait}}},
      {"a kind the program does not act on, or arguments that fail, is only noted",
       {{0s, kind(3), {line("WebView2 process failed (kind 3); left to the engine")}},
        {0s, kind(9), {line("WebView2 process failed (kind 9); left to the engine")}},
        {0s, kind(-7), {line("WebView2 process failed (kind -7); left to the engine")}},
        {0s,
         Event{exited.kind, E_FAIL},
         {line("WebView2 process failed (kind unreadable, 80004005); left to the engine")}},
        {0s,
         Event{hung.kind, E_OUTOFMEMORY},
         {line("WebView2 process failed (kind unreadable, 8007000e); left to the engine")}},
        // Above all not the engine's end, which a kind left at zero would be.
        {0s, Event{browserGone.kind, S_OK, false}, {line("WebView2 process failed (kind -1); left to the engine")}},
        {0s, exited, {"Reload"}}}},
  };
  for (const Story& story : stories) {
    SCOPED_TRACE(story.name);
    CapturedStandardError output;
    Rig rig(story.answers);
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1));
      rig.raise(step.at, step.event);
      EXPECT_THAT(output.take(), ElementsAreArray(step.happened));
    }
    EXPECT_TRUE(rig.allAnswered()) << "the story has answers to questions that were never asked";
  }
}

TEST_F(ProcessFailed, NoArgumentsAtAllIsAnUnreadableKind) {
  CapturedStandardError output;
  FakeView view;
  ProcessFailureHandling handling(
      {.askReloadOrWait = [] { return HangAnswer::wait; }, .tellEngineStopped = [] {}}, [] { return TimePoint{}; },
      [](const std::function<void()>&) {});
  handling.onProcessFailed(&view, nullptr);
  EXPECT_THAT(output.take(),
              ElementsAre(line("WebView2 process failed (kind unreadable, 80004003); left to the engine")));
}

TEST_F(ProcessFailed, TheEnginesEndWritesItsLineTellsThePersonThenExitsWithStatus1) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // Whatever came before; the view is not called again.
  EXPECT_EXIT(
      {
        Rig rig({{1s, HangAnswer::wait, {browserGone}}});
        rig.raise(0s, hung);
      },
      ::testing::ExitedWithCode(1), "^ask\n" + line(test::browserExitedLine) + "\ntell\n$");
  EXPECT_EXIT(
      {
        Rig rig({});
        rig.raise(0s, browserGone);
      },
      ::testing::ExitedWithCode(1), "^" + line(test::browserExitedLine) + "\ntell\n$");
  // The order the program meets when the engine goes right after a hang report: the exit's event
  // comes ahead of the question's turn, which then asks nothing.
  EXPECT_EXIT(
      {
        Rig rig({});
        rig.raise(0s, {hung, browserGone});
      },
      ::testing::ExitedWithCode(1), "^" + line(test::browserExitedLine) + "\ntell\n$");
}

}  // namespace
}  // namespace tessalune
