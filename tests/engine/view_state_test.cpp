// The view's start moves through its states in order, to gone from any, and stays gone; a move out of
// order ends the process at once with its line, as a broken invariant does.
#include "engine/view_state.h"

#include <gtest/gtest.h>

#include <string>

#include "common/log_lines.h"

namespace tessalune {
namespace {

using enum ViewState;

const char* nameOf(ViewState state) {
  switch (state) {
    case idle: return "idle";
    case awaitingEnvironment: return "awaitingEnvironment";
    case awaitingController: return "awaitingController";
    case ready: return "ready";
    case gone: return "gone";
  }
  return "?";
}

TEST(ViewState, MovesInOrderOrToGoneAndStaysGone) {
  struct Move {
    ViewState from, to, after;
  };
  const Move moves[] = {
      {idle, awaitingEnvironment, awaitingEnvironment},
      {awaitingEnvironment, awaitingController, awaitingController},
      {awaitingController, ready, ready},
      {idle, gone, gone},
      {awaitingEnvironment, gone, gone},
      {awaitingController, gone, gone},
      {ready, gone, gone},
      {gone, gone, gone},
      // Whatever is asked of a gone view: a start step still under way when it went is not taken.
      {gone, awaitingController, gone},
      {gone, ready, gone},
  };
  for (const Move& move : moves) {
    EXPECT_EQ(viewStateAfter(move.from, move.to), move.after) << nameOf(move.from) << " to " << nameOf(move.to);
  }
}

TEST(ViewState, AMoveOutOfOrderEndsTheProcessWithItsLine) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  struct Move {
    ViewState from, to;
  };
  const Move moves[] = {
      {idle, awaitingController},
      {idle, ready},
      {awaitingEnvironment, ready},
      {awaitingEnvironment, idle},
      {ready, awaitingController},
      {ready, ready},
      {idle, idle},
  };
  for (const Move& move : moves) {
    SCOPED_TRACE(std::string(nameOf(move.from)) + " to " + nameOf(move.to));
    EXPECT_EXIT(viewStateAfter(move.from, move.to), ::testing::ExitedWithCode(1),
                std::string(logLines::viewStateBroken));
  }
}

}  // namespace
}  // namespace tessalune
