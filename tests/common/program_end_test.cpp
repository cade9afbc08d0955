#include "common/program_end.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace tessalune {
namespace {

// The statuses are what people and the end-to-end tests read from outside; an ordinary close and a
// reported failure must stay apart. Nothing registered to run at exit may run: the line and the box
// are the last things the process does.
TEST(EndProgramDeathTest, EndsWithItsStatusRunningNoExitHandlers) {
  struct Case {
    ExitStatus status;
    int code;
  };
  for (const Case& c : {Case{ExitStatus::closed, 0}, Case{ExitStatus::failed, 1}}) {
    EXPECT_EXIT(
        {
          std::atexit([] { std::fputs("torn down\n", stderr); });
          endProgram(c.status);
        },
        ::testing::ExitedWithCode(c.code), "^$")
        << c.code;
  }
}

}  // namespace
}  // namespace tessalune
