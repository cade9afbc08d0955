#include "tests/e2e/wine_session.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "tests/probe/probe_status.h"
#include "tests/support/wine_path.h"

namespace tessalune::e2e {
namespace {

using test::splitLines;

const std::filesystem::path workRoot = TESSALUNE_E2E_WORK_DIR;
const std::filesystem::path wineRun = TESSALUNE_E2E_WINE_RUN;
const std::filesystem::path traceCheck = TESSALUNE_E2E_TRACE_CHECK;

std::string safeFileName(std::string_view name) {
  std::string safe(name);
  for (char& c : safe) {
    if (c == '/' || c == '\\' || c == ' ') c = '_';
  }
  return safe;
}

}  // namespace

const std::filesystem::path& windowsBinDir() {
  static const std::filesystem::path dir = TESSALUNE_E2E_WINDOWS_BIN;
  return dir;
}

const std::filesystem::path& noExportLoaderDir() {
  static const std::filesystem::path dir = TESSALUNE_E2E_NOEXPORT_DIR;
  return dir;
}

const std::filesystem::path& ownLoaderDir() {
  static const std::filesystem::path dir = TESSALUNE_E2E_OWN_LOADER_DIR;
  return dir;
}

const std::filesystem::path& standinRuntimeDir() {
  static const std::filesystem::path dir = TESSALUNE_E2E_STANDIN_RUNTIME_DIR;
  return dir;
}

const WineDesktop& wineDesktop() {
  static const WineDesktop desktop = [] {
    const std::filesystem::path buildPrefix = TESSALUNE_E2E_WINE_PREFIX;
    const char* display = std::getenv("DISPLAY");
    WineDesktop mine{buildPrefix, display != nullptr ? display : ""};
    // ctest's resource allocation says "id:<id>,slots:1"; a desktop is given whole.
    const char* given = std::getenv("CTEST_RESOURCE_GROUP_0_WINE_DESKTOP");
    if (given == nullptr) return mine;
    const std::string_view allocation = given;
    const std::size_t start = allocation.find("id:");
    if (start == std::string_view::npos) throw std::runtime_error("no desktop id in " + std::string(allocation));
    const std::string id(allocation.substr(start + 3, allocation.find(',', start) - start - 3));
    if (id == "main") return mine;
    const char* itsDisplay = std::getenv(("TESSALUNE_WINE_DESKTOP_" + id).c_str());
    if (itsDisplay == nullptr) throw std::runtime_error("desktop " + id + " was given, but not its display");
    mine.prefix += "-" + id;
    mine.display = itsDisplay;
    return mine;
  }();
  return desktop;
}

const std::filesystem::path& winePrefix() { return wineDesktop().prefix; }

bool prepareWinePrefix() {
  // wine-run marks a prefix it has booted.
  if (std::filesystem::exists(winePrefix() / ".booted")) return true;
  std::filesystem::create_directories(workRoot);
  const Launch boot{.argv = {wineRun.string(), winePrefix().string(), "cmd", "/c", "exit"},
                    .extraEnvironment = {{"DISPLAY", wineDesktop().display}},
                    .workingDirectory = workRoot,
                    .standardOutput = workRoot / (winePrefix().filename().string() + "-boot.stdout"),
                    .standardError = workRoot / (winePrefix().filename().string() + "-boot.stderr")};
  return runToEnd(boot, 100s) == 0;
}

std::string windowsPath(const std::filesystem::path& unixPath) {
  return test::winePath(std::filesystem::absolute(unixPath).lexically_normal().string());
}

WineSession::WineSession(std::string_view testName) : folder_(workRoot / safeFileName(testName)) {
  std::filesystem::remove_all(folder_);
  std::filesystem::create_directories(folder_);
  writeScenario("");
}

void WineSession::writeScenario(std::string_view keyValueLines) const {
  std::ofstream(folder_ / "scenario.txt", std::ios::binary) << keyValueLines;
}

Launch WineSession::wine(std::vector<std::string> arguments, const std::filesystem::path& workingDirectory,
                         std::string_view outputName,
                         const std::vector<std::pair<std::string, std::string>>& environment) const {
  arguments.insert(arguments.begin(), {wineRun.string(), winePrefix().string()});
  // The locale picks the language of the system's message texts, which some lines quote.
  std::vector<std::pair<std::string, std::string>> extraEnvironment{{"LC_ALL", "C.UTF-8"},
                                                                    {"DISPLAY", wineDesktop().display}};
  extraEnvironment.insert(extraEnvironment.end(), environment.begin(), environment.end());
  return Launch{
      .argv = std::move(arguments),
      .extraEnvironment = std::move(extraEnvironment),
      .workingDirectory = workingDirectory,
      .standardOutput = folder_ / (std::string(outputName) + ".stdout"),
      .standardError = folder_ / (std::string(outputName) + ".stderr"),
  };
}

void WineSession::start(const ProgramOptions& options) {
  const auto directory = options.workingDirectory.empty() ? folder_ : options.workingDirectory;
  // The stand-in's scenario and trace go to the program alone: scripts/wine-run tells by the trace
  // whether a start did anything, and the probe's starts run while the program traces.
  std::vector<std::pair<std::string, std::string>> environment{
      {"TESSALUNE_STANDIN_SCENARIO", windowsPath(folder_ / "scenario.txt")},
      {"TESSALUNE_STANDIN_TRACE", windowsPath(folder_ / "trace.jsonl")}};
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  if (options.prefixAppData) {
    // Started by its Unix path: the prefix's shell cannot start a program whose path passes MAX_PATH.
    program_ = std::make_unique<Process>(wine({options.executable.string()}, directory, "tessalune", environment));
    return;
  }
  // Wine sets AppData from the prefix whatever the Unix environment says; its shell can change it.
  const std::string command = "set AppData=" + options.appData.value_or("") + "&& " + windowsPath(options.executable);
  program_ = std::make_unique<Process>(wine({"cmd", "/c", command}, directory, "tessalune", environment));
}

std::optional<int> WineSession::waitForExit() {
  if (!program_) throw std::logic_error("waitForExit before start");
  return program_->wait(runBound);
}

ProbeAnswer WineSession::probe(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{(windowsBinDir() / "probe.exe").string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const Launch launch = wine(argv, folder_, "probe");
  ProbeAnswer answer{runToEnd(launch, runBound), std::nullopt, readFile(launch.standardOutput)};
  answer.answer = parseJsonObject(answer.output);
  return answer;
}

bool ProbeAnswer::foundNothing() const {
  return exitStatus == test::probeFoundNothing && answer && answer->flag("found") == false;
}

std::optional<int> WineSession::runInPrefix(const std::vector<std::string>& arguments,
                                            std::string_view outputName) const {
  return runToEnd(wine(arguments, folder_, outputName), runBound);
}

bool WineSession::traceExists() const { return std::filesystem::exists(folder_ / "trace.jsonl"); }

std::vector<JsonObject> WineSession::trace() const {
  std::vector<JsonObject> lines;
  for (const std::string& text : splitLines(readFile(folder_ / "trace.jsonl"))) {
    std::optional<JsonObject> line = parseJsonObject(text);
    EXPECT_TRUE(line) << "trace line is not a flat JSON object: " << text;
    if (line) lines.push_back(std::move(*line));
  }
  return lines;
}

bool WineSession::waitForTrace(const std::function<bool(const std::vector<JsonObject>&)>& done) const {
  const auto deadline = std::chrono::steady_clock::now() + runBound;
  while (!done(trace())) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::string WineSession::standardError() const { return readFile(folder_ / "tessalune.stderr"); }

std::vector<std::string> WineSession::standardErrorLines() const { return splitLines(standardError()); }

std::string currentTestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

void ProgramTest::SetUp() {
  ASSERT_FALSE(wineDesktop().display.empty())
      << "DISPLAY is not set: run the tests through scripts/test, which starts Xvfb with a 1920x1080 screen";
  ASSERT_TRUE(std::filesystem::exists(windowsBinDir() / "tessalune.exe"))
      << "build the windows preset first: " << windowsBinDir() / "tessalune.exe";
  ASSERT_TRUE(prepareWinePrefix()) << "the Wine prefix did not boot";
}

void ProgramTest::TearDown() {
  if (!session.traceExists()) return;
  // The check every run under a stand-in goes through, whoever ran it.
  const Launch check{.argv = {traceCheck.string(), (session.folder() / "trace.jsonl").string()},
                     .extraEnvironment = {},
                     .workingDirectory = session.folder(),
                     .standardOutput = session.folder() / "trace-check.stdout",
                     .standardError = session.folder() / "trace-check.stderr"};
  const std::optional<int> status = runToEnd(check, runBound);
  if (status != 0) {
    ADD_FAILURE() << "the trace check ended with status " << (status ? std::to_string(*status) : "none") << ":\n"
                  << readFile(check.standardError) << dump(session);
  }
}

std::string dump(const WineSession& session) {
  return "\n--- stderr ---\n" + session.standardError() + "--- trace ---\n" +
         readFile(session.folder() / "trace.jsonl");
}

void expectEngineStart(const WineSession& session, std::string_view request) {
  const std::vector<std::string> calls = callsOf(session.trace());
  const std::vector<std::string> start{
      std::string(request),        "environmentCompleted",     "CreateCoreWebView2Controller",
      "controllerCompleted",       "get_CoreWebView2",         "add_WebMessageReceived",
      "add_PermissionRequested",   "add_WebResourceRequested", "add_NavigationCompleted",
      "add_AcceleratorKeyPressed", "add_ProcessFailed",        "AddScriptToExecuteOnDocumentCreated"};
  ASSERT_GE(calls.size(), start.size()) << dump(session);
  EXPECT_EQ(std::vector(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(start.size())), start)
      << dump(session);
}

std::vector<std::string> callsOf(const std::vector<JsonObject>& trace) {
  std::vector<std::string> calls;
  calls.reserve(trace.size());
  for (const JsonObject& line : trace) calls.push_back(line.text("call").value_or("<no call member>"));
  return calls;
}

std::vector<JsonObject> linesWithCall(const std::vector<JsonObject>& trace, std::string_view call) {
  std::vector<JsonObject> found;
  for (const JsonObject& line : trace) {
    if (line.text("call") == call) found.push_back(line);
  }
  return found;
}

bool isLogLine(const std::string& line, const std::string& messagePattern) {
  const std::regex whole(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )" + messagePattern);
  return std::regex_match(line, whole);
}

std::string regexEscape(std::string_view text) {
  static constexpr std::string_view special = R"(\^$.|?*+()[]{})";
  std::string escaped;
  for (const char c : text) {
    if (special.find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace tessalune::e2e
