#include "common/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessalune {
namespace {

LocalTime fixedTime() { return {2026, 3, 7, 9, 5, 2}; }

// Runs body with fd 2 pointed into a pipe and returns everything written there. A reader thread
// drains the pipe meanwhile, so writers never block on a full pipe.
std::string captureStandardError(const std::function<void()>& body) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
  const int savedError = ::dup(2);
  ::dup2(pipeEnds[1], 2);
  ::close(pipeEnds[1]);
  std::string captured;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n = 0; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
      captured.append(buffer, static_cast<std::size_t>(n));
  });
  body();
  // Restoring fd 2 closes the pipe's last write end, which ends the reader.
  ::dup2(savedError, 2);
  ::close(savedError);
  reader.join();
  ::close(pipeEnds[0]);
  return captured;
}

class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { setLogClock(nullptr); }
};

TEST(LogLineFormat, StampsAndEndsEachLineOnce) {
  const struct {
    LocalTime time;
    std::string_view message;
    std::string_view expected;
  } cases[] = {
      {{2026, 12, 31, 23, 59, 58}, "Result: 80004005", "2026/12/31 23:59:58 Result: 80004005\n"},
      {{2026, 1, 2, 3, 4, 5}, "already ends\n", "2026/01/02 03:04:05 already ends\n"},
      {{2026, 1, 2, 3, 4, 5}, "", "2026/01/02 03:04:05 \n"},
      {{2026, 1, 2, 3, 4, 5}, "\n", "2026/01/02 03:04:05 \n"},
      {{2026, 1, 2, 3, 4, 5}, "two\n\n", "2026/01/02 03:04:05 two\n\n"},
      {{2026, 10, 10, 0, 0, 0}, "midnight", "2026/10/10 00:00:00 midnight\n"},
      {{999, 1, 1, 1, 1, 1}, "early", "0999/01/01 01:01:01 early\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(formatLogLine(c.time, c.message), c.expected);
  }
}

TEST_F(LogTest, LogLineWritesOneStampedLineToStandardError) {
  setLogClock(fixedTime);
  const std::string captured = captureStandardError([] {
    logLine("first");
    logLine("second\n");
  });
  EXPECT_EQ(captured, "2026/03/07 09:05:02 first\n2026/03/07 09:05:02 second\n");
}

TEST_F(LogTest, SystemClockGivesTheSameShape) {
  const std::string captured = captureStandardError([] { logLine("now"); });
  EXPECT_THAT(captured, ::testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} now\n"));
}

TEST_F(LogTest, ConcurrentLinesArriveWhole) {
  setLogClock(fixedTime);
  constexpr int threadCount = 8;
  constexpr int linesPerThread = 500;
  // Long enough that a line written in pieces would very likely be split by another thread.
  const std::string padding(200, '.');
  const std::string captured = captureStandardError([&] {
    std::vector<std::thread> threads;
    threads.reserve(threadCount);
    for (int t = 0; t < threadCount; ++t)
      threads.emplace_back([&, t] {
        for (int n = 0; n < linesPerThread; ++n)
          logLine("thread " + std::to_string(t) + " line " + std::to_string(n) + " " + padding);
      });
    for (auto& thread : threads) thread.join();
  });

  std::set<std::string> expected;
  for (int t = 0; t < threadCount; ++t)
    for (int n = 0; n < linesPerThread; ++n)
      expected.insert("2026/03/07 09:05:02 thread " + std::to_string(t) + " line " + std::to_string(n) + " " + padding);
  std::set<std::string> received;
  std::size_t lineCount = 0;
  std::istringstream lines(captured);
  for (std::string line; std::getline(lines, line); ++lineCount) {
    if (!expected.contains(line)) {
      ADD_FAILURE() << "torn line: " << line;
      break;
    }
    received.insert(line);
  }
  EXPECT_EQ(lineCount, expected.size());
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(captured.ends_with('\n'));
}

using LogFatalDeathTest = LogTest;

TEST_F(LogFatalDeathTest, WritesTheLineThenExitsWithStatusOne) {
  setLogClock(fixedTime);
  EXPECT_EXIT(logFatal("Creating controller failed with 80004005"), ::testing::ExitedWithCode(1),
              "^2026/03/07 09:05:02 Creating controller failed with 80004005\n$");
}

TEST_F(LogFatalDeathTest, RunsNoExitHandlers) {
  EXPECT_EXIT(
      {
        std::atexit([] { logLine("torn down"); });
        logFatal("Creating environment failed with 8007000e");
      },
      ::testing::ExitedWithCode(1),
      "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
      "Creating environment failed with 8007000e\n$");
}

}  // namespace
}  // namespace tessalune
