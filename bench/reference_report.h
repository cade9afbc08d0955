// What a reference program of the start-up benchmark says about itself: one JSON line on its
// standard output, measured as the stand-in measures the program. Every reference reports
// shownSinceProcessStartUs (from its creation to its window shown) and peakWorkingSetBytes (then).
#pragma once

#include <windows.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

namespace tessalune::bench {

inline void report(std::initializer_list<std::pair<const char*, long long>> members) {
  std::string line = "{";
  for (const auto& [name, value] : members) {
    if (line.size() > 1) line += ',';
    line += '"' + std::string(name) + "\":" + std::to_string(value);
  }
  line += "}\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace tessalune::bench
