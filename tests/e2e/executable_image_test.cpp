// What tessalune.exe is as a file, read with the cross toolchain's objdump: it must run on a bare
// Windows x64 machine from a folder of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/e2e/wine_session.h"
#include "tests/support/files.h"

namespace tessalune::e2e {
namespace {

std::string lowercase(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool isSystemLibrary(const std::string& dll) {
  static constexpr std::array<std::string_view, 14> system{
      "kernel32.dll", "user32.dll",   "ole32.dll", "oleaut32.dll", "advapi32.dll", "gdi32.dll",   "shell32.dll",
      "msvcrt.dll",   "ucrtbase.dll", "ntdll.dll", "comctl32.dll", "shlwapi.dll",  "version.dll", "ws2_32.dll"};
  const std::string name = lowercase(dll);
  return name.starts_with("api-ms-win-crt-") || std::ranges::find(system, name) != system.end();
}

// The image's address for a symbol in its link's map ("0x0000000140031230  __stack_chk_fail"), as
// objdump writes addresses: hexadecimal without leading zeros. Empty when the map has no such symbol.
std::string mapAddress(const std::string& map, const std::string& symbol) {
  std::smatch found;
  if (!std::regex_search(map, found, std::regex("0x0*([0-9a-f]+) +" + symbol + "\\n"))) return {};
  return found[1].str();
}

// The calls to `address` in objdump's disassembly ("call   0x140031230").
std::size_t callsTo(const std::string& disassembly, const std::string& address) {
  const std::string call = "call   0x" + address + "\n";
  std::size_t count = 0;
  for (std::size_t at = disassembly.find(call); at != std::string::npos; at = disassembly.find(call, at + 1)) ++count;
  return count;
}

// The calls to `address` in the disassembly from the instructions between `start` and `end`, addresses
// of the image ("   140012345:\te8 ...   \tcall   0x140031230").
std::size_t callsWithin(const std::string& disassembly, std::uint64_t start, std::uint64_t end,
                        const std::string& address) {
  const std::string call = "call   0x" + address;
  std::size_t count = 0;
  for (const std::string& line : test::splitLines(disassembly)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || !line.ends_with(call)) continue;
    const std::uint64_t at = std::strtoull(line.c_str(), nullptr, 16);
    if (at >= start && at < end) ++count;
  }
  return count;
}

class ExecutableImage : public ::testing::Test {
 protected:
  void SetUp() override { readHeaders(windowsBinDir() / "tessalune.exe"); }

  // objdump's output goes to a folder of the test's own: tests run side by side.
  void readHeaders(const std::filesystem::path& program) {
    ASSERT_TRUE(std::filesystem::exists(program)) << "build the windows preset first: " << program;
    image = program;
    folder = std::filesystem::path(TESSALUNE_E2E_WORK_DIR) / currentTestName();
    std::filesystem::create_directories(folder);
    headers = objdump({"-p", "-h"}, "objdump");
  }

  // objdump's output for the image, kept in the folder under `name`.
  std::string objdump(std::vector<std::string> options, const std::string& name) {
    std::vector<std::string> argv{TESSALUNE_E2E_OBJDUMP};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(image.string());
    const Launch launch{.argv = argv,
                        .extraEnvironment = {},
                        .workingDirectory = folder,
                        .standardOutput = folder / (name + ".txt"),
                        .standardError = folder / (name + ".stderr")};
    EXPECT_EQ(runToEnd(launch, runBound), 0) << readFile(launch.standardError);
    return readFile(launch.standardOutput);
  }

  std::vector<std::string> matches(const std::string& pattern) const {
    std::vector<std::string> found;
    const std::regex expression(pattern);
    for (auto it = std::sregex_iterator(headers.begin(), headers.end(), expression); it != std::sregex_iterator();
         ++it) {
      found.push_back((*it)[1].str());
    }
    return found;
  }

  // What a loader may move: the image keeps its base relocations (ASLR places it anywhere only then),
  // and its characteristics do not say they were stripped.
  void expectRelocatable() const {
    const std::vector<std::string> characteristics = matches(R"(\nCharacteristics\s+0x([0-9a-fA-F]+))");
    ASSERT_EQ(characteristics.size(), 1u);
    EXPECT_EQ(std::stoul(characteristics[0], nullptr, 16) & 0x0001, 0u) << "IMAGE_FILE_RELOCS_STRIPPED";
    const std::vector<std::string> relocations =
        matches(R"(\nEntry 5 [0-9a-fA-F]+ ([0-9a-fA-F]+) Base Relocation Directory)");
    ASSERT_EQ(relocations.size(), 1u);
    EXPECT_NE(std::stoul(relocations[0], nullptr, 16), 0u) << "an empty base relocation directory";
  }

  // The functions' stack checks, read from the code: the link's map says where the routine a failed
  // check calls (__stack_chk_fail) lies and where it came from, and the disassembly must call it.
  // Each of `checked`, a piece of the mangled name of a function with an array on its stack, must
  // call it from its own code: the map gives the function's section, with its address and size.
  void expectStackChecks(const std::filesystem::path& map, const std::string& routineOrigin,
                         const std::vector<std::string>& checked) {
    const std::string mapText = readFile(map);
    ASSERT_FALSE(mapText.empty()) << "no link map: " << map;
    const std::string routine = mapAddress(mapText, "__stack_chk_fail");
    ASSERT_FALSE(routine.empty()) << "no __stack_chk_fail in " << map;
    EXPECT_FALSE(mapAddress(mapText, "__stack_chk_guard").empty()) << "no __stack_chk_guard in " << map;
    // The input section's line names its file; the symbols it defines follow it.
    EXPECT_TRUE(std::regex_search(
        mapText, std::regex(routineOrigin + R"(\n( +0x[0-9a-f]+ +\S+\n)*? +0x0*)" + routine + " +__stack_chk_fail\n")))
        << "__stack_chk_fail does not come from " << routineOrigin;
    const std::string disassembly = objdump({"-d"}, "disassembly");
    EXPECT_GT(callsTo(disassembly, routine), 0u) << "no function checks its stack";
    for (const std::string& function : checked) {
      // " .text$_ZN9tessalune11replyScript...", its address and size on the same line or the next.
      std::smatch section;
      ASSERT_TRUE(std::regex_search(
          mapText, section, std::regex(R"(\n \.text\$\S*)" + function + R"(\S*\s+0x([0-9a-f]+) +0x([0-9a-f]+) )")))
          << "no code of " << function << " in " << map;
      const std::uint64_t start = std::stoull(section[1].str(), nullptr, 16);
      EXPECT_GT(callsWithin(disassembly, start, start + std::stoull(section[2].str(), nullptr, 16), routine), 0u)
          << function << " does not check its stack";
    }
  }

  std::filesystem::path image;
  std::filesystem::path folder;
  std::string headers;
};

TEST_F(ExecutableImage, IsA64BitGuiProgram) {
  EXPECT_NE(headers.find("file format pei-x86-64"), std::string::npos);
  EXPECT_EQ(matches(R"(\nSubsystem\s+([0-9a-fA-F]+))"), std::vector<std::string>{"00000002"});
}

// Microsoft's linker's defaults (docs/hardening.md): HIGH_ENTROPY_VA (0x20), DYNAMIC_BASE (0x40),
// NX_COMPAT (0x100) and TERMINAL_SERVER_AWARE (0x8000). Nothing more: GUARD_CF (0x4000) would promise
// checks of indirect calls that this toolchain does not make.
TEST_F(ExecutableImage, HasTheImageFlagsOfMicrosoftsLinker) {
  EXPECT_EQ(matches(R"(\nDllCharacteristics\s+([0-9a-fA-F]+))"), std::vector<std::string>{"00008160"});
  expectRelocatable();
}

// Its own check, as our own loader's: the guard seeded from advapi32's RtlGenRandom
// (SystemFunction036), not through the legacy crypto provider, by the first of the image's TLS
// callbacks, which the system calls before the entry point and so before any code of ours. Checked in
// functions with an array on their stack: a page call's reply (its id's digits), a hexadecimal number,
// the hook that names a box's buttons (the class name of a window).
TEST_F(ExecutableImage, ChecksItsStackWithAGuardOfItsOwn) {
  expectStackChecks(TESSALUNE_E2E_PROGRAM_MAP, R"(stack_guard\.cpp\.obj)",
                    {"11replyScript", "4hex8", "20labelQuestionButtons"});
  EXPECT_NE(headers.find("SystemFunction036"), std::string::npos) << "the guard's seed is not imported";
  for (const char* provider : {"CryptAcquireContext", "CryptGenRandom"}) {
    EXPECT_EQ(headers.find(provider), std::string::npos) << provider;
  }
  // The callbacks' list in the map: mingw-w64's start (.CRT$XLA), then ours.
  EXPECT_TRUE(std::regex_search(readFile(TESSALUNE_E2E_PROGRAM_MAP),
                                std::regex(R"(\n \.CRT\$XLA [^\n]*\n +0x[0-9a-f]+ +__xl_a\n \.CRT\$XLB [^\n]*\n)"
                                           R"( +0x[0-9a-f]+ +tessaluneSeedStackGuard\n)")))
      << "the guard is not seeded by the first TLS callback";
}

TEST_F(ExecutableImage, ImportsOnlyWindowsOwnLibraries) {
  const std::vector<std::string> imports = matches(R"(DLL Name: (\S+))");
  EXPECT_FALSE(imports.empty()) << headers;
  for (const std::string& dll : imports) {
    // libstdc++, libgcc and winpthread would have to ship beside the program.
    EXPECT_TRUE(isSystemLibrary(dll)) << dll;
  }
}

TEST_F(ExecutableImage, CarriesTheVersionResourceAlone) {
  // No manifest (and so no DPI awareness declared), no icon: one resource type, RT_VERSION (16).
  EXPECT_EQ(matches(R"(\n000 +Type Table: [^\n]*(Num Names: \d+, IDs: \d+))"),
            std::vector<std::string>{"Num Names: 0, IDs: 1"});
  EXPECT_EQ(matches(R"(\n010 +Entry: ID: (0x[0-9a-fA-F]+))"), std::vector<std::string>{"0x000010"});
}

// A mapped image gets its thread-local data from the program's own TLS template, which the system
// copies for every thread: the program lists no threads and reads no other thread's memory, neither
// through its imports nor by a name it looks up at run time.
TEST_F(ExecutableImage, NamesNoFunctionThatReachesIntoOtherThreads) {
  const std::vector<std::uint8_t> program = test::readFileBytes(windowsBinDir() / "tessalune.exe");
  ASSERT_FALSE(program.empty());
  for (const std::string_view name :
       {"NtGetNextThread", "NtQueryInformationThread", "ReadProcessMemory", "CreateToolhelp32Snapshot"}) {
    EXPECT_EQ(std::search(program.begin(), program.end(), name.begin(), name.end()), program.end()) << name;
  }
}

// The loader every copy of the program carries: small, and needing nothing but Windows itself.
class OwnLoaderImage : public ExecutableImage {
 protected:
  void SetUp() override { readHeaders(ownLoaderDir() / "WebView2Loader.dll"); }
};

TEST_F(OwnLoaderImage, IsA64BitDllWithTheFourLoaderExportsOnly) {
  EXPECT_NE(headers.find("file format pei-x86-64"), std::string::npos);
  const std::vector<std::string> characteristics = matches(R"(\nCharacteristics\s+0x([0-9a-fA-F]+))");
  ASSERT_EQ(characteristics.size(), 1u);
  EXPECT_NE(std::stoul(characteristics[0], nullptr, 16) & 0x2000, 0u) << "not a DLL";  // IMAGE_FILE_DLL
  EXPECT_EQ(matches(R"(\n\t\[ *\d+\] (\w+))"),
            (std::vector<std::string>{"CompareBrowserVersions", "CreateCoreWebView2Environment",
                                      "CreateCoreWebView2EnvironmentWithOptions",
                                      "GetAvailableCoreWebView2BrowserVersionString"}));
}

TEST_F(OwnLoaderImage, ImportsOnlyKernel32Advapi32AndOle32) {
  // No C or C++ runtime, not even the one Windows carries.
  std::vector<std::string> imports;
  for (const std::string& dll : matches(R"(DLL Name: (\S+))")) imports.push_back(lowercase(dll));
  std::ranges::sort(imports);
  EXPECT_EQ(imports, (std::vector<std::string>{"advapi32.dll", "kernel32.dll", "ole32.dll"}));
}

// As the program's, but Terminal Server awareness, which Windows reads from a program alone.
TEST_F(OwnLoaderImage, HasTheImageFlagsOfMicrosoftsLinker) {
  EXPECT_EQ(matches(R"(\nDllCharacteristics\s+([0-9a-fA-F]+))"), std::vector<std::string>{"00000160"});
  expectRelocatable();
}

// Its own guard and routine (no runtime to take them from), the guard seeded from advapi32's
// RtlGenRandom (SystemFunction036) at the entry point.
TEST_F(OwnLoaderImage, ChecksItsStackWithAGuardOfItsOwn) {
  expectStackChecks(TESSALUNE_E2E_OWN_LOADER_MAP, R"(stack_guard\.cpp\.obj)", {});
  EXPECT_NE(headers.find("SystemFunction036"), std::string::npos) << "the guard's seed is not imported";
}

TEST_F(OwnLoaderImage, HasNoTlsDirectory) {
  // TLS callbacks would run code of ours before the entry point, in every thread.
  EXPECT_EQ(matches(R"(Entry 9 ([0-9a-fA-F]+ [0-9a-fA-F]+) Thread Storage Directory)"),
            std::vector<std::string>{"0000000000000000 00000000"});
}

}  // namespace
}  // namespace tessalune::e2e
