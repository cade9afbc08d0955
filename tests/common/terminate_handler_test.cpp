// The process's last words when an exception escapes where none may: ours, not the C++ runtime's.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

// An exception that reaches a noexcept boundary ends the process there, as a broken invariant would.
void throwThroughNoexcept(const std::function<void()>& thrower) noexcept { thrower(); }

struct Case {
  const char* name;
  std::function<void()> ending;
  const char* lastWords;
};

TEST(TerminateHandler, LogsWhatEndedTheProcessThenAborts) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  const Case cases[] = {
      {"a std::exception", [] { throwThroughNoexcept([] { throw std::runtime_error("the view has no window"); }); },
       "Fatal: terminate called after throwing St13runtime_error: the view has no window\n"},
      {"anything else", [] { throwThroughNoexcept([] { throw 42; }); },
       "Fatal: terminate called after throwing i: not a std::exception\n"},
      {"no exception", [] { std::terminate(); }, "Fatal: terminate called without an active exception\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A stamped log line, and abort's status on Windows.
    EXPECT_EXIT(c.ending(), ::testing::ExitedWithCode(3), std::string(R"(^\d+/\d+/\d+ \d+:\d+:\d+ )") + c.lastWords);
  }
}

}  // namespace
