#pragma once
// The view's ProcessFailed event: what the process failure policy decides, carried out on the view
// and through two message boxes. The boxes and the clock come from the caller, so that a test can
// answer for the person and move time on.
#include <windows.h>

#include <functional>

#include "engine/process_failure_policy.h"
#include "webview2/webview2.h"

namespace tessalune {

struct ProcessFailureDialogs {
  // Puts the question about a hung page to the person; Wait when the window went away meanwhile.
  std::function<HangAnswer()> askReloadOrWait;
  // Tells the person that the engine stopped; the program ends as soon as this returns.
  std::function<void()> tellEngineStopped;
};

class ProcessFailureHandling {
 public:
  using Clock = std::function<ProcessFailurePolicy::TimePoint()>;

  ProcessFailureHandling(ProcessFailureDialogs dialogs, Clock clock);

  // The engine may raise the event again while the question is open, from inside its box's loop.
  void onProcessFailed(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args);

 private:
  ProcessFailurePolicy policy_;
  ProcessFailureDialogs dialogs_;
  Clock clock_;
};

// The two message boxes, owned by `window`. The question's buttons read Reload and Wait.
HangAnswer askAboutHungPage(HWND window);
void tellEngineStopped(HWND window);

}  // namespace tessalune
