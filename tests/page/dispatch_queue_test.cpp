// The queue's promises that need no window: tasks from several threads all run on the draining
// thread, each thread's in the order it posted them; closing drops what has not run yet. The window's
// tests drive the same queue through its message loop and the system's modal loops.
#include "page/dispatch_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace tessalune {
namespace {

using ::testing::ElementsAre;

TEST(DispatchQueue, TasksFromSeveralThreadsAllRunOnTheDrainingThreadInTheOrderEachPosted) {
  constexpr int threads = 4;
  constexpr int tasksPerThread = 500;
  std::atomic<int> wakeUps = 0;
  DispatchQueue queue([&] { ++wakeUps; });

  const std::thread::id drainingThread = std::this_thread::get_id();
  std::array<std::vector<int>, threads> ran;  // touched by the draining thread only
  bool allOnDrainingThread = true;
  std::vector<std::thread> posters;
  posters.reserve(threads);
  for (int poster = 0; poster < threads; ++poster) {
    posters.emplace_back([&, poster] {
      for (int task = 0; task < tasksPerThread; ++task) {
        queue.post([&, poster, task] {
          allOnDrainingThread = allOnDrainingThread && std::this_thread::get_id() == drainingThread;
          ran[poster].push_back(task);
        });
      }
    });
  }
  const auto ranCount = [&] {
    int count = 0;
    for (const auto& tasks : ran) count += static_cast<int>(tasks.size());
    return count;
  };
  while (ranCount() < threads * tasksPerThread) {
    queue.drain();
    std::this_thread::yield();
  }
  for (auto& poster : posters) poster.join();
  queue.drain();

  EXPECT_TRUE(allOnDrainingThread);
  EXPECT_EQ(wakeUps, threads * tasksPerThread);
  for (const auto& tasks : ran) {
    ASSERT_EQ(tasks.size(), static_cast<std::size_t>(tasksPerThread));
    for (int task = 0; task < tasksPerThread; ++task) EXPECT_EQ(tasks[task], task);
  }
}

// The first task closes the queue as the window's destruction does from inside a task's modal loop:
// the task taken with it, the one posted meanwhile and one posted afterwards never run, though
// every post still wakes the thread.
TEST(DispatchQueue, ClosingDropsTakenPostedAndLaterTasks) {
  int wakeUps = 0;
  DispatchQueue queue([&] { ++wakeUps; });
  std::vector<const char*> ran;
  queue.post([&] {
    ran.push_back("closes");
    queue.post([&] { ran.push_back("posted before the close"); });
    queue.close();
  });
  queue.post([&] { ran.push_back("taken with the first"); });
  queue.drain();
  queue.post([&] { ran.push_back("posted after the close"); });
  queue.drain();

  EXPECT_THAT(ran, ElementsAre("closes"));
  EXPECT_EQ(wakeUps, 4);
}

}  // namespace
}  // namespace tessalune
