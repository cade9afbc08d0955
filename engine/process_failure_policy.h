#pragma once
// What the program does when one of the engine's processes fails. People keep the window open all
// day, and renderers crash, pages hang and the engine itself can die under them: a crashed page is
// reloaded (within a budget, so that a page that crashes on load does not spin), a hung one is
// put to the person, and a dead engine ends the program rather than leave a blank window.
// Portable, so that the budget and the spacing of the question are tested against a fake clock.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessalune {

// The engine's numbers for the kinds the program acts on (COREWEBVIEW2_PROCESS_FAILED_KIND_*).
// Every other value, and newer engines send more, is a process the engine recovers by itself.
inline constexpr std::int32_t browserProcessExited = 0;
inline constexpr std::int32_t renderProcessExited = 1;
inline constexpr std::int32_t renderProcessUnresponsive = 2;

enum class FailureAction {
  reload,           // the page's renderer exited and the budget allows another reload
  leaveErrorPage,   // it exited once too often: the engine's error page stays, and a line says so
  askReloadOrWait,  // the page hangs: put the question to the person
  none,             // it still hangs, but the question is open or the person chose to wait
  endProgram,       // the engine is gone for good: a line, a message, then exit status 1
  note,             // another process, which the engine restarts by itself: a line only
};

enum class HangAnswer { reload, wait };

class ProcessFailurePolicy {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  static constexpr std::size_t reloadBudget = 3;
  static constexpr std::chrono::seconds reloadBudgetPeriod{60};
  static constexpr std::chrono::seconds askAgainAfter{30};

  // `kind` is empty when the event could not say which process failed.
  FailureAction decide(std::optional<std::int32_t> kind, TimePoint now);
  // The person's answer to the question that decide() asked for.
  void answered(HangAnswer answer, TimePoint now);

 private:
  // The latest reloads, oldest first once the ring is full: a reload counts against the budget for
  // the period after it was made.
  std::array<std::optional<TimePoint>, reloadBudget> reloads_{};
  std::size_t oldestReload_ = 0;
  bool asking_ = false;
  std::optional<TimePoint> waitingSince_;
};

// The diagnostic lines.
inline constexpr std::string_view browserProcessExitedLine = "Browser process exited; Tessalune will close";
std::string reloadBudgetSpentLine();
// For a kind the engine recovers from by itself, or one that could not be read (`readError`, an HRESULT).
std::string otherProcessFailedLine(std::optional<std::int32_t> kind, std::uint32_t readError);

// What the message boxes say. The question's box has two buttons, labelled as below.
inline constexpr std::string_view pageNotRespondingMessage =
    "The page is not responding.\n\nReload it now, or wait for it to respond?";
inline constexpr std::string_view reloadButtonLabel = "&Reload";
inline constexpr std::string_view waitButtonLabel = "&Wait";
inline constexpr std::string_view engineStoppedMessage =
    "The browser engine has stopped, so Tessalune can no longer show the workspace.\n\n"
    "Tessalune will close now. Start it again to carry on.";

}  // namespace tessalune
