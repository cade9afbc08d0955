#pragma once
// The process-wide diagnostic log: single lines on standard error, each stamped with the local time.
//
// The texts of the lines are a contract, not prose to polish: people search for them in support
// logs, and the end-to-end tests match them word for word. They are "Reading the program's own file
// name failed: ...", "Error calling Webview2Loader: ...", "Result: <hex8>", "Creating environment
// failed with <hex8>", "Creating controller failed with <hex8>", "invalid RPC message: ...", the
// process-failure lines, the "Fatal: terminate called ..." lines, "Warning: CoInitializeEx call
// failed: E=..." and the system's own text for a failed setting. Change one only together with
// everything that reads it.
#include <string>
#include <string_view>

namespace tessalune {

struct LocalTime {
  int year, month, day, hour, minute, second;
};

// "YYYY/MM/DD HH:MM:SS " + message, ending with exactly the one line break the message may lack.
std::string formatLogLine(const LocalTime& time, std::string_view message);

// Writes one line in a single write, so lines from several threads never interleave.
void logLine(std::string_view message);

// Writes the line, then ends the process at once with exit status 1, tearing nothing down.
[[noreturn]] void logFatal(std::string_view message);

// Tests stamp lines with a fixed time; null restores the system clock.
using LogClock = LocalTime (*)();
void setLogClock(LogClock clock);

}  // namespace tessalune
