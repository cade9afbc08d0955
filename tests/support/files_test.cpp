// The reader and the line splitter under every check of a trace or an output: a byte changed or a
// line lost or made up here would pass or fail those checks for the wrong reason.
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tessalune::test {
namespace {

namespace fs = std::filesystem;

class ReadFile : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ignored;
    fs::remove(file, ignored);
  }

  const fs::path file =
      fs::temp_directory_path() /
      ("tessalune-read-file-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
};

TEST_F(ReadFile, GivesBackEveryByteAsWritten) {
  // Line ends, the byte that ends a text-mode read on Windows, a NUL and a byte that is no UTF-8.
  const std::string content = std::string("one\r\ntwo\n\x1A three") + '\0' + "\xFF end";
  std::ofstream(file, std::ios::binary) << content;
  EXPECT_EQ(tryReadFile(file), content);
  EXPECT_EQ(readFile(file), content);
  EXPECT_EQ(readFileBytes(file), std::vector<std::uint8_t>(content.begin(), content.end()));
}

TEST_F(ReadFile, TellsAMissingFileFromAnEmptyOne) {
  EXPECT_EQ(tryReadFile(file), std::nullopt);
  EXPECT_EQ(readFile(file), "");
  EXPECT_TRUE(readFileBytes(file).empty());
  std::ofstream(file, std::ios::binary).flush();
  EXPECT_EQ(tryReadFile(file), "");
}

TEST(SplitLines, GivesEachLineWithoutItsBreak) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  for (const Case& c : {Case{"", {}}, Case{"\n", {""}}, Case{"a", {"a"}}, Case{"a\n", {"a"}}, Case{"a\nb", {"a", "b"}},
                        Case{"a\n\nb\n", {"a", "", "b"}},
                        // Only '\n' breaks a line: a carriage return stays, where a check sees it.
                        Case{"a\r\nb", {"a\r", "b"}}}) {
    EXPECT_EQ(splitLines(c.text), c.lines) << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace tessalune::test
