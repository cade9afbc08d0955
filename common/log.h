#pragma once
// The process-wide diagnostic log: single lines on standard error, each stamped with the local time.
// Their texts are a contract, kept in common/log_lines.h.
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

// For a broken invariant, not a failure of the environment: writes the line, then ends the process at
// once with exit status 1 (endProgram), tearing nothing down.
[[noreturn]] void logFatal(std::string_view message);

// Tests stamp lines with a fixed time; null restores the system clock.
using LogClock = LocalTime (*)();
void setLogClock(LogClock clock);

}  // namespace tessalune
