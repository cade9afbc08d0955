#include "engine/engine_failure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/program_texts.h"

namespace tessalune {
namespace {

using Kind = EngineFailure::Kind;

const std::string folder = "C:\\Users\\ada\\AppData\\Roaming\\tessalune.exe";

// What the person reads for each failure: what it must say, and what would send them the wrong way.
struct Wording {
  const char* name;
  EngineFailure failure;
  std::vector<std::string> says;
  std::vector<std::string> neverSays;
};

TEST(EngineFailureMessage, NamesTheCauseWhereItIsKnownAndTheCodeOtherwise) {
  const std::string runtime(test::runtimeName);
  const std::string download(test::runtimeDownloadAddress);
  const std::vector<Wording> rows{
      // The loader ran and found no runtime, whichever way it said so.
      {"runtime missing", {Kind::startRefused, 0x80070002, folder}, {runtime, download}, {folder}},
      // The loader itself could not be started: the runtime may well be there.
      {"loader not started",
       {.kind = Kind::loaderUnavailable},
       {std::string(test::loaderNotStarted)},
       {runtime, download}},
      {"profile folder not writable",
       {Kind::startRefused, 0x80070005, folder},
       {std::string(test::profileFolderNotWritable), folder},
       {runtime, "0x80070005"}},
      {"profile folder in use",
       {Kind::startRefused, 0x8007139F, folder},
       {std::string(test::profileFolderInUse), folder, "another program of the same name"},
       {runtime, "0x8007139f"}},
      // A folder the program never learned is not named as an empty one.
      {"profile folder in use, folder unknown",
       {.kind = Kind::startRefused, .result = 0x8007139F},
       {std::string(test::profileFolderInUse)},
       {"()"}},
      {"other start failure",
       {Kind::startRefused, 0x80004005, folder},
       {"did not start", "0x80004005"},
       {runtime, folder}},
      {"success code other than S_OK", {.kind = Kind::startRefused, .result = 0x00000001}, {"0x00000001"}, {runtime}},
      // A refused setting is no fault of the profile folder, whatever its code.
      {"settings refused with access denied",
       {.kind = Kind::settingsRefused, .result = 0x80070005},
       {"settings", "0x80070005"},
       {std::string(test::profileFolderNotWritable), runtime}},
      {"own file name unreadable", {.kind = Kind::executablePathUnreadable}, {"own program file"}, {runtime}},
  };
  for (const Wording& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = userMessage(row.failure);
    EXPECT_THAT(text, ::testing::StartsWith("Tessalune could not open the workspace because "));
    for (const std::string& said : row.says) EXPECT_THAT(text, ::testing::HasSubstr(said));
    for (const std::string& unsaid : row.neverSays) EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(unsaid)));
  }
}

}  // namespace
}  // namespace tessalune
