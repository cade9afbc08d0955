// The stand-in engine's process-wide services: the scenario of this run, the trace, and the
// hidden window through which completions and events reach the program from its own message loop.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <windows.h>

#include "tests/standin/json_line.h"
#include "tests/standin/process_measure.h"
#include "tests/standin/scenario.h"
#include "tests/support/window_info.h"

namespace standin {

using tessalune::test::className;
using tessalune::test::messageBoxClass;
using tessalune::test::threadWindows;
using tessalune::test::windowText;

// Reads the scenario file anew; each environment request starts a run.
void loadScenario();
const Scenario& scenario();
// Microseconds since the run started, for the trace's timing of page messages.
long long elapsedUs();

// Appends one line to the trace file, if the test asked for one.
void trace(const JsonLine& line);

// Adds the measure to the line when the scenario asks for it (measure_process): microseconds since
// the process was created (sinceProcessStartUs) and its peak working set (peakWorkingSetBytes).
JsonLine& withMeasure(JsonLine& line, const ProcessMeasure& measure);

// Runs an action later on the calling thread, from inside its message dispatch: after delay_ms
// milliseconds, or, for 0, when the thread's message loop reaches it (in posting order).
void schedule(std::function<void()> action, unsigned delayMs);

// What methods the program should never call do.
HRESULT unexpected(const char* method);

// Calls one of the program's handlers or completions (`callback` names it in the trace). The engine
// runs them one at a time, and while one is on the stack it raises no event and no completion of
// its own: what schedule() was asked for waits, and is released once the outermost callback has
// returned ("Threading model for WebView2 apps", section Reentrancy; WebView2Feedback #144, #126).
// A call made while another runs is queued the same way. A message loop the program turns inside
// one (a message box, a dialog, a menu, GetMessageW or PeekMessageW) is traced as a "reentrancy"
// line with what the stand-in saw, once per way it saw it by and outermost callback, and said on
// the standard error.
void callProgram(const char* callback, std::function<void()> call);
bool insideProgramCallback();

// A documented rule of the engine's that the program broke: a "violation" trace line naming the
// rule and the call, also said on the standard error. The end-to-end driver fails any run with one.
void violation(std::string_view rule, std::string_view call);

// Every call into a WebView2 object is made on the thread that created it ("Threading model for
// WebView2 apps"; WebView2Feedback #2218, #376): false, with a violation, when `call` is made on
// another thread; the caller then fails it with RPC_E_WRONG_THREAD, its exact code being the
// engine's choice.
bool onUiThread(const char* call);
// Called by the environment request on the program's UI thread: the thread rule's thread, and the
// one whose message loops the reentrancy detector watches from then on.
void setUiThread();

enum class Closing {
  posted,  // the window closes when its loop next turns
  sent,    // the window is gone when this returns
};

// From the first Navigate on, every message box the UI thread shows is traced once, as it comes up:
// a "messageBox" line with its text.
void watchMessageBoxes();

// Sends or posts WM_CLOSE to a top-level window, and records that the stand-in did.
void closeWindow(HWND window, Closing how = Closing::posted);

// A string for the program to free with CoTaskMemFree, as the engine's out-parameters are. The
// trace gets a line for the call that handed it out, with the string's number, and a
// "CoTaskMemFree" line with the same number each time the program frees it: from the second on,
// marked "again" and said on the standard error too.
LPWSTR handOut(const char* call, std::wstring_view text);

// What a failing call leaves in its out-parameter when the scenario says so (failures_fill_out):
// a string or an object the program must neither read, call nor give back. A free of the string, or
// a call of any method of the object (AddRef and Release too), is traced, with "leftBy" naming the
// call that left it, and said on the standard error; neither reaches the heap or does anything else.
LPWSTR leftString(const char* call);
void* leftObject(const char* call);
template <class Interface>
Interface* leftBehind(const char* call) {
  return static_cast<Interface*>(leftObject(call));
}

// Writes one line to the standard error, which Wine passes through even for GUI programs.
void reportError(std::string_view message);

std::optional<std::wstring> environmentVariable(const wchar_t* name);
LPWSTR coTaskString(std::wstring_view text);
HINSTANCE thisModule();

}  // namespace standin
