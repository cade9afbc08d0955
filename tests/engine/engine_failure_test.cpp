#include "engine/engine_failure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/program_texts.h"

namespace tessalune {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using Kind = EngineFailure::Kind;

TEST(EngineFailureMessage, MissingRuntimeSaysWhereToGetIt) {
  for (const EngineFailure failure :
       {EngineFailure{Kind::loaderUnavailable}, EngineFailure{Kind::startRefused, 0x80070002}}) {
    EXPECT_THAT(userMessage(failure),
                AllOf(HasSubstr("could not open the workspace"), HasSubstr(std::string(test::runtimeName)),
                      HasSubstr(std::string(test::runtimeDownloadAddress))));
  }
}

TEST(EngineFailureMessage, OtherRefusalsQuoteTheCodeWithoutBlamingTheRuntime) {
  const std::string text = userMessage({Kind::startRefused, 0x80004005});
  EXPECT_THAT(text, AllOf(HasSubstr("could not open the workspace"), HasSubstr("0x80004005"),
                          Not(HasSubstr("WebView2 Runtime"))));
}

TEST(EngineFailureMessage, UnreadablePathSaysSo) {
  EXPECT_THAT(userMessage({Kind::executablePathUnreadable}),
              AllOf(HasSubstr("could not open the workspace"), HasSubstr("own program file")));
}

}  // namespace
}  // namespace tessalune
