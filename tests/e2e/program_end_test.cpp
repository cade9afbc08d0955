// How tessalune.exe ends, against the engine's hold on the handlers registered on its view: the engine
// may use them up to its own end, so none is freed before the process ends. A copy of the program
// that overwrites every block it frees runs here, and the stand-in looks at each handler it still
// holds as it is unloaded (violation handlerFreedWhileHeld, which fails the test).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/e2e/wine_session.h"

namespace tessalune::e2e {
namespace {

struct End {
  const char* name;
  const char* scenario;
  int exitStatus;
  bool messageBox;  // the failed start's, pressed
};

void PrintTo(const End& row, std::ostream* out) { *out << row.name; }

class ProgramEndTest : public ProgramTest, public ::testing::WithParamInterface<End> {};

TEST_P(ProgramEndTest, FreesNoHandlerTheEngineHolds) {
  session.writeScenario(GetParam().scenario);
  ProgramOptions options;
  options.executable = windowsBinDir() / "tessalune_freed_memory_marked.exe";
  session.start(options);
  if (GetParam().messageBox) {
    const ProbeAnswer box = session.probe({"messagebox", "20000"});
    EXPECT_EQ(box.exitStatus, 0) << box.output << dump(session);
  }
  EXPECT_EQ(session.waitForExit(), GetParam().exitStatus) << dump(session);
  // Each row registers the view's handlers before it ends.
  EXPECT_FALSE(linesWithCall(session.trace(), "add_ProcessFailed").empty()) << dump(session);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ProgramEndTest,
    ::testing::Values(End{"WindowClosed", "close_after_navigate_ms=0\n", 0, false},
                      // The start fails after the handlers are registered: the factory yields no window.
                      End{"SettingRefused", "context_menus_result=0x80004005\nclose_after_navigate_ms=10000\n", 1,
                          true}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessalune::e2e
