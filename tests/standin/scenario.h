// What the stand-in engine does in one run, read from the small key=value file that a test names in
// TESSALUNE_STANDIN_SCENARIO. Absent keys keep the behaviour of a healthy engine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace standin {

// What the stand-in does right after a page event, in the same turn of the program's message loop:
// whatever the program queued while handling the event is still waiting when it begins.
enum class Then {
  messageBox,   // a message box owned by the program's window: the system's modal dialog loop
  moveLoop,     // the keyboard move loop (WM_SYSCOMMAND SC_MOVE), as when the user moves the window
  closeWindow,  // WM_CLOSE sent to the program's window: it is gone before the turn ends
};

// When, during the engine's start, the stand-in closes the program's window (WM_CLOSE sent, so the
// window is gone before the stand-in goes on), as a person closing it at that moment would.
enum class CloseDuringStart {
  environmentQueued,     // the environment's completion is queued first: the program's loop reaches it after the close
  environmentCompleted,  // right after the environment's completion handler returns, in the same turn
  controllerQueued,      // the controller's completion is queued first, as for the environment's
  controllerCompleted,   // right after the controller's completion handler returns, in the same turn
  firstBounds,           // inside the first put_Bounds, before it returns, as an engine call that lets sent messages in
};

// Something the loaded page does, delivered through the program's event handlers after Navigate.
struct PageEvent {
  enum class Kind { message, nonstringMessage, permissionRequest, processFailed };

  Kind kind = Kind::message;
  std::string text;  // the message (UTF-8), or the JSON of a message that is not a string
  int32_t permissionKind = 0;
  std::string address;  // the page asking for the permission
  // Which of the engine's processes failed (COREWEBVIEW2_PROCESS_FAILED_KIND), or the code with which
  // the event's arguments fail to say.
  int32_t processFailedKind = 0;
  HRESULT processFailedKindResult = S_OK;
  std::vector<Then> then;
};

struct Scenario {
  HRESULT createResult = S_OK;             // immediate result of the environment request
  HRESULT environmentResult = S_OK;        // error code handed to the environment-completed handler
  HRESULT controllerResult = S_OK;         // error code handed to the controller-completed handler
  HRESULT controllerRequestResult = S_OK;  // immediate result of the controller request
  // The profile folder's browser process runs with other options: the controller request completes
  // with ERROR_INVALID_STATE.
  bool profileOptionsDiffer = false;
  unsigned delayMs = 0;          // completions come this much later; 0 = next posted message
  bool closeDuringWait = false;  // close the program's window instead of completing the environment
  std::optional<CloseDuringStart> closeDuringStart;
  std::optional<unsigned> closeAfterNavigateMs;

  HRESULT coreViewResult = S_OK;      // get_CoreWebView2
  HRESULT settingsResult = S_OK;      // get_Settings
  HRESULT contextMenusResult = S_OK;  // put_AreDefaultContextMenusEnabled
  HRESULT devToolsResult = S_OK;      // put_AreDevToolsEnabled

  // A failing call with an out-parameter fills it anyway, with a pointer the program must neither
  // use nor give back (left_string, left_object), as an engine is free to: the strings and objects
  // of TryGetWebMessageAsString, get_CoreWebView2, get_Settings and the two completions.
  bool failuresFillOut = false;

  // In file order. With no interval they are all posted when the page is navigated to, so they
  // reach the program back to back, ahead of anything it queues while handling them.
  std::vector<PageEvent> pageEvents;
  unsigned pageEventIntervalMs = 0;
  // How long a modal loop may stay open waiting for a script to run in it.
  unsigned modalLoopBoundMs = 3000;
  // Closes the program's window (posted) once it has run this many scripts.
  std::optional<unsigned> closeAfterScripts;

  // The reentrancy detector's hook that the system is made to refuse (WH_GETMESSAGE, WH_MSGFILTER or
  // WH_CBT): the run must then fail rather than go on with that way in unwatched.
  std::optional<int> hookRefused;

  // The environment request, Navigate and closeWindow trace lines carry the process's time since
  // its creation and its peak working set, for the benchmarks.
  bool measureProcess = false;
};

// The text of the i-th call of a page_burst: a well-formed call with its own id.
std::string burstCall(unsigned id);

// Each line that can't be used is reported once, as one line of text, and otherwise ignored.
Scenario parseScenario(std::string_view text, const std::function<void(std::string_view)>& report);

}  // namespace standin
