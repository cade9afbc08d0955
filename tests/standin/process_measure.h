// How far this process has come: the time since it was created, as the system recorded it, and the
// most memory it has held. The stand-in stamps its trace with them when a scenario asks, and the
// benchmark's reference programs measure themselves with the same calls, so that their figures and
// the program's compare.
#pragma once

#include <cstdint>

#include <windows.h>
#include <psapi.h>

// Declared by the system headers only for Windows 8 and later; Wine has it. The coarse clock of
// GetSystemTimeAsFileTime would blur start-up times by milliseconds.
extern "C" __declspec(dllimport) void __stdcall GetSystemTimePreciseAsFileTime(FILETIME* now);

namespace standin {

struct ProcessMeasure {
  long long sinceStartUs = -1;       // -1: the creation time could not be read
  uint64_t peakWorkingSetBytes = 0;  // 0: the counters could not be read
};

inline ProcessMeasure measureProcess() {
  const auto ticks = [](const FILETIME& time) {
    return static_cast<long long>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  };
  ProcessMeasure measure;
  FILETIME now, created, exited, kernel, user;
  GetSystemTimePreciseAsFileTime(&now);
  if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
    measure.sinceStartUs = (ticks(now) - ticks(created)) / 10;
  }
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    measure.peakWorkingSetBytes = counters.PeakWorkingSetSize;
  }
  return measure;
}

}  // namespace standin
