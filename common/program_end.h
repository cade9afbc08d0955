#pragma once
// Every way the process ends, and the status it ends with. The ends, by where they are:
//
//   main.cpp                          returns what the start-up sequence returns:
//   desktop_shell/startup.h             closed (0) once the window's loop has seen the window go;
//                                       failed (1) when the start failed, its line written and the
//                                       person told by the window's factory.
//   window/browser_window.cpp         closed (0): the window closed while the engine was starting,
//                                       which ends the program as an ordinary close does.
//   engine/process_failure_handling.cpp  failed (1): the browser process is gone, the line written
//                                       and the person told.
//   engine/browser_view.cpp           failed (1): the browser process is gone and the window went
//                                       before the person was told, or while the box was open.
//   desktop_shell/screen.cpp          failed (1), fail fast through logFatal: the system lacks what
//                                       every Windows has.
//   common/terminate_handler.cpp      std::abort, fail fast: an exception escaped where none may.
//
// Failures of the environment (no runtime, a refused step, a folder in use, an engine that stops)
// are handled: each writes its line and tells the person before the program ends with `failed`.
// A broken invariant is not handled: it writes its line and ends at once (logFatal, terminate).

namespace tessalune {

enum class ExitStatus : int { closed = 0, failed = 1 };

constexpr int exitCode(ExitStatus status) { return static_cast<int>(status); }

// Ends the process at once with `status`, tearing nothing down: the engine's objects are held until
// the end on purpose, and no destructor runs after the line and the box.
[[noreturn]] void endProgram(ExitStatus status);

}  // namespace tessalune
