#pragma once
// Every way the process ends, and the status it ends with, by the file that ends it:
//
//   main.cpp, desktop_shell/startup.h  main returns the start-up sequence's status: closed once the
//                                      window's loop has seen the window go; failed when the start
//                                      failed, its line written and the person told by the window's
//                                      factory. The window is never freed on the way: the engine may
//                                      use the handlers on its view to the end (window/browser_window.h).
//   window/browser_window.cpp          closed: the window went while the engine was starting, which
//                                      ends the program as an ordinary close does.
//   engine/process_failure_handling.cpp  failed: the browser process is gone; after its line and
//                                      the box that tells the person.
//   engine/browser_view.cpp            failed: the browser process is gone and the window went before
//                                      the box was shown, or while it was open.
//                                      Fail fast (logFatal): the view's start moved out of order.
//   desktop_shell/screen.cpp           fail fast (logFatal): the system lacks what every Windows has.
//   common/terminate_handler.cpp       std::abort: an exception escaped where none may.
//
// Failures of the environment (no runtime, a refused step, a folder in use, an engine that stops)
// are handled: each writes its line and tells the person before the program ends as failed. A
// broken invariant is not handled: it writes its line and ends at once.

namespace tessalune {

enum class ExitStatus : int { closed = 0, failed = 1 };

constexpr int exitCode(ExitStatus status) { return static_cast<int>(status); }

// Ends the process at once, tearing nothing down: the engine's objects are held until the end on
// purpose, and nothing is to run after the line and the box.
[[noreturn]] void endProgram(ExitStatus status);

}  // namespace tessalune
