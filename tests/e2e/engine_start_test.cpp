// tessalune.exe under Wine with the stand-in engine: what it asks of the engine, what it writes to
// standard error, what it shows, and how it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "desktop_shell/start_address.h"
#include "tests/e2e/wine_session.h"
#include "tests/support/json_string.h"
#include "tests/support/program_texts.h"

namespace tessalune::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr std::string_view bridgeScript = "window.external={invoke:s=>window.chrome.webview.postMessage(s)}";

// 80% of the 1920x1080 screen that the tests' display has.
constexpr std::int64_t clientWidth = 1536;
constexpr std::int64_t clientHeight = 864;

constexpr std::uint32_t overlappedWindow = 0x00CF0000;  // WS_OVERLAPPEDWINDOW
constexpr std::uint32_t visible = 0x10000000;           // WS_VISIBLE

// Rows of the case tables print as their names in failure messages.
template <class Row>
  requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class EngineStart : public ProgramTest {
 protected:
  // Waits for the message box the failed start shows, reads it and presses OK.
  std::optional<JsonObject> dismissMessageBox() {
    const ProbeAnswer box = session.probe({"messagebox", "20000"});
    if (box.exitStatus == 0) return box.answer;
    ADD_FAILURE() << "no message box appeared: " << box.output << dump(session);
    return std::nullopt;
  }

  // Places tessalune.exe, and the loader DLL when given, alone in a folder of their own.
  fs::path isolatedProgram(std::string_view folderName, const fs::path& loader = {}) {
    const fs::path folder = session.folder() / folderName;
    fs::create_directories(folder);
    fs::copy_file(windowsBinDir() / "tessalune.exe", folder / "tessalune.exe");
    if (!loader.empty()) fs::copy_file(loader, folder / "WebView2Loader.dll");
    return folder / "tessalune.exe";
  }
};

// The whole start, for completion codes that all count as success.
struct SuccessfulStart {
  const char* name;
  const char* scenario;
};

class SuccessfulStartTest : public EngineStart, public ::testing::WithParamInterface<SuccessfulStart> {};

TEST_P(SuccessfulStartTest, AsksTheEngineForOneViewAndSendsItToTheStartAddress) {
  session.writeScenario(std::string(GetParam().scenario) + "close_after_navigate_ms=50\n");
  session.start();
  EXPECT_EQ(session.waitForExit(), 0) << dump(session);
  EXPECT_EQ(session.standardError(), "");

  expectEngineStart(session, "CreateCoreWebView2EnvironmentWithOptions");
  const std::vector<JsonObject> trace = session.trace();
  const std::vector<std::string> calls = callsOf(trace);

  const JsonObject& request = trace[0];
  EXPECT_TRUE(request.isNull("browserExecutableFolder"));
  EXPECT_EQ(request.text("userDataFolder"), "C:\\e2e\\Roaming\\tessalune.exe"s);
  EXPECT_TRUE(request.isNull("environmentOptions"));

  const std::vector<JsonObject> controllers = linesWithCall(trace, "CreateCoreWebView2Controller");
  ASSERT_EQ(controllers.size(), 1u);
  EXPECT_EQ(controllers[0].text("parentClass"), "webview"s);
  EXPECT_EQ(controllers[0].flag("parentIsTopLevel"), true);

  // A handler that doesn't answer QueryInterface for its own interface breaks on the real engine.
  for (const JsonObject& line : trace) {
    if (line.has("handlerAnswers")) {
      EXPECT_EQ(line.flag("handlerAnswers"), true) << line.text("call").value_or("?");
    }
    // A call the program has no business making shows a slot or declaration mistake.
    EXPECT_FALSE(line.has("unexpected")) << line.text("call").value_or("?");
  }

  const std::vector<JsonObject> scripts = linesWithCall(trace, "AddScriptToExecuteOnDocumentCreated");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].text("script"), bridgeScript);
  EXPECT_TRUE(scripts[0].isNull("handler"));

  const std::vector<JsonObject> navigations = linesWithCall(trace, "Navigate");
  ASSERT_EQ(navigations.size(), 1u) << dump(session);
  const JsonObject& navigation = navigations[0];
  EXPECT_EQ(navigation.text("uri"), startAddress);
  EXPECT_EQ(navigation.text("windowClass"), "webview"s);
  EXPECT_EQ(navigation.text("windowCaption"), "Tessalune"s);
  EXPECT_EQ(navigation.number("clientWidth"), clientWidth);
  EXPECT_EQ(navigation.number("clientHeight"), clientHeight);
  const std::string styleText = navigation.text("windowStyle").value_or("0");
  const auto style = static_cast<std::uint32_t>(std::stoul(styleText, nullptr, 16));
  EXPECT_EQ(style & (overlappedWindow | visible), overlappedWindow | visible) << styleText;

  // The view must already cover the whole client area when the page is asked for.
  const auto navigate = std::ranges::find(calls, "Navigate");
  const auto lastBounds = std::ranges::find(std::reverse_iterator(navigate), calls.rend(), "put_Bounds");
  ASSERT_NE(lastBounds, calls.rend()) << "no put_Bounds before Navigate" << dump(session);
  const JsonObject& bounds = trace[static_cast<std::size_t>(calls.rend() - lastBounds - 1)];
  EXPECT_EQ(bounds.number("left"), 0);
  EXPECT_EQ(bounds.number("top"), 0);
  EXPECT_EQ(bounds.number("right"), clientWidth);
  EXPECT_EQ(bounds.number("bottom"), clientHeight);
}

INSTANTIATE_TEST_SUITE_P(
    CompletionCodes, SuccessfulStartTest,
    ::testing::Values(SuccessfulStart{"AllSOk", ""},
                      // Completions that come later, on a timer, while the wait pumps messages.
                      SuccessfulStart{"DelayedCompletions", "delay_ms=300\n"},
                      // Bit 31 clear counts as success, whatever the value.
                      SuccessfulStart{"EnvironmentSFalse", "environment_result=0x00000001\n"},
                      SuccessfulStart{"ControllerSFalse", "controller_result=0x00000001\n"},
                      SuccessfulStart{"BothSFalse", "environment_result=0x00000001\ncontroller_result=0x00000001\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// Where the program looks for WebView2Loader.dll, and what it says when it finds no usable one.
enum class LoaderPlacement { none, withoutEntryBesideProgram, inWorkingDirectoryOnly };

struct MissingLoader {
  const char* name;
  LoaderPlacement placement;
};

class MissingLoaderTest : public EngineStart, public ::testing::WithParamInterface<MissingLoader> {};

// No usable loader on disk: the program falls back to the loader it carries, which finds no runtime
// in this prefix. Either way the user hears that the runtime is missing.
TEST_P(MissingLoaderTest, TellsTheUserTheRuntimeIsMissingAndExitsWithStatus1) {
  ProgramOptions options;
  switch (GetParam().placement) {
    case LoaderPlacement::none: options.executable = isolatedProgram("alone"); break;
    case LoaderPlacement::withoutEntryBesideProgram:
      options.executable = isolatedProgram("noexport", noExportLoaderDir() / "WebView2Loader.dll");
      break;
    case LoaderPlacement::inWorkingDirectoryOnly:
      // The current directory is anyone's to drop a DLL into; the program must not look there.
      options.executable = isolatedProgram("alone");
      options.workingDirectory = session.folder() / "current";
      fs::create_directories(options.workingDirectory);
      fs::copy_file(windowsBinDir() / "WebView2Loader.dll", options.workingDirectory / "WebView2Loader.dll");
      break;
  }
  session.start(options);

  const std::optional<JsonObject> box = dismissMessageBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text("caption"), "Tessalune"s);
  EXPECT_EQ(box->text("ownerClass"), "webview"s);
  const std::string text = box->text("text").value_or("");
  EXPECT_NE(text.find(test::runtimeName), std::string::npos) << text;

  EXPECT_EQ(session.waitForExit(), 1) << dump(session);
  const std::vector<std::string> lines = session.standardErrorLines();
  ASSERT_EQ(lines.size(), 1u) << dump(session);
  // The carried loader ran, found no runtime and said so the documented way.
  EXPECT_TRUE(isLogLine(lines[0], "Result: 80070002")) << lines[0];
  // No stand-in entry was called, so none wrote a line.
  EXPECT_EQ(readFile(session.folder() / "trace.jsonl"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Loader, MissingLoaderTest,
    ::testing::Values(MissingLoader{"NoneAnywhere", LoaderPlacement::none},
                      MissingLoader{"WithoutTheEntryBesideTheProgram", LoaderPlacement::withoutEntryBesideProgram},
                      MissingLoader{"OnlyInTheWorkingDirectory", LoaderPlacement::inWorkingDirectoryOnly}),
    [](const auto& row) { return std::string(row.param.name); });

// The profile folder: AppData joined with the executable's file name, cleaned.
struct ProfileFolder {
  const char* name;
  std::optional<std::string> appData;
  const char* executableName;
  const char* userDataFolder;
};

class ProfileFolderTest : public EngineStart, public ::testing::WithParamInterface<ProfileFolder> {};

TEST_P(ProfileFolderTest, IsHandedToTheEngine) {
  session.writeScenario("close_after_navigate_ms=0\n");
  ProgramOptions options;
  options.appData = GetParam().appData;
  if (GetParam().executableName != std::string_view("tessalune.exe")) {
    const fs::path folder = session.folder() / "renamed";
    fs::create_directories(folder);
    fs::copy_file(windowsBinDir() / "tessalune.exe", folder / GetParam().executableName);
    fs::copy_file(windowsBinDir() / "WebView2Loader.dll", folder / "WebView2Loader.dll");
    options.executable = folder / GetParam().executableName;
  }
  session.start(options);
  EXPECT_EQ(session.waitForExit(), 0) << dump(session);
  EXPECT_EQ(session.standardError(), "");

  const std::vector<JsonObject> trace = session.trace();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace[0].text("call"), "CreateCoreWebView2EnvironmentWithOptions"s);
  EXPECT_EQ(trace[0].text("userDataFolder"), std::string(GetParam().userDataFolder));
}

INSTANTIATE_TEST_SUITE_P(AppData, ProfileFolderTest,
                         ::testing::Values(ProfileFolder{"Unset", std::nullopt, "tessalune.exe", "tessalune.exe"},
                                           ProfileFolder{"TrailingSeparator", "C:\\e2e\\Roaming\\", "tessalune.exe",
                                                         "C:\\e2e\\Roaming\\tessalune.exe"},
                                           ProfileFolder{"ForwardAndDoubledSeparators", "C:/e2e//Roaming",
                                                         "tessalune.exe", "C:\\e2e\\Roaming\\tessalune.exe"},
                                           ProfileFolder{"RenamedExecutable", "C:\\e2e\\Roaming", "viewer.exe",
                                                         "C:\\e2e\\Roaming\\viewer.exe"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(EngineStart, AnExecutablePathPastMaxPathStillNamesTheProfileFolder) {
  // A path read into a MAX_PATH buffer arrives cut short, and its tail would name the folder.
  fs::path folder = session.folder() / "deep";
  while (windowsPath(folder / "tessalune.exe").size() <= 300) folder /= std::string(60, 'd');
  fs::create_directories(folder);
  fs::copy_file(windowsBinDir() / "tessalune.exe", folder / "tessalune.exe");
  fs::copy_file(windowsBinDir() / "WebView2Loader.dll", folder / "WebView2Loader.dll");
  session.writeScenario("close_after_navigate_ms=0\n");
  ProgramOptions options;
  options.executable = folder / "tessalune.exe";
  options.prefixAppData = true;
  session.start(options);
  EXPECT_EQ(session.waitForExit(), 0) << dump(session);

  const std::vector<JsonObject> trace = session.trace();
  ASSERT_FALSE(trace.empty()) << dump(session);
  const std::string userDataFolder = trace[0].text("userDataFolder").value_or("");
  EXPECT_TRUE(userDataFolder.ends_with("\\AppData\\Roaming\\tessalune.exe")) << userDataFolder;
}

TEST_F(EngineStart, AFileNameTheSystemWithholdsIsNamedInOneLineAndTheUserIsTold) {
  // A copy of the program whose GetModuleFileNameW fails with ERROR_ACCESS_DENIED.
  ProgramOptions options;
  options.executable = windowsBinDir() / "tessalune_file_name_unreadable.exe";
  session.start(options);

  const std::optional<JsonObject> box = dismissMessageBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text("caption"), "Tessalune"s);
  EXPECT_EQ(box->text("ownerClass"), "webview"s);
  const std::string text = box->text("text").value_or("");
  EXPECT_NE(text.find("its own program file"), std::string::npos) << text;

  EXPECT_EQ(session.waitForExit(), 1) << dump(session);
  const std::vector<std::string> lines = session.standardErrorLines();
  ASSERT_EQ(lines.size(), 1u) << dump(session);
  // The system's text for the code, as Wine words it.
  EXPECT_TRUE(isLogLine(lines[0], regexEscape("Reading the program's own file name failed: Access denied.")))
      << lines[0];
  // Nothing reached the engine.
  EXPECT_EQ(readFile(session.folder() / "trace.jsonl"), "");
}

TEST_F(EngineStart, WindowClosedDuringTheWaitEndsQuietlyWithStatus0) {
  session.writeScenario("close_during_wait=1\n");
  session.start();
  // Ending on its own proves that no message box is waiting for someone to close it.
  EXPECT_EQ(session.waitForExit(), 0) << dump(session);
  EXPECT_EQ(session.standardError(), "");
  const std::vector<std::string> calls = callsOf(session.trace());
  EXPECT_EQ(calls, (std::vector<std::string>{"CreateCoreWebView2EnvironmentWithOptions", "closeWindow"}))
      << dump(session);
}

// Call lists, joined.
std::vector<std::string> operator+(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The trace of the start and the first page, in the pieces where a close can come between them.
const std::vector<std::string> environmentRequest{"CreateCoreWebView2EnvironmentWithOptions"};
const std::vector<std::string> controllerRequest{"environmentCompleted", "CreateCoreWebView2Controller"};
const std::vector<std::string> viewMade{
    "controllerCompleted",       "get_CoreWebView2",         "add_WebMessageReceived",
    "add_PermissionRequested",   "add_WebResourceRequested", "add_NavigationCompleted",
    "add_AcceleratorKeyPressed", "add_ProcessFailed",        "AddScriptToExecuteOnDocumentCreated"};
// The view is fitted, and hidden until its settings are in.
const std::vector<std::string> viewFitted{"put_Bounds", "put_IsVisible"};
// Then shown; the window's final size brings a WM_SIZE, and setSize fits the view once more itself.
const std::vector<std::string> settingsAndFirstPage{"get_Settings",
                                                    "put_AreDefaultContextMenusEnabled",
                                                    "put_AreDevToolsEnabled",
                                                    "put_IsVisible",
                                                    "put_Bounds",
                                                    "put_Bounds",
                                                    "Navigate"};
const std::vector<std::string> wholeStart =
    environmentRequest + controllerRequest + viewMade + viewFitted + settingsAndFirstPage;
// The engine's own events for the first page, queued when it was asked to navigate: ahead of any
// close or page event that comes after.
const std::vector<std::string> firstPageLoaded{"navigationStarting", "navigationCompleted"};

// A page call, which the program echoes at once and answers from a later turn.
std::string pageCall(int id) {
  return "page_message_quoted=" + test::jsonString(R"({"id":)" + std::to_string(id) + R"(,"method":"m"})") + "\n";
}
const std::vector<std::string> echoedMessage{"webMessageReceived", "TryGetWebMessageAsString", "PostWebMessageAsString",
                                             "CoTaskMemFree"};

// A close at any moment: whatever the engine hands over or raises once the window is gone, the
// program makes no request with the dead window, sends no bounds, applies no settings, navigates
// nowhere and answers nothing; it writes nothing and ends with status 0. That holds too when the
// completion that comes after the close is a failure: a controller request whose window is destroyed
// completes with E_ABORT from inside DestroyWindow, and an environment may fail late.
struct Close {
  const char* name;
  std::string scenario;
  std::vector<std::string> calls;  // the whole trace, by call
  // The failure code of the completion that came after the close, and whether it came from inside
  // the window's destruction.
  std::optional<std::string> lateFailure = std::nullopt;
  bool insideDestroyWindow = false;
};

class CloseTest : public EngineStart, public ::testing::WithParamInterface<Close> {};

TEST_P(CloseTest, EndsAsAnOrdinaryCloseWithNoCallToTheViewAfterIt) {
  session.writeScenario(GetParam().scenario);
  session.start();
  // Ending on its own proves that no message box is waiting for someone to close it.
  EXPECT_EQ(session.waitForExit(), 0) << dump(session);
  EXPECT_EQ(session.standardError(), "");
  const std::vector<JsonObject> trace = session.trace();
  EXPECT_EQ(callsOf(trace), GetParam().calls) << dump(session);
  if (!GetParam().lateFailure) return;
  const auto close = std::ranges::find(trace, std::optional<std::string>("closeWindow"),
                                       [](const JsonObject& line) { return line.text("call"); });
  const auto late = std::find_if(close, trace.end(), [](const JsonObject& line) {
    return line.text("call") == "environmentCompleted" || line.text("call") == "controllerCompleted";
  });
  ASSERT_NE(late, trace.end()) << dump(session);
  EXPECT_EQ(late->text("errorCode"), GetParam().lateFailure) << dump(session);
  EXPECT_EQ(late->flag("insideDestroyWindow").value_or(false), GetParam().insideDestroyWindow) << dump(session);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CloseTest,
    ::testing::Values(
        Close{"EnvironmentCompletionQueued", "close_during_start=environment_queued\n",
              environmentRequest + std::vector<std::string>{"closeWindow", "environmentCompleted"}},
        Close{"RightAfterTheEnvironmentCompletion", "close_during_start=environment_completed\n",
              environmentRequest + std::vector<std::string>{"environmentCompleted", "closeWindow"}},
        Close{"EnvironmentFailsAfterTheClose", "close_during_start=environment_queued\nenvironment_result=0x80004005\n",
              environmentRequest + std::vector<std::string>{"closeWindow", "environmentCompleted"}, "0x80004005"},
        Close{"EnvironmentFailsAfterTheCloseLeavingAPointer",
              "close_during_start=environment_queued\nenvironment_result=0x8007139f\nfailures_fill_out=1\n",
              environmentRequest + std::vector<std::string>{"closeWindow", "environmentCompleted"}, "0x8007139f"},
        // The completion already on its way never comes: the destruction aborts the request first.
        Close{"ControllerRequestAbortedInsideDestroyWindow", "close_during_start=controller_queued\n",
              environmentRequest + controllerRequest + std::vector<std::string>{"closeWindow", "controllerCompleted"},
              "0x80004004", true},
        Close{"ControllerRequestAbortedInsideDestroyWindowLeavingAPointer",
              "close_during_start=controller_queued\nfailures_fill_out=1\n",
              environmentRequest + controllerRequest + std::vector<std::string>{"closeWindow", "controllerCompleted"},
              "0x80004004", true},
        Close{"RightAfterTheControllerCompletion", "close_during_start=controller_completed\n",
              environmentRequest + controllerRequest + std::vector<std::string>{"controllerCompleted", "closeWindow"}},
        Close{
            "InsideTheFirstBounds", "close_during_start=first_bounds\n",
            environmentRequest + controllerRequest + viewMade + std::vector<std::string>{"put_Bounds", "closeWindow"}},
        Close{"AfterTheStart", "close_after_navigate_ms=0\n",
              wholeStart + firstPageLoaded + std::vector<std::string>{"closeWindow"}},
        // The close comes in the turn of the first call, with its reply queued and, behind it, a
        // second call, a text that is no call, a workspace page's clipboard request, a renderer
        // crash and the browser process's end.
        Close{"WhileAReplyAndPageEventsAreQueued",
              pageCall(1) + "then=close_window\n" + pageCall(2) + "page_message=no call\n" +
                  "permission_request=6 https://" + std::string(workspaceHost) + "/\n" +
                  "process_failed=1\nprocess_failed=0\n",
              wholeStart + firstPageLoaded + echoedMessage +
                  std::vector<std::string>{"closeWindow", "webMessageReceived", "webMessageReceived",
                                           "permissionRequested", "processFailed", "processFailedHandled",
                                           "processFailed", "processFailedHandled"}}),
    [](const auto& row) { return std::string(row.param.name); });

bool navigated(const std::vector<JsonObject>& trace) { return !linesWithCall(trace, "Navigate").empty(); }

TEST_F(EngineStart, AnotherProcessSeesTheCaptionedWindowAndClosesIt) {
  session.start();
  const ProbeAnswer window =
      session.probe({"window", "webview", "20000", "caption=Tessalune",
                     "client=" + std::to_string(clientWidth) + "x" + std::to_string(clientHeight)});
  ASSERT_EQ(window.exitStatus, 0) << "the window never matched: " << window.output << dump(session);
  ASSERT_TRUE(window.answer) << window.output;
  EXPECT_EQ(window.answer->text("class"), "webview"s);
  EXPECT_EQ(window.answer->text("caption"), "Tessalune"s);
  EXPECT_EQ(window.answer->number("clientWidth"), clientWidth);
  EXPECT_EQ(window.answer->number("clientHeight"), clientHeight);

  EXPECT_EQ(session.probe({"close", "webview"}).exitStatus, 0);
  EXPECT_EQ(session.waitForExit(), 0) << dump(session);
  EXPECT_EQ(session.standardError(), "");
}

TEST_F(EngineStart, ViewFollowsTheWindowWhenTheUserResizesIt) {
  session.start();
  ASSERT_TRUE(session.waitForTrace(navigated)) << dump(session);

  ASSERT_EQ(session.probe({"resize", "webview", "1000", "700"}).exitStatus, 0);
  const ProbeAnswer window = session.probe({"window", "webview", "5000"});
  ASSERT_TRUE(window.answer) << window.output;
  const std::optional<std::int64_t> width = window.answer->number("clientWidth");
  const std::optional<std::int64_t> height = window.answer->number("clientHeight");
  ASSERT_TRUE(width && height) << window.output;
  ASSERT_NE(*width, clientWidth) << "the resize did not take: " << window.output;

  const bool followed = session.waitForTrace([&](const std::vector<JsonObject>& trace) {
    const std::vector<JsonObject> bounds = linesWithCall(trace, "put_Bounds");
    return !bounds.empty() && bounds.back().number("left") == 0 && bounds.back().number("top") == 0 &&
           bounds.back().number("right") == width && bounds.back().number("bottom") == height;
  });
  EXPECT_TRUE(followed) << "expected a last put_Bounds of 0,0," << *width << "," << *height << dump(session);

  EXPECT_EQ(session.probe({"close", "webview"}).exitStatus, 0);
  EXPECT_EQ(session.waitForExit(), 0) << dump(session);
  EXPECT_EQ(session.standardError(), "");
}

}  // namespace
}  // namespace tessalune::e2e
