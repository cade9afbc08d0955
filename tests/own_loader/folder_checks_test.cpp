#include "own_loader/folder_checks.h"

#include <gtest/gtest.h>

#include "tests/own_loader/printable.h"

namespace tessalune::fallback {
namespace {

TEST(AbsolutePath, IsADrivesRootOrAShare) {
  const struct {
    const char16_t* folder;
    bool absolute;
  } cases[] = {
      {u"C:\\runtimes\\fixed", true},
      {u"c:/runtimes", true},
      {u"\\\\server\\share\\fixed", true},
      {u"//server/share", true},
      {u"fixed", false},
      {u"fixed\\x64", false},
      {u"C:fixed", false},
      {u"\\fixed", false},
      {u"\\\\", false},
      {u"\\\\\\server", false},
      {u"1:\\fixed", false},
      {u"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.folder));
    EXPECT_EQ(isAbsolutePath(c.folder), c.absolute);
  }
}

TEST(EdgeBrowserFolder, IsRecognisedWhateverTheCaseAndSeparators) {
  const struct {
    const char16_t* folder;
    bool inside;
  } cases[] = {
      {u"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\120.0.2210.91", true},
      {u"C:\\Program Files (x86)\\Microsoft\\Edge\\Application", true},
      {u"c:/program files (x86)/microsoft/EDGE/application/", true},
      {u"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91", false},
      {u"C:\\Program Files (x86)\\Microsoft\\Edge Beta\\Application\\121.0.2277.4", false},
      {u"D:\\MyEdge\\Application", false},
      {u"D:\\Edge\\Applications", false},
      {u"D:\\runtimes\\Microsoft.WebView2.FixedVersionRuntime.120.0.2210.91.x64", false},
      {u"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.folder));
    EXPECT_EQ(isInsideEdgeBrowserFolder(c.folder), c.inside);
  }
}

}  // namespace
}  // namespace tessalune::fallback
