#include "common/log.h"

#include <atomic>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#include <cerrno>
#endif

#include "common/program_end.h"

namespace tessalune {
namespace {

std::atomic<LogClock> injectedClock{nullptr};

LocalTime systemLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
#ifdef _WIN32
  localtime_s(&parts, &now);
#else
  localtime_r(&now, &parts);
#endif
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

void appendPadded(std::string& out, int value, std::size_t width) {
  const std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

// One write per line: the system keeps a single write whole, so threads cannot interleave lines.
// The loop only resumes a write the system cut short.
void writeToStandardError(std::string_view line) {
#ifdef _WIN32
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  while (!line.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) || written == 0) return;
    line.remove_prefix(written);
  }
#else
  while (!line.empty()) {
    const ssize_t written = ::write(2, line.data(), line.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(written));
  }
#endif
}

}  // namespace

std::string formatLogLine(const LocalTime& time, std::string_view message) {
  std::string line;
  line.reserve(20 + message.size() + 1);
  appendPadded(line, time.year, 4);
  line += '/';
  appendPadded(line, time.month, 2);
  line += '/';
  appendPadded(line, time.day, 2);
  line += ' ';
  appendPadded(line, time.hour, 2);
  line += ':';
  appendPadded(line, time.minute, 2);
  line += ':';
  appendPadded(line, time.second, 2);
  line += ' ';
  line += message;
  if (!message.ends_with('\n')) line += '\n';
  return line;
}

void logLine(std::string_view message) {
  const LogClock clock = injectedClock.load();
  writeToStandardError(formatLogLine(clock ? clock() : systemLocalTime(), message));
}

void logFatal(std::string_view message) {
  logLine(message);
  endProgram(ExitStatus::failed);
}

void setLogClock(LogClock clock) { injectedClock.store(clock); }

}  // namespace tessalune
