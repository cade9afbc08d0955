// Starting a program from a Windows-side test: the conformance suite's driver and the benchmarks'
// programs get their arguments, folder and environment through this, and their output and status
// back. A helper program plays the one started.
#include "tests/support/programs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/wide_text.h"
#include "tests/support/files.h"

namespace tessalune::test {
namespace {

namespace fs = std::filesystem;

const fs::path child = ownProgramPath().parent_path() / "test_support_child.exe";

std::vector<std::string> fieldsOf(const std::string& output) {
  std::vector<std::string> fields;
  for (std::size_t start = 0, end = 0; start < output.size(); start = end + 1) {
    end = output.find('\0', start);
    if (end == std::string::npos) end = output.size();
    fields.push_back(output.substr(start, end - start));
  }
  return fields;
}

ChildEnd runChild(std::vector<std::wstring> arguments, ChildProgram program = {}) {
  arguments.insert(arguments.begin(), child.wstring());
  program.commandLine = commandLine(arguments);
  if (program.boundMs == INFINITE) program.boundMs = 30'000;
  return runProgram(program);
}

TEST(RunProgram, ArgumentsReachTheProgramAsTheyWere) {
  const std::vector<std::wstring> arguments{
      L"plain",        L"",          L"two words",   L"tab\there",       L"say \"hi\"",        L"\"",
      L"C:\\folder\\", L"C:\\a b\\", L"C:\\a b\\\\", L"back\\\\\"quote", L"\\\\server\\share", L"Z\u00FCrich \u2713"};
  std::vector<std::wstring> line{L"args"};
  line.insert(line.end(), arguments.begin(), arguments.end());
  const ChildEnd end = runChild(line);
  ASSERT_TRUE(end.started) << end.startError;
  ASSERT_TRUE(end.inTime);
  EXPECT_EQ(end.exitCode, 0u);
  std::vector<std::string> expected;
  expected.reserve(arguments.size());
  for (const std::wstring& argument : arguments) expected.push_back(utf16ToUtf8(asUtf16(argument)));
  EXPECT_EQ(fieldsOf(end.output), expected) << utf16ToUtf8(asUtf16(commandLine(line)));
}

TEST(RunProgram, GivesTheExitStatusAndAllTheOutputHoweverLong) {
  // Several times what the pipe holds: the program must not wait for a reader until the bound.
  const ChildEnd end = runChild({L"write", L"300000", L"3"});
  ASSERT_TRUE(end.started) << end.startError;
  EXPECT_TRUE(end.inTime);
  EXPECT_EQ(end.exitCode, 3u);
  EXPECT_EQ(end.output, std::string(300000, 'x'));
}

TEST(RunProgram, EndsAProgramStillRunningAtTheBound) {
  const auto started = std::chrono::steady_clock::now();
  const ChildEnd end = runChild({L"wait", L"60000"}, {.boundMs = 500});
  EXPECT_TRUE(end.started) << end.startError;
  EXPECT_FALSE(end.inTime);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(RunProgram, StartsInTheFolderWithTheEnvironmentAndTheOutputGiven) {
  const fs::path folder = fs::temp_directory_path();
  const fs::path outputFile = folder / ("tessalune-run-program-" + std::to_string(GetCurrentProcessId()));
  std::wstring environment;
  const LPWCH own = GetEnvironmentStringsW();
  for (const wchar_t* entry = own; *entry; entry += wcslen(entry) + 1) environment.append(entry).push_back(L'\0');
  FreeEnvironmentStringsW(own);
  environment.append(L"TESSALUNE_RUN_PROGRAM=given").push_back(L'\0');
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const HANDLE output = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(output, INVALID_HANDLE_VALUE);

  const ChildEnd end =
      runChild({L"where", L"TESSALUNE_RUN_PROGRAM"},
               {.workingFolder = folder.wstring(), .environment = environment, .standardOutput = output});
  CloseHandle(output);
  const std::vector<std::string> fields = fieldsOf(readFile(outputFile));
  fs::remove(outputFile);
  ASSERT_TRUE(end.started) << end.startError;
  EXPECT_TRUE(end.inTime);
  EXPECT_EQ(end.output, "");
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ((fs::path(widen(fields[0])) / "").lexically_normal(), (folder / "").lexically_normal()) << fields[0];
  EXPECT_EQ(fields[1], "given");
}

TEST(RunProgram, SaysWhyAProgramDidNotStart) {
  const ChildEnd end =
      runProgram({.commandLine = commandLine({(ownProgramPath().parent_path() / "no-such-program.exe").wstring()})});
  EXPECT_FALSE(end.started);
  EXPECT_EQ(end.startError, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace tessalune::test
