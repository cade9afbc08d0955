// What tessalune.exe is as a file, read with the cross toolchain's objdump: it must run on a bare
// Windows x64 machine from a folder of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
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

class ExecutableImage : public ::testing::Test {
 protected:
  void SetUp() override { readHeaders(windowsBinDir() / "tessalune.exe", "ExecutableImage"); }

  void readHeaders(const std::filesystem::path& program, const std::string& folderName) {
    ASSERT_TRUE(std::filesystem::exists(program)) << "build the windows preset first: " << program;
    const std::filesystem::path folder = std::filesystem::path(TESSALUNE_E2E_WORK_DIR) / folderName;
    std::filesystem::create_directories(folder);
    const Launch launch{.argv = {TESSALUNE_E2E_OBJDUMP, "-p", "-h", program.string()},
                        .extraEnvironment = {},
                        .workingDirectory = folder,
                        .standardOutput = folder / "objdump.txt",
                        .standardError = folder / "objdump.stderr"};
    ASSERT_EQ(runToEnd(launch, runBound), 0) << readFile(launch.standardError);
    headers = readFile(launch.standardOutput);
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

  std::string headers;
};

TEST_F(ExecutableImage, IsA64BitGuiProgram) {
  EXPECT_NE(headers.find("file format pei-x86-64"), std::string::npos);
  EXPECT_EQ(matches(R"(\nSubsystem\s+([0-9a-fA-F]+))"), std::vector<std::string>{"00000002"});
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
class FallbackLoaderImage : public ExecutableImage {
 protected:
  void SetUp() override { readHeaders(fallbackLoaderDir() / "WebView2Loader.dll", "FallbackLoaderImage"); }
};

TEST_F(FallbackLoaderImage, IsA64BitDllWithTheFourLoaderExportsOnly) {
  EXPECT_NE(headers.find("file format pei-x86-64"), std::string::npos);
  const std::vector<std::string> characteristics = matches(R"(\nCharacteristics\s+0x([0-9a-fA-F]+))");
  ASSERT_EQ(characteristics.size(), 1u);
  EXPECT_NE(std::stoul(characteristics[0], nullptr, 16) & 0x2000, 0u) << "not a DLL";  // IMAGE_FILE_DLL
  EXPECT_EQ(matches(R"(\n\t\[ *\d+\] (\w+))"),
            (std::vector<std::string>{"CompareBrowserVersions", "CreateCoreWebView2Environment",
                                      "CreateCoreWebView2EnvironmentWithOptions",
                                      "GetAvailableCoreWebView2BrowserVersionString"}));
}

TEST_F(FallbackLoaderImage, ImportsOnlyKernel32Advapi32AndOle32) {
  // No C or C++ runtime, not even the one Windows carries.
  std::vector<std::string> imports;
  for (const std::string& dll : matches(R"(DLL Name: (\S+))")) imports.push_back(lowercase(dll));
  std::ranges::sort(imports);
  EXPECT_EQ(imports, (std::vector<std::string>{"advapi32.dll", "kernel32.dll", "ole32.dll"}));
}

TEST_F(FallbackLoaderImage, HasNoTlsDirectory) {
  // TLS callbacks would run code of ours before the entry point, in every thread.
  EXPECT_EQ(matches(R"(Entry 9 ([0-9a-fA-F]+ [0-9a-fA-F]+) Thread Storage Directory)"),
            std::vector<std::string>{"0000000000000000 00000000"});
}

}  // namespace
}  // namespace tessalune::e2e
