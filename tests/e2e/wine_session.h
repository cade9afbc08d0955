// One test's run of tessalune.exe under Wine: its own folder, scenario and trace, the program
// started through the prefix's shell with a chosen AppData, and probe.exe to look at its windows.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/process.h"
#include "tests/support/files.h"
#include "tests/support/json_object.h"

namespace tessalune::e2e {

using test::JsonObject;
using test::parseJsonObject;
using test::readFile;

using namespace std::chrono_literals;

// Hang protection only: a run that goes past it has hung.
inline constexpr std::chrono::milliseconds runBound = 30s;

const std::filesystem::path& windowsBinDir();
const std::filesystem::path& noExportLoaderDir();
// Our own loader as a file (WebView2Loader.dll), and the stand-in engine built as an installed
// runtime's EmbeddedBrowserWebView.dll.
const std::filesystem::path& ownLoaderDir();
const std::filesystem::path& standinRuntimeDir();
// Where the scenario's Windows programs run: a prefix, with its own Wine server, and an X display.
// probe.exe finds windows by class, so two programs on one desktop would be mistaken for each other.
// Under ctest a scenario is given a desktop of its own (the resource wine_desktop), so that scenarios
// can run side by side: "main" is the Windows build's prefix and the display the tests were started
// on, what a scenario run by itself uses too; any other id is the prefix wineprefix-<id> beside it,
// on the display that TESSALUNE_WINE_DESKTOP_<id> names (scripts/test starts those).
struct WineDesktop {
  std::filesystem::path prefix;
  std::string display;
};
const WineDesktop& wineDesktop();
const std::filesystem::path& winePrefix();

// Boots a fresh prefix first, so that its first start (tens of seconds) doesn't count against a
// program's time bound. True when the prefix is ready.
bool prepareWinePrefix();

// The same file as Windows sees it through the Z: drive.
std::string windowsPath(const std::filesystem::path& unixPath);

struct ProgramOptions {
  std::filesystem::path executable = windowsBinDir() / "tessalune.exe";
  // Empty means AppData unset.
  std::optional<std::string> appData = "C:\\e2e\\Roaming";
  // Leaves AppData as the prefix sets it, instead of appData.
  bool prefixAppData = false;
  // Empty means the session's own folder.
  std::filesystem::path workingDirectory;
  // Set in the program's environment, besides the stand-in's own.
  std::vector<std::pair<std::string, std::string>> environment;
};

struct ProbeAnswer {
  std::optional<int> exitStatus;
  std::optional<JsonObject> answer;
  std::string output;

  // The probe ran and said that what it looked for was not there: its own status and its answer.
  // A probe that never ran is no such answer, however it ended (a failed Wine start ends with 1).
  bool foundNothing() const;
};

class WineSession {
 public:
  // Makes a fresh folder named after the test.
  explicit WineSession(std::string_view testName);

  const std::filesystem::path& folder() const { return folder_; }
  void writeScenario(std::string_view keyValueLines) const;

  void start(const ProgramOptions& options = {});
  std::optional<int> waitForExit();

  ProbeAnswer probe(const std::vector<std::string>& arguments) const;
  // Runs a program of the prefix, such as reg, to its end; its output goes to files named after
  // `outputName` in the session's folder.
  std::optional<int> runInPrefix(const std::vector<std::string>& arguments, std::string_view outputName) const;

  // Every trace line, each one required to be a flat JSON object.
  std::vector<JsonObject> trace() const;
  bool traceExists() const;
  // Polls the trace until `done` holds for it (true) or the bound passes (false).
  bool waitForTrace(const std::function<bool(const std::vector<JsonObject>&)>& done) const;

  std::string standardError() const;
  std::vector<std::string> standardErrorLines() const;

 private:
  Launch wine(std::vector<std::string> arguments, const std::filesystem::path& workingDirectory,
              std::string_view outputName,
              const std::vector<std::pair<std::string, std::string>>& environment = {}) const;

  std::filesystem::path folder_;
  std::unique_ptr<Process> program_;
};

// "Suite.Test" of the running test.
std::string currentTestName();

// A test that runs the program in a session of its own. It fails, rather than skips, without a
// display, a Windows build or a working prefix: a skip would let such a run pass unseen. Whatever the
// test checks, it fails when the trace shows the program break one of the engine's rules, or call a
// method it has no business calling (tests/standin/check_trace.py, the check of every such run).
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  WineSession session{currentTestName()};
};
// The session's standard error and trace, for failure messages.
std::string dump(const WineSession& session);

// The "call" member of each trace line, in order.
std::vector<std::string> callsOf(const std::vector<JsonObject>& trace);
std::vector<JsonObject> linesWithCall(const std::vector<JsonObject>& trace, std::string_view call);

// The calls of a successful engine start, in order: `request` (the loader's export, or the
// runtime's hand-over when the carried loader made it) to the document-created script. No message
// may be dispatched between the controller's completion and the end of the wait.
void expectEngineStart(const WineSession& session, std::string_view request);

// Whether `line` is a whole diagnostic line: the local date and time, one space, then a message
// matching `messagePattern` (an ECMAScript regular expression).
bool isLogLine(const std::string& line, const std::string& messagePattern);
std::string regexEscape(std::string_view text);

}  // namespace tessalune::e2e
