// tessalune.exe under Wine with the stand-in engine, at every point where the engine's start can fail
// once the loader is found: the line on standard error, then the message box that tells the person
// why, owned by the window, and exit status 1 once it is dismissed.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/wine_session.h"
#include "tests/support/program_texts.h"

namespace tessalune::e2e {
namespace {

using namespace std::string_literals;

// The profile folder the sessions' AppData gives the program, which the causes that lie in it name.
const std::string profileFolder = "C:\\e2e\\Roaming\\tessalune.exe";

struct FailedStart {
  const char* name;
  std::string scenario;
  std::string line;      // the whole diagnostic message, after its time stamp
  const char* lastCall;  // the last call the engine sees: nothing is asked of the view after the failure
  std::vector<std::string> boxSays;
  std::vector<std::string> boxNeverSays{};
};

void PrintTo(const FailedStart& row, std::ostream* out) { *out << row.name; }

class FailedStartTest : public ProgramTest, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(FailedStartTest, WritesTheLineThenTellsThePersonAndEndsWithStatus1) {
  const FailedStart& row = GetParam();
  // A program that shows no box would go on to the page: this closes it there, with status 0.
  session.writeScenario(row.scenario + "close_after_navigate_ms=10000\n");
  session.start();

  // Found, not pressed: while the box is open the program is held inside it, so its line must
  // already be written.
  const ProbeAnswer shown = session.probe({"window", "#32770", "20000", "caption=Tessalune"});
  ASSERT_EQ(shown.exitStatus, 0) << "no message box appeared: " << shown.output << dump(session);
  const std::vector<std::string> lines = session.standardErrorLines();
  ASSERT_EQ(lines.size(), 1u) << "the line is not written before the box" << dump(session);
  EXPECT_TRUE(isLogLine(lines[0], regexEscape(row.line))) << lines[0];

  const ProbeAnswer box = session.probe({"messagebox", "5000"});
  ASSERT_EQ(box.exitStatus, 0) << box.output << dump(session);
  ASSERT_TRUE(box.answer) << box.output;
  EXPECT_EQ(box.answer->text("caption"), "Tessalune"s);
  EXPECT_EQ(box.answer->text("ownerClass"), "webview"s);
  const std::string text = box.answer->text("text").value_or("");
  for (const std::string& said : row.boxSays) EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
  for (const std::string& unsaid : row.boxNeverSays) {
    EXPECT_EQ(text.find(unsaid), std::string::npos) << unsaid << "\n" << text;
  }

  EXPECT_EQ(session.waitForExit(), 1) << dump(session);
  EXPECT_EQ(session.standardErrorLines(), lines) << dump(session);
  const std::vector<JsonObject> trace = session.trace();
  const std::vector<std::string> calls = callsOf(trace);
  ASSERT_FALSE(calls.empty()) << dump(session);
  EXPECT_EQ(calls.back(), row.lastCall) << dump(session);

  // A view asked for its settings was hidden before, and is never shown: no view with its context
  // menus or developer tools on behind the box.
  for (const JsonObject& visibility : linesWithCall(trace, "put_IsVisible")) {
    EXPECT_EQ(visibility.number("value"), 0) << dump(session);
  }
  const auto settings = std::ranges::find(calls, "get_Settings");
  if (settings != calls.end()) {
    EXPECT_NE(std::find(calls.begin(), settings, "put_IsVisible"), settings)
        << "the view was left visible" << dump(session);
  }
}

const std::string runtime(test::runtimeName);
const std::string download(test::runtimeDownloadAddress);
const std::string notWritable(test::profileFolderNotWritable);
const std::string inUse(test::profileFolderInUse);

// The loader's immediate answer: anything but S_OK ends the start before any wait.
FailedStart refused(const char* name, const std::string& code, std::vector<std::string> says,
                    std::vector<std::string> neverSays = {}) {
  return {name,
          "create_result=0x" + code + "\n",
          "Result: " + code,
          "CreateCoreWebView2EnvironmentWithOptions",
          std::move(says),
          std::move(neverSays)};
}

INSTANTIATE_TEST_SUITE_P(LoaderAnswers, FailedStartTest,
                         ::testing::Values(refused("Failure", "80004005", {"0x80004005"}, {runtime}),
                                           refused("RuntimeMissing", "80070002", {runtime, download}),
                                           // The profile folder cannot be made: the engine says so at once.
                                           refused("ProfileFolderNotWritable", "80070005", {notWritable, profileFolder},
                                                   {runtime}),
                                           refused("SuccessCodeOtherThanSOk", "00000001", {"0x00000001"}, {runtime})),
                         [](const auto& row) { return std::string(row.param.name); });

// A failed completion, or a call on the way to the view. A failed call may leave a pointer behind all
// the same (failures_fill_out): it ends the start just as one that leaves none, and the pointer is
// never used.
INSTANTIATE_TEST_SUITE_P(
    Completions, FailedStartTest,
    ::testing::Values(FailedStart{"Environment",
                                  "environment_result=0x80004005\n",
                                  "Creating environment failed with 80004005",
                                  "environmentCompleted",
                                  {"0x80004005"},
                                  {runtime, profileFolder}},
                      FailedStart{"EnvironmentLeavingItsPointer",
                                  "environment_result=0x80004005\nfailures_fill_out=1\n",
                                  "Creating environment failed with 80004005",
                                  "environmentCompleted",
                                  {"0x80004005"}},
                      // The runtime missing, told through the completion rather than the call's result.
                      FailedStart{"EnvironmentRuntimeMissing",
                                  "environment_result=0x80070002\n",
                                  "Creating environment failed with 80070002",
                                  "environmentCompleted",
                                  {runtime, download}},
                      FailedStart{"EnvironmentProfileFolderNotWritable",
                                  "environment_result=0x80070005\n",
                                  "Creating environment failed with 80070005",
                                  "environmentCompleted",
                                  {notWritable, profileFolder},
                                  {runtime}},
                      // Refused at once, the request never completes: the start must not wait for it.
                      FailedStart{"ControllerRequestRefused",
                                  "controller_request_result=0x80004005\n",
                                  "Creating controller failed with 80004005",
                                  "CreateCoreWebView2Controller",
                                  {"0x80004005"}},
                      FailedStart{"Controller",
                                  "controller_result=0x80004005\n",
                                  "Creating controller failed with 80004005",
                                  "controllerCompleted",
                                  {"0x80004005"}},
                      FailedStart{"ControllerLeavingItsPointer",
                                  "controller_result=0x80004005\nfailures_fill_out=1\n",
                                  "Creating controller failed with 80004005",
                                  "controllerCompleted",
                                  {"0x80004005"}},
                      // The profile folder in use by an engine started with other options or another version.
                      FailedStart{"ControllerProfileFolderInUse",
                                  "controller_result=0x8007139F\n",
                                  "Creating controller failed with 8007139f",
                                  "controllerCompleted",
                                  {inUse, profileFolder},
                                  {runtime}},
                      FailedStart{"ControllerProfileFolderNotWritable",
                                  "controller_result=0x80070005\n",
                                  "Creating controller failed with 80070005",
                                  "controllerCompleted",
                                  {notWritable, profileFolder}},
                      FailedStart{"CoreView",
                                  "core_view_result=0x80004005\n",
                                  "Creating controller failed with 80004005",
                                  "get_CoreWebView2",
                                  {"0x80004005"}},
                      FailedStart{"CoreViewLeavingItsPointer",
                                  "core_view_result=0x80004005\nfailures_fill_out=1\n",
                                  "Creating controller failed with 80004005",
                                  "get_CoreWebView2",
                                  {"0x80004005"}}),
    [](const auto& row) { return std::string(row.param.name); });

// A setting the view refuses: the line is the system's text for the code as Wine words it, or its
// stand-in for a code with none. Its cause is never the profile folder, whatever the code.
INSTANTIATE_TEST_SUITE_P(
    Settings, FailedStartTest,
    ::testing::Values(
        FailedStart{"GetSettingsFails", "settings_result=0x80004005\n", "Call failed.", "get_Settings", {"0x80004005"}},
        FailedStart{"GetSettingsFailsLeavingItsPointer",
                    "settings_result=0x80004005\nfailures_fill_out=1\n",
                    "Call failed.",
                    "get_Settings",
                    {"0x80004005"}},
        FailedStart{"GetSettingsFailsWithACodeWithoutText",
                    "settings_result=0x80004002\n",
                    "winapi error #2147500034",
                    "get_Settings",
                    {"0x80004002"}},
        FailedStart{"ContextMenusFail",
                    "context_menus_result=0x80070005\n",
                    "Access denied.",
                    "put_AreDefaultContextMenusEnabled",
                    {"0x80070005"},
                    {notWritable, profileFolder}},
        FailedStart{"DevToolsFailWithACodeWithoutText",
                    "dev_tools_result=0x8badf00d\n",
                    "winapi error #2343432205",
                    "put_AreDevToolsEnabled",
                    {"0x8badf00d"}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessalune::e2e
