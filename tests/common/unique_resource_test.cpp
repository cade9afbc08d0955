// The holders give back exactly what they hold, once, whatever marks "nothing" for their kind.
#include "common/unique_resource.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tessalune {
namespace {

// A file's kind: INVALID_HANDLE_VALUE holds nothing, and each close is recorded before it is done.
std::vector<HANDLE> closed;
struct FileTraits {
  using Type = HANDLE;
  static Type invalid() { return INVALID_HANDLE_VALUE; }
  static void close(Type handle) {
    closed.push_back(handle);
    CloseHandle(handle);
  }
};
using UniqueFile = UniqueResource<FileTraits>;

bool isOpen(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != FALSE;
}

HANDLE newEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

class UniqueResourceTest : public ::testing::Test {
 protected:
  void SetUp() override { closed.clear(); }
};

// CreateFileW's failure is INVALID_HANDLE_VALUE, not null: a holder of it is empty and closes
// nothing (to CloseHandle it is the current process's pseudo-handle).
TEST_F(UniqueResourceTest, TheInvalidValueOfItsKindIsNothing) {
  {
    const UniqueFile missing(CreateFileW(L"Z:\\no such folder\\no such file", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_EQ(missing.get(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(missing);
    const UniqueFile empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.get(), INVALID_HANDLE_VALUE);
  }
  EXPECT_TRUE(closed.empty());

  const HANDLE event = newEvent();
  { const UniqueFile held(event); }
  EXPECT_EQ(closed, std::vector<HANDLE>{event});
  EXPECT_FALSE(isOpen(event));
}

TEST_F(UniqueResourceTest, MovesReleasesAndResetsWithoutClosingTwice) {
  const HANDLE first = newEvent(), second = newEvent();
  {
    UniqueFile a(first);
    UniqueFile b(std::move(a));  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_FALSE(a);             // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_EQ(b.get(), first);

    UniqueFile c(second);
    c = std::move(b);  // gives back what c held, takes what b held
    EXPECT_EQ(closed, std::vector<HANDLE>{second});
    EXPECT_EQ(c.get(), first);
    EXPECT_FALSE(b);  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)

    const HANDLE released = c.release();
    EXPECT_EQ(released, first);
    EXPECT_FALSE(c);
  }
  EXPECT_EQ(closed, std::vector<HANDLE>{second});
  EXPECT_TRUE(isOpen(first));
  CloseHandle(first);

  const HANDLE third = newEvent(), fourth = newEvent();
  UniqueFile d(third);
  *d.put() = fourth;  // an out-parameter: what was held goes first
  EXPECT_EQ(closed, (std::vector<HANDLE>{second, third}));
  d.reset();
  EXPECT_EQ(closed, (std::vector<HANDLE>{second, third, fourth}));
  EXPECT_FALSE(d);
}

}  // namespace
}  // namespace tessalune
