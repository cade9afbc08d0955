#include "engine/process_failure_policy.h"

#include "common/hex.h"

namespace tessalune {

FailureAction ProcessFailurePolicy::decide(std::optional<std::int32_t> kind, TimePoint now) {
  if (kind == browserProcessExited) return FailureAction::endProgram;
  if (kind == renderProcessExited) {
    std::optional<TimePoint>& oldest = reloads_[oldestReload_];
    if (oldest && now - *oldest < reloadBudgetPeriod) return FailureAction::leaveErrorPage;
    oldest = now;
    oldestReload_ = (oldestReload_ + 1) % reloads_.size();
    return FailureAction::reload;
  }
  if (kind == renderProcessUnresponsive) {
    // The engine keeps reporting a hung page every few seconds: one question at a time, and after a
    // Wait none until a report comes the full spacing later.
    if (asking_ || (waitingSince_ && now - *waitingSince_ < askAgainAfter)) return FailureAction::none;
    asking_ = true;
    waitingSince_.reset();
    return FailureAction::askReloadOrWait;
  }
  return FailureAction::note;
}

void ProcessFailurePolicy::answered(HangAnswer answer, TimePoint now) {
  asking_ = false;
  if (answer == HangAnswer::wait) waitingSince_ = now;
}

std::string reloadBudgetSpentLine() {
  return "Render process exited again after " + std::to_string(ProcessFailurePolicy::reloadBudget) +
         " reloads within " + std::to_string(ProcessFailurePolicy::reloadBudgetPeriod.count()) +
         " s; leaving the error page";
}

std::string otherProcessFailedLine(std::optional<std::int32_t> kind, std::uint32_t readError) {
  const std::string what = kind ? "kind " + std::to_string(*kind) : "kind unreadable, " + hex8(readError);
  return "WebView2 process failed (" + what + "); left to the engine";
}

}  // namespace tessalune
