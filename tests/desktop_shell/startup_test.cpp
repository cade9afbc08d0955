#include "desktop_shell/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessalune {
namespace {

using ::testing::ElementsAre;

// Records every operation as one line, in call order.
struct Recorder {
  std::vector<std::string> calls;
  std::string failIn;  // an operation that throws instead of returning
};

class RecordingWindow {
 public:
  explicit RecordingWindow(Recorder& recorder) : recorder_(recorder) {}
  void setTitle(std::string_view title) { record("setTitle " + std::string(title)); }
  void setSize(std::int64_t width, std::int64_t height) {
    record("setSize " + std::to_string(width) + "x" + std::to_string(height));
  }
  void navigate(std::string_view address) { record("navigate " + std::string(address)); }
  void run() { record("run"); }
  void destroy() { recorder_.calls.push_back("destroy"); }

 private:
  void record(std::string call) {
    const std::string name = call.substr(0, call.find(' '));
    recorder_.calls.push_back(std::move(call));
    if (name == recorder_.failIn) throw std::runtime_error("failed in " + name);
  }
  Recorder& recorder_;
};

int runWith(Recorder& recorder, ScreenSize screen, bool createYieldsWindow = true) {
  return runStartupSequence(
      [&] {
        recorder.calls.push_back("getScreenSize");
        return screen;
      },
      [&] {
        recorder.calls.push_back("create");
        return createYieldsWindow ? std::make_unique<RecordingWindow>(recorder) : nullptr;
      });
}

TEST(StartupSequence, CallsEachOperationOnceInOrder) {
  Recorder recorder;
  EXPECT_EQ(runWith(recorder, {1920, 1080}), 0);
  EXPECT_THAT(recorder.calls, ElementsAre("getScreenSize", "create", "setTitle Tessalune", "setSize 1536x864",
                                          "navigate " + std::string(startAddress), "run", "destroy"));
}

TEST(StartupSequence, SizesTheClientAreaFromTheScreen) {
  struct Case {
    ScreenSize screen;
    const char* setSize;
  };
  for (const Case& c :
       {Case{{1920, 1080}, "setSize 1536x864"}, Case{{1366, 768}, "setSize 1092x614"},
        Case{{1280, 1024}, "setSize 1024x819"}, Case{{0, 0}, "setSize 0x0"}, Case{{0, 1080}, "setSize 0x864"}}) {
    Recorder recorder;
    runWith(recorder, c.screen);
    EXPECT_EQ(recorder.calls.at(3), c.setSize) << c.screen.width << "x" << c.screen.height;
  }
}

TEST(StartupSequence, NoWindowMeansNoFurtherOperationAndAFailureStatus) {
  Recorder recorder;
  EXPECT_NE(runWith(recorder, {1920, 1080}, false), 0);
  EXPECT_THAT(recorder.calls, ElementsAre("getScreenSize", "create"));
}

TEST(StartupSequence, AnErrorAfterTheCaptionStillClosesTheWindowOnce) {
  for (const std::string operation : {"setSize", "navigate", "run"}) {
    Recorder recorder;
    recorder.failIn = operation;
    EXPECT_THROW(runWith(recorder, {1920, 1080}), std::runtime_error) << operation;
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_EQ(recorder.calls.back(), "destroy") << operation;
    EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "destroy"), 1) << operation;
    EXPECT_EQ(recorder.calls.at(recorder.calls.size() - 2).rfind(operation, 0), 0u) << operation;
  }
}

TEST(ClientSizeRule, IsFourFifthsRoundedDown) {
  struct Case {
    std::int64_t screen, client;
  };
  for (const Case& c : {Case{1920, 1536}, Case{1080, 864}, Case{1366, 1092}, Case{768, 614}, Case{1024, 819},
                        Case{1600, 1280}, Case{900, 720}, Case{2560, 2048}, Case{1440, 1152}, Case{3840, 3072},
                        Case{2160, 1728}, Case{0, 0}, Case{1, 0}, Case{4, 3}, Case{5, 4}}) {
    EXPECT_EQ(clientSide(c.screen), c.client) << c.screen;
  }
  for (std::int64_t v = 0; v <= 200'000; ++v) ASSERT_EQ(clientSide(v), 4 * v / 5) << v;
}

TEST(ClientSizeRule, UsesTheDoubleNearestToFourFifths) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(windowScreenFraction), 0x3FE999999999999Aull);
}

}  // namespace
}  // namespace tessalune
