#pragma once
// The view's ProcessFailed event: what the process failure policy decides, carried out on the view
// and through two message boxes. The engine runs its callbacks one at a time and delivers nothing
// while one is on the stack, so no box (a modal loop) is shown inside the handler: the handler
// decides, and the boxes come from a task that runs once it has returned. The boxes, the clock and
// the queue come from the caller, so that a test can answer for the person, move time on and run
// the queued tasks.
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
  // Runs a task on the UI thread in a later turn of its message loop, after the handler returned.
  using Later = std::function<void(std::function<void()>)>;

  ProcessFailureHandling(ProcessFailureDialogs dialogs, Clock clock, Later later);

  // The engine may raise the event again while the question is open, from inside its box's loop.
  // `sender` is called from a queued task too: its caller holds it until the program ends.
  void onProcessFailed(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args);
  // The browser process is gone: the view is closed for good, and nothing may be called on it.
  bool engineGone() const { return engineGone_; }

 private:
  ProcessFailurePolicy policy_;
  ProcessFailureDialogs dialogs_;
  Clock clock_;
  Later later_;
  bool engineGone_ = false;
};

// The two message boxes, owned by `window`. The question's buttons read Reload and Wait.
HangAnswer askAboutHungPage(HWND window);
void tellEngineStopped(HWND window);

}  // namespace tessalune
