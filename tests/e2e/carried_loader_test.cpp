// tessalune.exe without a WebView2Loader.dll of its own: the carried loader finds the runtime
// installed in the Wine prefix (the stand-in, as EmbeddedBrowserWebView.dll in a version folder,
// with its version folder recorded in the registry) and hands the request to it. Each scenario runs
// with each image the program can carry: our own loader (tessalune_own_loader.exe) and Microsoft's
// (tessalune_microsoft_loader.exe, where its SDK was restored).
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop_shell/start_address.h"
#include "tests/e2e/wine_session.h"
#include "tests/support/program_texts.h"

namespace tessalune::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The profile folder the program asks for, under the AppData the sessions give it.
constexpr const char* defaultUserDataFolder = "C:\\e2e\\Roaming\\tessalune.exe";

enum class Scope { machine, user };
enum class Channel { runtime, beta, canary };

struct ChannelPlace {
  const char* clientKey;
  const char* installFolder;
};

ChannelPlace placeOf(Channel channel) {
  switch (channel) {
    case Channel::runtime: return {"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", "Microsoft\\EdgeWebView\\Application"};
    case Channel::beta: return {"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", "Microsoft\\Edge Beta\\Application"};
    case Channel::canary: return {"{65C35B14-6C1D-4122-AC46-7148CC9D6497}", "Microsoft\\Edge SxS\\Application"};
  }
  return {};
}

std::string lowercase(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A Windows path below drive C: of the prefix, as a Unix path.
fs::path onDriveC(const std::string& windowsPath) {
  fs::path path = winePrefix() / "drive_c";
  std::string rest = windowsPath.substr(3);  // past "C:\"
  std::ranges::replace(rest, '\\', '/');
  return path / rest;
}

// The Windows folders a scope installs below, as Wine sets them up for the prefix's user.
std::string baseFolder(Scope scope) {
  if (scope == Scope::machine) return "C:\\Program Files (x86)";
  passwd entry{};
  passwd* user = nullptr;
  std::array<char, 4096> buffer{};
  const bool found = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &user) == 0 && user != nullptr;
  return "C:\\users\\"s + (found ? user->pw_name : "root") + "\\AppData\\Local";
}

constexpr std::string_view engineFile = "EBWebView\\x64\\EmbeddedBrowserWebView.dll";

// A runtime installed in the prefix the documented way; everything it added goes with it.
class FakeRuntime {
 public:
  explicit FakeRuntime(const WineSession& session) : session_(session) { remove(); }
  FakeRuntime(const FakeRuntime&) = delete;
  FakeRuntime& operator=(const FakeRuntime&) = delete;
  ~FakeRuntime() { remove(); }

  struct Install {
    Scope scope;
    Channel channel;
    std::string pv;
    bool engine = true;  // the engine file in the version folder
  };

  // Registers each installation and places each engine file; true when the registry took them.
  bool install(const std::vector<Install>& installs) {
    std::string registry = "Windows Registry Editor Version 5.00\r\n";
    for (const Install& install : installs) {
      const ChannelPlace place = placeOf(install.channel);
      const std::string edgeUpdate = install.scope == Scope::machine
                                         ? "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\"
                                         : "HKEY_CURRENT_USER\\Software\\Microsoft\\EdgeUpdate\\";
      // The version in the client key's pv, the version folder (which the loader goes by) in the client
      // state's EBWebView value, as the updater leaves them.
      std::string folder = baseFolder(install.scope) + "\\" + place.installFolder + "\\" + install.pv;
      for (std::size_t at = folder.find('\\'); at != std::string::npos; at = folder.find('\\', at + 2)) {
        folder.insert(at, 1, '\\');
      }
      registry.append("\r\n[").append(edgeUpdate).append("Clients\\").append(place.clientKey);
      registry.append("]\r\n\"pv\"=\"").append(install.pv).append("\"\r\n");
      registry.append("\r\n[").append(edgeUpdate).append("ClientState\\").append(place.clientKey);
      registry.append("]\r\n\"EBWebView\"=\"").append(folder).append("\"\r\n");
      if (install.engine) placeEngine(onDriveC(engineWindowsPath(install.scope, install.channel, install.pv)));
    }
    return importRegistry(registry, "install");
  }

  static std::string engineWindowsPath(Scope scope, Channel channel, const std::string& pv) {
    return baseFolder(scope) + "\\" + placeOf(channel).installFolder + "\\" + pv + "\\" + std::string(engineFile);
  }

  // A fixed-version runtime folder: the engine file below EBWebView\x64.
  static void placeFixedVersion(const fs::path& folder) {
    placeEngine(folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
  }

 private:
  static void placeEngine(const fs::path& file) {
    fs::create_directories(file.parent_path());
    fs::copy_file(standinRuntimeDir() / "EmbeddedBrowserWebView.dll", file, fs::copy_options::overwrite_existing);
  }

  bool importRegistry(const std::string& content, const std::string& name) const {
    const fs::path file = session_.folder() / ("runtime-" + name + ".reg");
    std::ofstream(file, std::ios::binary) << content;
    return session_.runInPrefix({"reg", "import", windowsPath(file)}, "reg-" + name) == 0;
  }

  void remove() const {
    importRegistry(
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate]\r\n\r\n"
        "[-HKEY_CURRENT_USER\\Software\\Microsoft\\EdgeUpdate]\r\n",
        "remove");
    for (const Scope scope : {Scope::machine, Scope::user}) {
      for (const char* product : {"EdgeWebView", "Edge Beta", "Edge Dev", "Edge SxS"}) {
        std::error_code ignored;
        fs::remove_all(onDriveC(baseFolder(scope) + "\\Microsoft\\" + product), ignored);
      }
    }
  }

  const WineSession& session_;
};

// Every entry below a folder, relative to it, without following links (the prefix links to /).
std::set<std::string> entriesBelow(const fs::path& root) {
  std::set<std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    entries.insert(fs::relative(it->path(), root).string());
  }
  return entries;
}

std::vector<std::string> added(const std::set<std::string>& before, const std::set<std::string>& after) {
  std::vector<std::string> difference;
  std::ranges::set_difference(after, before, std::back_inserter(difference));
  return difference;
}

enum class Carried { own, microsoft };

std::string nameOf(Carried carried) { return carried == Carried::own ? "OwnLoader" : "MicrosoftLoader"; }

fs::path programCarrying(Carried carried) {
  return windowsBinDir() / (carried == Carried::own ? "tessalune_own_loader.exe" : "tessalune_microsoft_loader.exe");
}

class CarriedLoader : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    runtime.emplace(session);
  }
  void TearDown() override {
    runtime.reset();
    ProgramTest::TearDown();
  }

  // For the scenarios run with each carried image: Microsoft's needs its SDK.
  void setUpCarrying(Carried carried) {
    if (carried == Carried::microsoft && !std::string_view(TESSALUNE_E2E_MICROSOFT_LOADER_MISSING).empty()) {
      GTEST_SKIP() << "Microsoft's WebView2 SDK cannot be used: " << TESSALUNE_E2E_MICROSOFT_LOADER_MISSING;
    }
    CarriedLoader::SetUp();
    carrying = carried;
    program = programCarrying(carried);
  }

  // The program alone in a folder of its own, as users have it.
  fs::path programWithoutLoader() { return programWithoutLoader(program); }
  fs::path programWithoutLoader(const fs::path& executable) {
    const fs::path folder = session.folder() / "program";
    fs::create_directories(folder);
    fs::copy_file(executable, folder / "tessalune.exe");
    return folder / "tessalune.exe";
  }

  // Runs the program to a page and back to a close; gives the hand-over trace line.
  std::optional<JsonObject> startThroughTheRuntime(const ProgramOptions& options) {
    session.writeScenario("close_after_navigate_ms=0\n");
    session.start(options);
    EXPECT_EQ(session.waitForExit(), 0) << dump(session);
    EXPECT_EQ(session.standardError(), "");
    const std::vector<JsonObject> trace = session.trace();
    if (trace.empty() || trace[0].text("call") != "CreateWebViewEnvironmentWithOptionsInternal"s) {
      ADD_FAILURE() << "the first call is not the runtime's hand-over" << dump(session);
      return std::nullopt;
    }
    EXPECT_FALSE(linesWithCall(trace, "Navigate").empty()) << dump(session);
    return trace[0];
  }

  // A failed start before any engine is called: the diagnostic line, the message box owned by the
  // window, exit status 1, and no call into any engine.
  void expectFailedStart(const std::string& linePattern, const std::vector<std::string_view>& boxSays,
                         const std::vector<std::string_view>& boxNeverSays = {}) {
    const ProbeAnswer box = session.probe({"messagebox", "20000"});
    ASSERT_EQ(box.exitStatus, 0) << "no message box appeared: " << box.output << dump(session);
    ASSERT_TRUE(box.answer);
    EXPECT_EQ(box.answer->text("ownerClass"), "webview"s);
    const std::string text = box.answer->text("text").value_or("");
    for (const std::string_view said : boxSays) EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
    for (const std::string_view unsaid : boxNeverSays) {
      EXPECT_EQ(text.find(unsaid), std::string::npos) << unsaid << "\n" << text;
    }
    EXPECT_EQ(session.waitForExit(), 1) << dump(session);
    const std::vector<std::string> lines = session.standardErrorLines();
    ASSERT_EQ(lines.size(), 1u) << dump(session);
    EXPECT_TRUE(isLogLine(lines[0], linePattern)) << lines[0];
    EXPECT_EQ(readFile(session.folder() / "trace.jsonl"), "");
  }

  std::optional<FakeRuntime> runtime;
  Carried carrying = Carried::own;
  fs::path program = windowsBinDir() / "tessalune.exe";
};

class EachImage : public CarriedLoader, public ::testing::WithParamInterface<Carried> {
 protected:
  void SetUp() override { setUpCarrying(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Carrying, EachImage, ::testing::Values(Carried::own, Carried::microsoft),
                         [](const auto& row) { return nameOf(row.param); });

TEST_P(EachImage, StartsTheInstalledRuntimeAndWritesNoFile) {
  ASSERT_TRUE(runtime->install({{Scope::machine, Channel::runtime, "120.0.2210.91"}}));
  ProgramOptions options;
  options.executable = programWithoutLoader();
  const std::set<std::string> prefixBefore = entriesBelow(winePrefix());
  const std::set<std::string> besideBefore = entriesBelow(options.executable.parent_path());
  session.writeScenario("close_after_navigate_ms=50\n");
  session.start(options);
  EXPECT_EQ(session.waitForExit(), 0) << dump(session);
  EXPECT_EQ(session.standardError(), "");

  expectEngineStart(session, "CreateWebViewEnvironmentWithOptionsInternal");
  const std::vector<JsonObject> trace = session.trace();
  const std::vector<JsonObject> navigations = linesWithCall(trace, "Navigate");
  ASSERT_EQ(navigations.size(), 1u) << dump(session);
  EXPECT_EQ(navigations[0].text("uri"), startAddress);

  const JsonObject& handOver = trace[0];
  EXPECT_EQ(handOver.flag("checkRunningInstance"), true);
  EXPECT_EQ(handOver.number("runtimeKind"), 0);  // an installed runtime
  EXPECT_EQ(handOver.text("userDataFolder"), defaultUserDataFolder);
  EXPECT_TRUE(handOver.isNull("environmentOptions"));
  EXPECT_EQ(handOver.flag("handlerAnswers"), true);
  EXPECT_EQ(lowercase(handOver.text("module").value_or("")),
            lowercase(FakeRuntime::engineWindowsPath(Scope::machine, Channel::runtime, "120.0.2210.91")));

  // Loading from memory writes nothing: not beside the program, not anywhere in the prefix. The
  // registry files are rewritten, never added; the profile folder is the engine's (the stand-in
  // makes none).
  EXPECT_EQ(entriesBelow(options.executable.parent_path()), besideBefore);
  EXPECT_EQ(added(prefixBefore, entriesBelow(winePrefix())), std::vector<std::string>{});
}

// Which runtime the loader hands over to, for each way runtimes can be installed.
struct Search {
  const char* name;
  std::vector<FakeRuntime::Install> installs;
  std::vector<std::pair<std::string, std::string>> environment;
  // The runtime expected to get the request: an installed one, or the fixed-version folder.
  std::optional<FakeRuntime::Install> expected;
  std::string userDataFolder = defaultUserDataFolder;
  // Microsoft's loader reads none of the WEBVIEW2_* variables (a difference from ours that we keep:
  // they are its documented overrides): where a row sets one, the runtime it hands over to instead,
  // with the program's own profile folder.
  std::optional<FakeRuntime::Install> ignoringTheEnvironment = std::nullopt;
};

void PrintTo(const Search& search, std::ostream* out) { *out << search.name; }

class RuntimeSearchTest : public CarriedLoader, public ::testing::WithParamInterface<std::tuple<Carried, Search>> {
 protected:
  void SetUp() override { setUpCarrying(std::get<Carried>(GetParam())); }
  const Search& search() const { return std::get<Search>(GetParam()); }
};

TEST_P(RuntimeSearchTest, HandsTheRequestToTheRuntimeTheSearchFinds) {
  ASSERT_TRUE(runtime->install(search().installs));
  ProgramOptions options;
  options.executable = programWithoutLoader();
  options.environment = search().environment;
  std::string expectedEngine;
  if (search().expected) {
    const FakeRuntime::Install& expected = *search().expected;
    expectedEngine = FakeRuntime::engineWindowsPath(expected.scope, expected.channel, expected.pv);
  } else {
    // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names a fixed-version folder of the session's.
    const fs::path fixed = session.folder() / "fixed runtime";
    FakeRuntime::placeFixedVersion(fixed);
    options.environment.emplace_back("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", windowsPath(fixed));
    expectedEngine = windowsPath(fixed) + "\\" + std::string(engineFile);
  }
  bool installed = search().expected.has_value();
  std::string userDataFolder = search().userDataFolder;
  if (carrying == Carried::microsoft && search().ignoringTheEnvironment) {
    const FakeRuntime::Install& instead = *search().ignoringTheEnvironment;
    expectedEngine = FakeRuntime::engineWindowsPath(instead.scope, instead.channel, instead.pv);
    installed = true;
    userDataFolder = defaultUserDataFolder;
  }

  const std::optional<JsonObject> handOver = startThroughTheRuntime(options);
  ASSERT_TRUE(handOver);
  EXPECT_EQ(lowercase(handOver->text("module").value_or("")), lowercase(expectedEngine));
  EXPECT_EQ(handOver->number("runtimeKind"), installed ? 0 : 1);
  EXPECT_EQ(handOver->text("userDataFolder"), userDataFolder);
}

using Install = FakeRuntime::Install;

INSTANTIATE_TEST_SUITE_P(
    Installations, RuntimeSearchTest,
    ::testing::Combine(
        ::testing::Values(Carried::own, Carried::microsoft),
        ::testing::Values(
            Search{"PerUserOnly",
                   {{Scope::user, Channel::runtime, "120.0.2210.91"}},
                   {},
                   Install{Scope::user, Channel::runtime, "120.0.2210.91"}},
            Search{
                "MachineWideBeforePerUser",
                {{Scope::user, Channel::runtime, "121.0.2277.4"}, {Scope::machine, Channel::runtime, "120.0.2210.91"}},
                {},
                Install{Scope::machine, Channel::runtime, "120.0.2210.91"}},
            // "0.0.0.0" and an empty pv mean "not installed", whatever lies in the folders.
            Search{"MachineWideZeroVersionIsNotInstalled",
                   {{Scope::machine, Channel::runtime, "0.0.0.0"}, {Scope::user, Channel::runtime, "120.0.2210.91"}},
                   {},
                   Install{Scope::user, Channel::runtime, "120.0.2210.91"}},
            Search{"MachineWideEmptyVersionIsNotInstalled",
                   {{Scope::machine, Channel::runtime, ""}, {Scope::user, Channel::runtime, "120.0.2210.91"}},
                   {},
                   Install{Scope::user, Channel::runtime, "120.0.2210.91"}},
            Search{"OlderThanTheMinimumIsSkipped",
                   {{Scope::machine, Channel::runtime, "86.0.615.0"}, {Scope::user, Channel::runtime, "120.0.2210.91"}},
                   {},
                   Install{Scope::user, Channel::runtime, "120.0.2210.91"}},
            Search{"TheMinimumItselfServes",
                   {{Scope::machine, Channel::runtime, "86.0.616.0"}},
                   {},
                   Install{Scope::machine, Channel::runtime, "86.0.616.0"}},
            Search{
                "RuntimeBeforeCanary",
                {{Scope::user, Channel::canary, "122.0.2300.0"}, {Scope::machine, Channel::runtime, "120.0.2210.91"}},
                {},
                Install{Scope::machine, Channel::runtime, "120.0.2210.91"}},
            Search{
                "PreferenceReversesTheChannels",
                {{Scope::user, Channel::canary, "122.0.2300.0"}, {Scope::machine, Channel::runtime, "120.0.2210.91"}},
                {{"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", "1"}},
                Install{Scope::user, Channel::canary, "122.0.2300.0"},
                defaultUserDataFolder,
                Install{Scope::machine, Channel::runtime, "120.0.2210.91"}},
            Search{"BetaWhenTheRuntimeIsMissing",
                   {{Scope::machine, Channel::beta, "121.0.2277.4"}},
                   {},
                   Install{Scope::machine, Channel::beta, "121.0.2277.4"}},
            // The variable's folder wins over an installed runtime.
            Search{"FixedVersionFolderFromTheEnvironment",
                   {{Scope::machine, Channel::runtime, "120.0.2210.91"}},
                   {},
                   std::nullopt,
                   defaultUserDataFolder,
                   Install{Scope::machine, Channel::runtime, "120.0.2210.91"}},
            // The documented override of the program's profile folder.
            Search{"UserDataFolderFromTheEnvironment",
                   {{Scope::machine, Channel::runtime, "120.0.2210.91"}},
                   {{"WEBVIEW2_USER_DATA_FOLDER", "C:\\e2e\\Profiles\\chosen"}},
                   Install{Scope::machine, Channel::runtime, "120.0.2210.91"},
                   "C:\\e2e\\Profiles\\chosen",
                   Install{Scope::machine, Channel::runtime, "120.0.2210.91"}})),
    [](const auto& row) { return nameOf(std::get<Carried>(row.param)) + "_" + std::get<Search>(row.param).name; });

// No runtime the loader may use: the documented "not found" result, which the program reports as
// a missing runtime.
struct NoRuntime {
  const char* name;
  std::vector<FakeRuntime::Install> installs;
};

void PrintTo(const NoRuntime& row, std::ostream* out) { *out << row.name; }

class NoRuntimeTest : public CarriedLoader, public ::testing::WithParamInterface<std::tuple<Carried, NoRuntime>> {
 protected:
  void SetUp() override { setUpCarrying(std::get<Carried>(GetParam())); }
};

TEST_P(NoRuntimeTest, ReportsResult80070002AndTheMissingRuntime) {
  ASSERT_TRUE(runtime->install(std::get<NoRuntime>(GetParam()).installs));
  ProgramOptions options;
  options.executable = programWithoutLoader();
  session.start(options);
  expectFailedStart("Result: 80070002", {test::runtimeName, test::runtimeDownloadAddress});
}

INSTANTIATE_TEST_SUITE_P(
    Installations, NoRuntimeTest,
    ::testing::Combine(::testing::Values(Carried::own, Carried::microsoft),
                       ::testing::Values(NoRuntime{"NothingInstalled", {}},
                                         NoRuntime{"OnlyOlderThanTheMinimum",
                                                   {{Scope::machine, Channel::runtime, "86.0.615.0"}}},
                                         NoRuntime{"OnlyNotInstalledMarks",
                                                   {{Scope::machine, Channel::runtime, "0.0.0.0"},
                                                    {Scope::user, Channel::runtime, ""}}},
                                         // A pv whose folder holds no engine: an unfinished install is not a runtime.
                                         NoRuntime{"RegisteredWithoutItsFiles",
                                                   {{Scope::machine, Channel::runtime, "120.0.2210.91", false}}})),
    [](const auto& row) { return nameOf(std::get<Carried>(row.param)) + "_" + std::get<NoRuntime>(row.param).name; });

TEST_P(EachImage, TakesOverFromALoaderWithoutTheEntry) {
  ASSERT_TRUE(runtime->install({{Scope::machine, Channel::runtime, "120.0.2210.91"}}));
  ProgramOptions options;
  options.executable = programWithoutLoader();
  fs::copy_file(noExportLoaderDir() / "WebView2Loader.dll", options.executable.parent_path() / "WebView2Loader.dll");
  const std::optional<JsonObject> handOver = startThroughTheRuntime(options);
  ASSERT_TRUE(handOver);
  EXPECT_EQ(lowercase(handOver->text("module").value_or("")),
            lowercase(FakeRuntime::engineWindowsPath(Scope::machine, Channel::runtime, "120.0.2210.91")));
}

// A program whose carried image is broken (tessalune_corrupt_loader.exe): the diagnostic gives both
// reasons, the disk's and the image's. The person hears that the program's own loader did not start,
// never that a runtime is missing: one is installed, and installing it again would change nothing.
struct BrokenImage {
  const char* name;
  bool noExportLoaderBeside;
  std::string diskReasonPattern;
};

void PrintTo(const BrokenImage& row, std::ostream* out) { *out << row.name; }

class BrokenImageTest : public CarriedLoader, public ::testing::WithParamInterface<BrokenImage> {};

TEST_P(BrokenImageTest, ReportsBothReasonsAndTellsThePersonTheLoaderDidNotStart) {
  // A runtime is there: only the loader is missing.
  ASSERT_TRUE(runtime->install({{Scope::machine, Channel::runtime, "120.0.2210.91"}}));
  const fs::path folder = session.folder() / "program";
  fs::create_directories(folder);
  fs::copy_file(windowsBinDir() / "tessalune_corrupt_loader.exe", folder / "tessalune.exe");
  if (GetParam().noExportLoaderBeside) {
    fs::copy_file(noExportLoaderDir() / "WebView2Loader.dll", folder / "WebView2Loader.dll");
  }
  ProgramOptions options;
  options.executable = folder / "tessalune.exe";
  session.start(options);

  const std::string leadIn = "Error calling Webview2Loader: Unable to load WebView2Loader.dll from disk: ";
  // The carried image is the first half of the loader DLL: its sections run past the end.
  const std::string memoryReason =
      regexEscape(" -- or from memory: ") +
      "section \\S+ at rva 0x[0-9a-f]+ has data at file offset 0x[0-9a-f]+ that runs past the end of the file "
      "\\(0x[0-9a-f]+ bytes\\)";
  expectFailedStart(regexEscape(leadIn) + GetParam().diskReasonPattern + memoryReason, {test::loaderNotStarted},
                    {test::runtimeName, test::runtimeDownloadAddress});
}

INSTANTIATE_TEST_SUITE_P(
    Loader, BrokenImageTest,
    ::testing::Values(
        BrokenImage{"NoLoaderOnDisk", false, "[^\\n]+"},
        BrokenImage{
            "LoaderOnDiskWithoutTheEntry", true,
            regexEscape("Failed to find CreateCoreWebView2EnvironmentWithOptions procedure in WebView2Loader: ") +
                "[^\\n]+"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessalune::e2e
