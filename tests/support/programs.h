// Starting another Windows program from a Windows-side test or benchmark, waiting for it with a
// bound, and what came of it.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessalune::test {

// One argument, written so that the C runtime of the program started reads it back as it was.
std::wstring quoteArgument(std::wstring_view argument);
// The command line of these arguments, the program's path first.
std::wstring commandLine(const std::vector<std::wstring>& arguments);

struct ChildProgram {
  std::wstring commandLine{};
  // Empty: this process's.
  std::wstring workingFolder{};
  // NAME=value entries, each ended by L'\0'; empty: this process's environment.
  std::wstring environment{};
  // An inheritable handle for its standard output; none: the output comes back in ChildEnd::output.
  // Its standard error is this process's.
  HANDLE standardOutput = nullptr;
  // Still running then, it is ended (hang protection).
  DWORD boundMs = INFINITE;
};

struct ChildEnd {
  bool started = false;
  DWORD startError = ERROR_SUCCESS;  // why it did not start
  bool inTime = false;               // false: it was still running at the bound, and was ended
  DWORD exitCode = 1;                // its exit status, when it ended in time
  std::string output{};              // its standard output, unless it went to a handle
};

ChildEnd runProgram(const ChildProgram& program);

// This program's own file.
std::filesystem::path ownProgramPath();

}  // namespace tessalune::test
