// Stack cookies and checked copies at work: programs built as tessalune.exe and as our own loader
// write past a 16-byte buffer on their stack, and must end at once with the check's status rather
// than run on. The same writes within the buffer end normally. And the guard they check against.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/programs.h"
#include "tests/support/wine_path.h"

namespace tessalune {
namespace {

// A failed check, a copy that does not fit and a guard the system gave no value for all end the
// process as Microsoft's compiler's code ends on a failed check: a fast fail.
constexpr DWORD fastFailEnding = STATUS_STACK_BUFFER_OVERRUN;

// A program whose exception goes unhandled starts the system's debugger. Wine's shows a dialog
// and waits for a click; told not to, it writes what it saw to standard error and ends the process
// with the exception's code, as Windows does. The setting is the prefix's: the cases take turns
// (RESOURCE_LOCK), or one would put it back while another's program still needs it.
class NoCrashDialog {
 public:
  NoCrashDialog() {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineDbg", 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        nullptr, &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD size = sizeof previous_;
    hadValue_ =
        RegQueryValueExW(key_, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&previous_), &size) == ERROR_SUCCESS;
    const DWORD off = 0;
    set_ = RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off) == ERROR_SUCCESS;
  }
  ~NoCrashDialog() {
    if (!key_) return;
    if (hadValue_) {
      RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&previous_), sizeof previous_);
    } else {
      RegDeleteValueW(key_, name);
    }
    RegCloseKey(key_);
  }
  NoCrashDialog(const NoCrashDialog&) = delete;
  NoCrashDialog& operator=(const NoCrashDialog&) = delete;

  bool isSet() const { return set_; }

 private:
  static constexpr const wchar_t* name = L"ShowCrashDialog";
  HKEY key_ = nullptr;
  DWORD previous_ = 0;
  bool hadValue_ = false;
  bool set_ = false;
};

struct Overrun {
  const char* name;
  const char* program;
  const wchar_t* how;  // the first argument, or none
  int bytes;
  DWORD status;
};

void PrintTo(const Overrun& overrun, std::ostream* out) { *out << overrun.name; }

class StackOverrun : public ::testing::TestWithParam<Overrun> {};

TEST_P(StackOverrun, EndsWithTheCheckStatus) {
  const Overrun& overrun = GetParam();
  const NoCrashDialog noDialog;
  ASSERT_TRUE(noDialog.isSet()) << "Wine's debugger could not be told to show no dialog";
  std::vector<std::wstring> arguments{test::fromBuild(overrun.program).wstring()};
  if (*overrun.how) arguments.emplace_back(overrun.how);
  arguments.push_back(std::to_wstring(overrun.bytes));
  // The mark detach_mark.dll leaves when the process detaches it.
  const std::filesystem::path mark =
      std::filesystem::temp_directory_path() / (std::string("detach-mark-") + overrun.name);
  std::filesystem::remove(mark);
  SetEnvironmentVariableW(L"TESSALUNE_TEST_DETACH_MARK", mark.c_str());
  const test::ChildEnd end = test::runProgram({.commandLine = test::commandLine(arguments), .boundMs = 60'000});
  SetEnvironmentVariableW(L"TESSALUNE_TEST_DETACH_MARK", nullptr);
  ASSERT_TRUE(end.started) << "error " << end.startError;
  ASSERT_TRUE(end.inTime) << "still running after a minute";
  EXPECT_EQ(end.exitCode, overrun.status) << std::hex << "0x" << end.exitCode;
  // A fast fail ends the process there and then: no DLL is detached, so no mark, as an ordinary exit
  // with the same status would leave.
  EXPECT_EQ(std::filesystem::exists(mark), overrun.status == 0) << "the DLL's detach ran";
  std::filesystem::remove(mark);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StackOverrun,
    ::testing::Values(
        // tessalune.exe's: a write past the buffer reaches the guard, and the function's check
        // catches it on its way out.
        Overrun{"ProgramWithinTheBuffer", TESSALUNE_TEST_STACK_OVERRUN, L"stack", 16, 0},
        Overrun{"ProgramPastTheBuffer", TESSALUNE_TEST_STACK_OVERRUN, L"stack", 64, fastFailEnding},
        // A copy into a buffer of a size the compiler knows is checked before a byte is written,
        // one byte too many included, in a function with no stack check to catch it later.
        Overrun{"ProgramCopyWithinTheBuffer", TESSALUNE_TEST_STACK_OVERRUN, L"copy", 16, 0},
        Overrun{"ProgramCopyOneBytePast", TESSALUNE_TEST_STACK_OVERRUN, L"copy", 17, fastFailEnding},
        // Without a value for its guard the program does not start: not even the bytes that
        // fit are written.
        Overrun{"ProgramWithoutRandomNumbers", TESSALUNE_TEST_STACK_OVERRUN_WITHOUT_RANDOM, L"stack", 16,
                fastFailEnding},
        // Our own loader's guard, seeded at the entry point.
        Overrun{"RuntimeFreeWithinTheBuffer", TESSALUNE_TEST_RUNTIME_FREE_OVERRUN, L"", 16, 0},
        Overrun{"RuntimeFreePastTheBuffer", TESSALUNE_TEST_RUNTIME_FREE_OVERRUN, L"", 64, fastFailEnding}),
    [](const auto& program) { return std::string(program.param.name); });

// The guard of a program built as tessalune.exe is, seeded before its first line: never zero (the value
// of one never seeded), and another in every process.
TEST(StackGuard, IsSeededAnewInEveryProcess) {
  std::vector<std::uint64_t> guards;
  for (int run = 0; run < 3; ++run) {
    const test::ChildEnd end = test::runProgram(
        {.commandLine = test::commandLine({test::fromBuild(TESSALUNE_TEST_STACK_OVERRUN).wstring(), L"guard"}),
         .boundMs = 60'000});
    ASSERT_TRUE(end.started && end.inTime && end.exitCode == 0)
        << "error " << end.startError << ", status 0x" << std::hex << end.exitCode;
    const std::uint64_t guard = std::stoull(end.output, nullptr, 16);
    EXPECT_NE(guard, 0u);
    for (const std::uint64_t earlier : guards) EXPECT_NE(guard, earlier);
    guards.push_back(guard);
  }
}

}  // namespace
}  // namespace tessalune
