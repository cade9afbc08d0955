#include "tests/support/programs.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace tessalune::test {
namespace {

constexpr DWORD readIntervalMs = 20;

// Takes what the pipe holds now, without waiting for more.
void takeAvailable(HANDLE reader, std::string& output) {
  DWORD available = 0;
  while (PeekNamedPipe(reader, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    const std::size_t at = output.size();
    output.resize(at + available);
    DWORD read = 0;
    const BOOL took = ReadFile(reader, output.data() + at, available, &read, nullptr);
    output.resize(at + (took ? read : 0));
    if (!took || read == 0) return;
  }
}

// Reads the output while the program runs, so that a program writing more than the pipe holds is not
// left waiting for a reader; and stops at its end rather than at the pipe's, which a process it
// started may keep open long after.
DWORD waitReading(HANDLE process, HANDLE reader, DWORD boundMs, std::string& output) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    const ULONGLONG elapsed = GetTickCount64() - start;
    const DWORD slice =
        boundMs == INFINITE
            ? readIntervalMs
            : static_cast<DWORD>(std::min<ULONGLONG>(readIntervalMs, elapsed >= boundMs ? 0 : boundMs - elapsed));
    const DWORD waited = WaitForSingleObject(process, slice);
    takeAvailable(reader, output);
    if (waited != WAIT_TIMEOUT || slice == 0) return waited;
  }
}

// Now and then Wine fails a new process before any code of it runs: the address of the shared user
// data is taken in it (docs/wine.md: "The empty start under Wine"). CreateProcessW then fails with
// ERROR_INTERNAL_ERROR, and the program never ran, so starting it once more hides nothing it did. Each
// such start is said on standard error and noted where scripts/test names the starts made again.
void noteStartMadeAgain(const ChildProgram& program) {
  const std::string command = std::filesystem::path(program.commandLine).string();
  std::fprintf(stderr, "runProgram: Wine could not start %s (error %lu); starting it once more\n", command.c_str(),
               static_cast<unsigned long>(ERROR_INTERNAL_ERROR));
  wchar_t prefix[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH);
  if (length == 0 || length >= MAX_PATH || prefix[0] != L'/') return;
  std::wstring retries = L"Z:" + std::wstring(prefix, length) + L".starts/retries";
  std::replace(retries.begin(), retries.end(), L'/', L'\\');
  std::ofstream(std::filesystem::path(retries), std::ios::app)
      << "the starting test program's own file\t"
      << (program.workingFolder.empty() ? std::string("its test program's folder")
                                        : std::filesystem::path(program.workingFolder).string())
      << "\t" << command << "\n";
}

}  // namespace

std::wstring quoteArgument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  // Backslashes are literal unless a quote follows them: then each is doubled, and the quote itself
  // escaped. The closing quote counts.
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    text += c;
  }
  text.append(backslashes * 2, L'\\');
  return text + L'"';
}

std::wstring commandLine(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (const std::wstring& argument : arguments) {
    if (!line.empty()) line += L' ';
    line += quoteArgument(argument);
  }
  return line;
}

ChildEnd runProgram(const ChildProgram& program) {
  ChildEnd end;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE reader = nullptr;
  HANDLE writer = program.standardOutput;
  if (!writer) {
    if (!CreatePipe(&reader, &writer, &inheritable, 1 << 16)) {
      end.startError = GetLastError();
      return end;
    }
    SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writer;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // CreateProcessW may write into the command line.
  std::wstring line = program.commandLine;
  std::wstring environment = program.environment;
  PROCESS_INFORMATION process{};
  const auto start = [&] {
    end.started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                 environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT,
                                 environment.empty() ? nullptr : environment.data(),
                                 program.workingFolder.empty() ? nullptr : program.workingFolder.c_str(), &startup,
                                 &process) != FALSE;
    end.startError = end.started ? 0 : GetLastError();
  };
  start();
  if (!end.started && end.startError == ERROR_INTERNAL_ERROR) {
    noteStartMadeAgain(program);
    line = program.commandLine;
    start();
  }
  // Ours goes, so that only the program holds the pipe open.
  if (reader) CloseHandle(writer);
  if (end.started) {
    const DWORD waited = reader ? waitReading(process.hProcess, reader, program.boundMs, end.output)
                                : WaitForSingleObject(process.hProcess, program.boundMs);
    end.inTime = waited == WAIT_OBJECT_0;
    if (end.inTime) {
      GetExitCodeProcess(process.hProcess, &end.exitCode);
    } else {
      TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  if (reader) {
    takeAvailable(reader, end.output);
    CloseHandle(reader);
  }
  return end;
}

std::filesystem::path ownProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace tessalune::test
